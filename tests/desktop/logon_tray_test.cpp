// The logon start as a desktop session makes it: Warden's first run writes
// its Run value, which becomes the user's autostart entry; the session (here
// GLib's own launcher, as GNOME's session starts autostart entries) runs the
// entry, and Warden starts the real main program in the tray, whose icon
// shows in trayer's tray under openbox.
#include <gtest/gtest.h>
#include <host/extras.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "desktop_fixture.h"
#include "program_folder.h"
#include "watcher_fixture.h"

namespace kova_test::desktop {
namespace {

// The arguments a process was started with, after its program.
std::vector<std::string> arguments_of(DWORD pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> out;
  std::string a;
  while (std::getline(in, a, '\0')) out.push_back(a);
  if (!out.empty()) out.erase(out.begin());
  return out;
}

class LogonTray : public DesktopTest {
 protected:
  void SetUp() override {
    // The session this start is for has a window manager.
    setenv("KOVA_TEST_WM", "openbox", 0);
    DesktopTest::SetUp();
    ASSERT_EQ(window_manager(), "openbox");
    ASSERT_FALSE(session_bus().empty()) << "dbus-daemon did not start";
    config_ = kova_test::root() + "/config";
    setenv("XDG_CONFIG_HOME", config_.c_str(), 1);
    setenv("KOVA_DESKTOP", "1", 1);
    unsetenv("KOVA_LAUNCHER");
    kova_test::init_machine();
    kes_test::FolderOptions o;
    o.solvara = false;
    o.copy_program = true;
    folder_ = kes_test::MakeProgramFolder(o);
    watcher_test::fs::copy_file(kova_test::stage_dir() + "/Warden.exe", folder_ + "/Warden.exe");
  }
  void TearDown() override {
    watcher_test::kill_all(L"Warden.exe");
    watcher_test::kill_all(L"Kestrovane.exe");
    unsetenv("XDG_CONFIG_HOME");
    unsetenv("KOVA_DESKTOP");
  }
  std::string config_, folder_;
};

TEST_F(LogonTray, TheSessionStartsTheEntryAndTheMainProgramsIconIsInTheTray) {
  const std::string entry = config_ + "/autostart/kova-machine-Warden_2Eexe.desktop";
  {
    watcher_test::Child first(folder_ + "/Warden.exe", {});
    ASSERT_TRUE(first.started());
    ASSERT_TRUE(watcher_test::wait_until(
        [&] { return kova_test::read_file(entry).find("\nExec=") != std::string::npos; }, 60000));
  }
  // The person logs off: nothing of the suite runs when the session starts.
  watcher_test::kill_all(L"Kestrovane.exe");
  watcher_test::kill_all(L"Warden.exe");
  ASSERT_TRUE(watcher_test::processes_named(L"Kestrovane.exe").empty());

  auto tray = start_tray();
  ASSERT_TRUE(tray->started());
  // Not waited for: what it starts keeps its output open.
  kova_test::Child session({"/usr/bin/gio", "launch", entry});
  ASSERT_TRUE(session.started());

  std::vector<DWORD> main;
  ASSERT_TRUE(watcher_test::wait_until(
      [&] {
        main = watcher_test::processes_named(L"Kestrovane.exe");
        return main.size() == 1;
      },
      60000))
      << "Warden did not start the main program";
  EXPECT_EQ(arguments_of(main[0]), std::vector<std::string>{"NOTIFYTRAY"});
  // The main program's own start of Warden finds it running.
  EXPECT_TRUE(watcher_test::wait_until([] { return watcher_test::processes_named(L"Warden.exe").size() == 1; }));
  const std::string shot = kova_test::root() + "/tray.png";
  EXPECT_TRUE(wait_tray_icon(shot, 120000)) << "no icon in the tray; the screen is in " << shot;
}

}  // namespace
}  // namespace kova_test::desktop
