// The main window's commands driven as a user would, through the user
// automation: the click table, the toolbar tabs, the main and tray menus and
// the tray icon.
#include "daily_fixture.h"

namespace {
using namespace daily_test;

class Commands : public DailyWork {
 protected:
  void Open() {
    peers_ = std::make_unique<peers::SuiteServer>();
    Folder();
    Servers({{peers_->port(), "main"}});
    Services(
        "<service name=\"MessageReport\"><type>remote</type><url>/msg/report.asp</url></service>"
        "<service name=\"OnlineHelp\"><type>remote</type><url>/help/index.html</url></service>"
        "<service name=\"netWork\"><type>web</type><url>https://www.example.cn/network/</url></service>"
        "<service name=\"News\"><type>remote</type><url>/news.asp</url></service>");
    Start();
    window_ = host::ui::wait_for([](host::ui::Surface& s) { return s.class_name() == L"MainWnd"; }, 60000);
    ASSERT_TRUE(window_);
  }
  // On the window's thread, with its paint manager.
  template <class F>
  void OnWindow(F fn) {
    ASSERT_TRUE(host::call_on_window_thread(hwnd_, [&] { fn(wnd_.load(), wnd_.load()->GetPaintManager()); }));
  }
  int Tab() {
    int tab = -1;
    OnWindow([&](CMainWnd*, DuiLib::CPaintManagerUI* pm) {
      tab = static_cast<DuiLib::CTabLayoutUI*>(pm->FindControl(L"maintab"))->GetCurSel();
    });
    return tab;
  }
  bool Visible(const wchar_t* name) {
    bool v = false;
    OnWindow([&](CMainWnd*, DuiLib::CPaintManagerUI* pm) { v = pm->FindControl(name)->IsVisible(); });
    return v;
  }
  std::string Opened() { return kova_test::read_file(kova_test::root() + "/run/opened.log"); }

