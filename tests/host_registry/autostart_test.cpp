// Values of the Run keys reach the desktop's logon start: an XDG autostart
// entry of the user per value, written when the value is, gone when it is
// deleted; only for a machine root that is the user's own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/extras.h"
#include "reg_util.h"

namespace fs = std::filesystem;

namespace {
const std::wstring kRun = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

class Autostart : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = kova_test::root() + "/config";
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    setenv("KOVA_DESKTOP", "1", 1);
    unsetenv("KOVA_LAUNCHER");
    program_ = kova_test::root() + "/drive_c/Program Files/Kova";
    fs::create_directories(program_);
    kova_test::write_file(program_ + "/Warden.exe", "");
    host::set_program_path(program_ + "/Warden.exe");
  }
  void TearDown() override {
    host::set_program_path("");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("KOVA_DESKTOP");
    unsetenv("KOVA_LAUNCHER");
    unsetenv("KOVA_WOW64");
  }
  LONG write(HKEY root, const std::wstring& name, const std::wstring& command, REGSAM view = 0) {
    HKEY k = nullptr;
    LONG rc = RegCreateKeyExW(root, kRun.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &k, nullptr);
    if (rc) return rc;
    rc = regtest::set_sz(k, name.c_str(), command);
    RegCloseKey(k);
    return rc;
  }
  LONG remove(HKEY root, const std::wstring& name) {
    HKEY k = nullptr;
    LONG rc = RegOpenKeyExW(root, kRun.c_str(), 0, KEY_ALL_ACCESS, &k);
    if (rc) return rc;
    rc = RegDeleteValueW(k, name.c_str());
    RegCloseKey(k);
    return rc;
  }
  std::string entry(const std::string& file) { return config_ + "/autostart/" + file; }
  std::string exec_of(const std::string& file) {
    const std::string text = kova_test::read_file(entry(file));
    const size_t at = text.find("\nExec=");
    if (at == std::string::npos) return "";
    return text.substr(at + 6, text.find('\n', at + 6) - at - 6);
  }
  std::string config_, program_;
};
}  // namespace

TEST_F(Autostart, EachRunKeyGivesAnEntryThatStartsItsProgram) {
  const std::string root = kova_test::root();
  struct Case {
    HKEY hive;
    const char* wow64;
    std::wstring name;
    std::wstring command;
    std::string file;
    std::string exec;
  } cases[] = {
      // Unquoted, with the blank of "Program Files", as Warden writes it.
      {HKEY_LOCAL_MACHINE, "0", L"Warden.exe", L"C:\\Program Files\\Kova\\Warden.exe",
       "kova-machine-Warden_2Eexe.desktop", "env KOVA_ROOT=" + root + " \"" + program_ + "/Warden.exe\""},
      // The 32-bit program's view of HKLM is the WOW6432Node twin.
      {HKEY_LOCAL_MACHINE, "1", L"Warden.exe", L"\"C:\\Program Files\\Kova\\Warden.exe\" /tray 50%",
       "kova-machine32-Warden_2Eexe.desktop",
       "env KOVA_ROOT=" + root + " \"" + program_ + "/Warden.exe\" /tray \"50%%\""},
      {HKEY_CURRENT_USER, "0", L"柯 Kova", L"\"C:\\Program Files\\Kova\\Warden.exe\" \"a \\\"b\\\"\" C:\\x",
       "kova-user-_E6_9F_AF_20Kova.desktop",
       "env KOVA_ROOT=" + root + " \"" + program_ + "/Warden.exe\" \"a \\\\\"b\\\\\"\" \"C:\\\\\\\\x\""},
  };
  for (const auto& c : cases) {
    setenv("KOVA_WOW64", c.wow64, 1);
    ASSERT_EQ(write(c.hive, c.name, c.command), ERROR_SUCCESS);
    ASSERT_TRUE(fs::exists(entry(c.file))) << c.file;
    EXPECT_EQ(exec_of(c.file), c.exec) << c.file;
    std::string out;
    EXPECT_EQ(kova_test::run({"/usr/bin/desktop-file-validate", entry(c.file)}, &out), 0) << out;
  }
  // Deleting a value takes its entry; the others stay.
  setenv("KOVA_WOW64", "0", 1);
  ASSERT_EQ(remove(HKEY_LOCAL_MACHINE, L"Warden.exe"), ERROR_SUCCESS);
  EXPECT_FALSE(fs::exists(entry(cases[0].file)));
  EXPECT_TRUE(fs::exists(entry(cases[1].file)));
  ASSERT_EQ(remove(HKEY_CURRENT_USER, L"柯 Kova"), ERROR_SUCCESS);
  EXPECT_FALSE(fs::exists(entry(cases[2].file)));
  // A value that names no program (not text) has no entry.
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, kRun.c_str(), 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  ASSERT_EQ(regtest::set_dword(k, L"Number", 1), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_FALSE(fs::exists(entry("kova-user-Number.desktop")));
}

// Where the launcher is installed the entry starts the program through it,
// by the program's path in the program folder.
TEST_F(Autostart, TheInstalledLauncherStartsTheProgramByItsPlaceInTheProgramFolder) {
  setenv("KOVA_LAUNCHER", "kova", 1);
  ASSERT_EQ(write(HKEY_LOCAL_MACHINE, L"Warden.exe", L"C:\\Program Files\\Kova\\Warden.exe /autorun"), ERROR_SUCCESS);
  EXPECT_EQ(exec_of("kova-machine-Warden_2Eexe.desktop"), "kova run Warden.exe /autorun");
}

// A demo's or a test's root keeps to itself: nothing reaches ~/.config.
TEST_F(Autostart, ARootThatIsNotTheUsersOwnWritesNoEntry) {
  for (const char* setting : {"", "0"}) {
    if (*setting)
      setenv("KOVA_DESKTOP", setting, 1);
    else
      unsetenv("KOVA_DESKTOP");
    ASSERT_EQ(write(HKEY_LOCAL_MACHINE, L"Warden.exe", L"C:\\Program Files\\Kova\\Warden.exe"), ERROR_SUCCESS);
    EXPECT_FALSE(fs::exists(config_ + "/autostart")) << setting;
  }
  // The root's own file says it is the user's.
  unsetenv("KOVA_DESKTOP");
  kova_test::write_file(kova_test::root() + "/desktop", "");
  ASSERT_EQ(write(HKEY_LOCAL_MACHINE, L"Other.exe", L"C:\\Program Files\\Kova\\Warden.exe"), ERROR_SUCCESS);
  EXPECT_TRUE(fs::exists(entry("kova-machine-Other_2Eexe.desktop")));
}
