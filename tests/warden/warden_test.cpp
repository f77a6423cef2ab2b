// Warden.exe on a machine root: the start at logon and on key arrivals as
// user.dat allows, the autostart value, one instance; and its key lookup.
#include <gtest/gtest.h>

#include <host/ui.h>

#include "Warden.h"
#include "host/extras.h"
#include "watcher_fixture.h"

namespace {
using namespace watcher_test;

const std::wstring kRunKey = L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run";

// user.dat as the main program writes it: 1368 bytes, the two gates first.
void write_settings(int on_key, int at_logon, size_t size = 1368) {
  std::string image(1368, '\0');
  image[0] = static_cast<char>(on_key);
  image[1] = static_cast<char>(at_logon);
  kova_test::write_file(program_folder() + "/user.dat", image.substr(0, size));
}

class WardenProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    kova_test::init_machine();
    warden_ = install_stage("Warden.exe");
    install_fake_main();
    // Warden tells the debugger of each arrival it has dealt with.
    setenv("KOVA_DEBUG_LOG", debug_log().c_str(), 1);
  }
  void TearDown() override {
    kill_all(L"Kestrovane.exe");
    unsetenv("KOVA_DEBUG_LOG");
  }

  Child start() { return Child(warden_, {}); }
  // Waits until the Run value is written: Warden's start-up work is then done.
  void wait_started() {
    ASSERT_TRUE(wait_until([] { return reg_text(HKEY_LOCAL_MACHINE, kRunKey, L"Warden.exe") != L"<none>"; }));
  }
  static std::string debug_log() { return kova_test::root() + "/debug.log"; }
  // Plugs a device and waits until Warden has dealt with its arrival.
  void plug_handled(const std::string& vid, const std::string& pid, const std::string& serial) {
    const std::string line = "Warden: arrival of vid_" + vid + "&pid_" + pid + " handled\n";
    auto count = [&] {
      const std::string text = kova_test::read_file(debug_log());
      size_t n = 0;
      for (size_t at = text.find(line); at != std::string::npos; at = text.find(line, at + 1)) ++n;
      return n;
    };
    const size_t before = count();
    plug(vid, pid, serial);
    ASSERT_TRUE(wait_until([&] { return count() > before; })) << kova_test::read_file(debug_log());
  }
  // The main programs running: one that Warden starts is a process by the
  // time Warden goes on, perhaps before it has written its start line.
  static size_t mains_running() { return processes_named(L"Kestrovane.exe").size(); }

  std::string warden_;
};

TEST_F(WardenProgram, StartsTheMainProgramInTheTrayAtLogonAndOnAKnownKey) {
  // No user.dat: the defaults allow both starts.
  Child warden = start();
  ASSERT_TRUE(warden.started());
  ASSERT_TRUE(wait_until([] { return main_starts().size() == 1; }));
  EXPECT_EQ(main_starts()[0], "NOTIFYTRAY");
  wait_started();
  EXPECT_EQ(reg_text(HKEY_LOCAL_MACHINE, kRunKey, L"Warden.exe"), program_folder_windows() + L"Warden.exe");
  // A key arrival while the main program runs starts nothing.
  plug_handled("096e", "0702", "K1");
  EXPECT_EQ(main_starts().size(), 1u);
  EXPECT_EQ(mains_running(), 1u);
  kill_all(L"Kestrovane.exe");
  plug("096e", "0702", "K1", false);
  plug("096e", "0702", "K1");
  ASSERT_TRUE(wait_until([] { return main_starts().size() == 2; }));
  EXPECT_EQ(main_starts()[1], "NOTIFYTRAY");
  EXPECT_TRUE(warden.running());
}

TEST_F(WardenProgram, LogonGateOffStartsNothingButStillWritesTheRunValue) {
  write_settings(1, 0);
  Child warden = start();
  wait_started();
  EXPECT_EQ(mains_running(), 0u);
  EXPECT_TRUE(main_starts().empty());
  // Unknown devices are ignored; a known one starts the main program.
  plug_handled("1234", "5678", "U1");
  EXPECT_EQ(mains_running(), 0u);
  EXPECT_TRUE(main_starts().empty());
  plug("055c", "e618", "K2");
  ASSERT_TRUE(wait_until([] { return main_starts().size() == 1; }));
}