  std::unique_ptr<peers::SuiteServer> peers_;
  host::ui::SurfacePtr window_;
};

TEST_F(Commands, TheClickTableShowsItsTabsAndStartsItsWork) {
  Open();
  const std::string server = "127.0.0.1:" + std::to_string(peers_->port());
  ASSERT_TRUE(window_->click(L"btnCertPage"));
  EXPECT_EQ(Tab(), 1);
  EXPECT_TRUE(Visible(L"layoutTab"));
  EXPECT_TRUE(Visible(L"layoutReturn"));
  EXPECT_FALSE(Visible(L"layoutHomePageMid"));
  EXPECT_FALSE(Visible(L"layoutHomePageBottom"));
  EXPECT_FALSE(Visible(L"layoutMainIcon"));
  ASSERT_TRUE(window_->click(L"add"));
  EXPECT_EQ(Tab(), 6);
  ASSERT_TRUE(window_->click(L"btnReturn"));
  EXPECT_FALSE(Visible(L"layoutTab"));
  EXPECT_TRUE(Visible(L"layoutHomePageBottom"));
  ASSERT_TRUE(window_->click(L"btnServicePage"));
  EXPECT_EQ(Tab(), 4);
  ASSERT_TRUE(window_->click(L"btnReturn"));
  ASSERT_TRUE(window_->click(L"btnNewsPage"));
  EXPECT_EQ(Tab(), 0);
  ASSERT_TRUE(window_->click(L"btnReturn"));
  // The driver page's list check starts at the first showing only.
  bool first = false;
  OnWindow([&](CMainWnd* w, DuiLib::CPaintManagerUI*) { first = w->DriverFirstVisitPending(); });
  EXPECT_TRUE(first);
  ASSERT_TRUE(window_->click(L"btnDriverManager"));
  EXPECT_EQ(Tab(), 2);
  OnWindow([&](CMainWnd* w, DuiLib::CPaintManagerUI*) { first = w->DriverFirstVisitPending(); });
  EXPECT_FALSE(first);
  ASSERT_TRUE(window_->click(L"btnReturn"));

  // The one-click check: its tab, the check time, the display, the check with its internet test.
  const int64_t before = static_cast<int64_t>(std::time(nullptr));
  ASSERT_TRUE(window_->click(L"btnAllCheck"));
  EXPECT_EQ(Tab(), 5);
  int64_t checked = 0;
  int mode = -1, days = -1;
  OnWindow([&](CMainWnd* w, DuiLib::CPaintManagerUI*) {
    checked = w->Settings().lastFullCheck;
    mode = w->AllCheckPage().GetCheckMode();
    days = w->DaysWithoutCheck();
  });
  EXPECT_GE(checked, before);
  EXPECT_LE(checked, before + 5);
  EXPECT_EQ(mode, 0);
  EXPECT_EQ(days, 0);
  // Running, or already done on this quick machine: the start button is gone either way.
  EXPECT_FALSE(Visible(L"btnAllCheck"));

  // Web pages: in Internet Explorer, as one argument, web addresses only.
  ASSERT_TRUE(window_->click(L"messagebtn"));
  ASSERT_TRUE(window_->click(L"btnServiceStation"));
  ASSERT_TRUE(window_->click(L"officeaddress"));
  std::string client;
  OnWindow([&](CMainWnd* w, DuiLib::CPaintManagerUI*) { client = w->ClientId(); });
  // The opener records each page as it gets it, not necessarily in the order of the clicks.
  for (const std::string& page : {"http://" + server + "/msg/report.asp?clientId=" + client,
                                  std::string("https://www.example.cn/network/"), std::string("www.kova-ca.cn")})
    EXPECT_TRUE(WaitUntil([&] { return Opened().find(page) != std::string::npos; })) << page << "\n" << Opened();
  // A text that is no web address is not handed on.
  OnWindow([&](CMainWnd*, DuiLib::CPaintManagerUI* pm) { pm->FindControl(L"officeaddress")->SetText(L"file:///etc/passwd"); });
  ASSERT_TRUE(window_->click(L"officeaddress"));
  EXPECT_EQ(Opened().find("passwd"), std::string::npos);

  // The conflict check's notice, answered as it opens.
  ASSERT_TRUE(user_->add_rule(L"dialog 没有检测到冲突. => click okbtn"));
  ASSERT_TRUE(window_->click(L"btnConflictCheck"));
  EXPECT_TRUE(Answered(*user_, L"没有检测到冲突."));
  bool noticed = false;
  for (const auto& r : host::ui::history())
    if (r.class_name == L"CMessageBox" && std::find(r.texts.begin(), r.texts.end(), L"没有检测到冲突.") != r.texts.end())
      noticed = r.result == 1;
  EXPECT_TRUE(noticed);

  // The certificate-change page: the flag in conf\ExCfg.ini and the page.
  ASSERT_TRUE(window_->click(L"btnChangeCert"));
  EXPECT_NE(kova_test::read_file(dir_ + "/conf/ExCfg.ini").find("ChangeCertReady=true"), std::string::npos);
  ASSERT_TRUE(WaitUntil([&] { return Opened().find("cert_change/") != std::string::npos; })) << Opened();
  ASSERT_TRUE(window_->click(L"btnReturn"));

  // The one-click check ends before the window does.
  EXPECT_TRUE(WaitUntil([&] {
    int state = 0;
    host::call_on_window_thread(hwnd_, [&] { state = wnd_.load()->CheckState(); });
    return state == 2;
  }, 60000));

  // The close box hides the window; the tray icon stays.
  ASSERT_TRUE(window_->click(L"closebtn"));
  EXPECT_FALSE(IsWindowVisible(hwnd_));
  EXPECT_TRUE(IsWindow(hwnd_));
}

// The home page's heading by the last full check: none yet, today, the day
// before, and a time ahead of the clock (set back since).
TEST_F(Commands, TheHomePageTellsHowLongAgoTheLastCheckRan) {
  Open();
  const ATL::CTime now = ATL::CTime::GetCurrentTime();
  const ATL::CTime yesterday_late =
      ATL::CTime(now.GetYear(), now.GetMonth(), now.GetDay(), 0, 0, 0) - ATL::CTimeSpan(0, 0, 1, 0);
  const struct {
    int64_t last;
    const wchar_t* heading;
  } cases[] = {
      {0, L"您还没有进行过检测"},
      {static_cast<int64_t>(now.GetTime()), L"检测完成！"},
      {static_cast<int64_t>(yesterday_late.GetTime()), L"柯斯翎已经有 1 天未进行检测，建议立即检测！"},
      {static_cast<int64_t>(now.GetTime()) + 3 * 86400, L"柯斯翎已经有 1 天未进行检测，建议立即检测！"},
  };
  for (const auto& c : cases) {
    std::wstring heading;
    OnWindow([&](CMainWnd* w, DuiLib::CPaintManagerUI* pm) {
      w->Settings().lastFullCheck = c.last;
      w->ShowCheckTime();
      heading = pm->FindControl(L"txtHomepageCheckTip")->GetText().str();
    });
    EXPECT_EQ(heading, c.heading) << c.last;
  }
}

// Update's window, which the new-version button asks to download now.
class UpdateWindow {
 public:
  UpdateWindow() {
    std::promise<HWND> made;
    thread_ = std::thread([this, &made] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = &UpdateWindow::Proc;
      wc.lpszClassName = L"My_Kestrovene_Update_ClassName";
      RegisterClassW(&wc);
      HWND h = CreateWindowExW(0, wc.lpszClassName, L"Update", WS_POPUP, 0, 0, 1, 1, nullptr, nullptr, nullptr, nullptr);
      made.set_value(h);
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) DispatchMessageW(&msg);
    });
    hwnd_ = made.get_future().get();
  }
  ~UpdateWindow() {
    PostMessageW(hwnd_, WM_CLOSE, 0, 0);
    thread_.join();
  }
  static int Asked() { return asked_; }

 private:
  static LRESULT CALLBACK Proc(HWND h, UINT m, WPARAM w, LPARAM l) {
    if (m == WM_USER + 247) ++asked_;
    if (m == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(h, m, w, l);
  }
  static inline std::atomic<int> asked_{0};
  std::thread thread_;
  HWND hwnd_ = nullptr;
};

