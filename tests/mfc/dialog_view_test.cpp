// Dialogs and message boxes as a person sees and uses them: laid out from
// their templates, drawn (snapshots rendered off screen, no desktop needed),
// and driven by the messages the desktop brings (keys, characters, mouse).
#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "afxcmn.h"
#include "afxwin.h"
#include "host/dialog_view.h"
#include "host/extras.h"
#include "host/ui.h"
#include "kova_test/support.h"

namespace {

using host::display::Canvas;

DWORD px(const Canvas& c, int x, int y) {
  return *reinterpret_cast<const std::uint32_t*>(c.pixels() + static_cast<size_t>(y) * c.stride() + x * 4);
}
// A logical point of a canvas (its device pixel at the canvas's scale).
DWORD at(const Canvas& c, int x, int y) {
  return px(c, static_cast<int>(x * c.scale()), static_cast<int>(y * c.scale()));
}
std::vector<DWORD> region(const Canvas& c, const RECT& r) {
  std::vector<DWORD> out;
  for (int y = static_cast<int>(r.top * c.scale()); y < static_cast<int>(r.bottom * c.scale()); ++y)
    for (int x = static_cast<int>(r.left * c.scale()); x < static_cast<int>(r.right * c.scale()); ++x)
      out.push_back(px(c, x, y));
  return out;
}
bool any_pixel(const Canvas& c, const RECT& r, const std::function<bool(DWORD)>& pred) {
  for (DWORD p : region(c, r))
    if (pred(p)) return true;
  return false;
}

RECT rect_of(HWND h) {
  RECT r{};
  GetWindowRect(h, &r);
  return r;
}
RECT item(HWND dlg, int id) { return rect_of(GetDlgItem(dlg, id)); }
POINT centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// Lets the dialog's thread take everything posted to it so far, twice over
// (what it posts to itself while taking it comes through too).
void settle(HWND h) {
  for (int i = 0; i < 2; ++i) {
    std::promise<void> done;
    ASSERT_TRUE(host::post_to_window_thread(h, [&] { done.set_value(); }));
    done.get_future().wait();
  }
}
// `last`: the key ends the dialog, so there is nothing to wait for.
void key(HWND h, UINT vk, bool last = false) {
  PostMessageW(h, WM_KEYDOWN, vk, 0);
  PostMessageW(h, WM_KEYUP, vk, 0);
  if (!last) settle(h);
}
void chars(HWND h, const std::wstring& s) {
  for (wchar_t c : s) PostMessageW(h, WM_CHAR, c, 0);
  settle(h);
}
void click(HWND h, POINT p, bool last = false) {
  PostMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(p.x, p.y));
  PostMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(p.x, p.y));
  if (!last) settle(h);
}
HWND focus_of(HWND h) {
  HWND f = nullptr;
  host::call_on_window_thread(h, [&] { f = host::ui::view_of(h, false)->focus(); });
  return f;
}
std::wstring text_of(HWND h) {
  wchar_t buf[256] = {};
  GetWindowTextW(h, buf, 256);
  return buf;
}

