// Where the keyboard goes when a box or a dialog closes, beside another
// program's window (xlogo) with the pointer resting over that program: the
// box gives it back to the window it belongs to, the dialog to its main
// window, with a window manager and without one (where X focus must not fall
// to the root window, which would send the keys to whatever is under the
// pointer). Only keys are used once the windows are up, so that what reaches
// a window shows where the focus is.
#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

#include "CertDialogs.h"
#include "desktop_fixture.h"
#include "host/duilib_snapshot.h"
#include "host/extras.h"
#include "host/ui.h"
#include "kova_test/support.h"

namespace kova_test::desktop {
namespace {

constexpr DWORD kDialogStyle = 0x96C80000, kDialogExStyle = 0x100;

// A window of its own thread that counts the characters it is sent.
class KeyWindow {
 public:
  KeyWindow(const std::wstring& title, DWORD style, const RECT& r, HWND owner) {
    thread_ = std::thread([=] {
      static std::atomic<int> serial{0};
      const std::wstring cls = L"FocusProbe" + std::to_wstring(++serial);
      WNDCLASSW wc{};
      wc.lpfnWndProc = proc;
      wc.lpszClassName = cls.c_str();
      RegisterClassW(&wc);
      HWND h = CreateWindowExW(0, cls.c_str(), title.c_str(), style, r.left, r.top, r.right - r.left, r.bottom - r.top,
                               owner, nullptr, nullptr, nullptr);
      SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(this));
      ShowWindow(h, SW_SHOW);
      hwnd_ = h;
      MSG msg;
      while (GetMessageW(&msg, nullptr, 0, 0) > 0) {
        TranslateMessage(&msg);
        DispatchMessageW(&msg);
      }
    });
    kova_test::wait_until([this] { return hwnd_.load() != nullptr; });
  }
  ~KeyWindow() {
    if (IsWindow(hwnd_.load())) PostMessageW(hwnd_.load(), WM_CLOSE, 0, 0);
    thread_.join();
  }
  HWND hwnd() const { return hwnd_.load(); }
  int chars() const { return chars_.load(); }

 private:
  static LRESULT CALLBACK proc(HWND h, UINT m, WPARAM wp, LPARAM lp) {
    auto* self = reinterpret_cast<KeyWindow*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (self && m == WM_CHAR && wp == L'k') ++self->chars_;
    if (m == WM_PAINT) {
      PAINTSTRUCT ps;
      BeginPaint(h, &ps);
      RECT c;
      GetClientRect(h, &c);
      if (auto canvas = host::display::make_canvas(c.right, c.bottom)) {
        canvas->fill(c, 0xFF3070B0);
        host::display::present(h, *canvas, nullptr);
      }
      EndPaint(h, &ps);
      return 0;
    }
    if (m == WM_DESTROY) PostQuitMessage(0);
    return DefWindowProcW(h, m, wp, lp);
  }
  std::atomic<HWND> hwnd_{nullptr};
  std::atomic<int> chars_{0};
  std::thread thread_;
};

// The functions a window offers, as _MOTIF_WM_HINTS says (flags, functions, ...).
constexpr unsigned long kMwmMinimize = 1ul << 3, kMwmMaximize = 1ul << 4;
unsigned long motif_functions(const XWindow& w) {
  const std::string hints = property(w.id, "_MOTIF_WM_HINTS");
  const size_t comma = hints.find(',');
  return comma == std::string::npos ? ~0ul : std::strtoul(hints.c_str() + comma + 1, nullptr, 16);
}

class Focus : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    kova_test::init_machine();
    host::ui::set_responder(nullptr);
    host::set_program_path(kova_test::stage_dir() + "/Kestrovane.exe");
    // Another program, with the pointer over it from now on.
    const std::vector<unsigned long> known = top_level_windows();
    other_ = std::make_unique<Child>(std::vector<std::string>{"/usr/bin/xlogo", "-geometry", "240x240+900+500"});
    ASSERT_TRUE(other_->started());
    std::vector<XWindow> shown;
    ASSERT_TRUE(kova_test::wait_until([&] { return !(shown = new_windows(known)).empty(); }))
        << "xlogo is not on the screen";
    other_window_ = shown.front();
    ASSERT_TRUE(move_pointer(other_window_.x + 120, other_window_.y + 120));
  }

  // The keyboard's window: X focus, and under a window manager its active window too.
  ::testing::AssertionResult FocusIs(const XWindow& w, const char* what) {
    std::string active;
    unsigned long focus = 0;
    const bool ok = kova_test::wait_until(
        [&] {
          focus = focused_window();
          if (window_manager().empty()) return focus == w.id;
          active.clear();
          kova_test::run({"/usr/bin/xprop", "-root", "-notype", "_NET_ACTIVE_WINDOW"}, &active);
          char id[32];
          std::snprintf(id, sizeof id, "0x%lx", w.id);
          return focus == w.id && active.find(id) != std::string::npos;
        },
        20000, 50);
    if (ok) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << "the keyboard is not with " << what << ": focus 0x" << std::hex << focus
                                         << " (" << what << " 0x" << w.id << ", xlogo 0x" << other_window_.id
                                         << "), active " << active;
  }

  std::unique_ptr<Child> other_;
  XWindow other_window_;
};

