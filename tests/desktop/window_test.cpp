// Plain windows of the window area on a real X server: where and how big
// they show, their titles, painting on WM_PAINT, and the desktop's input as
// the messages Windows would post.
#include <gtest/gtest.h>
#include <host/display.h>
#include <host/extras.h>

#include <atomic>
#include <functional>
#include <thread>

#include "annotated_mutex.h"
#include "desktop_fixture.h"
#include "kova_test/support.h"

namespace kova_test::desktop {
namespace {

struct Seen {
  UINT message;
  WPARAM wparam;
  LPARAM lparam;
};

// A top-level window on a thread of its own that runs its message loop, as
// a program's window thread does; it records what it is sent and paints
// itself in one colour.
class OwnedWindow {
 public:
  struct Options {
    std::wstring title = L"柯斯翎";
    DWORD style = WS_POPUP;
    RECT rect{100, 80, 500, 380};
    DWORD colour = 0xFF2060C0;
    UINT class_style = CS_DBLCLKS;
    HWND owner = nullptr;
  };
  explicit OwnedWindow(const Options& o) : options_(o) {
    thread_ = std::thread([this] { run(); });
    kova_test::wait_until([this] { return hwnd_.load() != nullptr; });
  }
  ~OwnedWindow() {
    HWND h = hwnd_.load();
    if (h) PostMessageW(h, WM_CLOSE, 0, 0);
    thread_.join();
  }
  OwnedWindow(const OwnedWindow&) = delete;
  OwnedWindow& operator=(const OwnedWindow&) = delete;

  HWND hwnd() const { return hwnd_.load(); }
  std::vector<Seen> seen() {
    kova::MutexLock lock(mu_);
    return seen_;
  }
  void forget() {
    kova::MutexLock lock(mu_);
    seen_.clear();
  }
  int paints() const { return paints_.load(); }
  RECT last_paint() {
    kova::MutexLock lock(mu_);
    return last_paint_;
  }
  double canvas_scale() const { return canvas_scale_.load(); }
  // Waits until a message of this kind came (and its test passes).
  bool wait_for(UINT message, const std::function<bool(const Seen&)>& test = nullptr, int timeout_ms = 5000) {
    return kova_test::wait_until(
        [&] {
          for (const Seen& s : seen())
            if (s.message == message && (!test || test(s))) return true;
          return false;
        },
        timeout_ms);
  }
  // Runs fn on the window's thread.
  void on_thread(const std::function<void()>& fn) { host::call_on_window_thread(hwnd(), fn); }

 private:
  static LRESULT CALLBACK proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<OwnedWindow*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (!self) return DefWindowProcW(h, m, wp, lp);
    return self->handle(h, m, wp, lp);
  }

  LRESULT handle(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    {
      kova::MutexLock lock(mu_);
      seen_.push_back(Seen{m, wp, lp});
    }
    switch (m) {
      case WM_PAINT: {
        PAINTSTRUCT ps;
        BeginPaint(h, &ps);
        RECT client;
        GetClientRect(h, &client);
        auto canvas = host::display::make_canvas(client.right, client.bottom);
        canvas->fill(client, options_.colour);
        canvas->fill(RECT{0, 0, 40, 40}, 0xFFFFFFFF);  // a white corner, to find the window by
        host::display::present(h, *canvas, &ps.rcPaint);
        canvas_scale_ = canvas->scale();
        {
          kova::MutexLock lock(mu_);
          last_paint_ = ps.rcPaint;
        }
        EndPaint(h, &ps);
        ++paints_;
        return 0;
      }
      case WM_DESTROY:
        PostQuitMessage(0);
        return 0;
      default:
        return DefWindowProcW(h, m, wp, lp);
    }
  }

  void run() {
    std::wstring cls = L"DesktopProbe" + std::to_wstring(reinterpret_cast<std::uintptr_t>(this));
    WNDCLASSW wc{};
    wc.style = options_.class_style;
    wc.lpfnWndProc = proc;
    wc.lpszClassName = cls.c_str();
    RegisterClassW(&wc);
    const RECT& r = options_.rect;
    HWND h = CreateWindowExW(0, cls.c_str(), options_.title.c_str(), options_.style, r.left, r.top,
                             r.right - r.left, r.bottom - r.top, options_.owner, nullptr, nullptr, nullptr);
    SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
    ShowWindow(h, SW_SHOW);
    hwnd_ = h;
    MSG msg;
    while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
  }

