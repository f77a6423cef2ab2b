// An envelope opened from the desktop after CipherDesk's " installCipherDesk":
// xdg-open (as on a GNOME desktop, where it hands the file to GIO) opens
// CipherDesk's dialog on the file, and each file manager's verb, its Exec
// line read by GLib's key file and shell rules, runs CipherDesk with its
// verb on the chosen file, whose dialog then appears.
#include <gio/gio.h>
#include <gtest/gtest.h>
#include <host/extras.h>

#include <cstdlib>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "desktop_fixture.h"
#include "fixture.h"
#include "watcher_fixture.h"

namespace kova_test::desktop {
namespace {

std::vector<std::string> arguments_of(DWORD pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/cmdline", std::ios::binary);
  std::vector<std::string> out;
  std::string a;
  while (std::getline(in, a, '\0')) out.push_back(a);
  if (!out.empty()) out.erase(out.begin());
  return out;
}

// The command of `group` in a key-file entry with `file` for its %f or %F,
// as GLib reads it; empty when the entry has none.
std::vector<std::string> command_of(const std::string& path, const std::string& group, const std::string& file) {
  std::vector<std::string> argv;
  GKeyFile* kf = g_key_file_new();
  if (g_key_file_load_from_file(kf, path.c_str(), G_KEY_FILE_NONE, nullptr)) {
    gchar* exec = g_key_file_get_string(kf, group.c_str(), "Exec", nullptr);
    gchar** items = nullptr;
    if (exec && g_shell_parse_argv(exec, nullptr, &items, nullptr)) {
      for (gchar** i = items; *i; ++i) {
        std::string a = *i;
        if (a == "%f" || a == "%F") a = file;
        for (size_t at = a.find("%%"); at != std::string::npos; at = a.find("%%", at + 1)) a.erase(at, 1);
        argv.push_back(a);
      }
      g_strfreev(items);
    }
    g_free(exec);
  }
  g_key_file_free(kf);
  return argv;
}

class EnvelopeOpen : public DesktopTest {
 protected:
  void SetUp() override {
    setenv("KOVA_TEST_WM", "openbox", 0);
    DesktopTest::SetUp();
    ASSERT_FALSE(session_bus().empty()) << "dbus-daemon did not start";
    cipherdesk_test::prepare_machine();
    home_ = kova_test::root() + "/home";
    data_ = home_ + "/.local/share";
    config_ = home_ + "/.config";
    watcher_test::fs::create_directories(data_);
    watcher_test::fs::create_directories(config_);
    for (const auto& [k, v] :
         std::vector<std::pair<const char*, std::string>>{{"HOME", home_},
                                                          {"XDG_DATA_HOME", data_},
                                                          {"XDG_CONFIG_HOME", config_},
                                                          {"KOVA_DESKTOP", "1"},
                                                          {"XDG_DATA_DIRS", "/usr/local/share:/usr/share"},
                                                          {"XDG_CURRENT_DESKTOP", "GNOME"}})
      setenv(k, v.c_str(), 1);
    unsetenv("KOVA_LAUNCHER");
    unsetenv("KOVA_UI_SCRIPT");
  }
  void TearDown() override {
    watcher_test::kill_all(L"CipherDesk.exe");
    for (const char* k : {"XDG_DATA_HOME", "XDG_CONFIG_HOME", "KOVA_DESKTOP", "XDG_CURRENT_DESKTOP"}) unsetenv(k);
  }
  void cipherdesk(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {kova_test::stage_dir() + "/CipherDesk.exe"};
    argv.insert(argv.end(), args.begin(), args.end());
    std::string out;
    ASSERT_EQ(kova_test::run(argv, &out), 0) << out;
  }
  // The one CipherDesk.exe running and a viewable window of its own; false
  // when none appears.
  bool wait_dialog(DWORD* pid) {
    return watcher_test::wait_until(
        [&] {
          const std::vector<DWORD> p = watcher_test::processes_named(L"CipherDesk.exe");
          if (p.size() != 1) return false;
          for (const XWindow& w : new_windows({}))
            if (property(w.id, "_NET_WM_PID") == std::to_string(p[0])) {
              *pid = p[0];
              return true;
            }
          return false;
        },
        90000);
  }
  std::string home_, data_, config_;
};

TEST_F(EnvelopeOpen, XdgOpenShowsItsDialogAndEachVerbRunsCipherDeskOnTheChosenFile) {
  cipherdesk({"installCipherDesk"});
  const std::string folder = home_ + "/Documents";
  watcher_test::fs::create_directories(folder);
  const std::string doc = folder + "/季度 report.txt", envelope = folder + "/季度 report_enc.kova";
  kova_test::write_file(doc, "the numbers");
  kova_test::write_file(envelope, "KOVA");

  // Not waited for: what it starts keeps its output open.
  kova_test::Child opener({"/usr/bin/xdg-open", envelope});
  ASSERT_TRUE(opener.started());
  DWORD pid = 0;
  ASSERT_TRUE(wait_dialog(&pid)) << "no window of CipherDesk after xdg-open";
  std::vector<std::string> args = arguments_of(pid);
  ASSERT_GE(args.size(), 2u);
  EXPECT_EQ(args[args.size() - 2], "openDecFile");
  EXPECT_EQ(args.back(), envelope);
  watcher_test::kill_all(L"CipherDesk.exe");

  const std::string entry = data_ + "/applications/kova-cipherdesk-envelope.desktop";
  const std::string kio = data_ + "/kio/servicemenus/kova-cipherdesk-", nemo = data_ + "/nemo/actions/kova-cipherdesk-";
  struct Verb {
    std::string path, group, file, verb;
  } verbs[] = {
      {entry, "Desktop Action decryptFile", envelope, "decryptFile"},
      {kio + "all.desktop", "Desktop Action encryptFile", doc, "encryptFile"},
      {kio + "envelope.desktop", "Desktop Action decryptFile", envelope, "decryptFile"},
      {nemo + "all-encryptFile.nemo_action", "Nemo Action", doc, "encryptFile"},
      {nemo + "envelope-decryptFile.nemo_action", "Nemo Action", envelope, "decryptFile"},
  };
  for (const Verb& v : verbs) {
    SCOPED_TRACE(v.path + " [" + v.group + "]");
    std::vector<std::string> argv = command_of(v.path, v.group, v.file);
    ASSERT_FALSE(argv.empty());
    argv.insert(argv.begin(), {"/usr/bin/env", "-C", folder});
    kova_test::Child run(argv);
    ASSERT_TRUE(run.started());
    ASSERT_TRUE(wait_dialog(&pid)) << "no window of CipherDesk";
    args = arguments_of(pid);
    ASSERT_GE(args.size(), 2u);
    EXPECT_EQ(args[args.size() - 2], v.verb);
    EXPECT_EQ(args.back(), v.file);
    watcher_test::kill_all(L"CipherDesk.exe");
    ASSERT_TRUE(watcher_test::wait_until([] { return watcher_test::processes_named(L"CipherDesk.exe").empty(); }));
  }
}

}  // namespace
}  // namespace kova_test::desktop
