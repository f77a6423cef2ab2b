// CListCtrl dialogs: clicks reaching the parent, hidden dialogs shown on request.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <thread>

#include "afxcmn.h"
#include "afxdialogex.h"
#include "afxdlgs.h"
#include "host/extras.h"
#include "host/ui.h"
#include "kova_test/support.h"

namespace {

constexpr UINT kAbout = 0x0010;

host::mfc::DialogTemplate main_template() {
  return {L"Solvara",
          {{1008, L"SysListView32", L"", LVS_REPORT | LVS_SINGLESEL | LVS_SHOWSELALWAYS},
           {1002, L"Button", L"导出证书", 0},
           {1010, L"Button", L"登录请求", 0},
           {1006, L"Button", L"确定", 0},
           {2, L"Button", L"取消", 0}}};
}

// A certificate list dialog as the local service has it: in background mode
// it is a tool window that hides on its first two frame paints and shows
// itself when a worker hands it a request.
class CListDlg : public CDialogEx {
 public:
  explicit CListDlg(bool background) : CDialogEx(main_template()), m_background(background) {
    m_hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(128));
  }
  CListCtrl m_list;
  bool m_background;
  HICON m_hIcon;
  int m_hide_paints = 2;
  std::atomic<int> m_ncpaint_hides{0};
  int m_itemchanged = 0;
  int m_selected = -1;
  int m_dbl_mark = -2, m_dbl_item = -2;
  bool m_confirm_enabled_at_dbl = false;
  int m_about = 0;
  bool m_user4_on_ui_thread = false;
  std::wstring m_dump_at_dbl;
  int m_destroyed = 0;
  bool m_icons_set = false;
  int m_cancels = 0;
  INT_PTR m_save_result = 0;

 protected:
  void DoDataExchange(CDataExchange* dx) override {
    CDialogEx::DoDataExchange(dx);
    DDX_Control(dx, 1008, m_list);
  }
  BOOL OnInitDialog() override {
    CDialogEx::OnInitDialog();
    CMenu* sys = GetSystemMenu(FALSE);
    sys->AppendMenu(MF_SEPARATOR);
    sys->AppendMenu(MF_STRING, kAbout, L"关于 Moxlane(&A)...");
    SetIcon(m_hIcon, TRUE);
    SetIcon(m_hIcon, FALSE);
    m_icons_set = m_hIcon && GetIcon(TRUE) == m_hIcon && GetIcon(FALSE) == m_hIcon;
    if (m_background) {
      GetDlgItem(1010)->ShowWindow(SW_HIDE);
      ModifyStyleEx(WS_EX_APPWINDOW, WS_EX_TOOLWINDOW);
      GetDlgItem(1002)->ShowWindow(SW_HIDE);
    } else {
      m_hide_paints = 0;
      fill();
    }
    m_list.SetExtendedStyle(m_list.GetExtendedStyle() | LVS_EX_FULLROWSELECT | LVS_EX_GRIDLINES);
    m_list.InsertColumn(0, L"请选择你用来签名的证书", LVCFMT_LEFT, 1200);
    GetDlgItem(1006)->EnableWindow(FALSE);
    return TRUE;
  }
  void fill() {
    m_list.DeleteAllItems();
    m_list.InsertItem(0, L"张三 (SM2)");
    m_list.InsertItem(1, L"李四 (RSA)");
    m_list.SetItemData(1, 77);
  }
  void OnNcPaint() {
    if (m_hide_paints > 0) {
      --m_hide_paints;
      ++m_ncpaint_hides;
      ShowWindow(SW_HIDE);
      return;
    }
    CDialogEx::OnNcPaint();
  }
  LRESULT OnSelectCert(WPARAM, LPARAM) {
    m_user4_on_ui_thread = GetWindowThreadProcessId(m_hWnd, nullptr) == GetCurrentThreadId();
    ShowWindow(SW_SHOW);
    GetDlgItem(1010)->ShowWindow(SW_HIDE);
    fill();
    return 0;
  }
  void OnItemChanged(NMHDR*, LRESULT* result) {
    ++m_itemchanged;
    m_selected = m_list.GetSelectionMark();
    GetDlgItem(1006)->EnableWindow(m_selected >= 0);
    *result = 0;
  }
  void OnDblClk(NMHDR* hdr, LRESULT* result) {
    m_dbl_mark = m_list.GetSelectionMark();
    m_dbl_item = reinterpret_cast<NMITEMACTIVATE*>(hdr)->iItem;
    m_confirm_enabled_at_dbl = GetDlgItem(1006)->IsWindowEnabled() != FALSE;
    for (auto& s : host::ui::open_surfaces())
      if (s->hwnd() == m_hWnd) m_dump_at_dbl = s->dump();
    SetTimer(1, 100);  // the reply went out; hide a little later
    *result = 0;
  }
  void OnTimer(UINT_PTR id) {
    if (id == 1) {
      KillTimer(1);
      ShowWindow(SW_HIDE);
      EndDialog(IDOK);
    }
    CDialogEx::OnTimer(id);
  }
  void OnSysCommand(UINT id, LPARAM l) {
    if ((id & 0xFFF0) == kAbout) {
      ++m_about;
    } else {
      CDialogEx::OnSysCommand(id, l);
    }
  }
  HCURSOR OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(m_hIcon); }
  void OnCancel() override {
    ++m_cancels;
    CDialogEx::OnCancel();
  }
  void OnExport() {
    CFileDialog dlg(FALSE, ".txt", "1.txt", OFN_OVERWRITEPROMPT | OFN_NOCHANGEDIR, nullptr, this);
    m_save_result = dlg.DoModal();
  }
  void OnDestroy() {
    ++m_destroyed;
    CDialogEx::OnDestroy();
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CListDlg, CDialogEx)
ON_WM_NCPAINT()
ON_WM_TIMER()
ON_WM_SYSCOMMAND()
ON_WM_QUERYDRAGICON()
ON_WM_DESTROY()
ON_BN_CLICKED(1002, &CListDlg::OnExport)
ON_MESSAGE(WM_USER + 4, &CListDlg::OnSelectCert)
ON_NOTIFY(LVN_ITEMCHANGED, 1008, &CListDlg::OnItemChanged)
ON_NOTIFY(NM_DBLCLK, 1008, &CListDlg::OnDblClk)
END_MESSAGE_MAP()