  Options options_;
  std::atomic<HWND> hwnd_{nullptr};
  std::thread thread_;
  kova::Mutex mu_;
  std::vector<Seen> seen_ GUARDED_BY(mu_);
  RECT last_paint_ GUARDED_BY(mu_){};
  std::atomic<int> paints_{0};
  std::atomic<double> canvas_scale_{0};
};

int x_of(LPARAM lp) { return GET_X_LPARAM(lp); }
int y_of(LPARAM lp) { return GET_Y_LPARAM(lp); }

class Desktop : public DesktopTest {
 protected:
  // Waits until the screenshot shows colour at (x, y).
  bool shows(int x, int y, std::uint32_t colour) {
    std::string shot = kova_test::root() + "/shot.png";
    return kova_test::wait_until(
        [&] {
          Pixels p;
          return screenshot(shot) && read_png(shot, &p) && (p.at(x, y) & 0xFFFFFF) == (colour & 0xFFFFFF);
        },
        5000, 50);
  }
};

TEST_F(Desktop, AWindowShowsAtItsPlaceAndSizeWithItsTitleAndPaintsOnWmPaint) {
  OwnedWindow::Options o;
  OwnedWindow w(o);
  XWindow x;
  ASSERT_TRUE(find_window("柯斯翎", &x)) << "no window named 柯斯翎";
  EXPECT_EQ(x.width, 400);
  EXPECT_EQ(x.height, 300);
  EXPECT_EQ(x.x, 100);
  EXPECT_EQ(x.y, 80);
  EXPECT_TRUE(host::display::running());
  ASSERT_TRUE(kova_test::wait_until([&] { return w.paints() > 0; }));
  EXPECT_TRUE(shows(300, 200, o.colour));
  EXPECT_TRUE(shows(110, 90, 0xFFFFFFFF));

  // The title and the place follow the program.
  SetWindowTextW(w.hwnd(), L"证书详情");
  EXPECT_TRUE(find_window("证书详情", &x));
  SetWindowPos(w.hwnd(), nullptr, 200, 150, 300, 200, SWP_NOZORDER);
  ASSERT_TRUE(kova_test::wait_until([&] { return window_info(x.id, &x) && x.x == 200 && x.width == 300; }))
      << x.x << "," << x.y << " " << x.width << "x" << x.height;
  EXPECT_EQ(x.y, 150);
  EXPECT_EQ(x.height, 200);

  ShowWindow(w.hwnd(), SW_HIDE);
  ASSERT_TRUE(kova_test::wait_until([&] { return window_info(x.id, &x) && !x.viewable; }));
  ShowWindow(w.hwnd(), SW_SHOW);
  ASSERT_TRUE(kova_test::wait_until([&] { return window_info(x.id, &x) && x.viewable; }));
  HWND h = w.hwnd();
  w.on_thread([h] { DestroyWindow(h); });
  EXPECT_TRUE(kova_test::wait_until([&] { return !window_info(x.id, &x); }));
}

TEST_F(Desktop, AnUncoveredPartIsPaintedAgain) {
  OwnedWindow::Options o;
  OwnedWindow below(o);
  XWindow x;
  ASSERT_TRUE(find_window("柯斯翎", &x));
  ASSERT_TRUE(kova_test::wait_until([&] { return below.paints() > 0; }));
  OwnedWindow::Options cover;
  cover.title = L"cover";
  cover.rect = RECT{150, 100, 250, 160};
  cover.colour = 0xFF00A000;
  auto above = std::make_unique<OwnedWindow>(cover);
  ASSERT_TRUE(find_window("cover", &x));
  ASSERT_TRUE(shows(200, 130, cover.colour));
  int before = below.paints();
  above.reset();
  ASSERT_TRUE(kova_test::wait_until([&] { return below.paints() > before; }));
  RECT r = below.last_paint();  // the uncovered part, in the window's client coordinates
  EXPECT_LE(r.left, 50);
  EXPECT_LE(r.top, 20);
  EXPECT_GE(r.right, 150);
  EXPECT_GE(r.bottom, 80);
  EXPECT_LT(r.right - r.left, 400);
  EXPECT_TRUE(shows(200, 130, o.colour));
}

TEST_F(Desktop, ClicksKeysAndTypedTextArriveAsWindowsMessages) {
  OwnedWindow w(OwnedWindow::Options{});
  XWindow x;
  ASSERT_TRUE(find_window("柯斯翎", &x));
  ASSERT_TRUE(kova_test::wait_until([&] { return w.paints() > 0; }));
  w.forget();

  ASSERT_TRUE(click(x.x + 50, x.y + 40));
  ASSERT_TRUE(w.wait_for(WM_LBUTTONUP));
  auto seen = w.seen();
  auto down = std::find_if(seen.begin(), seen.end(), [](const Seen& s) { return s.message == WM_LBUTTONDOWN; });
  ASSERT_NE(down, seen.end());
  EXPECT_EQ(x_of(down->lparam), 50);  // client coordinates
  EXPECT_EQ(y_of(down->lparam), 40);
  EXPECT_TRUE(down->wparam & MK_LBUTTON);
  EXPECT_TRUE(w.wait_for(WM_MOUSEMOVE, [](const Seen& s) { return x_of(s.lparam) == 50 && y_of(s.lparam) == 40; }));

  w.forget();
  ASSERT_TRUE(click(x.x + 60, x.y + 60, 1, 2));  // a double click
  ASSERT_TRUE(w.wait_for(WM_LBUTTONDBLCLK));
  std::vector<UINT> buttons;
  for (const Seen& s : w.seen())
    if (s.message >= WM_LBUTTONDOWN && s.message <= WM_LBUTTONDBLCLK) buttons.push_back(s.message);
  EXPECT_EQ(buttons, (std::vector<UINT>{WM_LBUTTONDOWN, WM_LBUTTONUP, WM_LBUTTONDBLCLK, WM_LBUTTONUP}));

  ASSERT_TRUE(click(x.x + 70, x.y + 70, 3));
  EXPECT_TRUE(w.wait_for(WM_RBUTTONDOWN, [](const Seen& s) { return x_of(s.lparam) == 70; }));
  EXPECT_TRUE(w.wait_for(WM_RBUTTONUP));
  ASSERT_TRUE(click(x.x + 70, x.y + 70, 5));  // the wheel towards the user
  EXPECT_TRUE(w.wait_for(WM_MOUSEWHEEL, [&](const Seen& s) {
    return GET_WHEEL_DELTA_WPARAM(s.wparam) == -WHEEL_DELTA && x_of(s.lparam) == x.x + 70;  // screen coordinates
  }));

  // The keyboard goes to the window under the pointer.
  w.forget();
  ASSERT_TRUE(move_pointer(x.x + 100, x.y + 100));
  ASSERT_TRUE(key("a"));
  ASSERT_TRUE(w.wait_for(WM_KEYUP, [](const Seen& s) { return s.wparam == 'A'; }));
  EXPECT_TRUE(w.wait_for(WM_KEYDOWN, [](const Seen& s) { return s.wparam == 'A'; }));
  EXPECT_TRUE(w.wait_for(WM_CHAR, [](const Seen& s) { return s.wparam == 'a'; }));
  ASSERT_TRUE(key("Return"));
  EXPECT_TRUE(w.wait_for(WM_KEYDOWN, [](const Seen& s) { return s.wparam == VK_RETURN; }));
  EXPECT_TRUE(w.wait_for(WM_CHAR, [](const Seen& s) { return s.wparam == '\r'; }));
  ASSERT_TRUE(type_text("证书1"));
  EXPECT_TRUE(w.wait_for(WM_CHAR, [](const Seen& s) { return s.wparam == 0x8BC1; }));
  EXPECT_TRUE(w.wait_for(WM_CHAR, [](const Seen& s) { return s.wparam == 0x4E66; }));
  EXPECT_TRUE(w.wait_for(WM_CHAR, [](const Seen& s) { return s.wparam == '1'; }));
  std::wstring typed;
  for (const Seen& s : w.seen())
    if (s.message == WM_CHAR) typed += static_cast<wchar_t>(s.wparam);
  EXPECT_EQ(typed, L"a\r证书1");
}

TEST_F(Desktop, ADisabledOwnerTakesNoInputWhileItsDialogIsOpen) {
  OwnedWindow owner(OwnedWindow::Options{});
  XWindow x;
  ASSERT_TRUE(find_window("柯斯翎", &x));
  OwnedWindow::Options d;
  d.title = L"请输入PIN码";
  d.style = WS_POPUP | WS_CAPTION;
  d.rect = RECT{600, 100, 900, 300};
  d.owner = owner.hwnd();
  OwnedWindow dialog(d);
  XWindow dx;
  ASSERT_TRUE(find_window("请输入PIN码", &dx));
  char owner_id[32];
  std::snprintf(owner_id, sizeof owner_id, "0x%lx", x.id);
  // The desktop sets the property on the mapped window a moment after it shows.
  kova_test::wait_until([&] { return property(dx.id, "WM_TRANSIENT_FOR").find(owner_id) != std::string::npos; });
  EXPECT_NE(property(dx.id, "WM_TRANSIENT_FOR").find(owner_id), std::string::npos)
      << "the dialog stays above its owner: " << property(dx.id, "WM_TRANSIENT_FOR") << " " << owner_id;
  EnableWindow(owner.hwnd(), FALSE);
  ASSERT_TRUE(kova_test::wait_until([&] { return owner.paints() > 0; }));
  owner.forget();
  // Input to the dialog still comes; the owner sees none, but moves under the pointer.
  ASSERT_TRUE(click(dx.x + 10, dx.y + 10));
  ASSERT_TRUE(dialog.wait_for(WM_LBUTTONUP)) << dx.x << "," << dx.y << " " << dx.width << "x" << dx.height << " "
                                             << dialog.seen().size();
  ASSERT_TRUE(click(x.x + 20, x.y + 20));
  ASSERT_TRUE(click(dx.x + 20, dx.y + 20));
  ASSERT_TRUE(dialog.wait_for(WM_LBUTTONUP, [](const Seen& s) { return x_of(s.lparam) == 20; }));
  for (const Seen& s : owner.seen()) EXPECT_NE(s.message, WM_LBUTTONDOWN);
  EnableWindow(owner.hwnd(), TRUE);
  ASSERT_TRUE(click(x.x + 30, x.y + 30));
  EXPECT_TRUE(owner.wait_for(WM_LBUTTONDOWN, [](const Seen& s) { return x_of(s.lparam) == 30; }));
}

TEST_F(Desktop, ScreenWorkAreaAndPointerComeFromTheDesktop) {
  OwnedWindow w(OwnedWindow::Options{});
  XWindow x;
  ASSERT_TRUE(find_window("柯斯翎", &x));
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), screen().cx);
  EXPECT_EQ(GetSystemMetrics(SM_CYSCREEN), screen().cy);
  RECT area{};
  ASSERT_TRUE(SystemParametersInfoW(SPI_GETWORKAREA, 0, &area, 0));
  EXPECT_EQ(area.right - area.left, screen().cx);  // no panels on this server
  EXPECT_GT(area.bottom - area.top, 0);
  ASSERT_TRUE(move_pointer(321, 234));
  POINT p{};
  ASSERT_TRUE(GetCursorPos(&p));
  EXPECT_EQ(p.x, 321);
  EXPECT_EQ(p.y, 234);
}

