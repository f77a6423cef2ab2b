// The main window in this process, on a user-interface thread of its own,
// over a program folder on a fresh machine root: what the user sees, the
// close box, the tray menu's exit, the modules and a plugged key.
#include <atomic>
#include <future>

#include "IKovaHttp.h"
#include "KovaLogging.h"
#include "MainWnd.h"
#include "host/extras.h"
#include "host/ui.h"
#include "program_folder.h"
#include "usbiodef.h"

KOVA_LOGGING_SHARED

namespace {
using namespace kes_test;

FolderOptions NoSolvara(std::vector<std::string> leave_out = {}) {
  FolderOptions o;
  o.solvara = false;
  o.leave_out = std::move(leave_out);
  return o;
}

// A window of the case's own for device notices, registered after the main
// window's. The host hands each notice to the windows in the order they
// registered, into each one's queue: once this one has a notice, the main
// window's copy is queued before anything the case sends it afterwards.
class DeviceNotices {
 public:
  DeviceNotices() {
    Seen().clear();
    WNDCLASSW wc{};
    wc.lpfnWndProc = &DeviceNotices::Proc;
    wc.lpszClassName = L"KesTestDeviceNotices";
    RegisterClassW(&wc);  // fails harmlessly when an earlier case registered it
    hwnd_ = CreateWindowExW(0, wc.lpszClassName, L"", 0, 0, 0, 0, 0, nullptr, nullptr, nullptr, nullptr);
    DEV_BROADCAST_DEVICEINTERFACE_W filter{};
    filter.dbcc_size = 32;
    filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
    filter.dbcc_classguid = GUID_DEVINTERFACE_USB_DEVICE;
    if (hwnd_) note_ = RegisterDeviceNotificationW(hwnd_, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
  }
  ~DeviceNotices() {
    if (note_) UnregisterDeviceNotification(note_);
    if (hwnd_) DestroyWindow(hwnd_);
  }
  bool registered() const { return note_ != nullptr; }
  // Answers this thread's queue until a notice whose device path holds `part` came.
  bool Await(const std::wstring& part) {
    return WaitUntil([&] {
      MSG m;
      while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
      for (const auto& name : Seen())
        if (name.find(part) != std::wstring::npos) return true;
      return false;
    });
  }

 private:
  static std::vector<std::wstring>& Seen() {
    static std::vector<std::wstring> seen;
    return seen;
  }
  static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_DEVICECHANGE && w == DBT_DEVICEARRIVAL && l) {
      Seen().push_back(reinterpret_cast<DEV_BROADCAST_DEVICEINTERFACE_W*>(l)->dbcc_name);
      return TRUE;
    }
    return DefWindowProcW(h, m, w, l);
  }
  HWND hwnd_ = nullptr;
  HDEVNOTIFY note_ = nullptr;
};

class KestrovaneWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    kova_test::init_machine();
    host::ui::set_responder(nullptr);
    host::ui::clear_history();
  }
  void TearDown() override {
    if (ui_.joinable()) {
      if (hwnd_ && IsWindow(hwnd_)) PostMessageW(hwnd_, WM_CLOSE, 8, 0);
      ui_.join();
    }
    // Solvara ends with the window; one that a failed case left goes now.
    for (DWORD pid : SolvaraChildren(GetCurrentProcessId()))
      if (HANDLE p = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
        TerminateProcess(p, 1);
        CloseHandle(p);
      }
  }
  // Lays out the folder and sends the logs of this case into the root.
  void Folder(const FolderOptions& o = {}) {
    dir_ = MakeProgramFolder(o);
    host::set_program_path(dir_ + "/Kestrovane.exe");
    // Files the modules keep in the working folder (the machine id) land there too.
    SetCurrentDirectoryW(host::windows_path(dir_).c_str());
    // A file of its own each time: the logger keeps the previous one open.
    log_ = kova_test::root() + "/kova" + std::to_string(++logs_) + ".log";
    std::string conf = kova_test::root() + "/logger.conf";
    kova_test::write_file(conf, "* GLOBAL:\n  FORMAT = \"%level %msg\"\n  FILENAME = \"" +
                                    host::to_bytes(host::windows_path(log_)) +
                                    "\"\n  TO_FILE = true\n  TO_STANDARD_OUTPUT = false\n  LOG_FLUSH_THRESHOLD = 1\n");
    ASSERT_TRUE(kova::logging::ConfigureFromFile(host::to_bytes(host::windows_path(conf))));
  }
  void Start(bool visible) {
    std::promise<HWND> created;
    ui_ = std::thread([this, visible, &created] {
      auto* wnd = new CMainWnd;
      wnd_ = wnd;
      HWND h = wnd->Create(nullptr, kMainWndTitle, WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE);
      created.set_value(h);
      if (h) wnd->RunModal(visible);
      delete wnd;
      ended_at_ = std::chrono::steady_clock::now();
      ended_ = true;
    });
    hwnd_ = created.get_future().get();
    ASSERT_NE(hwnd_, nullptr);
  }
  std::string Log() { return kova_test::read_file(log_); }
  host::TrayIcon Tray() {
    for (auto& t : host::tray_icons())
      if (t.hwnd == hwnd_) return t;
    return host::TrayIcon{};
  }
  // What a user does to end the program: the tray icon's menu, "退出".
  void ExitFromTray() {
    host::TrayIcon icon = Tray();
    ASSERT_EQ(icon.hwnd, hwnd_);
    ASSERT_TRUE(PostMessageW(hwnd_, icon.callback_message, icon.id, WM_RBUTTONUP));
    auto menu = host::ui::wait_for(host::ui::Kind::Menu, L"退出", 60000);
    ASSERT_TRUE(menu);
    exit_asked_ = std::chrono::steady_clock::now();
    ASSERT_TRUE(menu->click(L"Menu_Main_Exit"));
    ASSERT_TRUE(WaitUntil([&] { return ended_.load(); }, 10000));
    ui_.join();
  }

  std::string dir_, log_;
  int logs_ = 0;
  std::thread ui_;
  CMainWnd* wnd_ = nullptr;
  HWND hwnd_ = nullptr;
  std::atomic<bool> ended_{false};
  std::chrono::steady_clock::time_point exit_asked_, ended_at_;
};

TEST_F(KestrovaneWindow, ShowsItsControlsHidesOnCloseAndEndsFromTheTrayMenuWithSolvara) {
  Folder();
  Start(true);
  auto window = host::ui::wait_for([](host::ui::Surface& s) { return s.class_name() == L"MainWnd"; }, 60000);
  ASSERT_TRUE(window);
  EXPECT_EQ(window->class_name(), L"MainWnd");
  EXPECT_TRUE(IsWindowVisible(hwnd_));
  std::wstring dump = window->dump();
  for (const wchar_t* name :
       {L"btnAllCheck", L"txtHomepageCheckTip", L"maintab", L"tabCertpage", L"tabDriverpage", L"tabControlpage",
        L"tabServicepage", L"tabAllCheckPage", L"popMsg_list", L"currentServer"})
    EXPECT_NE(dump.find(name), std::wstring::npos) << host::utf8(name);
  // The staged version record through the translated text.
  EXPECT_NE(dump.find(L"当前版本：1.0.0.1"), std::wstring::npos) << host::utf8(dump);
  // The home page: the check buttons that wait for a check are hidden.
  auto texts = window->texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), L"立即检测"), texts.end());
  EXPECT_EQ(std::find(texts.begin(), texts.end(), L"查看详情"), texts.end());

  // Solvara runs below the main program and answers on its port.
  ASSERT_TRUE(WaitUntil([] { return PublishedPort() != 0; }));
  ASSERT_EQ(SolvaraChildren(GetCurrentProcessId()).size(), 1u);
  EXPECT_TRUE(WaitUntil([] { return CurlGetVersion(PublishedPort()) == 0; }));

  // The close box and WM_CLOSE only hide; a second start's message shows it again.
  ASSERT_TRUE(window->close());
  ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(hwnd_); }));
  PostMessageW(hwnd_, WM_CLOSE, 0, 0);
  PostMessageW(hwnd_, WM_USER + 10, 0, 0);
  ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(hwnd_) != FALSE; }));
  EXPECT_FALSE(ended_);
  PostMessageW(hwnd_, WM_CLOSE, 0, 0);
  ASSERT_TRUE(WaitUntil([&] { return !IsWindowVisible(hwnd_); }));

  ExitFromTray();
  // Every worker was joined and Solvara ended, within seconds.
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(ended_at_ - exit_asked_).count(), 5000);
  EXPECT_TRUE(host::tray_icons().empty());
  EXPECT_TRUE(WaitUntil([] { return SolvaraChildren(GetCurrentProcessId()).empty(); }));
}

