// Importing .reg files of both versions, malformed input, and the regedit tool.
#include <gtest/gtest.h>

#include <string>

#include "host/extras.h"
#include "reg_util.h"

using namespace regtest;

namespace {
std::string utf16_file(const std::wstring& text) {
  std::string out = "\xFF\xFE";
  for (char16_t u : host::to_utf16(text)) {
    out += static_cast<char>(u & 0xff);
    out += static_cast<char>(u >> 8);
  }
  return out;
}

std::string raw(HKEY k, const wchar_t* name, DWORD* type = nullptr) {
  DWORD size = 0;
  if (RegQueryValueExW(k, name, nullptr, type, nullptr, &size) != ERROR_SUCCESS) return "<none>";
  std::string b(size * 2 + 8, '\0');  // room for text widened to wchar_t
  RegQueryValueExW(k, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(&b[0]), &size);
  b.resize(size);
  return b;
}

const char* kUserPath = nullptr;
std::string user_path(const std::string& rest) {
  std::string u = host::user_name();
  for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  (void)kUserPath;
  return "HKEY_USERS\\" + u + "\\" + rest;
}
}  // namespace

TEST(RegistryImport, Version5AllForms) {
  const std::wstring text =
      L"Windows Registry Editor Version 5.00\r\n"
      L"\r\n"
      L"; a comment\r\n"
      L"[HKEY_CURRENT_USER\\Software\\Imp]\r\n"
      L"@=\"默认\"\r\n"
      L"\"Path\"=\"C:\\\\Program Files\\\\\\\"q\\\"\"\r\n"
      L"\"Port\"=dword:00007d00\r\n"
      L"\"Blob\"=hex:01,02,ab,\\\r\n"
      L"  cd,ef\r\n"
      L"\"Exp\"=hex(2):25,00,41,00,25,00,00,00\r\n"
      L"\"Multi\"=hex(7):61,00,00,00,62,00,00,00,00,00\r\n"
      L"\"Q\"=hex(b):08,07,06,05,04,03,02,01\r\n"
      L"\"Gone\"=-\r\n"
      L"\r\n"
      L"[HKEY_CURRENT_USER\\Software\\Imp\\Sub]\r\n"
      L"\"x\"=\"y\"\r\n"
      L"[-HKEY_CURRENT_USER\\Software\\Imp\\Old]\r\n";
  {
    Key k;
    ASSERT_EQ(create(HKEY_CURRENT_USER, L"Software\\Imp\\Old\\Deeper", &k), ERROR_SUCCESS);
    Key i;
    ASSERT_EQ(create(HKEY_CURRENT_USER, L"Software\\Imp", &i), ERROR_SUCCESS);
    ASSERT_EQ(set_dword(i, L"Gone", 1), ERROR_SUCCESS);
  }
  ASSERT_EQ(host::reg_import_bytes(utf16_file(text)), ERROR_SUCCESS);
  Key k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Imp", 0, KEY_READ, k.out()), ERROR_SUCCESS);
  EXPECT_EQ(get_sz(k, nullptr), L"默认");
  EXPECT_EQ(get_sz(k, L"Path"), L"C:\\Program Files\\\"q\"");
  EXPECT_EQ(get_dword(k, L"Port"), 32000u);
  DWORD type = 0;
  EXPECT_EQ(raw(k, L"Blob", &type), std::string("\x01\x02\xab\xcd\xef"));
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  EXPECT_EQ(stored(user_path("SOFTWARE\\IMP"), "EXP"), std::string("%\0A\0%\0\0\0", 8));
  EXPECT_EQ(get_sz(k, L"Exp", nullptr, &type), L"%A%");
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
  EXPECT_EQ(stored(user_path("SOFTWARE\\IMP"), "MULTI"), std::string("a\0\0\0b\0\0\0\0\0", 10));
  int t = 0;
  EXPECT_EQ(stored(user_path("SOFTWARE\\IMP"), "Q", &t), std::string("\x08\x07\x06\x05\x04\x03\x02\x01"));
  EXPECT_EQ(t, REG_QWORD);
  EXPECT_EQ(raw(k, L"Gone"), "<none>");
  Key sub, old;
  ASSERT_EQ(RegOpenKeyExW(k, L"Sub", 0, KEY_READ, sub.out()), ERROR_SUCCESS);
  EXPECT_EQ(get_sz(sub, L"x"), L"y");
  EXPECT_EQ(RegOpenKeyExW(k, L"Old", 0, KEY_READ, old.out()), ERROR_FILE_NOT_FOUND);
}

TEST(RegistryImport, Regedit4IsAnsi) {
  const std::string gbk = host::to_bytes(L"根证书", CP_ACP);
  std::string hex;
  for (unsigned char c : gbk + '\0') {
    char b[4];
    std::snprintf(b, sizeof b, "%02x,", c);
    hex += b;
  }
  hex.pop_back();
  const std::string file = "REGEDIT4\n\n[HKEY_LOCAL_MACHINE\\SOFTWARE\\Imp4]\n\"Name\"=\"" + gbk +
                           "\"\n\"Exp\"=hex(2):" + hex + "\n";
  ASSERT_EQ(host::reg_import_bytes(file), ERROR_SUCCESS);
  Key k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Imp4", 0, KEY_READ, k.out()), ERROR_SUCCESS);
  EXPECT_EQ(get_sz(k, L"Name"), L"根证书");
  EXPECT_EQ(get_sz(k, L"Exp"), L"根证书");  // ANSI bytes of hex(2) become UTF-16
}