// A box over a dialog over a main window: each that closes leaves the
// keyboard with the one it belongs to, and a key typed then reaches it.
TEST_F(Focus, AClosingBoxGivesTheKeyboardToItsDialogAndAClosingDialogToItsMainWindow) {
  KeyWindow main(L"柯斯翎", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, RECT{60, 60, 560, 460}, nullptr);
  XWindow main_x;
  ASSERT_TRUE(find_window("柯斯翎", &main_x));
  ASSERT_TRUE(FocusIs(main_x, "the main window"));
  auto dialog = std::make_unique<KeyWindow>(L"请输入PIN码", WS_POPUP | WS_CAPTION | WS_SYSMENU,
                                            RECT{160, 160, 460, 360}, main.hwnd());
  XWindow dialog_x;
  ASSERT_TRUE(find_window("请输入PIN码", &dialog_x));
  ASSERT_TRUE(FocusIs(dialog_x, "the dialog"));

  // The box of the dialog's thread, as a wrong PIN brings it.
  const HWND dh = dialog->hwnd();
  std::atomic<int> answered{-1};
  host::post_to_window_thread(
      dh, [&, dh] { answered = MessageBoxW(dh, L"PIN码错误，您还有5次机会", L"Solvara", MB_OK | MB_ICONWARNING); });
  XWindow box_x;
  ASSERT_TRUE(find_window("Solvara", &box_x));
  ASSERT_TRUE(FocusIs(box_x, "the box"));
  // Of a size they keep, the dialog and its box offer neither minimising
  // nor maximising (the functions of _MOTIF_WM_HINTS; openbox keeps its own
  // minimise button whatever they say, and leaves out maximising); the main
  // window, with its minimise box, can be minimised.
  if (!window_manager().empty()) {
    for (const XWindow* w : {&dialog_x, &box_x}) {
      EXPECT_EQ(motif_functions(*w) & (kMwmMinimize | kMwmMaximize), 0ul) << property(w->id, "_MOTIF_WM_HINTS");
      EXPECT_EQ(property(w->id, "_NET_WM_ALLOWED_ACTIONS").find("_NET_WM_ACTION_MAXIMIZE"), std::string::npos);
    }
    EXPECT_NE(motif_functions(main_x) & kMwmMinimize, 0ul) << property(main_x.id, "_MOTIF_WM_HINTS");
  }
  ASSERT_TRUE(key("Return"));
  ASSERT_TRUE(kova_test::wait_until([&] { return answered.load() == IDOK; })) << "Return did not answer the box";
  EXPECT_TRUE(FocusIs(dialog_x, "the dialog after its box"));
  ASSERT_TRUE(key("k"));
  EXPECT_TRUE(kova_test::wait_until([&] { return dialog->chars() == 1; })) << "a key after the box went elsewhere";

  dialog.reset();
  EXPECT_TRUE(FocusIs(main_x, "the main window after its dialog"));
  ASSERT_TRUE(key("k"));
  EXPECT_TRUE(kova_test::wait_until([&] { return main.chars() == 1; })) << "a key after the dialog went elsewhere";
}