// The PIN entry a worker thread shows for a request while the main dialog
// stays modal on the user-interface thread.
class CWorkerPinDlg : public CDialog {
 public:
  CWorkerPinDlg()
      : CDialog(host::mfc::DialogTemplate{L"Solvara",
                                          {{-1, L"Static", L"PIN码：", 0},
                                           {1007, L"Edit", L"", ES_PASSWORD | ES_AUTOHSCROLL},
                                           {1, L"Button", L"确定", BS_DEFPUSHBUTTON},
                                           {2, L"Button", L"取消", 0}}}) {}
  CStringW m_pin;
  std::wstring m_dump;
  bool m_main_enabled = false;

 protected:
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    SetWindowPos(&wndTopMost, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    GotoDlgCtrl(GetDlgItem(1007));
    return FALSE;
  }
  void OnOK() override {
    for (auto& s : host::ui::open_surfaces())
      if (s->hwnd() == m_hWnd) m_dump = s->dump();
    SetWindowPos(&wndNoTopMost, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    GetDlgItemText(1007, m_pin);
    if (!m_pin.IsEmpty()) CDialog::OnOK();
  }
};

// Waits until what is queued to the dialog so far has been handled.
void settle(HWND h) {
  std::promise<void> done;
  ASSERT_TRUE(host::post_to_window_thread(h, [&] { done.set_value(); }));
  done.get_future().wait();
}

host::ui::SurfacePtr wait_for_dialog() { return host::ui::wait_for(host::ui::Kind::Dialog, L"Solvara"); }

class MfcListTest : public ::testing::Test {
 protected:
  void TearDown() override { host::ui::set_responder(nullptr); }
};

TEST_F(MfcListTest, ScriptedDoubleClickOnFirstRowReachesParent) {
  auto sr = std::make_shared<host::ui::ScriptedResponder>();
  ASSERT_TRUE(sr->add_rule(L"dialog 请选择你用来签名的证书 => click sys:16; click 1008:9:dbl; click 1008:0:dbl"));
  host::ui::set_responder(sr);
  CListDlg dlg(false);
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.m_dbl_item, 0);
  EXPECT_EQ(dlg.m_dbl_mark, 0);
  EXPECT_GE(dlg.m_itemchanged, 1);
  EXPECT_EQ(dlg.m_selected, 0);
  EXPECT_TRUE(dlg.m_confirm_enabled_at_dbl);  // the selection change enabled it first
  EXPECT_EQ(dlg.m_about, 1);
  EXPECT_TRUE(dlg.m_icons_set);
  const std::wstring& d = dlg.m_dump_at_dbl;
  EXPECT_NE(d.find(L"column 0 \"请选择你用来签名的证书\""), std::wstring::npos) << d;
  EXPECT_NE(d.find(L"row 0 \"张三 (SM2)\" [selected]"), std::wstring::npos) << d;
  EXPECT_NE(d.find(L"row 1 \"李四 (RSA)\"\n"), std::wstring::npos) << d;
  EXPECT_NE(d.find(L"sysmenu sys:16 \"关于 Moxlane(&A)...\""), std::wstring::npos) << d;
  EXPECT_EQ(dlg.m_list.m_hWnd, nullptr);  // the member let go of the control with the dialog
  auto h = host::ui::history();
  ASSERT_FALSE(h.empty());
  EXPECT_NE(std::find(h.back().texts.begin(), h.back().texts.end(), L"张三 (SM2)"), h.back().texts.end());
}

