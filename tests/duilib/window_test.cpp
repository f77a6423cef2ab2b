// DuiLib windows: modal loops driven through the automation, menus, control timers, tray programs.
#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <thread>

#include "UIlib.h"
#include "host/extras.h"
#include "host/files.h"
#include "host/ui.h"
#include "kova_test/support.h"

namespace {

// A program folder of its own in the machine root, with a skin folder.
void make_program(const std::string& skin) {
  std::string dir = kova_test::root() + "/prog";
  std::filesystem::create_directories(dir + "/skin/test");
  kova_test::write_file(dir + "/skin/test/Test.xml", skin);
  kova_test::write_file(dir + "/skin/test/Menu.xml",
                        R"(<Window><Menu><MenuElement name="menu_about" text="关于" /><MenuElement name="menu_exit" text="退出" /></Menu></Window>)");
  host::set_program_path(dir + "/Test.exe");
}

const char* kSkin = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="400,300">
  <VerticalLayout>
    <Button name="okbtn" text="确定" />
    <Button name="other" text="其他" />
    <Button name="hidden" text="隐藏" visible="false" />
    <Option name="tab1" group="tabs" selected="true" text="一" />
    <Option name="tab2" group="tabs" text="二" />
    <Edit name="pin" password="true" maxchar="6" />
    <List name="list"><ListTextElement name="row0" /><ListTextElement name="row1" /></List>
    <VerticalLayout virtualwnd="page"><Button name="inpage" text="页内" /></VerticalLayout>
  </VerticalLayout>
</Window>)";

class CPage : public CNotifyPump {
 public:
  DUI_DECLARE_MESSAGE_MAP()
  void OnClick(TNotifyUI& msg) { clicks.push_back(msg.pSender->GetName().str()); }
  std::vector<std::wstring> clicks;
};
DUI_BEGIN_MESSAGE_MAP(CPage, CNotifyPump)
DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, CPage::OnClick)
DUI_END_MESSAGE_MAP()

class CTestWnd : public WindowImplBase {
 public:
  DUI_DECLARE_MESSAGE_MAP()
  LPCWSTR GetWindowClassName() const override { return L"TestWnd"; }
  CDuiString GetSkinFolder() override { return L"Skin\\Test"; }
  CDuiString GetSkinFile() override { return L"test.xml"; }
  void InitWindow() override {
    AddVirtualWnd(L"page", &page);
    events.push_back(L"init");
  }
  void OnClick(TNotifyUI& msg) override {
    events.push_back(L"click:" + msg.pSender->GetName().str());
    if (msg.pSender->GetName() == L"okbtn") Close(1);
    if (msg.pSender->GetName() == L"other") {
      // A dialog inside a handler: its loop runs while this one waits.
      CTestWnd inner;
      inner.Create(m_hWnd, L"内层", WS_POPUP, 0);
      events.push_back(L"inner:" + std::to_wstring(inner.ShowModal()));
    }
  }
  void OnSelect(TNotifyUI& msg) { events.push_back(L"select:" + msg.pSender->GetName().str()); }
  void OnAny(TNotifyUI& msg) { events.push_back(msg.sType.str() + L":" + msg.pSender->GetName().str()); }
  LRESULT HandleCustomMessage(UINT msg, WPARAM w, LPARAM, BOOL& handled) override {
    if (msg == WM_MENUCLICK) {
      std::unique_ptr<CDuiString> name(reinterpret_cast<CDuiString*>(w));
      events.push_back(L"menu:" + name->str());
      return 0;
    }
    handled = FALSE;
    return 0;
  }
  void OnFinalMessage(HWND h) override {
    WindowImplBase::OnFinalMessage(h);
    RemoveVirtualWnd(L"page");
  }
  std::vector<std::wstring> events;
  CPage page;
};
DUI_BEGIN_MESSAGE_MAP(CTestWnd, WindowImplBase)
DUI_ON_MSGTYPE(DUI_MSGTYPE_SELECTCHANGED, CTestWnd::OnSelect)
DUI_ON_MSGTYPE(DUI_MSGTYPE_TEXTCHANGED, CTestWnd::OnAny)
DUI_ON_MSGTYPE(DUI_MSGTYPE_ITEMCLICK, CTestWnd::OnAny)
DUI_ON_MSGTYPE(DUI_MSGTYPE_WINDOWINIT, CTestWnd::OnAny)
DUI_END_MESSAGE_MAP()

