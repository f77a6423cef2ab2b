// Profile strings: reads, truncation, writes and names, as Windows does them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <functional>

#include "helpers.h"
#include "host/codepage.h"
#include "host/extras.h"
#include "host/files.h"
#include "kova_test/tmpfs.h"

using namespace files_test;

namespace {
const wchar_t* kIni = L"C:\\conf\\test.ini";
std::string ini_path() { return drive_c("/conf/test.ini"); }

std::wstring get(const wchar_t* section, const wchar_t* key, const wchar_t* def = L"", DWORD size = 256,
                 DWORD* result = nullptr) {
  std::wstring buf(size, L'#');
  DWORD n = GetPrivateProfileStringW(section, key, def, buf.data(), size, kIni);
  if (result) *result = n;
  return buf.substr(0, n);
}

// The texts of a double-terminated list.
std::vector<std::wstring> list(const wchar_t* buf) {
  std::vector<std::wstring> out;
  for (const wchar_t* p = buf; *p; p += std::wcslen(p) + 1) out.push_back(p);
  return out;
}
}  // namespace

class Profile : public ::testing::Test {
 protected:
  void SetUp() override {
    mkdirs(drive_c("/conf"));
    kova_test::write_file(ini_path(),
                          "; comment\r\n[Common]\r\nLocalServerPort = 32000\r\nmode=1\r\nquoted=\"a b\"\r\n"
                          "\r\n[Other]\r\nKey=v1\r\nkey=v2\r\nname=" +
                              host::to_bytes(L"柯斯翎", CP_ACP) + "\r\n");
  }
};

TEST_F(Profile, ReadsValuesWithoutRegardToCaseWithDefaults) {
  EXPECT_EQ(get(L"common", L"localserverport"), L"32000");
  EXPECT_EQ(get(L"Common", L"quoted"), L"a b");
  EXPECT_EQ(get(L"Other", L"KEY"), L"v1");  // the first of two
  EXPECT_EQ(get(L"Other", L"name"), L"柯斯翎");
  EXPECT_EQ(get(L"Common", L"missing", L"def  "), L"def");
  EXPECT_EQ(get(L"Nope", L"mode", nullptr), L"");
  EXPECT_EQ(GetPrivateProfileIntW(L"COMMON", L"LocalServerPort", 5, kIni), 32000u);
  EXPECT_EQ(GetPrivateProfileIntW(L"Common", L"quoted", 5, kIni), 0u);
  EXPECT_EQ(GetPrivateProfileIntW(L"Common", L"none", 5, kIni), 5u);
  EXPECT_EQ(GetPrivateProfileIntW(L"Common", L"mode", 5, L"C:\\conf\\missing.ini"), 5u);
  EXPECT_EQ(get(L"Common", L"mode", L"dflt", 256), L"1");

  char narrow[64];
  EXPECT_EQ(GetPrivateProfileStringA("Other", "name", "", narrow, sizeof narrow, "C:\\conf\\test.ini"), 6u);
  EXPECT_EQ(std::string(narrow), host::to_bytes(L"柯斯翎", CP_ACP));
}

TEST_F(Profile, TruncatesToTheBufferAsWindowsDoes) {
  DWORD n = 0;
  EXPECT_EQ(get(L"Common", L"LocalServerPort", L"", 4, &n), L"320");
  EXPECT_EQ(n, 3u);  // size-1

  WCHAR buf[64];
  // Section names and keys: each text terminated, one more terminator at the end.
  n = GetPrivateProfileStringW(nullptr, nullptr, L"", buf, 64, kIni);
  EXPECT_EQ(n, 13u);
  EXPECT_EQ(list(buf), (std::vector<std::wstring>{L"Common", L"Other"}));
  n = GetPrivateProfileStringW(L"other", nullptr, L"", buf, 64, kIni);
  EXPECT_EQ(list(buf), (std::vector<std::wstring>{L"Key", L"key", L"name"}));
  EXPECT_EQ(GetPrivateProfileSectionNamesW(buf, 64, kIni), 13u);
  // Too small: the last text is cut, two terminators end it, the result is size-2.
  n = GetPrivateProfileStringW(nullptr, nullptr, L"", buf, 10, kIni);
  EXPECT_EQ(n, 8u);
  EXPECT_EQ(list(buf), (std::vector<std::wstring>{L"Common", L"O"}));
  EXPECT_EQ(buf[8], 0);
  EXPECT_EQ(buf[9], 0);

  n = GetPrivateProfileSectionW(L"Common", buf, 64, kIni);
  EXPECT_EQ(list(buf), (std::vector<std::wstring>{L"LocalServerPort=32000", L"mode=1", L"quoted=\"a b\""}));
  EXPECT_EQ(n, 21u + 1 + 6 + 1 + 12 + 1);
  EXPECT_EQ(GetPrivateProfileSectionW(L"none", buf, 64, kIni), 0u);
  EXPECT_EQ(buf[0], 0);
}

