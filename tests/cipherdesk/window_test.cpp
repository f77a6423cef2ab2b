// The message window: its layout, and the removal of the decrypted file on
// confirmation, also when the removal has to wait for the user.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "MainCryptWin.h"
#include "fixture.h"
#include "host/duilib_snapshot.h"
#include "host/extras.h"

namespace {

using namespace cipherdesk_test;
constexpr DWORD kStyle = 0x96C80000;
constexpr DWORD kExStyle = 0x100;

// The open window showing `text`, whatever kind the automation calls it.
host::ui::SurfacePtr shown(const std::wstring& text) {
  return host::ui::wait_for([&](host::ui::Surface& x) { return x.is_open() && x.matches(text); });
}

class Window : public ::testing::Test {
 protected:
  void SetUp() override {
    host::set_program_path(kova_test::stage_dir() + "/CipherDesk.exe");
    host::ui::set_responder(nullptr);
  }
};

struct Probe : CMainCryptWin {
  void InitWindow() override {
    CMainCryptWin::InitWindow();
    for (const wchar_t* name : {L"msg", L"okbtn", L"btnCancle", L"closebtn"}) found += m_PaintManager.FindControl(name) != nullptr;
    cancel_shown = m_PaintManager.FindControl(L"btnCancle")->IsVisible();
    ok_padding = m_PaintManager.FindControl(L"okbtn")->GetPadding().left;
  }
  int found = 0;
  bool cancel_shown = true;
  LONG ok_padding = 0;
};

TEST_F(Window, ShowsTheTextWithOneButtonMovedToTheMiddle) {
  for (const wchar_t* button : {L"okbtn", L"closebtn", L"btnCancle"}) {
    Probe win;
    win.SetMsgText(L"文件加密成功！");
    win.SetShowCancel(false);
    std::thread user([&] {
      auto s = shown(L"文件加密成功！");
      ASSERT_TRUE(s);
      // Laid out as drawn, the one button stands in the middle of the box.
      ASSERT_TRUE(host::duilib::snapshot(s->hwnd()));
      RECT ok{}, client{};
      host::call_on_window_thread(s->hwnd(), [&] {
        ok = host::duilib::paint_manager(s->hwnd())->FindControl(L"okbtn")->GetPos();
        GetClientRect(s->hwnd(), &client);
      });
      EXPECT_NEAR((ok.left + ok.right) / 2, client.right / 2, 2) << ok.left << " in " << client.right;
      // The hidden cancel button cannot be pressed; the others confirm.
      if (std::wstring(button) == L"btnCancle") {
        EXPECT_FALSE(s->click(button));
        s->click(L"okbtn");
      } else {
        EXPECT_TRUE(s->click(button));
      }
    });
    ASSERT_TRUE(win.Create(nullptr, L"", kStyle, kExStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT));
    EXPECT_EQ(win.ShowModal(), 2u);
    user.join();
    EXPECT_EQ(win.found, 4);
    EXPECT_FALSE(win.cancel_shown);
    EXPECT_EQ(win.ok_padding, 75 + 80);
  }
}

TEST_F(Window, ConfirmingRemovesTheFileOrWaitsUntilItCanBeRemoved) {
  // A file the user still holds: here a folder in its place, which DeleteFile refuses.
  const std::string held = kova_test::root() + "/held.txt";
  fs::create_directories(held + "/inside");
  CMainCryptWin win;
  win.SetMsgText(L"文件解密并打开成功！");
  win.SetDeleteOnConfirm(host::from_utf8(held));
  std::thread user([&] {
    auto s = shown(L"文件解密并打开成功！");
    ASSERT_TRUE(s);
    // The automation's click returns when the handler does, which here runs
    // the second window: the user presses from a hand of its own.
    std::thread press([s] { s->click(L"okbtn"); });
    auto fail = shown(L"删除打开的文件失败");
    if (!fail) {
      ADD_FAILURE() << "no second window";
      fs::remove_all(held);
      press.join();
      s->click(L"okbtn");
      return;
    }
    EXPECT_TRUE(fail->click(L"okbtn"));
    press.join();
    // The first window stays; once the file is gone (the user closed it, or it
    // went by other means) the next confirmation closes it.
    EXPECT_TRUE(host::ui::wait_for([&](host::ui::Surface&) { return !fail->is_open() && s->is_open(); }));
    fs::remove_all(held);
    EXPECT_TRUE(s->click(L"okbtn"));
  });
  ASSERT_TRUE(win.Create(nullptr, L"", kStyle, kExStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT));
  EXPECT_EQ(win.ShowModal(), 1u);
  user.join();
  EXPECT_FALSE(fs::exists(held));
}

TEST_F(Window, AConfirmationRemovesAPlainFile) {
  const std::string temp = file("plain.txt", "secret");
  CMainCryptWin win;
  win.SetMsgText(L"文件解密并打开成功！");
  win.SetDeleteOnConfirm(host::from_utf8(temp));
  std::thread user([&] {
    auto s = shown(L"文件解密并打开成功！");
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->click(L"closebtn"));
  });
  ASSERT_TRUE(win.Create(nullptr, L"", kStyle, kExStyle, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT));
  EXPECT_EQ(win.ShowModal(), 1u);
  user.join();
  EXPECT_FALSE(fs::exists(temp));
}

}  // namespace