// Every control inside the window, none over another, every caption fitting
// its control: what "ordered" means for a dialog at any scale.
void expect_ordered(HWND dlg, const Canvas& c, const host::display::Font& font) {
  RECT client{};
  GetClientRect(dlg, &client);
  EXPECT_EQ(c.pixel_width(), static_cast<int>(client.right * c.scale()));
  EXPECT_EQ(c.pixel_height(), static_cast<int>(client.bottom * c.scale()));
  std::vector<HWND> kids;
  for (HWND k = FindWindowExW(dlg, nullptr, nullptr, nullptr); k; k = FindWindowExW(dlg, k, nullptr, nullptr))
    if (IsWindowVisible(k) && rect_of(k).right > rect_of(k).left && rect_of(k).bottom > rect_of(k).top)
      kids.push_back(k);
  ASSERT_FALSE(kids.empty());
  auto* m = host::ui::measure();
  ASSERT_TRUE(m);
  for (size_t i = 0; i < kids.size(); ++i) {
    RECT r = rect_of(kids[i]);
    EXPECT_GE(r.left, 0);
    EXPECT_GE(r.top, 0);
    EXPECT_LE(r.right, client.right);
    EXPECT_LE(r.bottom, client.bottom);
    for (size_t j = i + 1; j < kids.size(); ++j) {
      RECT o = rect_of(kids[j]);
      bool apart = r.right <= o.left || o.right <= r.left || r.bottom <= o.top || o.bottom <= r.top;
      EXPECT_TRUE(apart) << text_of(kids[i]) << " overlaps " << text_of(kids[j]);
    }
    wchar_t cls[32] = {};
    GetClassNameW(kids[i], cls, 32);
    std::wstring caption = host::ui::shown_caption(text_of(kids[i]));
    if (caption.empty()) continue;
    if (std::wstring(cls) == L"Button") {
      EXPECT_LE(m->text_size(caption, font).cx + 6, r.right - r.left) << caption;
      EXPECT_LE(m->text_size(caption, font).cy, r.bottom - r.top) << caption;
    } else if (std::wstring(cls) == L"Static") {
      RECT need = m->text(RECT{0, 0, r.right - r.left, 1000}, caption, font, 0, DT_WORDBREAK | DT_CALCRECT);
      EXPECT_LE(need.bottom - need.top, r.bottom - r.top + 1) << caption;
    }
  }
}

// The PIN dialog of the signing service as its resource lays it out.
host::mfc::DialogTemplate pin_template() {
  host::mfc::DialogTemplate t{L"Solvara",
                              {{-1, L"Static", L"PIN码：", 0, 27, 33, 28, 8},
                               {1007, L"Edit", L"", ES_PASSWORD | ES_AUTOHSCROLL, 62, 32, 87, 14},
                               {IDOK, L"Button", L"确定", BS_DEFPUSHBUTTON, 42, 67, 50, 14},
                               {IDCANCEL, L"Button", L"取消", 0, 96, 67, 50, 14}}};
  t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;
  t.cx = 187;
  t.cy = 101;
  t.font_size = 8;
  return t;
}

class PinDialog : public CDialog {
 public:
  PinDialog() : CDialog(pin_template()) {}
  CString m_pin;

 protected:
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    GotoDlgCtrl(GetDlgItem(1007));
    return FALSE;
  }
  void OnOK() override {
    GetDlgItemText(1007, m_pin);
    if (!m_pin.IsEmpty()) EndDialog(IDOK);
  }
};

// Runs the dialog here while `drive` acts on it from a second thread.
template <class D>
INT_PTR run(D& dlg, const std::wstring& title, const std::function<void(HWND, host::ui::Surface&)>& drive) {
  std::thread helper([&] {
    auto s = host::ui::wait_for(host::ui::Kind::Dialog, title);
    ASSERT_TRUE(s);
    drive(s->hwnd(), *s);
    // What the last action posted ends the dialog; a test that did not end
    // it fails on the result, and the dialog is closed after a while.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (s->is_open() && std::chrono::steady_clock::now() < deadline)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    if (s->is_open()) s->close();
  });
  INT_PTR r = dlg.DoModal();
  helper.join();
  return r;
}

class DialogViewTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!host::ui::measure()) GTEST_SKIP() << "the painting library is missing";
  }
  void TearDown() override { host::ui::set_responder(nullptr); }
};

TEST_F(DialogViewTest, PinDialogLaidOutFromDialogUnitsAtBothScales) {
  PinDialog dlg;
  const SIZE u = host::ui::base_units(host::ui::dialog_font(8));
  run(dlg, L"Solvara", [&](HWND h, host::ui::Surface& s) {
    auto one = host::ui::snapshot(h, 1), two = host::ui::snapshot(h, 2);
    ASSERT_TRUE(one && two);
    RECT size = host::ui::dlu_to_pixels(0, 0, 187, 101, u);
    EXPECT_EQ(one->width(), size.right);
    EXPECT_EQ(one->height(), size.bottom);
    EXPECT_EQ(two->pixel_width(), 2 * one->pixel_width());
    EXPECT_EQ(two->pixel_height(), 2 * one->pixel_height());
    RECT edit = host::ui::dlu_to_pixels(62, 32, 87, 14, u);
    EXPECT_EQ(item(h, 1007).left, edit.left);
    EXPECT_EQ(item(h, 1007).bottom, edit.bottom);
    for (const Canvas* c : {one.get(), two.get()}) {
      expect_ordered(h, *c, host::ui::dialog_font(8));
      // The default button has the accent frame; the other one a plain frame.
      RECT ok = item(h, IDOK), cancel = item(h, IDCANCEL);
      EXPECT_EQ(at(*c, ok.left + 1, (ok.top + ok.bottom) / 2), host::ui::colors::kAccent);
      EXPECT_EQ(at(*c, cancel.left, (cancel.top + cancel.bottom) / 2), host::ui::colors::kBorder);
      EXPECT_EQ(at(*c, cancel.left + 1, (cancel.top + cancel.bottom) / 2), host::ui::colors::kButtonFace);
      EXPECT_EQ(at(*c, 2, 2), host::ui::colors::kFace);
    }
    s.close();
  });
}