TEST_F(Commands, TheServicePageOpensItsLinksAndStartsTheRegionalUpdate) {
  Open();
  ASSERT_TRUE(window_->click(L"btnServicePage"));
  const std::string help = "http://127.0.0.1:" + std::to_string(peers_->port()) + "/help/index.html";
  // Each link opens its page of conf\urlService.xml; without one there, what
  // its namesake elsewhere in the window opens (the menu's help, the 服务网点 button).
  const std::string station = "http://www.kova-ca.cn/station/", network = "https://www.example.cn/network/";
  const std::pair<const wchar_t*, std::string> links[] = {{L"linkDownload", "http://www.kova-ca.cn/download/"},
                                                          {L"linkOnlineHelp", help},
                                                          {L"linkServiceStation", station}};
  for (const auto& [link, page] : links) {
    ASSERT_TRUE(window_->click(link));
    EXPECT_TRUE(WaitUntil([&] { return Opened().find(page) != std::string::npos; })) << page << "\n" << Opened();
  }
  // The regional update starts its worker, which finds no certificate on this machine.
  ASSERT_TRUE(window_->click(L"btnKsCertUpdate"));
  auto none = host::ui::wait_for(host::ui::Kind::Dialog, L"没有检测到证书", 60000);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->matches(L"更新结束"));
  ASSERT_TRUE(none->click(L"okbtn"));

  Stop();
  kova_test::write_file(dir_ + "/conf/urlService.xml", "<?xml version=\"1.0\" encoding=\"utf-8\"?><services/>");
  kova_test::write_file(kova_test::root() + "/run/opened.log", "");
  Start();
  window_ = host::ui::wait_for([](host::ui::Surface& s) { return s.class_name() == L"MainWnd"; }, 60000);
  ASSERT_TRUE(window_);
  ASSERT_TRUE(window_->click(L"btnServicePage"));
  ASSERT_TRUE(window_->click(L"linkServiceStation"));
  ASSERT_TRUE(window_->click(L"linkOnlineHelp"));
  for (const std::string& page : {network, help})
    EXPECT_TRUE(WaitUntil([&] { return Opened().find(page) != std::string::npos; })) << page << "\n" << Opened();
}

