// Finding one's way round the main window: a toolbar tab clicked on the
// home page opens its page (as the home page's own buttons do), and the main
// and tray menus answer the keyboard: Up and Down move the highlight, Return
// chooses, Esc closes; ≡ pressed by its key opens its menu under itself, and
// the tray's menu stays inside the work area, off the panel it was opened on.
#include <future>
#include <thread>

#include "MainWnd.h"
// After the window's header, which brings the platform's calling conventions.
#include "desktop_fixture.h"
#include "host/extras.h"
#include "host/ui.h"
#include "kova_test/support.h"
#include "popup_keys.h"
#include "program_folder.h"

namespace kova_test::desktop {
namespace {

class Navigation : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    setenv("KOVA_TIME_SCALE", "10", 1);
    kova_test::init_machine();
    host::ui::set_responder(nullptr);
    std::string out;
    ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/softtoken", "register-all", kova_test::stage_dir()}, &out), 0)
        << out;
    move_pointer(5, 5);
  }
  void TearDown() override {
    if (ui_.joinable()) {
      if (hwnd_ && IsWindow(hwnd_)) {
        host::call_on_window_thread(hwnd_, [this] { wnd_->RequestExit(); });
        PostMessageW(hwnd_, WM_CLOSE, 8, 0);
      }
      ui_.join();
    }
    unsetenv("KOVA_TIME_SCALE");
  }

  void StartMainWindow() {
    kes_test::FolderOptions o;
    o.solvara = false;
    const std::string dir = kes_test::MakeProgramFolder(o);
    host::set_program_path(dir + "/Kestrovane.exe");
    SetCurrentDirectoryW(host::windows_path(dir).c_str());
    std::promise<HWND> created;
    ui_ = std::thread([this, &created] {
      auto* wnd = new CMainWnd;
      wnd_ = wnd;
      HWND h = wnd->Create(nullptr, kMainWndTitle, WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE);
      created.set_value(h);
      if (h) wnd->RunModal(true);
      delete wnd;
    });
    hwnd_ = created.get_future().get();
    ASSERT_NE(hwnd_, nullptr);
    ASSERT_TRUE(find_window("柯斯翎", &main_)) << "the main window is not on the screen";
  }
  template <class Fn>
  void OnUi(Fn fn) {
    ASSERT_TRUE(host::call_on_window_thread(hwnd_, fn));
  }
  DuiLib::CControlUI* Control(const wchar_t* name) { return wnd_->GetPaintManager()->FindControl(name); }
  RECT PosOf(const wchar_t* name) {
    RECT r{};
    OnUi([&] {
      DuiLib::CControlUI* c = Control(name);
      if (c && c->IsVisible()) r = c->GetPos();
    });
    return r;
  }
  // The home page is in front (its buttons), else the tab layout with the page shown.
  bool HomeShown() {
    bool home = false;
    OnUi([&] {
      DuiLib::CControlUI* tabs = Control(L"layoutTab");
      home = tabs && !tabs->IsVisible();
    });
    return home;
  }
  int PageShown() {
    int page = -1;
    OnUi([&] {
      auto* tabs = static_cast<DuiLib::CTabLayoutUI*>(Control(L"maintab"));
      page = tabs ? tabs->GetCurSel() : -1;
    });
    return page;
  }
  bool ClickAt(const RECT& r) {
    return r.right > r.left && click(main_.x + (r.left + r.right) / 2, main_.y + (r.top + r.bottom) / 2);
  }
  // A click on the control, again while the window, busy with its start,
  // has not done what it brings.
  template <class Done>
  bool ClickUntil(const wchar_t* name, Done done) {
    return kova_test::wait_until([&] { return ClickAt(PosOf(name)) && kova_test::wait_until(done, 5000); }, 60000, 0);
  }
  // The pop-up menu that comes among the top-level windows: not the tray
  // icon's tooltip, which the pointer left on the icon brings too, at times
  // before the menu (keys pressed then are not the menu's).
  bool MenuOpens(const std::vector<unsigned long>& known, XWindow* menu) {
    return kova_test::wait_until(
        [&] {
          for (const XWindow& w : new_windows(known))
            if (property(w.id, "_NET_WM_WINDOW_TYPE").find("_NET_WM_WINDOW_TYPE_POPUP_MENU") != std::string::npos) {
              *menu = w;
              return true;
            }
          return false;
        },
        20000);
  }
  static bool Gone(unsigned long id) {
    XWindow w;
    return !window_info(id, &w) || !w.viewable;
  }

