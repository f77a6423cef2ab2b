// The keyboard on the suite's skinned windows, with real key events through
// the X server (xdotool, the pointer over the window, as a desktop without a
// window manager gives the keyboard to the window under it): change PIN opens
// with the caret in its first edit, Tab moves on, Return submits, each of
// Return, Space, KP_Enter and Esc answers the box that comes up, and Esc
// closes change PIN.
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

// The style and extended style the main program gives its dialogs.
constexpr DWORD kDialogStyle = 0x96C80000, kDialogExStyle = 0x100;

class DesktopKeys : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    kova_test::init_machine();
    host::ui::set_responder(nullptr);
    host::set_program_path(kova_test::stage_dir() + "/Kestrovane.exe");
    ASSERT_TRUE(move_pointer(5, 5));
  }
};

bool gone(unsigned long id) {
  XWindow w;
  return !window_info(id, &w) || !w.viewable;
}

TEST_F(DesktopKeys, ChangePinTakesTheFirstKeysTypedAndItsBoxesAnswerReturnSpaceKpEnterAndEsc) {
  std::promise<HWND> made;
  std::atomic<UINT> result{99};
  std::thread ui([&] {
    CChangePwdDlg dlg(L"change_password.xml", 1, nullptr, nullptr);
    HWND h = dlg.Create(nullptr, L"密码修改", kDialogStyle, kDialogExStyle);
    // Ownerless, it would centre on a screen the host does not measure yet.
    if (h) SetWindowPos(h, nullptr, 100, 100, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
    made.set_value(h);
    if (h) result = dlg.ShowModal();
  });
  struct Joiner {
    std::thread& t;
    HWND h = nullptr;
    ~Joiner() {
      if (h && IsWindow(h)) PostMessageW(h, WM_CLOSE, 0, 0);
      t.join();
    }
  } joiner{ui};
  const HWND h = joiner.h = made.get_future().get();
  ASSERT_NE(h, nullptr);
  XWindow pin;
  ASSERT_TRUE(find_window("密码修改", &pin)) << "change PIN is not on the screen";
  auto text = [h](const wchar_t* name) {
    std::wstring t;
    host::call_on_window_thread(h, [&] {
      DuiLib::CPaintManagerUI* pm = host::duilib::paint_manager(h);
      if (DuiLib::CControlUI* c = pm ? pm->FindControl(name) : nullptr) t = c->GetText().str();
    });
    return t;
  };
  // Over the title bar: no click, the keys alone.
  const POINT over{pin.x + 60, pin.y + 17};
  ASSERT_TRUE(move_pointer(over.x, over.y)) << pin.x << "," << pin.y << " " << pin.width << "x" << pin.height;
  ASSERT_TRUE(type_text("123456"));
  EXPECT_TRUE(kova_test::wait_until([&] { return text(L"old_password") == L"123456"; }, 20000))
      << "the first edit holds \"" << host::utf8(text(L"old_password")) << "\"";
  ASSERT_TRUE(key("Tab"));
  ASSERT_TRUE(type_text("9"));
  EXPECT_TRUE(kova_test::wait_until([&] { return text(L"new_password") == L"9"; }, 20000))
      << "Tab did not move to the next edit";

  // Return in an edit presses 确定; the form is refused in a box, which each
  // of these keys answers.
  for (const char* answer : {"Return", "space", "KP_Enter", "Escape"}) {
    const std::vector<unsigned long> known = top_level_windows();
    ASSERT_TRUE(move_pointer(over.x, over.y));
    ASSERT_TRUE(key("Return"));
    std::vector<XWindow> boxes;
    ASSERT_TRUE(kova_test::wait_until([&] { return !(boxes = new_windows(known)).empty(); }, 20000))
        << "no box came up for Return in change PIN";
    const XWindow box = boxes.front();
    ASSERT_TRUE(move_pointer(box.x + box.width / 2, box.y + 10));
    ASSERT_TRUE(key(answer));
    EXPECT_TRUE(kova_test::wait_until([&] { return gone(box.id); }, 20000)) << answer << " did not answer the box";
  }
  ASSERT_TRUE(move_pointer(over.x, over.y));
  ASSERT_TRUE(key("Escape"));
  EXPECT_TRUE(kova_test::wait_until([&] { return gone(pin.id); }, 20000)) << "Esc did not close change PIN";
  EXPECT_TRUE(kova_test::wait_until([&] { return result.load() == 2; }, 20000)) << result.load();
}

}  // namespace
}  // namespace kova_test::desktop
