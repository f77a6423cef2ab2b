// MFC dialogs answered by a script and driven from worker threads.
#include <gtest/gtest.h>

#include <thread>

#include "afxdialogex.h"
#include "host/extras.h"
#include "host/ui.h"
#include "kova_test/support.h"

namespace {

host::mfc::DialogTemplate pin_template() {
  return {L"Solvara",
          {{-1, L"Static", L"请插入证书介质", 0},
           {-1, L"Static", L"PIN码：", 0},
           {1007, L"Edit", L"", ES_PASSWORD | ES_AUTOHSCROLL},
           {1, L"Button", L"确定", BS_DEFPUSHBUTTON},
           {2, L"Button", L"取消", 0},
           {1010, L"Button", L"登录请求", 0}}};
}

class CPinDlg : public CDialog {
 public:
  CPinDlg() : CDialog(pin_template()) {}
  CString m_pin;
  int m_empty_oks = 0;
  bool m_topmost_at_init = false;
  int m_user5 = 0;
  int m_ncpaints = 0;
  std::wstring m_dump_at_ok;
  std::vector<std::wstring> m_texts_at_ok;

 protected:
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    SetWindowPos(&wndTopMost, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    m_topmost_at_init = (GetExStyle() & WS_EX_TOPMOST) != 0;
    GetDlgItem(1010)->ShowWindow(SW_HIDE);
    return FALSE;
  }
  void OnOK() override {
    SetWindowPos(&wndNoTopMost, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
    GetDlgItemText(1007, m_pin);
    if (m_pin.IsEmpty()) {
      ++m_empty_oks;
      return;
    }
    // What the user's screen shows at the moment the PIN is taken.
    for (auto& s : host::ui::open_surfaces())
      if (s->hwnd() == m_hWnd) {
        m_dump_at_ok = s->dump();
        m_texts_at_ok = s->texts();
      }
    CDialog::OnOK();
  }
  LRESULT OnUser5(WPARAM w, LPARAM) {
    m_user5 = static_cast<int>(w);
    SetDlgItemText(1007, "from worker");
    return 7;
  }
  void OnNcPaint() {
    ++m_ncpaints;
    CWnd::OnNcPaint();
  }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CPinDlg, CDialog)
ON_MESSAGE(WM_USER + 5, &CPinDlg::OnUser5)
ON_WM_NCPAINT()
END_MESSAGE_MAP()

class MfcTest : public ::testing::Test {
 protected:
  void TearDown() override { host::ui::set_responder(nullptr); }
};

// The user's actions take effect in the order given: the first OK finds the
// edit empty, the second the typed PIN. A second thread reading the dialog
// while it ends must not hang.
TEST_F(MfcTest, ScriptedUserTypesPinAndConfirms) {
  auto sr = std::make_shared<host::ui::ScriptedResponder>();
  ASSERT_TRUE(sr->add_rule(L"dialog Solvara => click 1; type 1007 123456; click 1"));
  host::ui::set_responder(sr);
  std::thread watcher([] {
    auto s = host::ui::wait_for(host::ui::Kind::Dialog, L"Solvara");
    while (s && s->is_open()) s->dump();
  });
  CPinDlg dlg;
  INT_PTR r = dlg.DoModal();
  watcher.join();
  EXPECT_EQ(r, IDOK);
  EXPECT_EQ(dlg.m_pin, CString("123456"));
  EXPECT_EQ(dlg.m_empty_oks, 1);  // the first OK, with nothing typed, left it open
  EXPECT_TRUE(dlg.m_topmost_at_init);
  EXPECT_GE(dlg.m_ncpaints, 2);
  EXPECT_NE(dlg.m_dump_at_ok.find(L"Edit 1007 \"******\""), std::wstring::npos) << dlg.m_dump_at_ok;
  EXPECT_EQ(dlg.m_dump_at_ok.find(L"123456"), std::wstring::npos);
  auto& shown = dlg.m_texts_at_ok;
  for (const wchar_t* label : {L"请插入证书介质", L"PIN码："})  // two labels of one id
    EXPECT_NE(std::find(shown.begin(), shown.end(), label), shown.end()) << label;
  for (auto& t : dlg.m_texts_at_ok) EXPECT_EQ(t.find(L"123456"), std::wstring::npos);
  for (auto& t : dlg.m_texts_at_ok) EXPECT_NE(t, L"登录请求");  // hidden buttons are not shown
  EXPECT_EQ(sr->rules_left(), 0u);
}

TEST_F(MfcTest, WorkerThreadSendsToModalDialogAndCloseCancels) {
  CPinDlg dlg;
  LRESULT got = 0;
  std::thread worker([&] {
    auto s = host::ui::wait_for(host::ui::Kind::Dialog, L"Solvara");
    ASSERT_TRUE(s);
    got = SendMessageW(s->hwnd(), WM_USER + 5, 42, 0);
    EXPECT_NE(s->dump().find(L"\"Solvara\" [topmost]"), std::wstring::npos);
    EXPECT_FALSE(s->click(L"1010"));  // hidden
    s->close();
  });
  INT_PTR r = dlg.DoModal();
  worker.join();
  EXPECT_EQ(r, IDCANCEL);
  EXPECT_EQ(got, 7);
  EXPECT_EQ(dlg.m_user5, 42);
}

TEST_F(MfcTest, MessageBoxAnsweredFromScriptFile) {
  std::string path = kova_test::root() + "/ui.txt";
  kova_test::write_file(path, "box 请先选择证书 => click 取消\n");
  auto sr = std::make_shared<host::ui::ScriptedResponder>();
  ASSERT_TRUE(sr->load_file(path));
  host::ui::set_responder(sr);
  EXPECT_EQ(AfxMessageBox("\xC7\xEB\xCF\xC8\xD1\xA1\xD4\xF1\xD6\xA4\xCA\xE9", MB_OKCANCEL), IDCANCEL);  // GBK
}

}  // namespace
