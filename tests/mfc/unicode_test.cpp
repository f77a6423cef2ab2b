// The same layer seen from a Unicode program: the generic names are the
// wide ones, and members named like Windows functions still reach the library.
#define UNICODE
#define _UNICODE
#include <gtest/gtest.h>

#include "afxcmn.h"
#include "afxdialogex.h"
#include "afxdlgs.h"
#include "host/extras.h"
#include "host/ui.h"

namespace {

class CUnicodeDlg : public CDialogEx {
 public:
  CUnicodeDlg() : CDialogEx(host::mfc::DialogTemplate{L"助手", {{1008, L"SysListView32", L"", LVS_REPORT}}}) {}
  CListCtrl m_list;
  CString m_row, m_title;
  LRESULT m_sent = 0;

 protected:
  void DoDataExchange(CDataExchange* dx) override { DDX_Control(dx, 1008, m_list); }
  BOOL OnInitDialog() override {
    CDialogEx::OnInitDialog();
    m_list.InsertColumn(0, _T("证书"), LVCFMT_LEFT, 100);
    m_list.InsertItem(0, _T("王五"));
    m_row = m_list.GetItemText(0, 0);
    GetWindowText(m_title);
    m_sent = SendMessage(WM_USER + 1, 3, 0);
    EndDialog(IDOK);
    return TRUE;
  }
  LRESULT OnUser1(WPARAM w, LPARAM) { return static_cast<LRESULT>(w) * 2; }
  DECLARE_MESSAGE_MAP()
};

BEGIN_MESSAGE_MAP(CUnicodeDlg, CDialogEx)
ON_MESSAGE(WM_USER + 1, &CUnicodeDlg::OnUser1)
END_MESSAGE_MAP()

TEST(MfcUnicodeTest, WideProgramUsesTheSameLayer) {
  static_assert(std::is_same_v<CString, CStringW>);
  CWinApp app(_T("证书助手"));
  EXPECT_NE(AfxGetApp()->LoadIcon(128), nullptr);
  CUnicodeDlg dlg;
  EXPECT_EQ(dlg.DoModal(), IDOK);
  EXPECT_EQ(dlg.m_row, CString(_T("王五")));
  EXPECT_EQ(dlg.m_title, CString(_T("助手")));
  EXPECT_EQ(dlg.m_sent, 6);
  auto sr = std::make_shared<host::ui::ScriptedResponder>();
  ASSERT_TRUE(sr->add_rule(L"box 证书助手 => click 否"));
  host::ui::set_responder(sr);
  EXPECT_EQ(AfxMessageBox(_T("继续？"), MB_YESNO), IDNO);
  EXPECT_EQ(host::ui::history().back().title, L"证书助手");  // the program's name
  host::ui::set_responder(nullptr);
  static_assert(std::is_same_v<decltype(CFileDialog(TRUE).m_ofn), OPENFILENAMEW>);
}

}  // namespace