TEST_F(WardenProgram, KeyGateOffStartsNothingOnArrivalAndIsReadAgainEachTime) {
  write_settings(0, 0);
  Child warden = start();
  wait_started();
  plug_handled("096e", "0702", "K1");
  EXPECT_EQ(mains_running(), 0u);
  EXPECT_TRUE(main_starts().empty());
  // The main program's settings changed meanwhile: the next arrival sees them.
  write_settings(1, 0);
  plug("096e", "0702", "K1", false);
  plug("096e", "0702", "K1");
  ASSERT_TRUE(wait_until([] { return main_starts().size() == 1; }));
}

TEST_F(WardenProgram, AShortUserDatReplacesOnlyTheBytesItHas) {
  // One byte: the key gate off; the logon gate keeps its default.
  write_settings(0, 0, 1);
  Child warden = start();
  ASSERT_TRUE(wait_until([] { return main_starts().size() == 1; }));
  kill_all(L"Kestrovane.exe");
  plug_handled("096e", "0702", "K1");
  EXPECT_EQ(mains_running(), 0u);
  EXPECT_EQ(main_starts().size(), 1u);
}

TEST_F(WardenProgram, ANameDifferingInCaseDoesNotCountAsTheMainProgram) {
  const std::string other = install_fake_main("kestrovane.exe");
  Child lower(other, {L"other"});
  ASSERT_TRUE(wait_until([] { return main_starts().size() == 1; }));
  Child warden = start();
  ASSERT_TRUE(wait_until([] { return main_starts().size() == 2; }));
  EXPECT_EQ(main_starts()[1], "NOTIFYTRAY");
}

TEST_F(WardenProgram, ASecondWardenEndsAtOnceAndStartsNothing) {
  write_settings(1, 0);
  Child first = start();
  wait_started();
  Child second = start();
  EXPECT_EQ(second.wait(), 0);
  write_settings(1, 1);
  EXPECT_EQ(mains_running(), 0u);
  EXPECT_TRUE(main_starts().empty());
  EXPECT_TRUE(first.running());
}

TEST_F(WardenProgram, TheRunValueIsRewrittenOnlyWhenItDiffers) {
  write_settings(0, 0);
  const std::wstring want = program_folder_windows() + L"Warden.exe";
  // The same path in other letter case is another text.
  reg_set_text(HKEY_LOCAL_MACHINE, kRunKey, L"Warden.exe", L"c:\\program files\\kova\\warden.exe");
  {
    Child warden = start();
    ASSERT_TRUE(wait_until([&] { return reg_text(HKEY_LOCAL_MACHINE, kRunKey, L"Warden.exe") == want; }));
  }
  // Under WOW64 the value goes to the 32-bit branch.
  setenv("KOVA_WOW64", "1", 1);
  reg_set_text(HKEY_LOCAL_MACHINE, kRunKey, L"Warden.exe", L"");
  Child warden = start();
  const std::wstring wow = L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run";
  bool written = wait_until([&] { return reg_text(HKEY_LOCAL_MACHINE, wow, L"Warden.exe", KEY_WOW64_64KEY) == want; });
  unsetenv("KOVA_WOW64");
  EXPECT_TRUE(written);
}

TEST(WardenKeys, DeviceIdsComeFromBetweenTheFirstTwoHashes) {
  EXPECT_EQ(Warden::ExtractDeviceId(L"\\\\?\\usb#VID_096E&PID_0702#K1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}"),
            L"VID_096E&PID_0702");
  EXPECT_EQ(Warden::ExtractDeviceId(L"\\\\?\\usb#vid_096e&pid_0702"), L"");
  EXPECT_EQ(Warden::ExtractDeviceId(L"no hashes"), L"");
  EXPECT_EQ(Warden::ExtractDeviceId(L"a##b"), L"");
}

TEST(WardenKeys, TheFirstTableRowWhoseIdOccursGivesTheType) {
  struct Case {
    const wchar_t* id;
    int type;
  } cases[] = {
      {L"vid_096e&pid_0702", 5},
      {L"xxvid_096e&pid_0702yy", 5},
      {L"vid_465a&pid_0600", 15},
      {L"vid_8829&pid_0010", 1},
      {L"vid_1234&pid_5678", 0},
      {L"VID_096E&PID_0702", 0},
      {L"", 0},
  };
  for (const auto& c : cases) EXPECT_EQ(Warden::FindKeyType(c.id), c.type) << host::utf8(c.id);
}

