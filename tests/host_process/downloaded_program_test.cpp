// Downloaded programs start although the download left them without the execute bit.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <filesystem>

#include "host/extras.h"
#include "kova_test/support.h"
#include "shellapi.h"

namespace fs = std::filesystem;

// A program file that arrives as a download has no execute bit; Windows runs
// it all the same.
TEST(DownloadedPrograms, StartWithoutTheExecuteBit) {
  std::string dir = kova_test::root() + "/drive_c/dl";
  fs::create_directories(dir);
  kova_test::write_file(dir + "/setup.exe", kova_test::read_file("/bin/true"));
  kova_test::write_file(dir + "/notes.exe", "not a program");
  ::chmod((dir + "/setup.exe").c_str(), 0644);
  ::chmod((dir + "/notes.exe").c_str(), 0644);

  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = L"open";
  info.lpFile = L"C:\\dl\\setup.exe";
  info.nShow = SW_HIDE;
  ASSERT_TRUE(ShellExecuteExW(&info));
  ASSERT_NE(info.hProcess, nullptr);
  EXPECT_EQ(WaitForSingleObject(info.hProcess, 10000), WAIT_OBJECT_0);
  DWORD code = 99;
  EXPECT_TRUE(GetExitCodeProcess(info.hProcess, &code));
  EXPECT_EQ(code, 0u);
  CloseHandle(info.hProcess);

  // Only programs become runnable.
  info.lpFile = L"C:\\dl\\notes.exe";
  info.hProcess = nullptr;
  EXPECT_FALSE(ShellExecuteExW(&info));
  struct stat st {};
  ASSERT_EQ(::stat((dir + "/notes.exe").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0111, 0u);
}
