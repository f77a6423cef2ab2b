// Layout, painting and input of kit windows, without a desktop: trees are
// laid out and painted into off-screen canvases, and a painted window takes
// the mouse and keyboard messages a desktop would post.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <thread>

#include "UIlib.h"
#include "host/codepage.h"
#include "host/duilib_snapshot.h"
#include "host/extras.h"
#include "host/ui.h"
#include "kova_test/support.h"

namespace {

using host::display::Canvas;

// The colour at a logical point, as 0xAARRGGBB (opaque pixels only).
DWORD pixel(const Canvas& c, int x, int y) {
  const int s = static_cast<int>(c.scale());
  const std::uint8_t* p = c.pixels() + static_cast<size_t>(y * s) * c.stride() + static_cast<size_t>(x * s) * 4;
  return static_cast<DWORD>(p[3]) << 24 | static_cast<DWORD>(p[2]) << 16 | static_cast<DWORD>(p[1]) << 8 | p[0];
}

bool near(DWORD a, DWORD b, int tolerance = 24) {
  for (int shift = 0; shift < 32; shift += 8) {
    int d = static_cast<int>((a >> shift) & 0xFF) - static_cast<int>((b >> shift) & 0xFF);
    if (d > tolerance || d < -tolerance) return false;
  }
  return true;
}

// How many pixels of r are far from its background colour bk: text shows as ink.
int ink(const Canvas& c, const RECT& r, DWORD bk) {
  int n = 0;
  for (int y = r.top; y < r.bottom; ++y)
    for (int x = r.left; x < r.right; ++x) n += !near(pixel(c, x, y), bk, 60);
  return n;
}

struct Tree {
  CPaintManagerUI pm;
  CControlUI* root = nullptr;
  explicit Tree(const wchar_t* xml) {
    CDialogBuilder b;
    root = b.Create(xml, static_cast<UINT>(0), nullptr, &pm);
    if (root) pm.AttachDialog(root);
  }
  RECT pos(const wchar_t* name) const {
    CControlUI* c = pm.FindControl(name);
    return c ? c->GetPos() : RECT{-1, -1, -1, -1};
  }
};

std::string rect_text(const RECT& r) {
  return std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right) + "," +
         std::to_string(r.bottom);
}

// --- layout ------------------------------------------------------------------------

TEST(DuiLayout, PlacesItemsAsTheLayoutsSay) {
  struct Case {
    const wchar_t* xml;
    SIZE size;
    std::vector<std::pair<const wchar_t*, RECT>> expect;
  };
  const Case cases[] = {
      // Fixed heights stay, the rest is shared; padding surrounds, childpadding separates, inset shrinks.
      {LR"(<VerticalLayout inset="10,10,10,10" childpadding="5">
             <Control name="a" height="20"/><Control name="b" padding="4,3,2,1"/><Control name="c"/>
             <Control name="hidden" height="50" visible="false"/><Control name="d" width="30" height="10"/>
           </VerticalLayout>)",
       {200, 200},
       {{L"a", {10, 10, 190, 30}},
        {L"b", {14, 38, 188, 103}},
        {L"c", {10, 109, 190, 175}},
        {L"d", {10, 180, 40, 190}}}},
      // Left to right; a fixed item keeps its width, min and max bound the shared ones
      // and what a bound item leaves goes to the others.
      {LR"(<HorizontalLayout childpadding="10">
             <Control name="a" width="50"/><Control name="b" maxwidth="40"/><Control name="c"/>
             <Control name="d" width="20" height="10" padding="0,5,0,0"/>
           </HorizontalLayout>)",
       {300, 40},
       {{L"a", {0, 0, 50, 40}}, {L"b", {60, 0, 100, 40}}, {L"c", {110, 0, 270, 40}}, {L"d", {280, 5, 300, 15}}}},
      // A floating item sits at its position inside its parent and takes no share.
      {LR"(<VerticalLayout><HorizontalLayout name="bar" height="50" padding="0,20,0,0">
             <Control name="f" float="true" pos="5,6,25,16"/><Control name="g"/></HorizontalLayout></VerticalLayout>)",
       {100, 100},
       {{L"bar", {0, 20, 100, 70}}, {L"f", {5, 26, 25, 36}}, {L"g", {0, 20, 100, 70}}}},
      // A tab layout gives its whole inside to the selected page.
      {LR"(<TabLayout name="t" selectedid="1" inset="2,2,2,2"><Control name="p0"/><Control name="p1"/></TabLayout>)",
       {80, 60},
       {{L"p1", {2, 2, 78, 58}}}},
  };
  for (const Case& c : cases) {
    Tree t(c.xml);
    ASSERT_NE(t.root, nullptr);
    t.root->SetPos(RECT{0, 0, c.size.cx, c.size.cy});
    for (const auto& [name, want] : c.expect)
      EXPECT_EQ(rect_text(t.pos(name)), rect_text(want)) << host::utf8(name) << " in " << host::utf8(c.xml);
  }
}

