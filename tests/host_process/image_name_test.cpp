// A process's image name in Windows form.
#include <gtest/gtest.h>

#include <filesystem>

#include "host/extras.h"
#include "kova_test/support.h"
#include "shellapi.h"

namespace fs = std::filesystem;

// QueryFullProcessImageNameW gives the program file in Windows form, so a
// caller can tell a program of its own folder from one of the same name elsewhere.
TEST(ProcessImageName, NamesTheProgramFileOfAProcessInWindowsForm) {
  kova_test::init_machine();
  const std::string dir = kova_test::root() + "/drive_c/Prog Dir";
  fs::create_directories(dir);
  fs::copy_file("/bin/sleep", dir + "/Sleeper.exe");
  HANDLE child = host::spawn_process(dir + "/Sleeper.exe", {L"Sleeper.exe", L"30"});
  ASSERT_NE(child, nullptr);
  HANDLE h = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE, FALSE, GetProcessId(child));
  ASSERT_NE(h, nullptr);
  wchar_t name[MAX_PATH] = {0};
  DWORD size = MAX_PATH;
  ASSERT_TRUE(QueryFullProcessImageNameW(h, 0, name, &size));
  EXPECT_EQ(std::wstring(name), L"C:\\Prog Dir\\Sleeper.exe");
  EXPECT_EQ(size, wcslen(name));

  // Too small a buffer: the length it needs is not written, the call fails.
  DWORD small = 5;
  EXPECT_FALSE(QueryFullProcessImageNameW(h, 0, name, &small));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  TerminateProcess(h, 1);
  CloseHandle(h);
  CloseHandle(child);

  // The own process, through its pseudo handle.
  size = MAX_PATH;
  ASSERT_TRUE(QueryFullProcessImageNameW(GetCurrentProcess(), 0, name, &size));
  EXPECT_NE(std::wstring(name).find(L"host_process_tests"), std::wstring::npos);
}