// Background mode: hidden by its first two frame paints, shown by a
// request a worker thread sends while the dialog runs modally, answered by a
// double click, hidden again by its timer.
TEST_F(MfcListTest, HiddenDialogShownByWorkerRequestAndDoubleClicked) {
  CListDlg dlg(true);
  std::wstring hidden_dump, shown_dump;
  std::vector<std::wstring> shown_texts;
  bool visible_after = false, bad_row = true;
  std::thread worker([&] {
    auto s = wait_for_dialog();
    ASSERT_TRUE(s);
    settle(s->hwnd());
    hidden_dump = s->dump();
    EXPECT_TRUE(s->texts().empty());
    EXPECT_FALSE(s->click(L"2"));  // nobody clicks what is not on the screen
    EXPECT_EQ(SendMessageW(s->hwnd(), WM_USER + 4, 0, 0), 0);
    visible_after = IsWindowVisible(s->hwnd()) != FALSE;
    shown_dump = s->dump();
    shown_texts = s->texts();
    bad_row = s->click(L"1008:2");
    s->click(L"1008:李四 (RSA):dbl");
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  worker.join();
  EXPECT_EQ(dlg.m_ncpaint_hides, 2);
  EXPECT_EQ(hidden_dump.rfind(L"dialog #32770 \"Solvara\" [hidden toolwindow]", 0), 0u) << hidden_dump;
  EXPECT_TRUE(visible_after);
  EXPECT_EQ(shown_dump.rfind(L"dialog #32770 \"Solvara\" [toolwindow]", 0), 0u) << shown_dump;
  EXPECT_NE(shown_dump.find(L"Button 1006 \"确定\" [disabled]"), std::wstring::npos) << shown_dump;
  EXPECT_NE(shown_dump.find(L"Button 1010 \"登录请求\" [hidden]"), std::wstring::npos) << shown_dump;
  EXPECT_NE(std::find(shown_texts.begin(), shown_texts.end(), L"李四 (RSA)"), shown_texts.end());
  EXPECT_FALSE(bad_row);
  EXPECT_TRUE(dlg.m_user4_on_ui_thread);
  EXPECT_EQ(dlg.m_dbl_item, 1);
  EXPECT_EQ(dlg.m_dbl_mark, 1);
  EXPECT_TRUE(dlg.m_confirm_enabled_at_dbl);
}

TEST_F(MfcListTest, PinDialogOnWorkerWhileMainDialogIsModal) {
  auto sr = std::make_shared<host::ui::ScriptedResponder>();
  ASSERT_TRUE(sr->add_rule(L"dialog PIN码 => type PIN码 1234; click 确定"));
  host::ui::set_responder(sr);
  CListDlg dlg(false);
  CWorkerPinDlg pin;
  INT_PTR pin_result = 0;
  bool main_open_meanwhile = false;
  std::thread worker([&] {
    auto main = host::ui::wait_for(host::ui::Kind::Dialog, L"请选择你用来签名的证书");
    ASSERT_TRUE(main);
    settle(main->hwnd());  // the responder has looked at the main dialog
    pin_result = pin.DoModal();
    main_open_meanwhile = main->is_open() && IsWindowEnabled(main->hwnd());
    EXPECT_TRUE(main->close());
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  worker.join();
  EXPECT_EQ(pin_result, IDOK);
  EXPECT_EQ(pin.m_pin, CStringW(L"1234"));
  EXPECT_EQ(pin.m_dump.rfind(L"dialog #32770 \"Solvara\" [topmost]", 0), 0u) << pin.m_dump;
  EXPECT_NE(pin.m_dump.find(L"Edit 1007 \"****\""), std::wstring::npos) << pin.m_dump;
  EXPECT_TRUE(main_open_meanwhile);
  EXPECT_EQ(dlg.m_destroyed, 1);
}

// A script's rule for the background dialog waits until a request shows it.
TEST_F(MfcListTest, HiddenDialogIsAnsweredWhenItShows) {
  auto sr = std::make_shared<host::ui::ScriptedResponder>();
  ASSERT_TRUE(sr->add_rule(L"dialog 请选择你用来签名的证书 => click 1008:0:dbl"));
  host::ui::set_responder(sr);
  CListDlg dlg(true);
  size_t left_while_hidden = 0;
  std::thread worker([&] {
    auto s = wait_for_dialog();
    ASSERT_TRUE(s);
    settle(s->hwnd());
    left_while_hidden = sr->rules_left();
    SendMessageW(s->hwnd(), WM_USER + 4, 0, 0);
  });
  EXPECT_EQ(dlg.DoModal(), IDOK);
  worker.join();
  EXPECT_EQ(left_while_hidden, 1u);
  EXPECT_EQ(sr->rules_left(), 0u);
  EXPECT_EQ(dlg.m_dbl_item, 0);
  EXPECT_EQ(dlg.m_dbl_mark, 0);
}

// The save dialog the export button opens belongs to the main dialog: it is
// no control of it, and the main dialog takes no clicks while it is up.
TEST_F(MfcListTest, OwnedSaveDialogKeepsTheMainDialogFromInput) {
  auto sr = std::make_shared<host::ui::ScriptedResponder>();
  ASSERT_TRUE(sr->add_rule(L"dialog 请选择你用来签名的证书 => click 1002"));
  host::ui::set_responder(sr);
  CListDlg dlg(false);
  std::vector<std::wstring> main_texts;
  bool main_enabled = true;
  std::thread user([&] {
    auto save = host::ui::wait_for([](host::ui::Surface& s) { return s.title() == L"另存为"; });
    ASSERT_TRUE(save);
    auto main = host::ui::wait_for([](host::ui::Surface& s) { return s.title() == L"Solvara"; });
    ASSERT_TRUE(main);
    main_texts = main->texts();
    main_enabled = IsWindowEnabled(main->hwnd()) != FALSE;
    EXPECT_TRUE(main->click(L"2"));  // lost: the save dialog is in front
    EXPECT_TRUE(main->click(L"1008:0:dbl"));
    settle(main->hwnd());
    EXPECT_TRUE(save->close());
    auto again = host::ui::wait_for([](host::ui::Surface& s) { return s.title() == L"Solvara" && IsWindowEnabled(s.hwnd()); });
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->close());
  });
  EXPECT_EQ(dlg.DoModal(), IDCANCEL);
  user.join();
  EXPECT_EQ(dlg.m_save_result, IDCANCEL);
  EXPECT_FALSE(main_enabled);
  EXPECT_EQ(std::find(main_texts.begin(), main_texts.end(), L"另存为"), main_texts.end());
  EXPECT_EQ(dlg.m_cancels, 1);
  EXPECT_EQ(dlg.m_dbl_item, -2);
}

}  // namespace
