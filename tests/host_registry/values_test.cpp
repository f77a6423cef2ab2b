// Registry values: stored forms and the sizes a Windows caller counts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <cwchar>
#include <iterator>
#include <vector>

#include "host/extras.h"
#include "reg_util.h"

using namespace regtest;

namespace {
std::string user_key(const std::string& rest) {
  std::string u = host::user_name();
  for (auto& c : u) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return "HKEY_USERS\\" + u + "\\" + rest;
}

class RegistryValues : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(create(HKEY_CURRENT_USER, L"Software\\KOVA\\Test", &key), ERROR_SUCCESS); }
  Key key;
};
}  // namespace

TEST_F(RegistryValues, TextIsStoredAsUtf16AndSizedInWcharTBytes) {
  const std::wstring text = L"柯斯翎 A\U0001F600";  // a non-BMP character takes two UTF-16 units
  ASSERT_EQ(set_sz(key, L"Name", text), ERROR_SUCCESS);
  std::string expect;
  for (char16_t u : host::to_utf16(text + L'\0')) {
    expect += static_cast<char>(u & 0xff);
    expect += static_cast<char>(u >> 8);
  }
  EXPECT_EQ(stored(user_key("SOFTWARE\\KOVA\\TEST"), "NAME"), expect);

  // The caller sees its own wchar_t: the size is the length with the terminator times sizeof(wchar_t).
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExW(key, L"name", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(size, wide_size(text));
  EXPECT_EQ(size / sizeof(wchar_t), text.size() + 1);

  // One wchar_t short: the needed size comes back and the buffer stays as it was.
  std::vector<wchar_t> buf(16, L'x');
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  EXPECT_EQ(RegQueryValueExW(key, L"Name", nullptr, nullptr, reinterpret_cast<LPBYTE>(buf.data()), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, wide_size(text));
  EXPECT_EQ(buf[0], L'x');
  ASSERT_EQ(RegQueryValueExW(key, L"Name", nullptr, nullptr, reinterpret_cast<LPBYTE>(buf.data()), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(size, wide_size(text));
  EXPECT_EQ(std::wstring(buf.data()), text);
}

TEST_F(RegistryValues, BufferOfSizeofBytesHoldsItsUnitsAndNoMore) {
  // wchar_t buf[256] passed as sizeof buf: 255 characters and the terminator fit, 256 do not.
  for (size_t len : {0u, 255u, 256u, 300u}) {
    SCOPED_TRACE(len);
    const std::wstring text(len, L'字');
    ASSERT_EQ(set_sz(key, L"v", text), ERROR_SUCCESS);
    struct {
      wchar_t buf[256];
      wchar_t sentinel[8];
    } out;
    std::fill(std::begin(out.buf), std::end(out.buf), L'.');
    std::fill(std::begin(out.sentinel), std::end(out.sentinel), L'#');
    DWORD size = sizeof out.buf;
    LONG rc = RegQueryValueExW(key, L"v", nullptr, nullptr, reinterpret_cast<LPBYTE>(out.buf), &size);
    if (len < 256) {
      EXPECT_EQ(rc, ERROR_SUCCESS);
      EXPECT_EQ(std::wstring(out.buf), text);
    } else {
      EXPECT_EQ(rc, ERROR_MORE_DATA);
      EXPECT_EQ(out.buf[0], L'.');
    }
    EXPECT_EQ(size, (len + 1) * sizeof(wchar_t));
    EXPECT_EQ(size / sizeof(wchar_t), len + 1);
    EXPECT_EQ(std::wstring(out.sentinel, 8), std::wstring(8, L'#'));
  }
}

TEST_F(RegistryValues, WrittenSizesCountWcharT) {
  // A size computed from wcslen stores the whole text, the stored bytes are UTF-16.
  const std::wstring text = L"C:\\Program Files\\KOVA\\Solvara\\Solvara.exe";
  ASSERT_EQ(RegSetValueExW(key, L"a", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>((wcslen(text.c_str()) + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
  EXPECT_EQ(get_sz(key, L"a"), text);
  EXPECT_EQ(stored(user_key("SOFTWARE\\KOVA\\TEST"), "A").size(), (text.size() + 1) * 2);
  // A size that leaves out the terminator keeps exactly the units given.
  ASSERT_EQ(RegSetValueExW(key, L"b", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                           static_cast<DWORD>(7 * sizeof(wchar_t))),
            ERROR_SUCCESS);
  EXPECT_EQ(get_sz(key, L"b"), text.substr(0, 7));
  DWORD size = 0;
  ASSERT_EQ(RegQueryValueExW(key, L"b", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 7 * sizeof(wchar_t));
}

TEST_F(RegistryValues, MultiStringSizesCountWcharT) {
  const wchar_t list[] = L"one\0two\0";  // with the literal's own terminator: two at the end
  ASSERT_EQ(RegSetValueExW(key, L"m", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(list), sizeof list),
            ERROR_SUCCESS);
  EXPECT_EQ(stored(user_key("SOFTWARE\\KOVA\\TEST"), "M"), std::string("o\0n\0e\0\0\0t\0w\0o\0\0\0\0\0", 18));
  DWORD size = 0;
  ASSERT_EQ(RegQueryValueExW(key, L"m", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, sizeof list);
  EXPECT_EQ(size / sizeof(wchar_t), 9u);
  // A list ends at its double terminator even when the size says more.
  const wchar_t padded[16] = L"one\0two\0";
  ASSERT_EQ(RegSetValueExW(key, L"p", 0, REG_MULTI_SZ, reinterpret_cast<const BYTE*>(padded), sizeof padded),
            ERROR_SUCCESS);
  ASSERT_EQ(RegQueryValueExW(key, L"p", nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, sizeof list);

  wchar_t out[9];
  std::fill(std::begin(out), std::end(out), L'x');
  size = sizeof out - sizeof(wchar_t);
  EXPECT_EQ(RegQueryValueExW(key, L"m", nullptr, nullptr, reinterpret_cast<LPBYTE>(out), &size), ERROR_MORE_DATA);
  EXPECT_EQ(size, sizeof list);
  EXPECT_EQ(out[0], L'x');
  size = sizeof out;
  ASSERT_EQ(RegQueryValueExW(key, L"m", nullptr, nullptr, reinterpret_cast<LPBYTE>(out), &size), ERROR_SUCCESS);
  EXPECT_EQ(size, sizeof list);
  EXPECT_EQ(std::wstring(out, 9), std::wstring(list, 9));
}

TEST_F(RegistryValues, EnumAndInfoCountTextInWcharTBytes) {
  const std::wstring text = L"证书管理 tool";
  ASSERT_EQ(set_sz(key, L"t", text), ERROR_SUCCESS);
  ASSERT_EQ(set_dword(key, L"d", 7), ERROR_SUCCESS);
  wchar_t name[8];
  DWORD name_len = 8, type = 0, size = 0;
  ASSERT_EQ(RegEnumValueW(key, 0, name, &name_len, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(std::wstring(name), L"t");
  EXPECT_EQ(size, wide_size(text));

  wchar_t buf[32];
  std::fill(std::begin(buf), std::end(buf), L'x');
  name_len = 8;
  size = static_cast<DWORD>(text.size() * sizeof(wchar_t));
  EXPECT_EQ(RegEnumValueW(key, 0, name, &name_len, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, wide_size(text));
  EXPECT_EQ(buf[0], L'x');
  name_len = 8;
  size = sizeof buf;
  ASSERT_EQ(RegEnumValueW(key, 0, name, &name_len, nullptr, &type, reinterpret_cast<LPBYTE>(buf), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(size / sizeof(wchar_t), text.size() + 1);
  EXPECT_EQ(std::wstring(buf), text);

  // The longest value, as a buffer for any of them must be sized.
  DWORD max_data = 0;
  ASSERT_EQ(RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &max_data,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(max_data, wide_size(text));
}

TEST_F(RegistryValues, TypesRoundTrip) {
  std::string blob(16 * 1024, '\0');
  for (size_t i = 0; i < blob.size(); ++i) blob[i] = static_cast<char>(i * 7 + 3);
  const ULONGLONG q = 0x0102030405060708ull;
  const DWORD d = 0xCAFEF00D;
  struct Case {
    const wchar_t* name;
    DWORD type;
    std::string bytes;
  } cases[] = {
      {L"dw", REG_DWORD, std::string(reinterpret_cast<const char*>(&d), 4)},
      {L"qw", REG_QWORD, std::string(reinterpret_cast<const char*>(&q), 8)},
      {L"bin", REG_BINARY, blob},
      {L"empty", REG_BINARY, std::string()},
      {L"none", REG_NONE, std::string("\x01\x02", 2)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(host::utf8(c.name));
    ASSERT_EQ(RegSetValueExW(key, c.name, 0, c.type, reinterpret_cast<const BYTE*>(c.bytes.data()),
                             static_cast<DWORD>(c.bytes.size())),
              ERROR_SUCCESS);
    DWORD type = 99, size = 0;
    ASSERT_EQ(RegQueryValueExW(key, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type);
    ASSERT_EQ(size, c.bytes.size());
    std::string back(size, '\0');
    ASSERT_EQ(RegQueryValueExW(key, c.name, nullptr, nullptr, reinterpret_cast<LPBYTE>(&back[0]), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(back, c.bytes);
  }
  // Expandable text keeps its type and is not expanded.
  ASSERT_EQ(set_sz(key, L"path", L"%SystemRoot%\\x", REG_EXPAND_SZ), ERROR_SUCCESS);
  DWORD type = 0;
  EXPECT_EQ(get_sz(key, L"path", nullptr, &type), L"%SystemRoot%\\x");
  EXPECT_EQ(type, static_cast<DWORD>(REG_EXPAND_SZ));
}

TEST_F(RegistryValues, AnsiFunctionsConvertThroughTheAnsiCodePage) {
  const std::string gbk = host::to_bytes(L"证书管理", CP_ACP);
  const std::string name = host::to_bytes(L"文本", CP_ACP);
  ASSERT_EQ(RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(gbk.c_str()),
                           static_cast<DWORD>(gbk.size() + 1)),
            ERROR_SUCCESS);
  EXPECT_EQ(get_sz(key, L"文本"), L"证书管理");
  DWORD size = 0;
  ASSERT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, gbk.size() + 1);
  std::string back(size, 'x');
  ASSERT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<LPBYTE>(&back[0]), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(back, gbk + '\0');
  size = 2;
  EXPECT_EQ(RegQueryValueExA(key, name.c_str(), nullptr, nullptr, reinterpret_cast<LPBYTE>(&back[0]), &size),
            ERROR_MORE_DATA);
  EXPECT_EQ(size, gbk.size() + 1);
}

TEST_F(RegistryValues, NamesIgnoreCaseBeyondAscii) {
  ASSERT_EQ(set_dword(key, L"Überprüfung", 7), ERROR_SUCCESS);
  ASSERT_EQ(set_dword(key, L"ÜBERPRÜFUNG", 8), ERROR_SUCCESS);  // the same value, rewritten
  EXPECT_EQ(get_dword(key, L"überprüfung"), 8u);
  Key again;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\kova\\TEST", 0, KEY_READ, again.out()), ERROR_SUCCESS);
  DWORD values = 0;
  ASSERT_EQ(RegQueryInfoKeyW(again, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, &values, nullptr, nullptr,
                             nullptr, nullptr),
            ERROR_SUCCESS);
  EXPECT_EQ(values, 1u);
  // The default value is the one with the empty name, also reached with null.
  ASSERT_EQ(set_sz(key, nullptr, L"default"), ERROR_SUCCESS);
  EXPECT_EQ(get_sz(key, L""), L"default");
}

TEST_F(RegistryValues, Failures) {
  LONG rc;
  get_dword(key, L"missing", &rc);
  EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueW(key, L"missing"), ERROR_FILE_NOT_FOUND);
  DWORD v = 1, size = 4;
  EXPECT_EQ(RegQueryValueExW(reinterpret_cast<HKEY>(&v), L"x", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExW(nullptr, L"x", nullptr, nullptr, nullptr, &size), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExW(key, L"x", nullptr, nullptr, reinterpret_cast<LPBYTE>(&v), nullptr),
            ERROR_INVALID_PARAMETER);
  HKEY closed;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software", 0, KEY_READ, &closed), ERROR_SUCCESS);
  ASSERT_EQ(RegCloseKey(closed), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(closed), ERROR_INVALID_HANDLE);
  EXPECT_EQ(set_dword(closed, L"x", 1), ERROR_INVALID_HANDLE);
  ASSERT_EQ(set_dword(key, L"gone", 1), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(key, L"GONE"), ERROR_SUCCESS);
  get_dword(key, L"gone", &rc);
  EXPECT_EQ(rc, ERROR_FILE_NOT_FOUND);
}