// Solvara is started behind the window's first frame; an exit at once after
// the start ends with the Solvara it started (started once), or with none.
TEST_F(KestrovaneWindow, AnExitAtOnceAfterTheStartLeavesNoSolvaraBehind) {
  Folder();
  Start(true);
  ExitFromTray();
  const auto children = [] { return SolvaraChildren(GetCurrentProcessId()).size(); };
  EXPECT_TRUE(WaitUntil([&] { return children() == 0; })) << children();
  // Whatever the late start got to, it had ended before the teardown did.
  const std::string log = Log();
  EXPECT_NE(log.find("the start's late steps are done"), std::string::npos) << log;
  size_t starts = 0;
  for (size_t at = 0; (at = log.find(":restart Solvara", at)) != std::string::npos; ++at) ++starts;
  EXPECT_LE(starts, 1u) << log;
}

TEST_F(KestrovaneWindow, HiddenStartLivesInTheTrayWithTheIconOfNoKey) {
  Folder(NoSolvara());
  Start(false);
  ASSERT_TRUE(WaitUntil([&] { return Tray().hwnd == hwnd_; }));
  // Once its loop runs, the window created visible is hidden.
  ASSERT_TRUE(host::call_on_window_thread(hwnd_, [] {}));
  EXPECT_FALSE(IsWindowVisible(hwnd_));
  EXPECT_EQ(Tray().icon, 107u);
  // The tray icon's double click shows the window.
  PostMessageW(hwnd_, Tray().callback_message, Tray().id, WM_LBUTTONDBLCLK);
  EXPECT_TRUE(WaitUntil([&] { return IsWindowVisible(hwnd_) != FALSE; }));
  ExitFromTray();
}

TEST_F(KestrovaneWindow, PresentModulesLoadAndEachMissingOneIsLoggedAndLeftOff) {
  const std::vector<std::string> staged = StagedModules();
  std::vector<std::vector<std::string>> cases = {{}};
  for (auto& m : staged) cases.push_back({m});
  for (const auto& missing : cases) {
    SCOPED_TRACE(missing.empty() ? "all present" : missing[0] + " missing");
    kova_test::init_machine();
    std::error_code ec;
    fs::remove_all(kova_test::root() + "/prog", ec);
    Folder(NoSolvara(missing));
    Start(false);
    ExitFromTray();
    ended_ = false;
    std::string log = Log();
    for (auto& m : ModuleFiles()) {
      bool present = std::find(staged.begin(), staged.end(), m) != staged.end() &&
                     std::find(missing.begin(), missing.end(), m) == missing.end();
      EXPECT_EQ(log.find("Failed to load:" + m) == std::string::npos, present) << m << "\n" << log;
    }
    bool plug_guard = log.find("Failed to load:PlugGuard.dll") == std::string::npos;
    EXPECT_EQ(log.find("Faild to Load OCX control module") == std::string::npos, plug_guard);
    EXPECT_EQ(log.find("ModuleManager[149] Load OCX control module") == std::string::npos, plug_guard);
    // RenewAgent's own failure line needs the library.
    EXPECT_EQ(log.find("加载延期模块失败 !"), std::string::npos);
    EXPECT_EQ(g_modules.webLink, nullptr);  // deleted by the teardown
  }
}