TEST_F(Profile, WritesCreateReplaceAndDelete) {
  const wchar_t* fresh = L"C:\\conf\\new.ini";
  ASSERT_TRUE(WritePrivateProfileStringW(L"S", L"k", L"v", fresh));
  ASSERT_TRUE(WritePrivateProfileStringW(L"S", L"k2", L"v2", fresh));
  ASSERT_TRUE(WritePrivateProfileStringW(L"T", L"x", L"1", fresh));
  ASSERT_TRUE(WritePrivateProfileStringW(L"s", L"K", L"changed", fresh));
  EXPECT_EQ(kova_test::read_file(drive_c("/conf/new.ini")), "[S]\r\nk=changed\r\nk2=v2\r\n[T]\r\nx=1\r\n");

  // A new key goes to the end of its section, before the blank line that ends it.
  ASSERT_TRUE(WritePrivateProfileStringW(L"Common", L"added", L"yes", kIni));
  EXPECT_EQ(get(L"Common", L"added"), L"yes");
  std::string text = kova_test::read_file(ini_path());
  EXPECT_NE(text.find("quoted=\"a b\"\r\nadded=yes\r\n\r\n[Other]"), std::string::npos);

  ASSERT_TRUE(WritePrivateProfileStringW(L"Common", L"mode", nullptr, kIni));
  EXPECT_EQ(get(L"Common", L"mode", L"gone"), L"gone");
  ASSERT_TRUE(WritePrivateProfileStringW(L"OTHER", nullptr, nullptr, kIni));
  EXPECT_EQ(get(L"Other", L"Key", L"gone"), L"gone");
  EXPECT_EQ(get(L"Common", L"LocalServerPort"), L"32000");
  EXPECT_TRUE(WritePrivateProfileStringW(L"X", L"y", nullptr, L"C:\\conf\\never.ini"));
  EXPECT_FALSE(exists(drive_c("/conf/never.ini")));
  EXPECT_FALSE(WritePrivateProfileStringW(L"X", L"y", L"z", L"C:\\nofolder\\a.ini"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PATH_NOT_FOUND));

  // ANSI writes are GBK on disk.
  ASSERT_TRUE(WritePrivateProfileStringA("A", "name", host::to_bytes(L"证书", CP_ACP).c_str(), "C:\\conf\\a.ini"));
  EXPECT_EQ(kova_test::read_file(drive_c("/conf/a.ini")), "[A]\r\nname=" + host::to_bytes(L"证书", CP_ACP) + "\r\n");
}

// Names with blanks at their ends (form feed and vertical tab among them)
// are found and written as the reader trims the names in the file, so what
// is written reads back under the same name.
TEST_F(Profile, NamesEndingInBlanksReadBackWhatWasWritten) {
  const wchar_t* fresh = L"C:\\conf\\blanks.ini";
  const std::pair<const wchar_t*, const wchar_t*> names[] = {
      {L"Sec\f", L"key\f"}, {L"Sec\v", L"key\v"}, {L" Sec \t", L"\tkey "}, {L"Sec", L"key"}};
  int n = 0;
  for (const auto& [section, key] : names) {
    const std::wstring value = L"v" + std::to_wstring(++n);
    ASSERT_TRUE(WritePrivateProfileStringW(section, key, value.c_str(), fresh));
    wchar_t buf[32] = {};
    for (const auto& [other_section, other_key] : names) {
      EXPECT_EQ(GetPrivateProfileStringW(other_section, other_key, L"", buf, 32, fresh), value.size());
      EXPECT_EQ(std::wstring(buf), value);
    }
  }
  EXPECT_EQ(kova_test::read_file(drive_c("/conf/blanks.ini")), "[Sec]\r\nkey=v4\r\n");
  ASSERT_TRUE(WritePrivateProfileStringW(L"Sec\f", L"key\v", nullptr, fresh));
  EXPECT_EQ(kova_test::read_file(drive_c("/conf/blanks.ini")), "[Sec]\r\n");
  ASSERT_TRUE(WritePrivateProfileStringW(L"Sec\v", nullptr, nullptr, fresh));
  EXPECT_EQ(kova_test::read_file(drive_c("/conf/blanks.ini")), "");
}