TEST_F(Commands, TheExtensionAndUpdateButtonsStartTheirFlowsAndTheDetailButtonShowsTheCheck) {
  Open();
  // Both flows look for the key's certificates first; there are none here.
  ASSERT_TRUE(window_->click(L"btnAutoDelay"));
  auto none = host::ui::wait_for(host::ui::Kind::Dialog, L"没有检测到证书", 60000);
  ASSERT_TRUE(none);
  EXPECT_TRUE(none->matches(L"延期结束"));
  ASSERT_TRUE(none->click(L"okbtn"));
  ASSERT_TRUE(WaitUntil([&] { return !none->is_open(); }));
  ASSERT_TRUE(window_->click(L"btnCertUpdate"));
  none = host::ui::wait_for(
      [](host::ui::Surface& s) { return s.is_open() && s.matches(L"没有检测到证书") && s.matches(L"更新结束"); },
      60000);
  ASSERT_TRUE(none);
  ASSERT_TRUE(none->click(L"okbtn"));
  // The detail button of a finished check shows the check's tab; the recharge button does nothing.
  OnWindow([&](CMainWnd*, DuiLib::CPaintManagerUI* pm) { pm->FindControl(L"btnShowDetail")->SetVisible(true); });
  OnWindow([&](CMainWnd*, DuiLib::CPaintManagerUI* pm) { pm->FindControl(L"btnShowDetail")->SetEnabled(true); });
  ASSERT_TRUE(window_->click(L"btnShowDetail"));
  EXPECT_EQ(Tab(), 5);
  ASSERT_TRUE(window_->click(L"btnFlowrechargek"));
  EXPECT_EQ(Tab(), 5);
  EXPECT_TRUE(Visible(L"layoutTab"));
}

TEST_F(Commands, ChangingThePasswordWithoutAKeySaysSo) {
  Open();
  ASSERT_TRUE(user_->add_rule(L"dialog 无法获取到KEY类型 => click okbtn"));
  ASSERT_TRUE(window_->click(L"btnChangePwd"));
  EXPECT_TRUE(Answered(*user_, L"无法获取到KEY类型"));
}

TEST_F(Commands, TheNewVersionButtonAsksUpdateToDownloadNow) {
  Open();
  UpdateWindow update;
  OnWindow([&](CMainWnd*, DuiLib::CPaintManagerUI* pm) { pm->FindControl(L"updateVersion")->SetVisible(true); });
  ASSERT_TRUE(window_->click(L"updateVersion"));
  EXPECT_FALSE(Visible(L"updateVersion"));
  std::wstring text;
  OnWindow([&](CMainWnd*, DuiLib::CPaintManagerUI* pm) { text = pm->FindControl(L"version")->GetText().GetData(); });
  EXPECT_EQ(text, L"正在下载新版本，请稍候...");
  EXPECT_TRUE(WaitUntil([] { return UpdateWindow::Asked() == 1; }));
}