  std::thread ui_;
  CMainWnd* wnd_ = nullptr;
  HWND hwnd_ = nullptr;
  XWindow main_;
};

// Each tab from the home page, 消息 (selected from the start) first.
TEST_F(Navigation, EachToolbarTabClickedOnTheHomePageOpensItsPage) {
  StartMainWindow();
  const struct {
    const wchar_t* tab;
    int page;
  } kTabs[] = {{L"toolbar_news", 0},
               {L"toolbar_cert", 1},
               {L"toolbar_driver", 2},
               {L"toolbar_control", 3},
               {L"toolbar_service", 4}};
  for (const auto& t : kTabs) {
    if (!HomeShown()) {
      ASSERT_TRUE(ClickUntil(L"btnReturn", [&] { return HomeShown(); })) << "返回 shows no home page";
    }
    EXPECT_TRUE(ClickUntil(t.tab, [&] { return !HomeShown() && PageShown() == t.page; }))
        << host::utf8(t.tab) << " left the home page " << (HomeShown() ? "in front" : "behind") << ", page "
        << PageShown();
  }
}

// ≡ has the keyboard's focus and Return presses it: its menu opens under
// it, whatever the pointer. Esc closes it; opened again, the arrows walk
// round its items and Return chooses 关于.
TEST_F(Navigation, TheMainMenuOpenedByItsKeyOpensUnderItAndAnswersTheArrowsReturnAndEsc) {
  StartMainWindow();
  const RECT button = PosOf(L"menubtn");
  ASSERT_GT(button.right, button.left);
  // The pointer over the window (where the keys go without a window manager), far from ≡.
  ASSERT_TRUE(move_pointer(main_.x + 40, main_.y + main_.height - 40));
  const double scale = main_.width / 860.0;
  auto press_menu_button = [&](XWindow* menu) {
    const std::vector<unsigned long> known = top_level_windows();
    OnUi([&] { wnd_->GetPaintManager()->SetFocus(Control(L"menubtn")); });
    return key("Return") && MenuOpens(known, menu);
  };
  XWindow menu;
  ASSERT_TRUE(kova_test::wait_until([&] { return press_menu_button(&menu); }, 60000, 0)) << "Return opened no menu";
  EXPECT_NEAR(menu.y, main_.y + button.bottom * scale, scale) << "the menu's top is not under ≡";
  EXPECT_NEAR(menu.x + menu.width, main_.x + button.right * scale, scale) << "the menu's right is not ≡'s";
  ASSERT_TRUE(key("Escape"));
  EXPECT_TRUE(kova_test::wait_until([&] { return Gone(menu.id); }, 20000)) << "Esc did not close the menu";

  ASSERT_TRUE(press_menu_button(&menu)) << "Return opened no menu the second time";
  // 系统设置, 在线帮助, 关于, and round again: Up from the first is 关于.
  for (const char* k : {"Down", "Down", "Down", "Down", "Up"}) ASSERT_TRUE(key(k));
  const std::string shot = kova_test::root() + "/main_menu_keys.png";
  screenshot(shot);
  if (const char* keep = std::getenv("KOVA_DESKTOP_SHOTS"))
    crop_png(shot, RECT{menu.x, menu.y, menu.x + menu.width, menu.y + menu.height},
             std::string(keep) + "/main_menu_keys.png");
  ASSERT_TRUE(key("Return"));
  XWindow about;
  EXPECT_TRUE(find_window("关于", &about, 20000)) << "Return on the highlighted 关于 did not open it";
  EXPECT_TRUE(Gone(menu.id));
  if (about.id && std::getenv("KOVA_DESKTOP_SHOTS")) {
    const std::string about_shot = kova_test::root() + "/about.png";
    kova_test::wait_until([&] { return screenshot(about_shot); });
    crop_png(about_shot, RECT{about.x, about.y, about.x + about.width, about.y + about.height},
             std::string(std::getenv("KOVA_DESKTOP_SHOTS")) + "/about.png");
  }
  if (about.id) {
    ASSERT_TRUE(move_pointer(about.x + about.width / 2, about.y + about.height / 2));
    ASSERT_TRUE(key("Escape"));
    EXPECT_TRUE(kova_test::wait_until([&] { return Gone(about.id); }, 20000)) << "Esc did not close 关于";
  }
}

