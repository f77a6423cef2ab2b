// The C runtime's path functions, the user's shell folders and the path helpers, on Windows paths.
#include <gtest/gtest.h>

#include "direct.h"
#include "helpers.h"
#include "host/codepage.h"
#include "host/extras.h"
#include "host/files.h"
#include "io.h"
#include "shlobj.h"
#include "shlwapi.h"

using namespace files_test;

TEST(CRuntime, OpensAndTestsWindowsPaths) {
  std::string gbk = "C:\\" + host::to_bytes(L"配置", CP_ACP);
  ASSERT_EQ(_mkdir(gbk.c_str()), 0);
  std::string file = gbk + "\\a.txt";
  FILE* f = nullptr;
  ASSERT_EQ(fopen_s(&f, file.c_str(), "wt"), 0);
  std::fputs("text", f);
  std::fclose(f);
  EXPECT_EQ(kova_test::read_file(drive_c("/配置/a.txt")), "text");
  EXPECT_EQ(_access(file.c_str(), 0), 0);
  EXPECT_EQ(_waccess(L"c:\\配置\\A.TXT", 0), 0);
  EXPECT_EQ(_waccess(L"C:\\配置\\b.txt", 0), -1);
  EXPECT_NE(fopen_s(&f, "C:\\none\\x.txt", "r"), 0);
  EXPECT_EQ(f, nullptr);
  f = _wfopen(L"C:\\配置\\a.txt", L"rb");
  ASSERT_NE(f, nullptr);
  std::fclose(f);
  EXPECT_EQ(_wrename(L"C:\\配置\\a.txt", L"C:\\配置\\b.txt"), 0);
  EXPECT_EQ(_wremove(L"C:\\配置\\b.txt"), 0);
  EXPECT_EQ(_wremove(L"C:\\配置\\b.txt"), -1);
  EXPECT_EQ(_wmkdir(L"C:\\配置"), -1);
  EXPECT_EQ(errno, EEXIST);
}

TEST(CRuntime, SplitsPaths) {
  const struct {
    const wchar_t *path, *drive, *dir, *name, *ext;
  } cases[] = {
      {L"C:\\Windows\\System32\\ntdll.dll", L"C:", L"\\Windows\\System32\\", L"ntdll", L".dll"},
      {L"ntdll", L"", L"", L"ntdll", L""},
      {L"a.b\\c", L"", L"a.b\\", L"c", L""},
      {L"x/y.tar.gz", L"", L"x/", L"y.tar", L".gz"},
  };
  for (const auto& c : cases) {
    wchar_t d[_MAX_DRIVE], dir[_MAX_DIR], n[_MAX_FNAME], e[_MAX_EXT];
    _wsplitpath(c.path, d, dir, n, e);
    EXPECT_STREQ(d, c.drive);
    EXPECT_STREQ(dir, c.dir);
    EXPECT_STREQ(n, c.name);
    EXPECT_STREQ(e, c.ext);
  }
}

TEST(ShellFolders, ProfileFoldersOfTheUser) {
  std::wstring profile = L"C:\\Users\\" + host::from_utf8(host::user_name());
  WCHAR buf[MAX_PATH];
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_APPDATA, nullptr, 0, buf), S_FALSE);  // not made yet
  EXPECT_EQ(std::wstring(buf), profile + L"\\AppData\\Roaming");
  EXPECT_FALSE(SHGetSpecialFolderPathW(nullptr, buf, CSIDL_LOCAL_APPDATA, FALSE));
  ASSERT_TRUE(SHGetSpecialFolderPathW(nullptr, buf, CSIDL_LOCAL_APPDATA, TRUE));
  EXPECT_EQ(std::wstring(buf), profile + L"\\AppData\\Local");
  EXPECT_TRUE(PathIsDirectoryW(buf));

  LPITEMIDLIST pidl = nullptr;
  ASSERT_EQ(SHGetSpecialFolderLocation(nullptr, CSIDL_LOCAL_APPDATA, &pidl), S_OK);
  ASSERT_TRUE(SHGetPathFromIDListW(pidl, buf));
  ILFree(pidl);
  EXPECT_EQ(std::wstring(buf), profile + L"\\AppData\\Local");
  EXPECT_EQ(SHGetFolderPathW(nullptr, CSIDL_SYSTEM, nullptr, 0, buf) == S_OK ||
                SHGetFolderPathW(nullptr, CSIDL_SYSTEM, nullptr, 0, buf) == S_FALSE,
            true);
  EXPECT_STREQ(buf, L"C:\\Windows\\System32");
  EXPECT_EQ(SHGetFolderPathW(nullptr, 0x7f, nullptr, 0, buf), E_INVALIDARG);
}

TEST(PathHelpers, CutJoinAndFind) {
  const struct {
    const wchar_t *in, *out;
    BOOL cut;
  } specs[] = {
      {L"C:\\a\\b.exe", L"C:\\a", TRUE}, {L"C:\\a", L"C:\\", TRUE}, {L"C:\\", L"C:\\", FALSE}, {L"b.exe", L"", TRUE}};
  for (const auto& c : specs) {
    WCHAR buf[MAX_PATH];
    std::wcscpy(buf, c.in);
    EXPECT_EQ(PathRemoveFileSpecW(buf), c.cut) << host::utf8(c.in);
    EXPECT_STREQ(buf, c.out);
  }
  WCHAR p[MAX_PATH] = L"C:\\a";
  ASSERT_TRUE(PathAppendW(p, L"\\conf\\x.ini"));
  EXPECT_STREQ(p, L"C:\\a\\conf\\x.ini");
  EXPECT_STREQ(PathFindFileNameW(p), L"x.ini");
  EXPECT_STREQ(PathFindExtensionW(p), L".ini");
  EXPECT_STREQ(PathFindExtensionW(L"C:\\a.b\\noext"), L"");
  EXPECT_FALSE(PathFileExistsW(p));
  mkdirs(drive_c("/a/conf"));
  kova_test::write_file(drive_c("/a/conf/x.ini"), "");
  EXPECT_TRUE(PathFileExistsW(L"c:\\A\\CONF\\X.INI"));
}