TEST(DuiLayout, ListRowsLineUpWithTheHeaderAndScroll) {
  Tree t(
      LR"(<List name="list"><ListHeader height="20">
      <ListHeaderItem text="名称"/><ListHeaderItem width="0"/><ListHeaderItem text="日期" width="100"/>
      <ListHeaderItem width="0"/><ListHeaderItem text="操作"/></ListHeader></List>)");
  auto* list = static_cast<CListUI*>(t.root->GetInterface(L"List"));
  ASSERT_NE(list, nullptr);
  for (int i = 0; i < 10; ++i) {
    // Rows as the pages build them: a cell, a hidden gap of no width, a cell ...
    auto* row = new CListContainerElementUI;
    for (int k = 0; k < 5; ++k) {
      CControlUI* cell = k % 2 ? new CControlUI : new CLabelUI;
      if (k % 2) {
        cell->SetFixedWidth(0);
        cell->SetVisible(false);
      }
      cell->SetName((L"c" + std::to_wstring(i) + L"_" + std::to_wstring(k)).c_str());
      row->Add(cell);
    }
    row->SetFixedHeight(30);
    list->Add(row);
  }
  list->SetPos(RECT{0, 0, 308, 200});
  // 10 rows of 30 overflow 180: the scroll bar takes 8 pixels, header included.
  EXPECT_EQ(rect_text(t.pos(L"c0_0")), "0,20,100,50");
  EXPECT_EQ(rect_text(t.pos(L"c0_2")), "100,20,200,50");
  EXPECT_EQ(rect_text(t.pos(L"c0_4")), "200,20,300,50");
  EXPECT_EQ(rect_text(t.pos(L"c1_0")), "0,50,100,80");
  EXPECT_EQ(list->GetScrollRange(), 300 - 180);
  list->SetScrollPos(1000);
  EXPECT_EQ(list->GetScrollPos(), 120);
  EXPECT_EQ(rect_text(t.pos(L"c9_0")), "0,170,100,200");
  list->EnsureVisible(0);
  EXPECT_EQ(list->GetScrollPos(), 0);
}

TEST(DuiLayout, WindowAttributesAndFontsAreKept) {
  Tree t(
      LR"(<Window size="300,200" caption="0,0,0,34" roundcorner="4,4" sizebox="2,2,2,2" mininfo="200,100">
      <Font name="宋体" size="14" bold="true" default="true"/><Font id="2" name="黑体" size="18"/>
      <VerticalLayout/></Window>)");
  EXPECT_EQ(t.pm.GetInitSize().cx, 300);
  EXPECT_EQ(t.pm.GetCaptionRect().bottom, 34);
  EXPECT_EQ(t.pm.GetRoundCorner().cx, 4);
  EXPECT_EQ(t.pm.GetSizeBox().left, 2);
  EXPECT_EQ(t.pm.GetMinInfo().cy, 100);
  EXPECT_EQ(t.pm.GetFontInfo(2).iSize, 18);
  EXPECT_EQ(t.pm.GetFontInfo(0).sFontName, L"宋体");  // the first font without an id is number 0
  EXPECT_TRUE(t.pm.GetFontInfo(7).bBold);             // an unknown font is the default one
}

// --- painting --------------------------------------------------------------------