// The tray's menu opened on a panel at the screen's top (the menu's bottom
// at the click would lie above the screen): it opens below the panel, in the
// work area, and takes Down and Return.
TEST_F(Navigation, TheTrayMenuOpensInsideTheWorkAreaAndTakesTheKeyboard) {
  Panel top;
  top.edge = "top";
  top.align = "left";
  top.width = 200;
  top.height = 40;
  top.dock = true;
  auto panel = start_panel(top);
  ASSERT_TRUE(panel->started()) << "trayer did not start (is the package trayer installed?)";
  // The window manager takes the panel's strut out of the work area; without
  // one the program reads the strut itself.
  const SIZE size = screen();
  RECT area{0, 40, size.cx, size.cy};
  if (!window_manager().empty()) {
    ASSERT_TRUE(kova_test::wait_until([&] { return net_work_area(&area) && area.top == 40; }))
        << "the window manager leaves the panel in the work area: its top is " << area.top;
  }
  StartMainWindow();
  const std::vector<unsigned long> known = top_level_windows();
  // Where a click on an icon in the panel leaves the pointer.
  ASSERT_TRUE(move_pointer(30, 20));
  PostMessageW(hwnd_, WM_APP + 7, 1, WM_RBUTTONUP);
  XWindow menu;
  ASSERT_TRUE(MenuOpens(known, &menu)) << "the tray's menu did not open";
  EXPECT_GE(menu.y, area.top) << "the menu is over the panel";
  EXPECT_LE(menu.y + menu.height, area.bottom);
  // 系统设置, 关于, 退出: the second is 关于.
  ASSERT_TRUE(key("Down"));
  ASSERT_TRUE(key("Down"));
  if (const char* keep = std::getenv("KOVA_DESKTOP_SHOTS")) {
    const std::string shot = kova_test::root() + "/tray_menu_keys.png";
    screenshot(shot);
    crop_png(shot, RECT{0, 0, menu.x + menu.width + 40, menu.y + menu.height + 40},
             std::string(keep) + "/tray_menu_keys.png");
  }
  ASSERT_TRUE(key("Return"));
  XWindow about;
  EXPECT_TRUE(find_window("关于", &about, 20000)) << "Return on 关于 did not open it";
  if (about.id) {
    ASSERT_TRUE(move_pointer(about.x + about.width / 2, about.y + about.height / 2));
    ASSERT_TRUE(key("Escape"));
    EXPECT_TRUE(kova_test::wait_until([&] { return Gone(about.id); }, 20000)) << "Esc did not close 关于";
  }
}

// With no window of the program holding the keyboard (the person works
// elsewhere, the keyboard goes where the pointer is), keys pressed the
// moment the tray's menu is mapped, while the pointer is still on the panel
// it was opened from, are the menu's all the same: Down, Down and Return
// choose 关于.
TEST_F(Navigation, TheTrayMenuTakesTheKeysPressedTheMomentItIsMapped) {
  auto panel = start_panel(Panel{});
  ASSERT_TRUE(panel->started()) << "trayer did not start (is the package trayer installed?)";
  StartMainWindow();
  ASSERT_TRUE(move_pointer(30, 14));
  PopupKeys keys;
  ASSERT_TRUE(keys.watching()) << "no XTest on the server";
  ASSERT_TRUE(keys.focus_follows_pointer());
  PostMessageW(hwnd_, WM_APP + 7, 1, WM_RBUTTONUP);
  unsigned long menu = 0;
  ASSERT_TRUE(keys.press_at_map({"Down", "Down", "Return"}, &menu)) << "the tray's menu did not open";
  XWindow about;
  EXPECT_TRUE(find_window("关于", &about, 20000)) << "the keys pressed as the menu came did not choose 关于";
  EXPECT_TRUE(kova_test::wait_until([&] { return Gone(menu); }, 20000)) << "the menu stayed";
  if (about.id) {
    ASSERT_TRUE(move_pointer(about.x + about.width / 2, about.y + about.height / 2));
    ASSERT_TRUE(key("Escape"));
    EXPECT_TRUE(kova_test::wait_until([&] { return Gone(about.id); }, 20000)) << "Esc did not close 关于";
  }
}

}  // namespace
}  // namespace kova_test::desktop
