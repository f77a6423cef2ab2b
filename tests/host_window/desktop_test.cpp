// The window records tell the registered desktop of top-level windows and of
// tray icons, and ask it where the pointer is; with none registered a run is
// headless.
#include <gtest/gtest.h>

#include <windows.h>

#include <string>
#include <utility>
#include <vector>

#include "host/window_extras.h"
#include "test_window.h"

namespace {
class Recorder final : public host::Desktop {
 public:
  std::vector<std::pair<std::string, HWND>> events;
  std::wstring title, tip;

  bool running() override { return false; }
  void window_created(HWND h, DWORD, DWORD, const RECT&, const std::wstring& t) override {
    events.emplace_back("created", h);
    title = t;
  }
  void window_shown(HWND h, bool visible, bool) override { events.emplace_back(visible ? "shown" : "hidden", h); }
  void window_moved(HWND h, const RECT&) override { events.emplace_back("moved", h); }
  void window_titled(HWND h, const std::wstring& t) override {
    events.emplace_back("titled", h);
    title = t;
  }
  void window_enabled(HWND h, bool) override { events.emplace_back("enabled", h); }
  void window_destroyed(HWND h) override { events.emplace_back("destroyed", h); }
  void window_focus(HWND h) override { events.emplace_back("focus", h); }
  void window_alert(HWND h) override { events.emplace_back("alert", h); }
  void window_restyled(HWND h, DWORD, DWORD) override { events.emplace_back("restyled", h); }
  void minimize(HWND h) override { events.emplace_back("minimize", h); }
  bool cursor_pos(POINT* pt) override {
    *pt = POINT{7, 9};
    return true;
  }
  bool work_area(RECT*) override { return false; }
  bool screen_size(SIZE*) override { return false; }
  bool tray_show(const host::TrayIconInfo& icon) override {
    events.emplace_back("tray", icon.hwnd);
    tip = icon.tip;
    return true;
  }
  void tray_remove(HWND h, UINT) override { events.emplace_back("untray", h); }
  bool tray_balloon(const host::Balloon& b) override {
    events.emplace_back("balloon", b.hwnd);
    return true;
  }

  bool saw(const char* what, HWND h) const {
    for (const auto& e : events)
      if (e.first == what && e.second == h) return true;
    return false;
  }
};

// Puts a desktop in place for one scope and the one before back after it.
struct Registered {
  explicit Registered(host::Desktop* d) : before(host::set_desktop(d)) {}
  ~Registered() { host::set_desktop(before); }
  host::Desktop* before;
};
}  // namespace

TEST(Desktop, TopLevelWindowsAndTrayIconsReachTheRegisteredDesktop) {
  Recorder desk;
  HWND top = nullptr, child = nullptr;
  POINT pointer{0, 0};
  {
    Registered in_place(&desk);
    top = wt::make(L"DesktopSeamWnd", L"柯斯翎", [](HWND, UINT, WPARAM, LPARAM) { return wt::kDefault; });
    ASSERT_NE(top, nullptr);
    child = CreateWindowExW(0, L"DesktopSeamWnd", L"", WS_CHILD, 0, 0, 10, 10, top, nullptr, nullptr, nullptr);
    ASSERT_NE(child, nullptr);
    ShowWindow(top, SW_SHOW);
    SetWindowTextW(top, L"新标题");
    GetCursorPos(&pointer);
    NOTIFYICONDATAW d{};
    d.cbSize = sizeof(d);
    d.hWnd = top;
    d.uID = 1;
    d.uFlags = NIF_TIP;
    wcscpy(d.szTip, L"提示");
    ASSERT_TRUE(Shell_NotifyIconW(NIM_ADD, &d));
    DestroyWindow(top);
  }
  for (const char* what : {"created", "shown", "titled", "tray", "untray", "destroyed"})
    EXPECT_TRUE(desk.saw(what, top)) << what;
  for (const auto& e : desk.events) EXPECT_NE(e.second, child) << e.first;
  EXPECT_EQ(desk.title, L"新标题");
  EXPECT_EQ(desk.tip, L"提示");
  EXPECT_EQ(pointer.x, 7);
  EXPECT_EQ(pointer.y, 9);

  // Taken away again, the desktop hears of no more windows.
  const size_t heard = desk.events.size();
  HWND later = wt::make(L"DesktopSeamWnd", L"", [](HWND, UINT, WPARAM, LPARAM) { return wt::kDefault; });
  ShowWindow(later, SW_SHOW);
  DestroyWindow(later);
  EXPECT_EQ(desk.events.size(), heard);
}

TEST(Desktop, WithoutOneThePointerIsAtTheOrigin) {
  Registered in_place(nullptr);
  POINT pointer{5, 5};
  EXPECT_TRUE(GetCursorPos(&pointer));
  EXPECT_EQ(pointer.x, 0);
  EXPECT_EQ(pointer.y, 0);
}