TEST_F(DialogViewTest, PasswordEditShowsOneDotACharacterWhateverTheText) {
  PinDialog dlg;
  run(dlg, L"Solvara", [&](HWND h, host::ui::Surface& s) {
    ASSERT_TRUE(host::ui::snapshot(h));  // lays the dialog out
    RECT edit = item(h, 1007);
    auto shot = [&](const std::wstring& pin) {
      EXPECT_TRUE(s.type(L"1007", pin));
      settle(h);
      auto c = host::ui::snapshot(h, 2);
      return region(*c, edit);
    };
    auto six = shot(L"123456"), other_six = shot(L"987654"), seven = shot(L"1234567"), none = shot(L"");
    EXPECT_EQ(six, other_six);  // nothing of the PIN shows
    EXPECT_NE(six, seven);      // but every character does
    EXPECT_NE(six, none);
    EXPECT_EQ(s.dump().find(L"123"), std::wstring::npos);
    s.close();
  });
}

TEST_F(DialogViewTest, KeysTypeIntoTheEditAndEnterPressesTheDefaultButton) {
  PinDialog dlg;
  INT_PTR r = run(dlg, L"Solvara", [&](HWND h, host::ui::Surface&) {
    ASSERT_TRUE(host::ui::snapshot(h));  // the view, as a desktop would have it
    HWND edit = GetDlgItem(h, 1007);
    EXPECT_EQ(focus_of(h), edit);
    chars(h, L"12");
    chars(h, std::wstring(1, L'\b'));
    chars(h, L"3");
    EXPECT_EQ(text_of(edit), L"13");
    SendMessageW(edit, EM_LIMITTEXT, 4, 0);
    chars(h, L"4567");
    EXPECT_EQ(text_of(edit), L"1345");
    key(h, VK_HOME);
    key(h, VK_DELETE);
    EXPECT_EQ(text_of(edit), L"345");
    key(h, VK_RETURN, true);
  });
  EXPECT_EQ(r, IDOK);
  EXPECT_EQ(dlg.m_pin, CString("345"));
}

TEST_F(DialogViewTest, TabMovesFocusAndTheFocusedButtonBecomesTheDefault) {
  PinDialog dlg;
  INT_PTR r = run(dlg, L"Solvara", [&](HWND h, host::ui::Surface&) {
    ASSERT_TRUE(host::ui::snapshot(h));
    HWND edit = GetDlgItem(h, 1007), ok = GetDlgItem(h, IDOK), cancel = GetDlgItem(h, IDCANCEL);
    key(h, VK_TAB);
    EXPECT_EQ(focus_of(h), ok);
    key(h, VK_TAB);
    EXPECT_EQ(focus_of(h), cancel);
    auto c = host::ui::snapshot(h);
    RECT okr = item(h, IDOK), cr = item(h, IDCANCEL);
    EXPECT_EQ(at(*c, cr.left + 1, (cr.top + cr.bottom) / 2), host::ui::colors::kAccent);
    EXPECT_NE(at(*c, okr.left + 1, (okr.top + okr.bottom) / 2), host::ui::colors::kAccent);
    key(h, VK_TAB);
    EXPECT_EQ(focus_of(h), edit);  // round again, the labels skipped
    chars(h, L"9");
    key(h, VK_TAB);
    key(h, VK_TAB);
    key(h, VK_RETURN, true);  // on Cancel
  });
  EXPECT_EQ(r, IDCANCEL);
}

