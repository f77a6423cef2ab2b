// The program folder: the running program's path up to its last backslash, and the files beside it.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>

#include "ProgramFolder.h"
#include "host/extras.h"
#include "kova_test/support.h"

namespace {
class ProgramFolderTest : public ::testing::Test {
 protected:
  void TearDown() override { host::set_program_path(""); }
};
}  // namespace

TEST_F(ProgramFolderTest, IsTheProgramPathUpToItsLastBackslash) {
  const std::string deep = "/drive_c/" + std::string(120, 'a') + "/" + std::string(120, 'b') + "/" +
                           std::string(120, 'c');  // past MAX_PATH
  const std::wstring deep_w =
      L"C:\\" + std::wstring(120, L'a') + L"\\" + std::wstring(120, L'b') + L"\\" + std::wstring(120, L'c') + L"\\";
  struct Case {
    std::string program;  // below the machine root
    std::wstring folder;
  } cases[] = {
      {"/drive_c/Program Files/Kova/Kestrovane.exe", L"C:\\Program Files\\Kova\\"},
      {"/drive_c/Kestrovane.exe", L"C:\\"},
      {"/drive_d/数字证书/Warden.exe", L"D:\\数字证书\\"},
      {deep + "/Kestrovane.exe", deep_w},
  };
  for (const Case& c : cases) {
    host::set_program_path(kova_test::root() + c.program);
    EXPECT_EQ(ProgramFolder(), c.folder) << c.program;
    // The narrow form is what the narrow call gives, in the ANSI code page.
    char narrow[2048] = {0};
    const DWORD n = GetModuleFileNameA(nullptr, narrow, sizeof narrow);
    const std::string file(narrow, n);
    EXPECT_EQ(ProgramFolderA(), file.substr(0, file.find_last_of('\\') + 1)) << c.program;
  }
}

TEST_F(ProgramFolderTest, FilesBesideTheProgramAreFoundThroughIt) {
  host::set_program_path(kova_test::root() + "/drive_c/Kova/Kestrovane.exe");
  kova_test::write_file(kova_test::root() + "/drive_c/Kova/conf/ExCfg.ini", "[RenewTips]\r\nSite=kova\r\n");
  wchar_t value[32] = {0};
  GetPrivateProfileStringW(L"RenewTips", L"Site", L"", value, 32, (ProgramFolder() + L"conf\\ExCfg.ini").c_str());
  EXPECT_STREQ(value, L"kova");
}
