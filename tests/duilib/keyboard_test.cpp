// The keyboard of kit windows as a desktop brings it: a window takes its
// first focus when it first has the keyboard (the first edit, else the
// default button), Return presses the default button, Esc the cancel button
// or the close box of a dialog, and the focus is marked once the keyboard is
// in use. Without a desktop: the window is painted once and the messages a
// desktop would post are posted to it.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "UIlib.h"
#include "host/duilib_snapshot.h"
#include "host/extras.h"
#include "kova_test/support.h"

namespace {

// A box: a text, 确定 and 取消 (hidden unless asked for), and the close box.
const char* kBoxSkin = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="300,160" caption="0,0,0,30">
  <VerticalLayout bkcolor="#FFFFFFFF">
    <HorizontalLayout height="30"><Label text="提示"/><Button name="closebtn" text="×" tooltip="关闭" width="30"/></HorizontalLayout>
    <Label name="msg" text="证书密码错误"/>
    <HorizontalLayout height="40">
      <Button name="okbtn" text="确定" width="90" textcolor="#FFFFFFFF" bkcolor="#FF2A7FD4"/>
      <Button name="btnCancle" text="取消" width="90"/>
    </HorizontalLayout>
  </VerticalLayout>
</Window>)";

// A form: an edit after its label, and 确定.
const char* kFormSkin = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="300,160" caption="0,0,0,30">
  <VerticalLayout bkcolor="#FFFFFFFF">
    <HorizontalLayout height="30"><Label text="密码修改"/><Button name="closebtn" text="×" width="30"/></HorizontalLayout>
    <HorizontalLayout height="30"><Label text="原始密码：" width="90"/><Edit name="old_password" password="true"/></HorizontalLayout>
    <Button name="okbtn" text="确定" height="30"/>
  </VerticalLayout>
</Window>)";

// A main window: tabs and a close box, no default button.
const char* kMainSkin = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="300,160" caption="0,0,0,30">
  <VerticalLayout bkcolor="#FFFFFFFF">
    <HorizontalLayout height="30">
      <Option name="tab1" group="tabs" text="消息" selected="true"/><Option name="tab2" group="tabs" text="证书"/>
      <Button name="closebtn" text="×" width="30"/>
    </HorizontalLayout>
    <Control/>
  </VerticalLayout>
</Window>)";

class CKeyWnd : public WindowImplBase {
 public:
  CKeyWnd(bool cancel, const wchar_t* focus) : cancel_(cancel), focus_(focus) {}
  LPCWSTR GetWindowClassName() const override { return L"KeyWnd"; }
  CDuiString GetSkinFolder() override { return L"skin\\test"; }
  CDuiString GetSkinFile() override { return L"Keys.xml"; }
  void InitWindow() override {
    if (CControlUI* c = m_PaintManager.FindControl(L"btnCancle")) c->SetVisible(cancel_);
    if (focus_) m_PaintManager.FindControl(focus_)->SetFocus();
  }
  void Notify(TNotifyUI& msg) override {
    if (msg.sType == DUI_MSGTYPE_WINDOWINIT || msg.sType == DUI_MSGTYPE_TIMER) return;
    // The close box stays: a closed window would tell the test nothing more.
    events.push_back(msg.sType.str() + L":" + (msg.pSender ? msg.pSender->GetName().str() : L""));
  }
  std::vector<std::wstring> events;

 private:
  bool cancel_;
  const wchar_t* focus_;
};

using Events = std::vector<std::wstring>;