// The test thread plays the user while the window's thread runs it.
TEST(DuiWindow, ModalWindowSeenAndDrivenThroughTheAutomation) {
  make_program(kSkin);
  std::vector<std::wstring> events;
  UINT result = 0;
  std::thread ui([&] {
    CTestWnd w;
    ASSERT_NE(w.Create(nullptr, L"测试", WS_POPUP | WS_VISIBLE, 0), nullptr);
    result = w.ShowModal();
    events = w.events;
  });
  auto s = host::ui::wait_for(host::ui::Kind::Dialog, L"测试");
  ASSERT_NE(s, nullptr);
  EXPECT_EQ(s->class_name(), L"TestWnd");
  EXPECT_FALSE(s->click(L"hidden"));
  EXPECT_TRUE(s->type(L"pin", L"12345678"));
  host::ui::settle(*s);  // typing is queued to the window's thread, as input is
  std::wstring dump = s->dump();
  EXPECT_NE(dump.find(L"Edit pin \"******\" [password]"), std::wstring::npos) << dump;  // cut to maxchar, masked
  EXPECT_NE(dump.find(L"Option tab1 \"一\" [selected]"), std::wstring::npos) << dump;
  EXPECT_TRUE(s->click(L"二"));  // by caption
  EXPECT_TRUE(s->click(L"row1"));
  EXPECT_TRUE(s->click(L"inpage"));
  // A nested modal dialog, answered while the outer one waits in its handler.
  std::thread inner_user([] {
    auto inner = host::ui::wait_for(host::ui::Kind::Dialog, L"内层");
    ASSERT_NE(inner, nullptr);
    inner->click(L"okbtn");
  });
  EXPECT_TRUE(s->click(L"other"));
  inner_user.join();
  EXPECT_TRUE(s->click(L"okbtn"));
  ui.join();
  EXPECT_EQ(result, 1u);
  // "windowinit" comes from the loop, in no fixed order with what the user does.
  auto init = std::find(events.begin(), events.end(), L"windowinit:");
  ASSERT_NE(init, events.end());
  events.erase(init);
  EXPECT_EQ(events, (std::vector<std::wstring>{L"init", L"textchanged:pin", L"click:tab2",
                                               L"select:tab1", L"select:tab2", L"itemclick:row1", L"click:other",
                                               L"inner:1", L"click:okbtn"}));
  auto h = host::ui::history();
  ASSERT_GE(h.size(), 2u);
  EXPECT_EQ(h.back().result, 1);
}

TEST(DuiWindow, MenuChoiceReachesTheOwnerAsMenuClick) {
  make_program(kSkin);
  std::vector<std::wstring> events;
  std::thread ui([&] {
    CTestWnd w;
    ASSERT_NE(w.Create(nullptr, L"主窗口", WS_POPUP, 0), nullptr);
    auto* menu = new CMenuWnd;
    menu->Init(nullptr, L"Menu.xml", POINT{10, 20}, w.GetPaintManager(), nullptr, 8);
    w.ShowModal();
    events = w.events;
  });
  auto m = host::ui::wait_for(host::ui::Kind::Menu, L"关于");
  ASSERT_NE(m, nullptr);
  EXPECT_TRUE(m->click(L"menu_exit"));
  auto w = host::ui::wait_for(host::ui::Kind::Dialog, L"主窗口");
  ASSERT_NE(w, nullptr);
  kova_test::wait_until([&] { return !m->is_open(); });
  EXPECT_FALSE(m->is_open());  // a chosen menu closes
  w->click(L"okbtn");
  ui.join();
  ASSERT_GE(events.size(), 3u);
  EXPECT_NE(std::find(events.begin(), events.end(), L"menu:menu_exit"), events.end());
}