TEST(DuiPaint, DrawsColoursBordersStatesAndText) {
  Tree t(
      LR"(<Window size="200,160"><VerticalLayout bkcolor="#FFFFFFFF" bordercolor="#FF2A7FD4" bordersize="2">
      <HorizontalLayout height="40" bkcolor="#FF2A7FD4">
        <Label name="title" text="标题标题" textcolor="#FFFFFFFF" padding="8,0,0,0"/>
        <Option name="tab" text="页" textcolor="#FFFFFFFF" width="40" selected="true"/>
      </HorizontalLayout>
      <Button name="plain" text="确定" height="30"/>
      <Button name="red" text="删除" height="30" bkcolor="#FFFF0000" textcolor="#FFFFFFFF"/>
      <CheckBox name="check" text="自动" height="24" selected="true"/>
      <Control name="missing" height="20" bkcolor="#FF00FF00" bkimage="file='nothing.png' corner='2,2,2,2'"/>
    </VerticalLayout></Window>)");
  auto canvas = host::duilib::snapshot(t.pm, SIZE{200, 160});
  ASSERT_NE(canvas, nullptr);
  EXPECT_TRUE(near(pixel(*canvas, 0, 100), 0xFF2A7FD4));  // the border, over the items
  EXPECT_TRUE(near(pixel(*canvas, 100, 5), 0xFF2A7FD4));  // the bar
  EXPECT_GT(ink(*canvas, t.pos(L"title"), 0xFF2A7FD4), 20);
  RECT tab = t.pos(L"tab");
  EXPECT_TRUE(near(pixel(*canvas, (tab.left + tab.right) / 2, tab.bottom - 2), 0xFFFFFFFF));  // selected: a bar
  RECT plain = t.pos(L"plain");
  EXPECT_TRUE(near(pixel(*canvas, plain.left + 10, plain.top + 5), 0xFFF4F6F9));  // the kit's face
  EXPECT_GT(ink(*canvas, plain, 0xFFF4F6F9), 20);
  RECT red = t.pos(L"red");
  EXPECT_TRUE(near(pixel(*canvas, red.left + 10, red.top + 5), 0xFFFF0000));
  RECT check = t.pos(L"check");
  EXPECT_TRUE(near(pixel(*canvas, check.left + 5, (check.top + check.bottom) / 2 - 4), 0xFF2A7FD4));  // ticked
  RECT missing = t.pos(L"missing");
  EXPECT_TRUE(near(pixel(*canvas, missing.left + 20, missing.top + 10), 0xFF00FF00));  // colour, no garbage

  // Under the pointer and pressed, the plain face changes.
  auto* button = t.pm.FindControl(L"plain");
  TEventUI e;
  e.Type = UIEVENT_MOUSEENTER;
  button->Event(e);
  canvas = host::duilib::snapshot(t.pm, SIZE{200, 160});
  EXPECT_TRUE(near(pixel(*canvas, plain.left + 10, plain.top + 5), 0xFFE8F1FB));
}

TEST(DuiPaint, DrawsSkinImagesWithSourceCornerAndDest) {
  const std::string dir = kova_test::root() + "/skin";
  std::filesystem::create_directories(dir);
  {
    // An image of two halves: red on the left, blue on the right.
    auto img = host::display::make_canvas(20, 10, 1.0);
    ASSERT_NE(img, nullptr);
    img->fill(RECT{0, 0, 10, 10}, 0xFFFF0000);
    img->fill(RECT{10, 0, 20, 10}, 0xFF0000FF);
    ASSERT_TRUE(img->save_png(dir + "/Halves.png"));
  }
  CPaintManagerUI::SetResourcePath(host::from_utf8(dir + "/").c_str());
  Tree t(
      LR"(<VerticalLayout>
      <Control name="whole" height="20" bkimage="halves.png"/>
      <Control name="right" height="20" bkimage="file='HALVES.PNG' source='10,0,20,10'"/>
      <Control name="dest" height="20" bkcolor="#FFFFFFFF" bkimage="file='halves.png' dest='0,0,10,10'"/>
    </VerticalLayout>)");
  auto canvas = host::duilib::snapshot(t.pm, SIZE{100, 60});
  ASSERT_NE(canvas, nullptr);
  EXPECT_TRUE(near(pixel(*canvas, 10, 10), 0xFFFF0000));  // names fold case, as on Windows
  EXPECT_TRUE(near(pixel(*canvas, 90, 10), 0xFF0000FF));
  EXPECT_TRUE(near(pixel(*canvas, 10, 30), 0xFF0000FF));  // only the source part, stretched
  EXPECT_TRUE(near(pixel(*canvas, 2, 42), 0xFFFF0000));
  EXPECT_TRUE(near(pixel(*canvas, 50, 50), 0xFFFFFFFF));  // outside dest: untouched
}

TEST(DuiPaint, MainWindowSkinAtItsSizeAndAtDoubleScale) {
  CPaintManagerUI::SetResourcePath(host::from_utf8(kova_test::source_dir() + "/skin/kova/").c_str());
  for (double scale : {1.0, 2.0}) {
    CPaintManagerUI pm;
    CDialogBuilder b;
    CControlUI* root = b.Create(L"MainWindow.xml", static_cast<UINT>(0), nullptr, &pm);
    ASSERT_NE(root, nullptr);
    pm.AttachDialog(root);
    ASSERT_EQ(pm.GetInitSize().cx, 860);
    auto canvas = host::duilib::snapshot(pm, pm.GetInitSize(), scale);
    ASSERT_NE(canvas, nullptr);
    EXPECT_EQ(canvas->pixel_width(), static_cast<int>(860 * scale));
    EXPECT_TRUE(near(pixel(*canvas, 300, 10), 0xFF2A7FD4));  // the title bar
    RECT check = pm.FindControl(L"btnAllCheck")->GetPos();
    EXPECT_EQ(rect_text(check), "350,428,510,472");
    EXPECT_TRUE(near(pixel(*canvas, check.left + 4, check.top + 4), 0xFF2A7FD4));
    EXPECT_GT(ink(*canvas, pm.FindControl(L"btnCertPage")->GetPos(), 0xFFF4F6F9), 30);  // "我的证书" is written
  }
}