class DuiKeys : public ::testing::Test {
 protected:
  void Open(const char* skin, bool cancel = false, bool owned = false, const wchar_t* focus = nullptr) {
    const std::string dir = kova_test::root() + "/prog";
    std::filesystem::create_directories(dir + "/skin/test");
    kova_test::write_file(dir + "/skin/test/Keys.xml", skin);
    host::set_program_path(dir + "/Test.exe");
    if (owned) {
      WNDCLASSW wc{};
      wc.lpfnWndProc = DefWindowProcW;
      wc.lpszClassName = L"KeyOwner";
      RegisterClassW(&wc);
      owner_ = CreateWindowExW(0, L"KeyOwner", L"owner", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
      ASSERT_NE(owner_, nullptr);
    }
    ui_ = std::thread([this, cancel, focus] {
      CKeyWnd w(cancel, focus);
      if (w.Create(owner_, L"键盘", WS_POPUP | WS_VISIBLE, 0)) {
        wnd_ = &w;
        h_ = w.GetHWND();
        w.ShowModal();
      }
      h_ = nullptr;
    });
    ASSERT_TRUE(kova_test::wait_until([this] { return h_ != nullptr; }));
    ASSERT_NE(host::duilib::snapshot(h_), nullptr);
  }
  void TearDown() override {
    if (h_) PostMessageW(h_, WM_CLOSE, 0, 0);
    if (ui_.joinable()) ui_.join();
    if (owner_) DestroyWindow(owner_);
  }
  // What the window heard from the messages, once it has handled them.
  Events Send(std::initializer_list<std::pair<UINT, WPARAM>> messages) {
    for (auto [m, w] : messages) PostMessageW(h_, m, w, 0);
    auto done = std::make_shared<std::atomic<bool>>(false);
    EXPECT_TRUE(host::post_to_window_thread(h_, [done] { *done = true; }));
    EXPECT_TRUE(kova_test::wait_until([&] { return done->load(); }));
    Events out;
    host::call_on_window_thread(h_, [&] {
      out = wnd_->events;
      wnd_->events.clear();
    });
    return out;
  }
  std::thread ui_;
  CKeyWnd* wnd_ = nullptr;
  HWND owner_ = nullptr;
  std::atomic<HWND> h_{nullptr};
};

TEST_F(DuiKeys, ABoxTakesItsFocusOnItsDefaultButtonAndAnswersReturnSpaceAndEsc) {
  Open(kBoxSkin, /*cancel=*/true);
  EXPECT_EQ(Send({{WM_SETFOCUS, 0}}), Events{L"setfocus:okbtn"});
  // Only the first time the window has the keyboard.
  EXPECT_EQ(Send({{WM_KILLFOCUS, 0}, {WM_SETFOCUS, 0}}), Events{});
  struct Case {
    WPARAM key;
    Events heard;
  } cases[] = {
      {VK_RETURN, {L"click:okbtn"}},
      {VK_SPACE, {L"click:okbtn"}},
      {VK_ESCAPE, {L"click:btnCancle"}},
      {'A', {}},
  };
  for (const Case& c : cases) EXPECT_EQ(Send({{WM_KEYDOWN, c.key}}), c.heard) << c.key;
  // Tab to 取消: Return presses the focused button, not the default one.
  EXPECT_EQ(Send({{WM_KEYDOWN, VK_TAB}, {WM_KEYDOWN, VK_RETURN}}),
            (Events{L"killfocus:okbtn", L"setfocus:btnCancle", L"click:btnCancle"}));
}

TEST_F(DuiKeys, EscClosesADialogByItsCloseBoxWhenItHasNoCancelButtonAndNeverTheMainWindow) {
  struct Case {
    const char* skin;
    bool owned;
    Events esc, ret;
  } cases[] = {
      {kBoxSkin, false, {L"click:closebtn"}, {L"click:okbtn"}},
      {kMainSkin, true, {L"click:closebtn"}, {}},
      {kMainSkin, false, {}, {}},
  };
  for (const Case& c : cases) {
    Open(c.skin, /*cancel=*/false, c.owned);
    Send({{WM_SETFOCUS, 0}});
    EXPECT_EQ(Send({{WM_KEYDOWN, VK_ESCAPE}}), c.esc) << c.skin << c.owned;
    EXPECT_EQ(Send({{WM_KEYDOWN, VK_RETURN}}), c.ret) << c.skin << c.owned;
    TearDown();
    h_ = nullptr;
    owner_ = nullptr;
  }
}

TEST_F(DuiKeys, AFormOpensWithTheCaretInItsEditAndReturnThereSubmitsIt) {
  Open(kFormSkin);
  EXPECT_EQ(Send({{WM_SETFOCUS, 0}}), Events{L"setfocus:old_password"});
  Events typed = Send({{WM_CHAR, '1'}, {WM_CHAR, '2'}, {WM_KEYDOWN, VK_RETURN}});
  EXPECT_EQ(typed,
            (Events{L"textchanged:old_password", L"textchanged:old_password", L"return:old_password", L"click:okbtn"}));
  std::wstring text;
  host::call_on_window_thread(h_,
                              [&] { text = wnd_->GetPaintManager()->FindControl(L"old_password")->GetText().str(); });
  EXPECT_EQ(text, L"12");
}

TEST_F(DuiKeys, KeysTypedBeforeTheWindowHadTheKeyboardStillReachItsFirstEdit) {
  Open(kFormSkin);
  EXPECT_EQ(Send({{WM_KEYDOWN, '7'}, {WM_CHAR, '7'}}), (Events{L"setfocus:old_password", L"textchanged:old_password"}));
}

TEST_F(DuiKeys, TheProgramsOwnFocusIsKept) {
  Open(kFormSkin, false, false, L"okbtn");
  EXPECT_EQ(Send({}), Events{L"setfocus:okbtn"});  // the program's, as it opened
  EXPECT_EQ(Send({{WM_SETFOCUS, 0}, {WM_KEYDOWN, VK_RETURN}}), Events{L"click:okbtn"});
}

TEST_F(DuiKeys, TheFocusIsMarkedAfterTheKeyboardAndNotAfterTheMouse) {
  Open(kBoxSkin, /*cancel=*/true);
  RECT ok{};
  host::call_on_window_thread(h_, [&] { ok = wnd_->GetPaintManager()->FindControl(L"okbtn")->GetPos(); });
  // The mark: dots of the text colour (white) just inside the blue face.
  auto marked = [&] {
    auto c = host::duilib::snapshot(h_);
    const std::uint8_t* p = c->pixels() + static_cast<size_t>(ok.top + 2) * c->stride() + (ok.left + 2) * 4;
    return p[0] > 200 && p[1] > 200 && p[2] > 200;
  };
  EXPECT_FALSE(marked());
  Send({{WM_SETFOCUS, 0}});
  EXPECT_TRUE(marked());
  const POINT in{ok.left + 10, ok.top + 10};
  PostMessageW(h_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(in.x, in.y));
  EXPECT_EQ(Send({{WM_LBUTTONUP, 0}}), Events{});  // the release's point is (0,0): outside, no click
  EXPECT_FALSE(marked());
  Send({{WM_KEYDOWN, VK_SHIFT}});
  EXPECT_TRUE(marked());
  Send({{WM_KILLFOCUS, 0}});
  EXPECT_FALSE(marked());
}

}  // namespace
