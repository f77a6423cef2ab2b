// The suite's page base class: the buttons it adds to a layout.
#include <gtest/gtest.h>

#include "BaseTabPage.h"

namespace {

TEST(BaseTabPage, AddButtonPutsABlueCentredNamedButtonLast) {
  CPaintManagerUI pm;
  auto* row = new CHorizontalLayoutUI;
  row->Add(new CLabelUI);
  pm.AttachDialog(row);

  CButtonUI* b = CBaseTabPage::AddButton(row, L"btnRepair", L"修复");
  ASSERT_EQ(row->GetCount(), 2);
  EXPECT_EQ(row->GetItemAt(1), b);
  EXPECT_EQ(b->GetParent(), row);
  EXPECT_EQ(b->GetName(), L"btnRepair");
  EXPECT_EQ(b->GetText(), L"修复");
  EXPECT_EQ(b->GetTextColor(), 0xFF0000FFu);
  EXPECT_EQ(b->GetTextStyle() & (DT_LEFT | DT_CENTER | DT_RIGHT), static_cast<UINT>(DT_CENTER));
  EXPECT_EQ(pm.FindControl(L"btnRepair"), b);  // found by the name set after adding

  // The same name twice: both stay, the first is the one found by name.
  CButtonUI* second = CBaseTabPage::AddButton(row, L"btnRepair", L"再次");
  ASSERT_EQ(row->GetCount(), 3);
  EXPECT_EQ(row->GetItemAt(2), second);
  EXPECT_EQ(second->GetName(), L"btnRepair");
  EXPECT_EQ(pm.FindControl(L"btnRepair"), b);

  // A click on it reaches the page's handler with that name.
  struct Seen : INotifyUI {
    std::vector<std::wstring> names;
    void Notify(TNotifyUI& msg) override {
      if (msg.sType == DUI_MSGTYPE_CLICK) names.push_back(msg.pSender->GetName().str());
    }
  } seen;
  pm.AddNotifier(&seen);
  EXPECT_TRUE(second->Activate());
  EXPECT_EQ(seen.names, std::vector<std::wstring>{L"btnRepair"});
}

}  // namespace