// --- input -----------------------------------------------------------------------

void make_program(const std::string& skin) {
  std::string dir = kova_test::root() + "/prog";
  std::filesystem::create_directories(dir + "/skin/test");
  kova_test::write_file(dir + "/skin/test/Input.xml", skin);
  host::set_program_path(dir + "/Test.exe");
}

const char* kInputSkin = R"(<?xml version="1.0" encoding="utf-8"?>
<Window size="300,400" caption="0,0,0,30">
  <VerticalLayout>
    <HorizontalLayout height="30"><Label name="caption" text="标题"/><Button name="closebtn" text="×" width="30"/></HorizontalLayout>
    <Button name="ok" text="确定" height="30"/>
    <Button name="off" text="不可用" height="30" enabled="false"/>
    <Option name="o1" group="g" text="一" height="30" selected="true"/>
    <Option name="o2" group="g" text="二" height="30"/>
    <Text name="link" text="在线帮助" height="30"/>
    <Edit name="edit" height="30" maxchar="4"/>
    <List name="list" height="90"><ListHeader height="20"><ListHeaderItem text="名称"/></ListHeader></List>
    <Control/>
  </VerticalLayout>
</Window>)";

class CInputWnd : public WindowImplBase {
 public:
  LPCWSTR GetWindowClassName() const override { return L"InputWnd"; }
  CDuiString GetSkinFolder() override { return L"skin\\test"; }
  CDuiString GetSkinFile() override { return L"Input.xml"; }
  void InitWindow() override {
    auto* list = static_cast<CListUI*>(m_PaintManager.FindControl(L"list"));
    for (int i = 0; i < 6; ++i) {
      auto* row = new CListContainerElementUI;
      auto* label = new CLabelUI;
      label->SetText((L"行" + std::to_wstring(i)).c_str());
      row->Add(label);
      row->SetFixedHeight(30);
      row->SetName((L"row" + std::to_wstring(i)).c_str());
      list->Add(row);
    }
  }
  void Notify(TNotifyUI& msg) override {
    if (msg.sType == DUI_MSGTYPE_WINDOWINIT || msg.sType == DUI_MSGTYPE_TIMER) return;
    events.push_back(msg.sType.str() + L":" + (msg.pSender ? msg.pSender->GetName().str() : L""));
    WindowImplBase::Notify(msg);
  }
  std::vector<std::wstring> events;
};

class DuiInput : public ::testing::Test {
 protected:
  void SetUp() override {
    make_program(kInputSkin);
    ui_ = std::thread([this] {
      CInputWnd w;
      if (w.Create(nullptr, L"输入", WS_POPUP | WS_VISIBLE, 0)) {
        wnd_ = &w;
        h_ = w.GetHWND();
        w.ShowModal();
      }
      h_ = nullptr;
    });
    ASSERT_TRUE(kova_test::wait_until([this] { return h_ != nullptr; }));
    // Painted once, the window takes input as a drawn one does.
    ASSERT_NE(host::duilib::snapshot(h_), nullptr);
  }
  void TearDown() override {
    if (h_) PostMessageW(h_, WM_CLOSE, 0, 0);
    ui_.join();
  }
  // Waits until the window's thread has handled what was posted before.
  void settle() {
    auto done = std::make_shared<std::atomic<bool>>(false);
    ASSERT_TRUE(host::post_to_window_thread(h_, [done] { *done = true; }));
    ASSERT_TRUE(kova_test::wait_until([&] { return done->load(); }));
  }
  std::vector<std::wstring> events() {
    settle();
    std::vector<std::wstring> out;
    host::call_on_window_thread(h_, [&] {
      out = wnd_->events;
      wnd_->events.clear();
    });
    return out;
  }
  RECT pos(const wchar_t* name) {
    settle();
    RECT r{0, 0, 0, 0};
    host::call_on_window_thread(h_, [&] {
      if (CControlUI* c = wnd_->GetPaintManager()->FindControl(name)) r = c->GetPos();
    });
    return r;
  }
  void press(POINT p) { PostMessageW(h_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y)); }
  void release(POINT p) { PostMessageW(h_, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y)); }
  void click(const wchar_t* name) {
    RECT r = pos(name);
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    PostMessageW(h_, WM_MOUSEMOVE, 0, MAKELPARAM(p.x, p.y));
    press(p);
    release(p);
  }
  std::wstring text(const wchar_t* name) {
    settle();
    std::wstring t;
    host::call_on_window_thread(h_, [&] { t = wnd_->GetPaintManager()->FindControl(name)->GetText().str(); });
    return t;
  }
  std::thread ui_;
  CInputWnd* wnd_ = nullptr;
  std::atomic<HWND> h_{nullptr};
};

