// ATL dialogs: the message map decides, EndDialog's value comes back.
#include <gtest/gtest.h>

#include <thread>

#include <atlbase.h>

#include "afxcmn.h"
#include "host/extras.h"
#include "host/ui.h"

namespace {

constexpr UINT kIdd = 300;
constexpr int kList = 310, kApply = 311;

class TestDlg : public CAxDialogImpl<TestDlg> {
 public:
  enum { IDD = kIdd };
  int inits = 0, applies = 0, clicks = 0;
  BEGIN_MSG_MAP(TestDlg)
  MESSAGE_HANDLER(WM_INITDIALOG, OnInitDialog)
  COMMAND_HANDLER(IDOK, BN_CLICKED, OnOK)
  COMMAND_ID_HANDLER(kApply, OnApply)
  NOTIFY_HANDLER(kList, NM_CLICK, OnListClick)
  END_MSG_MAP()

 private:
  LRESULT OnInitDialog(UINT, WPARAM, LPARAM, BOOL&) {
    ++inits;
    CListCtrl list;
    list.m_hWnd = GetDlgItem(kList);
    list.InsertColumn(0, L"名称");
    list.InsertItem(0, L"甲");
    list.m_hWnd = nullptr;
    SetDlgItemText(1000, L"已初始化");
    return TRUE;
  }
  LRESULT OnOK(WORD, WORD, HWND, BOOL&) {
    EndDialog(applies == 0 ? IDOK : 7);
    return 0;
  }
  LRESULT OnApply(WORD, WORD, HWND, BOOL&) {
    ++applies;
    return 0;
  }
  LRESULT OnListClick(int id, LPNMHDR hdr, BOOL&) {
    if (id == kList && hdr->idFrom == static_cast<UINT_PTR>(kList)) ++clicks;
    return 0;
  }
};

class AtlDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    host::mfc::DialogTemplate t;
    t.caption = L"测试";
    t.items = {{1000, L"Static", L""}, {kList, L"SysListView32", L"", 0},
               {kApply, L"Button", L"应用"}, {IDOK, L"Button", L"确定"}, {IDCANCEL, L"Button", L"取消"}};
    host::mfc::register_template(kIdd, t);
    host::ui::set_responder(nullptr);
  }
};

TEST_F(AtlDialog, OnlyTheMapEndsTheDialogWithItsValue) {
  TestDlg dlg;
  std::thread user([&] {
    auto s = host::ui::wait_for(host::ui::Kind::Dialog, L"已初始化");
    ASSERT_TRUE(s);
    // No handler for Cancel: neither the button nor the close box ends it.
    EXPECT_TRUE(s->click(L"2"));
    EXPECT_TRUE(s->close());
    EXPECT_TRUE(s->click(L"310:0"));
    EXPECT_TRUE(s->click(L"应用"));
    EXPECT_TRUE(s->click(L"确定"));
  });
  EXPECT_EQ(dlg.DoModal(), 7);
  user.join();
  EXPECT_EQ(dlg.inits, 1);
  EXPECT_EQ(dlg.applies, 1);
  EXPECT_EQ(dlg.clicks, 1);
  EXPECT_EQ(dlg.m_hWnd, nullptr);
  // A second run of the same object starts afresh.
  std::thread again([&] {
    auto s = host::ui::wait_for(host::ui::Kind::Dialog, L"已初始化");
    ASSERT_TRUE(s);
    EXPECT_TRUE(s->click(L"1"));
  });
  dlg.applies = 0;
  EXPECT_EQ(dlg.DoModal(), IDOK);
  again.join();
  EXPECT_EQ(dlg.inits, 2);
}

TEST_F(AtlDialog, EndDialogOutsideARunDoesNothing) {
  struct Missing : CDialogImpl<Missing> {
    enum { IDD = 399 };
    BEGIN_MSG_MAP(Missing)
    END_MSG_MAP()
  } dlg;
  EXPECT_FALSE(dlg.EndDialog(1));
}

}  // namespace