TEST_F(KestrovaneWindow, ALibraryWithoutItsFactoryLeavesTheModuleOff) {
  Folder(NoSolvara({"WebLink.dll"}));
  fs::copy_file(KES_NOFACTORY_MODULE, dir_ + "/WebLink.dll");
  IKovaHttp* during = reinterpret_cast<IKovaHttp*>(1);
  Start(false);
  ASSERT_TRUE(host::call_on_window_thread(hwnd_, [&] { during = g_modules.webLink; }));
  EXPECT_EQ(during, nullptr);
  EXPECT_EQ(Log().find("Failed to load:WebLink.dll"), std::string::npos);  // it loaded; only the export is missing
  ExitFromTray();
}

TEST_F(KestrovaneWindow, APluggedKeyTakesTheKeyRoadAndAnUnknownDeviceDoesNot) {
  Folder(NoSolvara());
  Start(false);
  ASSERT_TRUE(WaitUntil([&] { return Tray().hwnd == hwnd_; }));
  auto machine = [](const std::string& verb, const char* vid, const char* pid, const char* serial) {
    return kova_test::run({kova_test::tools_dir() + "/kova-machine", verb, vid, pid, serial});
  };
  auto state = [&](int* keys, int* check_state, int* checks) {
    host::call_on_window_thread(hwnd_, [&] {
      *keys = wnd_->KnownKeyCount();
      *check_state = wnd_->CheckState();
      *checks = wnd_->AllCheckPage().GetCheckCount();
    });
  };
  int keys = -1, check_state = -1, checks = -1;
  // A device that is not a key changes nothing.
  {
    DeviceNotices notices;
    ASSERT_TRUE(notices.registered());
    ASSERT_EQ(machine("plug", "1234", "5678", "MOUSE1"), 0);
    ASSERT_TRUE(notices.Await(L"vid_1234&pid_5678"));
  }
  state(&keys, &check_state, &checks);
  EXPECT_EQ(keys, 0);
  EXPECT_EQ(checks, 0);
  EXPECT_EQ(Tray().icon, 107u);
  // The software key of the GM3000 family: arrival, icon 102, the check without its internet test.
  ASSERT_EQ(machine("plug", "055c", "e618", "KEY0001"), 0);
  ASSERT_TRUE(WaitUntil([&] { return Tray().icon == 102u; }));
  state(&keys, &check_state, &checks);
  EXPECT_EQ(keys, 1);
  EXPECT_EQ(check_state, 1);
  EXPECT_EQ(checks, 1);
  host::call_on_window_thread(hwnd_, [&] { checks = wnd_->AllCheckPage().GetCheckMode(); });
  EXPECT_EQ(checks, 1);
  EXPECT_NE(Log().find("known key arrived: vid_055c&pid_e618"), std::string::npos) << Log();
  // Removal: the count goes back to 0 and the icon to that of no key.
  ASSERT_EQ(machine("unplug", "055c", "e618", "KEY0001"), 0);
  ASSERT_TRUE(WaitUntil([&] { return Tray().icon == 107u; }));
  state(&keys, &check_state, &checks);
  EXPECT_EQ(keys, 0);
  ExitFromTray();
}

// The decisions on outside input: a drop-in server list replaces the old one
// whole, a settings file of any length is taken as far as it goes.
TEST_F(KestrovaneWindow, DropInServerListReplacesTheOldOneAndIsGoneAfterwards) {
  Folder(NoSolvara());
  const std::string drop_in = kova_test::root() + "/drive_c/ZRPLocalServerCfg.ini";
  kova_test::write_file(drop_in,
                        "[ServInfo1]\r\nADDRESS=ra.example.cn/\r\nPORT=9191\r\nNAME=a\r\n"
                        "[ServInfo2]\r\nADDRESS=rb.example.cn//\r\nPORT=9292\r\nNAME=b\r\n");
  // A short settings file whose server text asks for the configured one.
  kova_test::write_file(dir_ + "/user.dat", std::string("\0\1\1?", 4));
  Start(false);
  std::vector<ServerEntry> servers;
  std::string addr;
  UserSettings settings;
  host::call_on_window_thread(hwnd_, [&] {
    servers = wnd_->Servers();
    addr = wnd_->CurrentServerAddr();
    settings = wnd_->Settings();
  });
  ASSERT_EQ(servers.size(), 2u);
  EXPECT_EQ(servers[0].address, "ra.example.cn");
  EXPECT_EQ(servers[1].address, "rb.example.cn/");  // one trailing slash goes
  EXPECT_TRUE(addr == "ra.example.cn" || addr == "rb.example.cn/");
  EXPECT_FALSE(fs::exists(drop_in));
  EXPECT_NE(kova_test::read_file(dir_ + "/conf/ServCfg.dll").find("rb.example.cn"), std::string::npos);
  EXPECT_EQ(settings.autoUsbInsertStart, 0);  // from the file
  EXPECT_EQ(settings.autoStart, 1);
  EXPECT_EQ(settings.keyIn, 1);  // beyond the file: the defaults
  EXPECT_EQ(settings.reserved1304, 80);
  // The start server (the server thread may move on to the other one since).
  EXPECT_TRUE(std::string(settings.serverAddr) == "ra.example.cn" ||
              std::string(settings.serverAddr) == "rb.example.cn/");
  ExitFromTray();
}