// Up and Down walk round the items (the first key lands on the first or
// the last), Return chooses the highlighted one; Return without a
// highlight chooses nothing and leaves the menu open.
TEST(DuiWindow, MenuKeysMoveTheHighlightRoundItsItemsAndReturnChoosesIt) {
  make_program(kSkin);
  const struct {
    std::vector<WPARAM> keys;
    const wchar_t* chosen;
  } kCases[] = {{{VK_RETURN, VK_DOWN, VK_RETURN}, L"menu:menu_about"},
                {{VK_DOWN, VK_RETURN}, L"menu:menu_about"},
                {{VK_UP, VK_RETURN}, L"menu:menu_exit"},
                {{VK_DOWN, VK_DOWN, VK_DOWN, VK_RETURN}, L"menu:menu_about"},
                {{VK_DOWN, VK_UP, VK_RETURN}, L"menu:menu_exit"}};
  for (const auto& c : kCases) {
    std::vector<std::wstring> events;
    std::thread ui([&] {
      CTestWnd w;
      ASSERT_NE(w.Create(nullptr, L"主窗口", WS_POPUP, 0), nullptr);
      auto* menu = new CMenuWnd;
      menu->Init(nullptr, L"Menu.xml", POINT{10, 20}, w.GetPaintManager(), nullptr, 8);
      w.ShowModal();
      events = w.events;
    });
    auto m = host::ui::wait_for(host::ui::Kind::Menu, L"关于");
    ASSERT_NE(m, nullptr);
    for (WPARAM k : c.keys) PostMessageW(m->hwnd(), WM_KEYDOWN, k, 1);
    kova_test::wait_until([&] { return !m->is_open(); });
    EXPECT_FALSE(m->is_open());
    auto w = host::ui::wait_for(host::ui::Kind::Dialog, L"主窗口");
    ASSERT_NE(w, nullptr);
    w->click(L"okbtn");
    ui.join();
    const auto menu_events =
        std::count_if(events.begin(), events.end(), [](const std::wstring& e) { return e.rfind(L"menu:", 0) == 0; });
    EXPECT_NE(std::find(events.begin(), events.end(), c.chosen), events.end()) << host::utf8(c.chosen);
    EXPECT_EQ(menu_events, 1) << host::utf8(c.chosen);
  }
}

TEST(DuiWindow, ControlTimersRaiseTimerNotifications) {
  make_program(kSkin);
  struct TimerWnd : CTestWnd {
    void InitWindow() override {
      CTestWnd::InitWindow();
      m_PaintManager.SetTimer(m_PaintManager.FindControl(L"pin"), 5, 10);
    }
    void Notify(TNotifyUI& msg) override {
      if (msg.sType == DUI_MSGTYPE_TIMER && msg.wParam == 5 && ++ticks == 2) {
        m_PaintManager.KillTimer(msg.pSender, 5);
        Close(7);
      }
      CTestWnd::Notify(msg);
    }
    int ticks = 0;
  } w;
  ASSERT_NE(w.Create(nullptr, L"计时", WS_POPUP, 0), nullptr);
  EXPECT_EQ(w.ShowModal(), 7u);
  EXPECT_EQ(w.ticks, 2);
}

TEST(DuiWindow, ModalLoopOfATrayProgramKeepsTheWindowHiddenUntilShown) {
  make_program(kSkin);
  CTestWnd w;
  // Created visible, as a tray program's main window is; its loop runs hidden.
  ASSERT_NE(w.Create(nullptr, L"托盘", WS_VISIBLE | WS_POPUP, 0), nullptr);
  HWND h = w.GetHWND();
  bool hidden_in_loop = false;
  host::post_to_window_thread(h, [&] {
    hidden_in_loop = !IsWindowVisible(h);
    w.ShowWindow(true);
    w.Close(3);
  });
  EXPECT_EQ(w.ShowModal(false), 3u);
  EXPECT_TRUE(hidden_in_loop);
}

}  // namespace