// Change PIN over the main window, by the keyboard alone: its refusal box
// ("两次新密码输入不一致!") goes with Return, and the next keys are change
// PIN's; Esc closes it and the keyboard is the main window's.
TEST_F(Focus, ChangePinKeepsTheKeyboardAfterItsBoxAndGivesItBackWhenItCloses) {
  std::promise<HWND> made;
  std::atomic<bool> ended{false};
  KeyWindow main(L"柯斯翎", WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_MINIMIZEBOX, RECT{60, 60, 660, 560}, nullptr);
  XWindow main_x;
  ASSERT_TRUE(find_window("柯斯翎", &main_x));
  const HWND owner = main.hwnd();
  host::post_to_window_thread(owner, [&, owner] {
    CChangePwdDlg dlg(L"change_password.xml", 1, nullptr, nullptr);
    HWND h = dlg.Create(owner, L"密码修改", kDialogStyle, kDialogExStyle);
    made.set_value(h);
    if (h) dlg.ShowModal();
    ended = true;
  });
  const HWND h = made.get_future().get();
  ASSERT_NE(h, nullptr);
  XWindow pin;
  ASSERT_TRUE(find_window("密码修改", &pin));
  ASSERT_TRUE(FocusIs(pin, "change PIN"));
  auto text = [h](const wchar_t* name) {
    std::wstring t;
    host::call_on_window_thread(h, [&] {
      DuiLib::CPaintManagerUI* pm = host::duilib::paint_manager(h);
      if (DuiLib::CControlUI* c = pm ? pm->FindControl(name) : nullptr) t = c->GetText().str();
    });
    return t;
  };
  ASSERT_TRUE(type_text("123456"));
  ASSERT_TRUE(kova_test::wait_until([&] { return text(L"old_password") == L"123456"; }))
      << "the first edit holds \"" << host::utf8(text(L"old_password")) << "\"";
  ASSERT_TRUE(key("Tab"));
  ASSERT_TRUE(type_text("111111"));
  ASSERT_TRUE(key("Tab"));
  ASSERT_TRUE(type_text("222222"));
  const std::vector<unsigned long> known = top_level_windows();
  ASSERT_TRUE(key("Return"));
  std::vector<XWindow> boxes;
  // Under a window manager its frame comes among the new windows too: the box
  // is the window it manages (the one it tells the frame's extents).
  ASSERT_TRUE(kova_test::wait_until([&] {
    boxes = new_windows(known);
    RECT extents;
    if (!window_manager().empty())
      boxes.erase(
          std::remove_if(boxes.begin(), boxes.end(), [&](const XWindow& w) { return !frame_extents(w.id, &extents); }),
          boxes.end());
    return !boxes.empty();
  })) << "no box came for two new PINs that differ";
  const XWindow box = boxes.front();
  ASSERT_TRUE(FocusIs(box, "the box"));
  ASSERT_TRUE(key("Return"));
  ASSERT_TRUE(kova_test::wait_until([&] {
    XWindow w;
    return !window_info(box.id, &w) || !w.viewable;
  })) << "Return did not answer the box";
  EXPECT_TRUE(FocusIs(pin, "change PIN after its box"));
  // The next key is change PIN's (its focused edit's), not xlogo's.
  const std::wstring before = text(L"old_password") + text(L"new_password") + text(L"sure_password");
  ASSERT_TRUE(type_text("9"));
  EXPECT_TRUE(kova_test::wait_until([&] {
    return (text(L"old_password") + text(L"new_password") + text(L"sure_password")).size() == before.size() + 1;
  })) << "a key after the box did not reach change PIN";

  ASSERT_TRUE(key("Escape"));
  ASSERT_TRUE(kova_test::wait_until([&] { return ended.load(); })) << "Esc did not close change PIN";
  EXPECT_TRUE(FocusIs(main_x, "the main window after change PIN"));
  ASSERT_TRUE(key("k"));
  EXPECT_TRUE(kova_test::wait_until([&] { return main.chars() == 1; })) << "a key after change PIN went elsewhere";
}

}  // namespace
}  // namespace kova_test::desktop