TEST(RegistryImport, MalformedInputIsAnErrorNeverACrash) {
  const std::string head = "Windows Registry Editor Version 5.00\n";
  const std::string bodies[] = {
      "[HKEY_CURRENT_USER\\Software\\Bad",  // unclosed key
      "[NOT_A_ROOT\\x]\n\"a\"=\"b\"",
      "[HKEY_CURRENT_USER\\Software\\Bad]\n\"unterminated=\"x\"",
      "[HKEY_CURRENT_USER\\Software\\Bad]\n\"a\"=dword:123456789",
      "[HKEY_CURRENT_USER\\Software\\Bad]\n\"a\"=dword:zz",
      "[HKEY_CURRENT_USER\\Software\\Bad]\n\"a\"=hex:0g",
      "[HKEY_CURRENT_USER\\Software\\Bad]\n\"a\"=hex:01,,02",
      "[HKEY_CURRENT_USER\\Software\\Bad]\n\"a\"=hex(:01",
      "[HKEY_CURRENT_USER\\Software\\Bad]\n\"a\"=hex(7)01",
      "[HKEY_CURRENT_USER\\Software\\Bad]\n\"a\"=\"b\" trailing",
      "[HKEY_CURRENT_USER\\Software\\Bad]\n\"a\"=what",
      "[HKEY_CURRENT_USER\\Software\\Bad]\nno equals sign",
      "[HKEY_CURRENT_USER\\Software\\Bad]\n\"a\"=hex:01,\\",
      "[]",
      "[-]",
      "[-HKEY_LOCAL_MACHINE]",
  };
  for (const auto& b : bodies) {
    SCOPED_TRACE(b);
    EXPECT_NE(host::reg_import_bytes(head + b), ERROR_SUCCESS);
  }
  EXPECT_EQ(host::reg_import_bytes(""), ERROR_BAD_FORMAT);
  EXPECT_EQ(host::reg_import_bytes("\xFF\xFE"), ERROR_BAD_FORMAT);
  EXPECT_EQ(host::reg_import_bytes("[HKEY_CURRENT_USER\\Software\\NoHeader]\n"), ERROR_BAD_FORMAT);
  EXPECT_EQ(host::reg_import_bytes(std::string("\xFF\xFE\x00\xD8", 4)), ERROR_BAD_FORMAT);  // a lone surrogate
  EXPECT_EQ(host::reg_import_file(L"/nonexistent/x.reg"), ERROR_FILE_NOT_FOUND);
  // A bad line is skipped; the rest of the file still applies, and a value
  // after a bad key line does not land in the key before it.
  ASSERT_EQ(host::reg_import_bytes(head +
                                   "[HKEY_CURRENT_USER\\Software\\Mixed]\n\"ok1\"=\"1\"\n\"bad\"=dword:x\n\"ok2\"=\"2\"\n"
                                   "[BOGUS\\Key]\n\"stray\"=\"s\"\n"),
            ERROR_BAD_FORMAT);
  Key k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Mixed", 0, KEY_READ, k.out()), ERROR_SUCCESS);
  EXPECT_EQ(get_sz(k, L"ok1"), L"1");
  EXPECT_EQ(get_sz(k, L"ok2"), L"2");
  EXPECT_EQ(raw(k, L"stray"), "<none>");
}

TEST(RegistryImport, RegeditToolImportsAndExports) {
  kova_test::init_machine();
  const std::string regedit = kova_test::root() + "/drive_c/Windows/System32/regedit.exe";
  std::string blob;
  for (int i = 0; i < 3000; ++i) blob += (i ? "," : "") + std::string(i % 2 ? "3f" : "a0");
  const std::string file = kova_test::root() + "/in.reg";
  kova_test::write_file(file, utf16_file(L"Windows Registry Editor Version 5.00\r\n\r\n"
                                         L"[HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\"
                                         L"Certificates\\ABCDEF]\r\n\"Blob\"=hex:" +
                                         host::from_utf8(blob) + L"\r\n\"Name\"=\"a\\\\b \\\"c\\\"\"\r\n"
                                         L"\"N\"=dword:00000010\r\n\"M\"=hex(7):61,00,00,00,00,00\r\n"));
  ASSERT_EQ(kova_test::run({regedit, "/s", file}), 0);
  EXPECT_EQ(kova_test::run({regedit, "/s", kova_test::root() + "/missing.reg"}), 1);

  // Export, remove, import the export: the same values come back.
  const std::string out = kova_test::root() + "/out.reg";
  ASSERT_EQ(kova_test::run({regedit, "/e", out, "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\SystemCertificates"}), 0);
  const std::string path = "HKEY_LOCAL_MACHINE\\SOFTWARE\\MICROSOFT\\SYSTEMCERTIFICATES\\ROOT\\CERTIFICATES\\ABCDEF";
  const std::string before_blob = stored(path, "BLOB"), before_name = stored(path, "NAME"),
                    before_m = stored(path, "M");
  ASSERT_EQ(before_blob.size(), 3000u);
  ASSERT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\SystemCertificates"), ERROR_SUCCESS);
  ASSERT_EQ(stored(path, "BLOB"), "<none>");
  ASSERT_EQ(kova_test::run({regedit, "/s", out}), 0);
  EXPECT_EQ(stored(path, "BLOB"), before_blob);
  EXPECT_EQ(stored(path, "NAME"), before_name);
  EXPECT_EQ(stored(path, "M"), before_m);
  Key k;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE,
                          L"SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\ABCDEF", 0, KEY_READ, k.out()),
            ERROR_SUCCESS);
  EXPECT_EQ(get_sz(k, L"Name"), L"a\\b \"c\"");
  EXPECT_EQ(get_dword(k, L"N"), 16u);
}