TEST_F(KestrovaneWindow, ADropInThatCannotReplaceTheListLeavesTheOldListAndStays) {
  Folder(NoSolvara());
  const std::string before = kova_test::read_file(dir_ + "/conf/ServCfg.dll");
  const std::string drop_in = kova_test::root() + "/drive_c/ZRPLocalServerCfg.ini";
  kova_test::write_file(drop_in, "[ServInfo1]\r\nADDRESS=new.example.cn\r\n");
  // The copy beside the list cannot be made: a folder holds its name.
  fs::create_directories(dir_ + "/conf/ServCfg.dll.new/busy");
  Start(false);
  std::string addr;
  host::call_on_window_thread(hwnd_, [&] { addr = wnd_->CurrentServerAddr(); });
  EXPECT_EQ(addr, "127.0.0.1");
  EXPECT_EQ(kova_test::read_file(dir_ + "/conf/ServCfg.dll"), before);
  EXPECT_TRUE(fs::exists(drop_in));  // tried again at the next start
  ExitFromTray();
}

TEST_F(KestrovaneWindow, TheRetiredKeyBrandGetsItsNoticeAndHelpPageThenTheKeyRoad) {
  Folder(NoSolvara());
  Start(false);
  ASSERT_TRUE(WaitUntil([&] { return Tray().hwnd == hwnd_; }));
  std::thread plug([] {
    kova_test::run({kova_test::tools_dir() + "/kova-machine", "plug", "d1a1", "2291", "OLDKEY1"});
  });
  auto box = host::ui::wait_for(host::ui::Kind::Dialog, L"该品牌已停止维护使用", 60000);
  plug.join();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->class_name(), L"CMessageBox");
  auto texts = box->texts();
  EXPECT_EQ(std::find(texts.begin(), texts.end(), L"取消"), texts.end());  // a notice, no cancel
  ASSERT_TRUE(box->click(L"okbtn"));
  ASSERT_TRUE(WaitUntil([&] { return Tray().icon == 102u; }));
  EXPECT_NE(kova_test::read_file(kova_test::root() + "/run/opened.log").find("zhongchao.html"), std::string::npos);
  ExitFromTray();
}

TEST_F(KestrovaneWindow, WithoutAServerListTheServerFeaturesStayOff) {
  Folder(NoSolvara());
  fs::remove(dir_ + "/conf/ServCfg.dll");
  Start(false);
  std::string report_url = "x", addr = "x";
  host::call_on_window_thread(hwnd_, [&] {
    report_url = wnd_->GetClientReportUrl();
    addr = wnd_->CurrentServerAddr();
  });
  EXPECT_EQ(addr, "");
  EXPECT_EQ(report_url, "");  // not ":80/Vaen_New/ClientReport.asp"
  EXPECT_NE(Log().find("no server configured"), std::string::npos);
  ExitFromTray();
}

