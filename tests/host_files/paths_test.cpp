// Path mapping: drives, profiles, missing components found without regard to case, the current folder.
#include <gtest/gtest.h>

#include <unistd.h>

#include "helpers.h"
#include "host/codepage.h"
#include "host/extras.h"
#include "host/files.h"

using namespace files_test;

TEST(PathMapping, MapsDrivesProfilesAndUnixRoot) {
  const std::string r = kova_test::root();
  const struct {
    const wchar_t* windows;
    std::string unix;
  } cases[] = {
      {L"C:\\Windows\\System32\\regedit.exe", r + "/drive_c/Windows/System32/regedit.exe"},
      {L"c:/Program Files/Kova", r + "/drive_c/Program Files/Kova"},
      {L"C:\\", r + "/drive_c"},
      {L"C:\\Users\\someone\\AppData", r + "/users/someone/AppData"},
      {L"C:\\a\\..\\b\\.\\c\\\\d\\", r + "/drive_c/b/c/d"},
      {L"\\\\?\\C:\\x", r + "/drive_c/x"},
      {L"D:\\data", r + "/drive_d/data"},
      {L"Z:\\usr\\lib", "/usr/lib"},
      {L"\\\\server\\share\\x", ""},
      {L"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(host::unix_path(c.windows), c.unix) << host::utf8(c.windows);

  EXPECT_EQ(host::windows_path(r + "/drive_c/Windows/System32"), L"C:\\Windows\\System32");
  EXPECT_EQ(host::windows_path(r + "/drive_c"), L"C:\\");
  EXPECT_EQ(host::windows_path(r + "/users/u/AppData/Local/Temp"), L"C:\\Users\\u\\AppData\\Local\\Temp");
  EXPECT_EQ(host::windows_path("/work/x/../stage/Kestrovane.exe"), L"Z:\\work\\stage\\Kestrovane.exe");
  EXPECT_EQ(host::windows_path("/"), L"Z:\\");
  // A folder that merely starts like drive_c is not the C: drive.
  EXPECT_EQ(host::windows_path(r + "/drive_cx/a")[0], L'Z');
}

TEST(PathMapping, FindsMissingComponentsWithoutRegardToCase) {
  mkdirs(drive_c("/Program Files/Kova"));
  kova_test::write_file(drive_c("/Program Files/Kova/Conf.INI"), "x");
  EXPECT_EQ(host::unix_path(L"c:\\PROGRAM FILES\\kova\\conf.ini"), drive_c("/Program Files/Kova/Conf.INI"));
  // From the first missing component on, the path stays as spelled (a file to create).
  EXPECT_EQ(host::unix_path(L"C:\\program files\\KOVA\\New\\File.txt"), drive_c("/Program Files/Kova/New/File.txt"));
  // Narrow paths are GBK; the file system sees UTF-8.
  std::string gbk = "C:\\" + host::to_bytes(L"测试\\文件.txt", CP_ACP);
  EXPECT_EQ(host::unix_path_a(gbk.c_str()), drive_c("/测试/文件.txt"));
}

TEST(CurrentFolder, RelativePathsFollowIt) {
  mkdirs(drive_c("/App/conf"));
  ASSERT_TRUE(SetCurrentDirectoryW(L"C:\\app"));
  WCHAR buf[MAX_PATH];
  ASSERT_EQ(GetCurrentDirectoryW(MAX_PATH, buf), 6u);
  EXPECT_STREQ(buf, L"C:\\App");
  EXPECT_EQ(GetCurrentDirectoryW(3, buf), 7u);  // too small: the size needed with its terminator
  EXPECT_EQ(host::unix_path(L"conf\\x.ini"), drive_c("/App/conf/x.ini"));
  EXPECT_EQ(host::unix_path(L"\\Windows"), drive_c("/Windows"));

  LPWSTR file = nullptr;
  ASSERT_EQ(GetFullPathNameW(L"..\\b\\c.txt", MAX_PATH, buf, &file), 10u);
  EXPECT_STREQ(buf, L"C:\\b\\c.txt");
  EXPECT_STREQ(file, L"c.txt");
  GetFullPathNameW(L"conf\\", MAX_PATH, buf, &file);
  EXPECT_STREQ(buf, L"C:\\App\\conf\\");
  EXPECT_EQ(file, nullptr);

  EXPECT_FALSE(SetCurrentDirectoryW(L"C:\\missing"));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_FILE_NOT_FOUND));
}

TEST(ProgramPath, IsTheRunningProgramInWindowsForm) {
  char self[4096];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  ASSERT_GT(n, 0);
  std::wstring expected = host::windows_path(std::string(self, static_cast<size_t>(n)));
  WCHAR buf[MAX_PATH];
  ASSERT_EQ(GetModuleFileNameW(nullptr, buf, MAX_PATH), expected.size());
  EXPECT_EQ(std::wstring(buf), expected);
  EXPECT_EQ(host::unix_path(buf), std::string(self, static_cast<size_t>(n)));

  // Truncated: size-1 characters and a terminator, result `size`.
  WCHAR small[5];
  SetLastError(0);
  EXPECT_EQ(GetModuleFileNameW(nullptr, small, 5), 5u);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(std::wstring(small), expected.substr(0, 4));

  host::set_program_path(drive_c("/Kova/Kestrovane.exe"));
  EXPECT_EQ(host::program_dir(), L"C:\\Kova");
  char narrow[MAX_PATH];
  EXPECT_EQ(GetModuleFileNameA(nullptr, narrow, MAX_PATH), 22u);
  EXPECT_STREQ(narrow, "C:\\Kova\\Kestrovane.exe");
  host::set_program_path("");
  EXPECT_EQ(GetModuleFileNameW(reinterpret_cast<HMODULE>(0x1234), buf, MAX_PATH), 0u);
}

TEST(SystemFolders, LiveInTheMachineRoot) {
  WCHAR buf[MAX_PATH];
  DWORD n = GetTempPathW(MAX_PATH, buf);
  std::wstring expected = L"C:\\Users\\" + host::from_utf8(host::user_name()) + L"\\AppData\\Local\\Temp\\";
  ASSERT_EQ(n, expected.size());
  EXPECT_EQ(std::wstring(buf), expected);
  EXPECT_TRUE(exists(kova_test::root() + "/users/" + host::user_name() + "/AppData/Local/Temp"));
  EXPECT_EQ(GetTempPathW(4, buf), expected.size() + 1);

  EXPECT_EQ(GetSystemDirectoryW(buf, MAX_PATH), 19u);
  EXPECT_STREQ(buf, L"C:\\Windows\\System32");
  EXPECT_EQ(GetWindowsDirectoryW(buf, MAX_PATH), 10u);
  EXPECT_STREQ(buf, L"C:\\Windows");
  char a[MAX_PATH];
  EXPECT_EQ(GetSystemDirectoryA(a, MAX_PATH), 19u);
}