TEST_F(Profile, Utf16FilesStayUtf16AndBareNamesLiveInWindows) {
  std::u16string u = u"[Sec]\r\nname=证书\r\n";
  std::string bytes = "\xFF\xFE";
  for (char16_t c : u) bytes += std::string{static_cast<char>(c & 0xff), static_cast<char>(c >> 8)};
  kova_test::write_file(drive_c("/conf/u.ini"), bytes);
  WCHAR buf[32];
  GetPrivateProfileStringW(L"sec", L"NAME", L"", buf, 32, L"C:\\conf\\u.ini");
  EXPECT_STREQ(buf, L"证书");
  ASSERT_TRUE(WritePrivateProfileStringW(L"Sec", L"more", L"密钥", L"C:\\conf\\u.ini"));
  std::string after = kova_test::read_file(drive_c("/conf/u.ini"));
  EXPECT_EQ(after.substr(0, 2), "\xFF\xFE");
  EXPECT_EQ(host::from_utf16(after.data() + 2, after.size() - 2), L"[Sec]\r\nname=证书\r\nmore=密钥\r\n");

  mkdirs(drive_c("/Windows"));
  ASSERT_TRUE(WritePrivateProfileStringW(L"W", L"k", L"v", L"bare.ini"));
  EXPECT_TRUE(exists(drive_c("/Windows/bare.ini")));
}

TEST_F(Profile, WritersInSeveralProcessesLoseNothing) {
  const wchar_t* shared = L"C:\\conf\\shared.ini";
  std::vector<pid_t> children;
  for (int p = 0; p < 3; ++p) {
    pid_t pid = fork();
    if (pid == 0) {
      bool ok = true;
      for (int i = 0; i < 20; ++i) {
        std::wstring key = L"p" + std::to_wstring(p) + L"k" + std::to_wstring(i);
        ok = WritePrivateProfileStringW(L"S", key.c_str(), L"v", shared) && ok;
      }
      _exit(ok ? 0 : 1);
    }
    children.push_back(pid);
  }
  for (pid_t c : children) {
    int status = 0;
    waitpid(c, &status, 0);
    EXPECT_EQ(status, 0);
  }
  WCHAR buf[4096];
  GetPrivateProfileStringW(L"S", nullptr, L"", buf, 4096, shared);
  EXPECT_EQ(list(buf).size(), 60u);
}

// On a full disk a write that makes the file grow fails and says so; the
// file keeps every section it had. With room again the same write succeeds.
TEST_F(Profile, AWriteThatDoesNotFitKeepsTheWholeOldFile) {
  kova_test::Tmpfs disk(drive_c("/full"), 64 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
  std::string text;
  for (int s = 0; text.size() < 3500; ++s) {
    text += "[Section" + std::to_string(s) + "]\r\n";
    for (int k = 0; k < 8; ++k) text += "key" + std::to_string(k) + "=" + std::string(40, 'a' + k) + "\r\n";
  }
  const std::string ini = drive_c("/full/big.ini");
  kova_test::write_file(ini, text);
  ASSERT_EQ(chmod(ini.c_str(), 0640), 0);
  const std::string value(800, 'z');
  const std::function<BOOL()> writes[] = {
      [&] {
        return WritePrivateProfileStringW(L"Section0", L"grown", host::from_utf8(value).c_str(), L"C:\\full\\big.ini");
      },
      [&] { return WritePrivateProfileStringA("Section0", "grown", value.c_str(), "C:\\full\\big.ini"); },
  };
  for (const auto& write : writes) {
    ASSERT_TRUE(disk.fill());
    SetLastError(0);
    EXPECT_FALSE(write());
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_DISK_FULL));
    EXPECT_EQ(kova_test::read_file(ini), text);
    std::vector<std::string> names;
    for (const auto& e : std::filesystem::directory_iterator(disk.dir())) names.push_back(e.path().filename().string());
    EXPECT_EQ(names.size(), 2u) << names.back();  // the file and the filler

    disk.free();
    EXPECT_TRUE(write());
    WCHAR buf[1024];
    GetPrivateProfileStringW(L"Section0", L"grown", L"", buf, 1024, L"C:\\full\\big.ini");
    EXPECT_EQ(host::utf8(buf).size(), value.size());
    const std::string now = kova_test::read_file(ini);
    EXPECT_NE(now.find(text.substr(text.rfind("[Section"))), std::string::npos);
    struct stat st {};
    ASSERT_EQ(stat(ini.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0640u);
    kova_test::write_file(ini, text);
  }
}