TEST_F(DialogViewTest, EscapeCancelsAndSpacePressesTheFocusedButton) {
  {
    PinDialog dlg;
    EXPECT_EQ(run(dlg, L"Solvara",
                  [&](HWND h, host::ui::Surface&) {
                    ASSERT_TRUE(host::ui::snapshot(h));
                    key(h, VK_ESCAPE, true);
                  }),
              IDCANCEL);
  }
  PinDialog dlg;
  EXPECT_EQ(run(dlg, L"Solvara",
                [&](HWND h, host::ui::Surface&) {
                  ASSERT_TRUE(host::ui::snapshot(h));
                  chars(h, L"1");
                  PostMessageW(h, WM_KEYDOWN, VK_TAB, 0);
                  PostMessageW(h, WM_KEYDOWN, VK_SPACE, 0);
                  settle(h);
                  EXPECT_TRUE(IsWindow(h));  // a button goes off when the space bar comes up
                  PostMessageW(h, WM_KEYUP, VK_SPACE, 0);
                }),
            IDOK);
}

TEST_F(DialogViewTest, ClickOnAButtonPostsItsCommandAndAPressDraggedOffDoesNot) {
  PinDialog dlg;
  INT_PTR r = run(dlg, L"Solvara", [&](HWND h, host::ui::Surface& s) {
    ASSERT_TRUE(host::ui::snapshot(h));
    s.type(L"1007", L"123");
    settle(h);
    RECT ok = item(h, IDOK);
    PostMessageW(h, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(centre(ok).x, centre(ok).y));
    PostMessageW(h, WM_MOUSEMOVE, MK_LBUTTON, MAKELPARAM(ok.left - 20, ok.top - 20));
    PostMessageW(h, WM_LBUTTONUP, 0, MAKELPARAM(ok.left - 20, ok.top - 20));
    settle(h);
    EXPECT_TRUE(s.is_open());
    // A click at the edit's left end puts the caret before the text.
    RECT edit = item(h, 1007);
    click(h, POINT{edit.left + 3, centre(edit).y});
    EXPECT_EQ(focus_of(h), GetDlgItem(h, 1007));
    chars(h, L"0");
    EXPECT_EQ(text_of(GetDlgItem(h, 1007)), L"0123");
    click(h, centre(ok), true);
  });
  EXPECT_EQ(r, IDOK);
  EXPECT_EQ(dlg.m_pin, CString("0123"));
}

// The certificate choice of the file tool: a report list of certificates.
host::mfc::DialogTemplate choice_template() {
  host::mfc::DialogTemplate t;
  t.caption = L"选择证书";
  t.cx = 269;
  t.cy = 199;
  t.font_size = 10;
  t.items = {
      {IDOK, L"Button", L"确定", BS_DEFPUSHBUTTON | WS_TABSTOP, 93, 172, 50, 14},
      {IDCANCEL, L"Button", L"取消", BS_PUSHBUTTON | WS_TABSTOP, 152, 172, 50, 14},
      {203, L"SysListView32", L"", LVS_REPORT | LVS_SINGLESEL | WS_BORDER | WS_TABSTOP, 6, 40, 253, 127},
      {204, L"Button", L"查看证书", BS_PUSHBUTTON | WS_DISABLED | WS_TABSTOP, 210, 172, 50, 14},
      {1000, L"Static", L"请选择要使用的数字证书", 0, 7, 9, 251, 21},
  };
  return t;
}

class ChoiceDialog : public CDialog {
 public:
  ChoiceDialog() : CDialog(choice_template()) {}
  int clicks = 0, doubles = 0, changes = 0;