using Events = std::vector<std::wstring>;

TEST_F(DuiInput, ClicksRaiseWhatTheAutomationsClickRaises) {
  click(L"ok");
  EXPECT_EQ(events(), (Events{L"setfocus:ok", L"click:ok"}));
  click(L"o2");
  EXPECT_EQ(events(), (Events{L"killfocus:ok", L"setfocus:o2", L"click:o2", L"selectchanged:o1", L"selectchanged:o2"}));
  click(L"link");
  EXPECT_EQ(events(), (Events{L"killfocus:o2", L"setfocus:link", L"link:link"}));
  click(L"off");
  EXPECT_EQ(events(), Events{});  // a disabled button takes nothing
  // A press on one control and a release on another is no click.
  RECT a = pos(L"ok"), b = pos(L"o1");
  press(POINT{a.left + 5, a.top + 5});
  release(POINT{b.left + 5, b.top + 5});
  EXPECT_EQ(events(), (Events{L"killfocus:link", L"setfocus:ok"}));
  // A cell of a row selects the row.
  RECT cell = pos(L"row1");
  press(POINT{cell.left + 5, cell.top + 5});
  release(POINT{cell.left + 5, cell.top + 5});
  Events got = events();
  ASSERT_GE(got.size(), 2u);
  EXPECT_EQ(Events(got.end() - 2, got.end()), (Events{L"itemclick:row1", L"itemselect:list"}));
  // The caption drags the window; nothing is clicked.
  RECT caption = pos(L"caption");
  press(POINT{caption.left + 5, caption.top + 5});
  release(POINT{caption.left + 5, caption.top + 5});
  EXPECT_EQ(events(), Events{});
  // The skin's close box.
  click(L"closebtn");
  ui_.join();
  ui_ = std::thread([] {});
  EXPECT_EQ(h_.load(), nullptr);
}

TEST_F(DuiInput, KeysEditTheFocusedEditAndTabMovesTheFocus) {
  click(L"edit");
  for (wchar_t c : std::wstring(L"12中文56")) PostMessageW(h_, WM_CHAR, c, 0);
  Events got = events();
  EXPECT_EQ(text(L"edit"), L"12中文");  // maxchar 4
  EXPECT_EQ(std::count(got.begin(), got.end(), L"textchanged:edit"), 4);
  PostMessageW(h_, WM_KEYDOWN, VK_LEFT, 0);
  PostMessageW(h_, WM_KEYDOWN, VK_BACK, 0);
  EXPECT_EQ(text(L"edit"), L"12文");
  PostMessageW(h_, WM_KEYDOWN, VK_HOME, 0);
  PostMessageW(h_, WM_KEYDOWN, VK_DELETE, 0);
  PostMessageW(h_, WM_CHAR, L'9', 0);
  EXPECT_EQ(text(L"edit"), L"92文");
  events();
  PostMessageW(h_, WM_KEYDOWN, VK_RETURN, 0);
  EXPECT_EQ(events(), Events{L"return:edit"});
  // Tab: the next control that takes the keyboard (the list's rows do not).
  PostMessageW(h_, WM_KEYDOWN, VK_TAB, 0);
  EXPECT_EQ(events(), (Events{L"killfocus:edit", L"setfocus:closebtn"}));
  PostMessageW(h_, WM_KEYDOWN, VK_TAB, 0);
  PostMessageW(h_, WM_KEYDOWN, VK_SPACE, 0);
  EXPECT_EQ(events(), (Events{L"killfocus:closebtn", L"setfocus:ok", L"click:ok"}));
}

TEST_F(DuiInput, TheWheelScrollsAnOverflowingList) {
  RECT list = pos(L"list");
  RECT before = pos(L"row0");
  POINT p{list.left + 10, list.top + 40};
  ClientToScreen(h_, &p);
  PostMessageW(h_, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), MAKELPARAM(p.x, p.y));
  RECT after = pos(L"row0");
  EXPECT_EQ(before.top - after.top, 60);
}

}  // namespace