// Outside files that are broken do not take the program down, and the
// translators' version text is never read as a format.
TEST_F(KestrovaneWindow, BrokenConfigurationFilesAndAVersionTextWithFormatSigns) {
  Folder(NoSolvara());
  kova_test::write_file(dir_ + "/conf/ServCfg.dll", std::string("\0\xff[[ADDRESS\n=\x01", 12));
  kova_test::write_file(dir_ + "/conf/ExCfg.ini", "SolvaraLog]\nISSOLVARALOG=true\n\xff\xfe");
  kova_test::write_file(dir_ + "/conf/urlService.xml", "<services><service name=\"x\"><url>");
  kova_test::write_file(dir_ + "/conf/data/urlConfig.dax", "\x01\x02");
  kova_test::write_file(dir_ + "/Languages/zh-cn/strings.xml",
                        "<?xml version=\"1.0\" encoding=\"utf-8\"?><strings><update_current_version>"
                        "%d%n%%版本%s.%s.%s.%s%x%s</update_current_version></strings>");
  Start(true);
  auto window = host::ui::wait_for([](host::ui::Surface& s) { return s.class_name() == L"MainWnd"; }, 60000);
  ASSERT_TRUE(window);
  auto texts = window->texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), L"%d%n%%版本1.0.0.1%x%s"), texts.end()) << host::utf8(window->dump());
  bool watched = true;
  host::call_on_window_thread(hwnd_, [&] { watched = wnd_->IsSolvaraWatched(); });
  EXPECT_FALSE(watched);
  EXPECT_NE(Log().find("conf\\urlService.xml cannot be read"), std::string::npos) << Log();
  ExitFromTray();
}

TEST(KestrovaneSettings, DefaultsAndTheFileImage) {
  kova_test::init_machine();
  const std::string dir = kova_test::root() + "/prog";
  fs::create_directories(dir);
  host::set_program_path(dir + "/Kestrovane.exe");
  UserSettings s;
  EXPECT_EQ(s.autoUsbInsertStart + s.autoStart + s.newsLink, 3);
  EXPECT_EQ(s.updateMode, 1);
  EXPECT_EQ(s.lastFullCheck, 0);
  s.autoStart = 0;
  std::snprintf(s.serverAddr, sizeof s.serverAddr, "%s", "10.0.0.1");
  s.lastFullCheck = 1700000000;
  s.Save();
  std::string bytes = kova_test::read_file(dir + "/user.dat");
  ASSERT_EQ(bytes.size(), 1368u);
  EXPECT_EQ(bytes[1], 0);
  EXPECT_EQ(bytes.substr(3, 9), std::string("10.0.0.1\0", 9));
  EXPECT_EQ(bytes[1304], 80);
  // A longer file: its first 1368 bytes.
  kova_test::write_file(dir + "/user.dat", bytes + std::string(100, '\x7f'));
  UserSettings t;
  t.Load();
  EXPECT_EQ(t.autoStart, 0);
  EXPECT_EQ(t.lastFullCheck, 1700000000);
  EXPECT_STREQ(t.serverAddr, "10.0.0.1");
}

// The pages save their check times from their own threads while the settings
// dialog or another page reads the file: no reader finds it empty or cut short.
TEST(KestrovaneSettings, AFileReadWhileOthersSaveIsAlwaysWhole) {
  kova_test::init_machine();
  const std::string dir = kova_test::root() + "/prog";
  fs::create_directories(dir);
  host::set_program_path(dir + "/Kestrovane.exe");
  UserSettings().Save();
  std::atomic<bool> done{false};
  std::vector<std::thread> savers;
  for (int i = 0; i < 3; ++i)
    savers.emplace_back([i] {
      UserSettings s;
      for (int n = 0; n < 300; ++n) {
        s.lastCertCheck = i * 1000 + n;
        s.Save();
      }
    });
  int short_reads = 0, reads = 0;
  std::thread reader([&] {
    while (!done) {
      FILE* f = std::fopen((dir + "/user.dat").c_str(), "rb");
      if (!f) {
        ++short_reads;
        continue;
      }
      char buf[2000];
      size_t got = std::fread(buf, 1, sizeof buf, f);
      std::fclose(f);
      ++reads;
      if (got != UserSettings::kFileSize) ++short_reads;
    }
  });
  for (auto& t : savers) t.join();
  done = true;
  reader.join();
  EXPECT_GT(reads, 0);
  EXPECT_EQ(short_reads, 0) << "of " << reads;
  EXPECT_FALSE(fs::exists(dir + "/user.dat.part"));
}

}  // namespace