 protected:
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    CListCtrl list;
    list.m_hWnd = ::GetDlgItem(m_hWnd, 203);
    list.SetExtendedStyle(LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    list.InsertColumn(0, L"颁发给", LVCFMT_LEFT, 200);
    list.InsertColumn(1, L"颁发者", LVCFMT_LEFT, 120);
    list.InsertColumn(2, L"截止日期", LVCFMT_LEFT, 120);
    for (int i = 0; i < 30; ++i) {
      int at = list.InsertItem(i, (L"用户" + std::to_wstring(i)).c_str());
      list.SetItemText(at, 1, L"测试CA");
      list.SetItemText(at, 2, L"2030-01-01");
    }
    list.m_hWnd = nullptr;
    return TRUE;
  }
  void OnClick(NMHDR*, LRESULT*) {
    ++clicks;
    ::EnableWindow(::GetDlgItem(m_hWnd, 204), TRUE);
  }
  void OnDouble(NMHDR*, LRESULT*) { ++doubles; }
  void OnChanged(NMHDR*, LRESULT*) { ++changes; }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(ChoiceDialog, CDialog)
ON_NOTIFY(NM_CLICK, 203, &ChoiceDialog::OnClick)
ON_NOTIFY(NM_DBLCLK, 203, &ChoiceDialog::OnDouble)
ON_NOTIFY(LVN_ITEMCHANGED, 203, &ChoiceDialog::OnChanged)
END_MESSAGE_MAP()

int selected_row(HWND list) {
  host::mfc::ListView lv;
  host::mfc::list_view_of(list, &lv);
  for (size_t i = 0; i < lv.selected.size(); ++i)
    if (lv.selected[i]) return static_cast<int>(i);
  return -1;
}

TEST_F(DialogViewTest, CertificateListTakesClicksWheelAndKeys) {
  ChoiceDialog dlg;
  run(dlg, L"选择证书", [&](HWND h, host::ui::Surface& s) {
    auto c = host::ui::snapshot(h);
    ASSERT_TRUE(c);
    expect_ordered(h, *c, host::ui::dialog_font(10));
    HWND list = GetDlgItem(h, 203);
    RECT lr = item(h, 203);
    const int line = host::ui::measure()->text_size(L"Ag", host::ui::dialog_font(10)).cy;
    const int header = line + 10, row = line + 7;
    POINT first{lr.left + 40, lr.top + 1 + header + row / 2};
    click(h, first);
    EXPECT_EQ(selected_row(list), 0);
    EXPECT_EQ(dlg.clicks, 1);
    EXPECT_TRUE(IsWindowEnabled(GetDlgItem(h, 204)));  // the handler's change is drawn too
    c = host::ui::snapshot(h);
    EXPECT_EQ(at(*c, first.x, first.y - row / 2 + 2), 0xFFCCE8FFu);  // the chosen row, highlighted
    EXPECT_TRUE(any_pixel(*c, item(h, 204), [](DWORD p) { return p == host::ui::colors::kText; }));
    // The wheel scrolls three rows a notch: the same spot is now row 3.
    POINT screen = first;
    ClientToScreen(h, &screen);
    PostMessageW(h, WM_MOUSEWHEEL, MAKEWPARAM(0, static_cast<WORD>(-WHEEL_DELTA)), MAKELPARAM(screen.x, screen.y));
    click(h, first);
    EXPECT_EQ(selected_row(list), 3);
    click(h, first);  // a second press on the row at once: a double click
    EXPECT_EQ(dlg.doubles, 1);
    int changes = dlg.changes;
    key(h, VK_DOWN);
    EXPECT_EQ(selected_row(list), 4);
    EXPECT_GT(dlg.changes, changes);
    s.close();
  });
}

class BoxTest : public DialogViewTest {
 protected:
  // Shows a box on a thread of its own; `drive` acts on it from here.
  int box(UINT type, const std::function<void(HWND, host::ui::Surface&)>& drive) {
    std::promise<int> result;
    std::thread t(
        [&] { result.set_value(MessageBoxW(nullptr, L"证书将在 30 天后过期，是否现在更新？", L"提示", type)); });
    auto s = host::ui::wait_for(host::ui::Kind::Box, L"提示");
    EXPECT_TRUE(s);
    if (s) drive(s->hwnd(), *s);
    int r = result.get_future().get();
    t.join();
    return r;
  }
};

TEST_F(BoxTest, BoxDrawnWithIconTextAndButtonsAndAnsweredByKeys) {
  int r = box(MB_YESNO | MB_ICONWARNING | MB_DEFBUTTON2, [&](HWND h, host::ui::Surface& s) {
    auto one = host::ui::snapshot(h, 1), two = host::ui::snapshot(h, 2);
    ASSERT_TRUE(one && two);
    EXPECT_EQ(two->pixel_width(), 2 * one->pixel_width());
    for (const Canvas* c : {one.get(), two.get()}) {
      expect_ordered(h, *c, host::ui::dialog_font(9));
      EXPECT_TRUE(any_pixel(*c, RECT{24, 24, 56, 56}, [](DWORD p) { return p == 0xFFFFB900; }));  // the warning sign
      RECT no = item(h, IDNO);
      EXPECT_EQ(at(*c, no.left + 1, (no.top + no.bottom) / 2), host::ui::colors::kAccent);  // MB_DEFBUTTON2
      EXPECT_LT(item(h, IDYES).right, no.left);
      EXPECT_GT(no.top, 56);  // below the message, in the band
    }
    key(h, VK_ESCAPE);  // a box without Cancel keeps Esc to itself
    EXPECT_TRUE(s.is_open());
    key(h, VK_RETURN, true);
  });
  EXPECT_EQ(r, IDNO);
  EXPECT_EQ(box(MB_OK | MB_ICONINFORMATION,
                [&](HWND h, host::ui::Surface&) {
                  ASSERT_TRUE(host::ui::snapshot(h));
                  key(h, VK_ESCAPE, true);
                }),
            IDOK);
  EXPECT_EQ(box(MB_OKCANCEL | MB_ICONQUESTION,
                [&](HWND h, host::ui::Surface&) {
                  ASSERT_TRUE(host::ui::snapshot(h));
                  click(h, centre(item(h, IDCANCEL)), true);
                }),
            IDCANCEL);
}

// A dialog whose template gives no positions: laid out as a form.
TEST_F(DialogViewTest, FormLayoutPutsLabelsBesideFieldsAndButtonsBottomRight) {
  host::mfc::DialogTemplate t;
  t.caption = L"另存为";
  t.items = {{1090, L"Static", L"文件名(&N):", 0},
             {1148, L"Edit", L"decrypted.txt", ES_AUTOHSCROLL},
             {1089, L"Static", L"保存类型(&T):", 0},
             {1136, L"ComboBox", L"所有文件(*.*)", 0},
             {1001, L"Button", L"覆盖已有文件", BS_AUTOCHECKBOX},
             {1002, L"Static",
              L"这是一段说明文字，长到需要折行才能放下：文件将以解密后的内容写入所选位置，"
              L"同名的文件在勾选覆盖时被替换，否则保存会停下来询问。",
              0},
             {IDOK, L"Button", L"保存(&S)", BS_DEFPUSHBUTTON},
             {IDCANCEL, L"Button", L"取消", 0}};
  CDialog dlg(t);
  run(dlg, L"另存为", [&](HWND h, host::ui::Surface& s) {
    for (double scale : {1.0, 2.0}) {
      auto c = host::ui::snapshot(h, scale);
      ASSERT_TRUE(c);
      expect_ordered(h, *c, host::ui::dialog_font());
    }
    RECT client{};
    GetClientRect(h, &client);
    RECT label = item(h, 1090), edit = item(h, 1148), combo = item(h, 1136);
    EXPECT_LT(label.right, edit.left);
    EXPECT_LT(label.top, edit.bottom);
    EXPECT_GT(label.bottom, edit.top);  // on one line
    EXPECT_EQ(edit.left, combo.left);   // the fields line up
    RECT ok = item(h, IDOK), cancel = item(h, IDCANCEL);
    EXPECT_EQ(ok.top, cancel.top);
    EXPECT_LT(ok.right, cancel.left);
    EXPECT_EQ(client.right - cancel.right, 11);
    EXPECT_EQ(client.bottom - cancel.bottom, 11);
    EXPECT_GT(item(h, 1002).bottom - item(h, 1002).top, 20);  // the long text wraps
    // The check box toggles with a click.
    click(h, centre(item(h, 1001)));
    EXPECT_EQ(SendMessageW(GetDlgItem(h, 1001), BM_GETCHECK, 0, 0), BST_CHECKED);
    s.close();
  });
}

}  // namespace