TEST_F(Commands, ToolbarTabsMenusAndTheTrayIcon) {
  Open();
  auto select = [&](const wchar_t* option) { return window_->click(option); };
  ASSERT_TRUE(select(L"toolbar_cert"));
  EXPECT_EQ(Tab(), 1);
  ASSERT_TRUE(select(L"toolbar_control"));
  EXPECT_EQ(Tab(), 3);
  ASSERT_TRUE(select(L"toolbar_service"));
  EXPECT_EQ(Tab(), 4);
  ASSERT_TRUE(select(L"toolbar_driver"));
  EXPECT_EQ(Tab(), 2);
  bool first = true;
  OnWindow([&](CMainWnd* w, DuiLib::CPaintManagerUI*) { first = w->DriverFirstVisitPending(); });
  EXPECT_FALSE(first);
  ASSERT_TRUE(select(L"toolbar_news"));
  EXPECT_EQ(Tab(), 0);

  // The main menu: the online help page, the About dialog, the settings dialog.
  ASSERT_TRUE(window_->click(L"menubtn"));
  auto menu = host::ui::wait_for(host::ui::Kind::Menu, L"在线帮助", 60000);
  ASSERT_TRUE(menu);
  ASSERT_TRUE(menu->click(L"MainMenu_OnlineHelp"));
  ASSERT_TRUE(WaitUntil([&] { return Opened().find("/help/index.html") != std::string::npos; })) << Opened();
  ASSERT_TRUE(window_->click(L"menubtn"));
  menu = host::ui::wait_for(
      [](host::ui::Surface& s) { return s.kind() == host::ui::Kind::Menu && s.is_open() && s.matches(L"关于"); },
      60000);
  ASSERT_TRUE(menu);
  ASSERT_TRUE(menu->click(L"MainMenu_About"));
  auto about = host::ui::wait_for([](host::ui::Surface& s) { return s.class_name() == L"AboutDialog" && s.is_open(); });
  ASSERT_TRUE(about);
  EXPECT_EQ(about->title(), L"关于");
  ASSERT_TRUE(about->click(L"okbtn"));

  // An unknown item only frees its name.
  ASSERT_TRUE(PostMessageW(hwnd_, WM_MENUCLICK, reinterpret_cast<WPARAM>(new DuiLib::CDuiString(L"NoSuchItem")), 0));
  ASSERT_TRUE(host::call_on_window_thread(hwnd_, [] {}));

  // The tray: a double click shows the window, the right click's menu opens the settings and ends the program.
  host::TrayIcon icon;
  for (auto& t : host::tray_icons())
    if (t.hwnd == hwnd_) icon = t;
  ASSERT_EQ(icon.hwnd, hwnd_);
  ASSERT_FALSE(IsWindowVisible(hwnd_));
  ASSERT_TRUE(PostMessageW(hwnd_, icon.callback_message, icon.id, WM_LBUTTONDBLCLK));
  ASSERT_TRUE(WaitUntil([&] { return IsWindowVisible(hwnd_) != FALSE; }));
  ASSERT_TRUE(PostMessageW(hwnd_, icon.callback_message, icon.id, WM_RBUTTONUP));
  auto tray = host::ui::wait_for(
      [](host::ui::Surface& s) { return s.kind() == host::ui::Kind::Menu && s.is_open() && s.matches(L"退出"); },
      60000);
  ASSERT_TRUE(tray);
  ASSERT_TRUE(tray->click(L"Menu_Main_Settings"));
  auto settings = host::ui::wait_for([](host::ui::Surface& s) { return s.class_name() == L"SettingDialog" && s.is_open(); });
  ASSERT_TRUE(settings);
  EXPECT_EQ(settings->title(), L"系统设置");
  ASSERT_TRUE(settings->click(L"closebtn"));
  ASSERT_TRUE(WaitUntil([&] { return !settings->is_open(); }));
  ASSERT_TRUE(PostMessageW(hwnd_, icon.callback_message, icon.id, WM_RBUTTONUP));
  tray = host::ui::wait_for(
      [](host::ui::Surface& s) { return s.kind() == host::ui::Kind::Menu && s.is_open() && s.matches(L"退出"); },
      60000);
  ASSERT_TRUE(tray);
  ASSERT_TRUE(tray->click(L"Menu_Main_Exit"));
  ASSERT_TRUE(WaitUntil([&] { return ended_.load(); }));
  EXPECT_TRUE(host::tray_icons().empty());
}

}  // namespace

namespace {
using namespace daily_test;

class Startup : public DailyWork {};

TEST_F(Startup, WithoutExCfgTheExtensionTipsStayOnAndThe404UpdateHasNoAddress) {
  Folder();
  fs::remove(dir_ + "/conf/ExCfg.ini");
  Start();
  std::string url = "x";
  bool tips = false;
  ASSERT_TRUE(host::call_on_window_thread(hwnd_, [&] {
    url = wnd_.load()->GetCertUpdateUrl(true);
    tips = wnd_.load()->ShowDelayTips();
  }));
  EXPECT_EQ(url, "");  // not ":8186/..."
  EXPECT_TRUE(tips);
  EXPECT_NE(Log().find("the certificate update of the 404 users stays off"), std::string::npos) << Log();
}

TEST(MainWndRandomIndex, AlwaysWithinTheRange) {
  EXPECT_EQ(CMainWnd::RandomIndex(0, 0), 0);
  for (int hi : {1, 2, 5, 40})
    for (int i = 0; i < 20; ++i) {
      const int r = CMainWnd::RandomIndex(0, hi);
      EXPECT_GE(r, 0);
      EXPECT_LE(r, hi);
    }
}

}  // namespace