// The window procedure in this process, with broadcasts made here: the
// device id is lowered before the lookup, and other broadcasts are ignored.
TEST_F(WardenProgram, BroadcastsOfOtherKindsAreIgnoredAndIdsAreLowered) {
  host::set_program_path(program_folder() + "/Warden.exe");
  auto send = [](DWORD type, const std::wstring& name, WPARAM event = DBT_DEVICEARRIVAL) {
    std::vector<unsigned char> buf(sizeof(DEV_BROADCAST_DEVICEINTERFACE_W) + (name.size() + 1) * sizeof(wchar_t));
    auto* b = reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(buf.data());
    b->dbcc_size = static_cast<DWORD>(buf.size());
    b->dbcc_devicetype = type;
    std::copy(name.begin(), name.end(), b->dbcc_name);
    return Warden::WndProc(nullptr, WM_DEVICECHANGE, event, reinterpret_cast<LPARAM>(b));
  };
  const std::wstring key = L"\\\\?\\USB#VID_096E&PID_0702#K1#{a5dcbf10-6530-11d2-901f-00c04fb951ed}";
  EXPECT_EQ(send(DBT_DEVTYP_VOLUME, key), 0);
  EXPECT_EQ(send(DBT_DEVTYP_PORT, key), 0);
  EXPECT_EQ(send(DBT_DEVTYP_DEVICEINTERFACE, key, DBT_DEVICEREMOVECOMPLETE), 0);
  EXPECT_EQ(Warden::WndProc(nullptr, WM_DEVICECHANGE, DBT_DEVICEARRIVAL, 0), 0);
  EXPECT_EQ(send(DBT_DEVTYP_DEVICEINTERFACE, L"\\\\?\\usb#vid_1234&pid_5678#U#{x}"), 0);
  // The window procedure runs here: a main program it started would be running now.
  EXPECT_EQ(mains_running(), 0u);
  EXPECT_TRUE(main_starts().empty());
  EXPECT_EQ(send(DBT_DEVTYP_DEVICEINTERFACE, key), 0);
  ASSERT_TRUE(wait_until([] { return main_starts().size() == 1; }));
  EXPECT_EQ(main_starts()[0], "NOTIFYTRAY");
  host::set_program_path("");
}
// The menu's commands, sent to the window as its menu would send them.
TEST_F(WardenProgram, TheAboutCommandShowsTheBoxAndTheExitCommandEndsTheLoop) {
  auto rules = std::make_shared<host::ui::ScriptedResponder>();
  rules->add_rule(L"dialog 关于 Warden => click 确定");
  host::ui::set_responder(rules);
  ASSERT_NE(Warden::RegisterMainWindowClass(nullptr), 0);
  HWND window =
      CreateWindowExW(0, Warden::ResourceString(Warden::kIdsClassName), Warden::ResourceString(Warden::kIdsTitle),
                      WS_OVERLAPPEDWINDOW, CW_USEDEFAULT, 0, CW_USEDEFAULT, 0, nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(window, nullptr);
  EXPECT_EQ(SendMessageW(window, WM_COMMAND, Warden::kIdmAbout, 0), 0);
  bool shown = false;
  for (const auto& r : host::ui::history())
    if (r.title == L"关于 Warden")
      for (const auto& t : r.texts) shown = shown || t == L"Warden，1.0 版";
  EXPECT_TRUE(shown);
  EXPECT_EQ(rules->rules_left(), 0u);
  EXPECT_EQ(SendMessageW(window, WM_COMMAND, Warden::kIdmExit, 0), 0);
  EXPECT_FALSE(IsWindow(window));
  // The quit the window's end posted ends the loop, after what was queued before it.
  MSG msg{};
  int queued = 0;
  while (GetMessageW(&msg, nullptr, 0, 0) && queued < 100) ++queued;
  EXPECT_EQ(msg.message, static_cast<UINT>(WM_QUIT));
  host::ui::set_responder(nullptr);
}
}  // namespace
