// Warden's logon start on the desktop: its first run writes its Run value,
// the registry makes it an autostart entry of the user (a temporary
// XDG_CONFIG_HOME here), and the entry's Exec line, run as the session does
// it, starts Warden, which starts the main program in the tray.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/extras.h"
#include "kova_test/child.h"
#include "watcher_fixture.h"

namespace {
using namespace watcher_test;

const std::wstring kRunKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// The argument vector of a desktop entry's Exec value, as a session reads it:
// the string escapes first, then the quoting rule, then "%%".
std::vector<std::string> exec_argv(const std::string& value) {
  std::string s;
  for (size_t i = 0; i < value.size(); ++i) {
    if (value[i] == '\\' && i + 1 < value.size()) {
      const char n = value[++i];
      s += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'r' ? '\r' : n == 's' ? ' ' : n;
    } else {
      s += value[i];
    }
  }
  std::vector<std::string> argv;
  std::string cur;
  bool quoted = false, any = false;
  for (size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (quoted) {
      if (c == '\\' && i + 1 < s.size())
        cur += s[++i];
      else if (c == '"')
        quoted = false;
      else
        cur += c;
    } else if (c == '"') {
      quoted = any = true;
    } else if (c == ' ') {
      if (any) argv.push_back(cur);
      cur.clear();
      any = false;
    } else if (c == '%' && i + 1 < s.size() && s[i + 1] == '%') {
      cur += '%';
      ++i;
      any = true;
    } else {
      cur += c;
      any = true;
    }
  }
  if (any) argv.push_back(cur);
  return argv;
}

std::string exec_value(const std::string& entry) {
  const std::string text = kova_test::read_file(entry);
  const size_t at = text.find("\nExec=");
  return at == std::string::npos ? "" : text.substr(at + 6, text.find('\n', at + 6) - at - 6);
}

class WardenLogonStart : public ::testing::Test {
 protected:
  void SetUp() override {
    config_ = kova_test::root() + "/config";
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    setenv("KOVA_DESKTOP", "1", 1);  // the root is the user's own, as the launcher says
    unsetenv("KOVA_LAUNCHER");
    kova_test::init_machine();
    warden_ = install_stage("Warden.exe");
    install_fake_main();
  }
  void TearDown() override {
    kill_all(L"Warden.exe");
    kill_all(L"Kestrovane.exe");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("KOVA_DESKTOP");
  }
  std::string config_, warden_;
};
}  // namespace

TEST_F(WardenLogonStart, ItsRunValueBecomesAnEntryWhoseExecStartsItAndTheTray) {
  const std::string entry = config_ + "/autostart/kova-machine-Warden_2Eexe.desktop";
  {
    Child first(warden_, {});
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(wait_until([&] { return kova_test::read_file(entry).find("\nExec=") != std::string::npos; }));
  }
  kill_all(L"Kestrovane.exe");
  std::string out;
  EXPECT_EQ(kova_test::run({"/usr/bin/desktop-file-validate", entry}, &out), 0) << out;

  // The session starts the entry: its Exec line, no shell.
  std::vector<std::string> argv = exec_argv(exec_value(entry));
  ASSERT_GE(argv.size(), 3u) << exec_value(entry);
  EXPECT_EQ(argv[0], "env");
  argv[0] = "/usr/bin/env";
  const size_t before = main_starts().size();
  kova_test::Child logon(argv);
  ASSERT_TRUE(logon.started());
  ASSERT_TRUE(wait_until([&] { return main_starts().size() == before + 1; }));
  EXPECT_EQ(main_starts().back(), "NOTIFYTRAY");
  EXPECT_EQ(processes_named(L"Warden.exe").size(), 1u);

  // Deleting the value, as Warden's clean-up does, takes the entry.
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, kRunKey.c_str(), 0, KEY_ALL_ACCESS, &k), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteValueW(k, L"Warden.exe"), ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_FALSE(std::filesystem::exists(entry));
}