TEST_F(Desktop, AtTwiceTheScaleCanvasesAndWindowsHaveTwiceThePixels) {
  setenv("GDK_SCALE", "2", 1);
  OwnedWindow::Options o;
  o.rect = RECT{50, 40, 250, 140};
  OwnedWindow w(o);
  XWindow x;
  ASSERT_TRUE(find_window("柯斯翎", &x));
  EXPECT_EQ(host::display::scale(), 2.0);
  EXPECT_EQ(x.width, 400);  // device pixels
  EXPECT_EQ(x.height, 200);
  EXPECT_EQ(x.x, 100);
  ASSERT_TRUE(kova_test::wait_until([&] { return w.paints() > 0; }));
  EXPECT_EQ(w.canvas_scale(), 2.0);
  EXPECT_TRUE(shows(x.x + 300, x.y + 150, o.colour));
  EXPECT_TRUE(shows(x.x + 70, x.y + 70, 0xFFFFFFFF));  // the 40x40 corner covers 80x80 pixels
  EXPECT_EQ(GetSystemMetrics(SM_CXSCREEN), screen().cx / 2);  // logical pixels
  // Clicks come in logical client coordinates.
  ASSERT_TRUE(click(x.x + 100, x.y + 60));
  EXPECT_TRUE(w.wait_for(WM_LBUTTONDOWN, [](const Seen& s) { return x_of(s.lparam) == 50 && y_of(s.lparam) == 30; }));
}

}  // namespace
}  // namespace kova_test::desktop
