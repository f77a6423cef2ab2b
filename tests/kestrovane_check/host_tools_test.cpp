// msiexec.exe and rundll32.exe in System32 as the one-click check starts them
// through the shell: paths with blanks stay one argument, the package's and
// the INF's effects are what the callers look for, every run is recorded.
#include <filesystem>

#include "check_support.h"

namespace {
namespace fs = std::filesystem;

std::string Runs() { return kova_test::read_file(host::run_dir() + "/tools.log"); }

// Starts a System32 tool through the shell and waits for it to end.
DWORD Shell(const wchar_t* tool, const std::wstring& parameters) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS;
  info.lpVerb = L"open";
  info.lpFile = tool;
  info.lpParameters = parameters.c_str();
  info.nShow = SW_HIDE;
  if (!ShellExecuteExW(&info) || !info.hProcess) return 0xFFFFFFFF;
  WaitForSingleObject(info.hProcess, 30000);
  DWORD code = 0xFFFFFFFF;
  GetExitCodeProcess(info.hProcess, &code);
  CloseHandle(info.hProcess);
  return code;
}

bool KeyExists(HKEY root, const wchar_t* path) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

TEST(HostTools, MsiexecInstallsAPackageWhosePathHasBlanks) {
  kova_test::init_machine();
  const std::string dir = kova_test::root() + "/drive_c/Program Files/Kova Suite/conf";
  fs::create_directories(dir);
  kova_test::write_file(dir + "/plugin.dll", "plug-in bytes");
  kova_test::write_file(dir + "/pkg.msi",
                        "; a package\r\n[Registry]\r\nHKCU\\Software\\Kova Test\\Product|Name|Kova Test\r\n"
                        "[Files]\r\nC:\\Program Files (x86)\\SYAN\\npNetONE\\npNetONE.dll=plugin.dll\r\n");
  EXPECT_EQ(Shell(L"msiexec.exe", L"/i \"C:\\Program Files\\Kova Suite\\conf\\pkg.msi\" /qn"), 0u);
  EXPECT_NE(Runs().find("msiexec.exe\t/i\tC:\\Program Files\\Kova Suite\\conf\\pkg.msi\t/qn\n"), std::string::npos)
      << Runs();
  EXPECT_TRUE(KeyExists(HKEY_CURRENT_USER, L"Software\\Kova Test\\Product"));
  EXPECT_EQ(kova_test::read_file(kova_test::root() + "/drive_c/Program Files (x86)/SYAN/npNetONE/npNetONE.dll"),
            "plug-in bytes");
  // A package that is not there, and a command without one (a process's exit
  // status here keeps the low byte of the installer's code).
  EXPECT_EQ(Shell(L"msiexec.exe", L"/i \"C:\\nowhere\\pkg.msi\" /qn"), 1619u & 0xFF);
  EXPECT_EQ(Shell(L"msiexec.exe", L"/qn"), 1639u & 0xFF);
}

TEST(HostTools, Rundll32InstallsAnInfFromAFolderWithBlanks) {
  kova_test::init_machine();
  const std::string dir = kova_test::root() + "/drive_c/Program Files/Kova Suite/control/SKFEnroll";
  fs::create_directories(dir);
  kova_test::write_file(dir + "/a.dll", "A");
  kova_test::write_file(dir + "/x.inf",
                        "[DefaultInstall]\r\nCopyFiles=F\r\nAddReg=R\r\n[DestinationDirs]\r\n"
                        "DefaultDestDir=10,Koal\\SKFEnroll\r\n[F]\r\na.dll\r\n[R]\r\n"
                        "HKLM,\"Software\\koal\\Cryptography\\Defaults\\Provider\\KOAL CSP\",\"Type\",0,\"1\"\r\n");
  EXPECT_EQ(Shell(L"rundll32.exe",
                  L"setupapi,InstallHinfSection DefaultInstall 132 \"C:\\Program Files\\Kova "
                  L"Suite\\control\\SKFEnroll\\x.inf\""),
            0u);
  EXPECT_EQ(kova_test::read_file(kova_test::root() + "/drive_c/Windows/Koal/SKFEnroll/a.dll"), "A");
  EXPECT_TRUE(KeyExists(HKEY_LOCAL_MACHINE, L"Software\\koal\\Cryptography\\Defaults\\Provider\\KOAL CSP"));
  EXPECT_NE(Runs().find("rundll32.exe\tsetupapi,InstallHinfSection\tDefaultInstall\t132\tC:\\Program Files\\Kova "
                        "Suite\\control\\SKFEnroll\\x.inf\n"),
            std::string::npos)
      << Runs();
  EXPECT_EQ(Shell(L"rundll32.exe", L"shell32,Control_RunDLL"), 1u);
  EXPECT_EQ(Shell(L"rundll32.exe", L"setupapi,InstallHinfSection DefaultInstall 132 C:\\none.inf"), 2u);
}

}  // namespace
