// DuiLib's skin builder: the control tree and its attributes from the skin XML, and broken skins.
#include <gtest/gtest.h>

#include "UIlib.h"

namespace {

class Custom : public CControlUI {
 public:
  LPCWSTR GetTagName() const override { return L"Custom"; }
};

struct Callback : IDialogBuilderCallback {
  CControlUI* CreateControl(LPCWSTR cls) override { return std::wstring(cls) == L"Custom" ? new Custom : nullptr; }
};

const wchar_t* kSkin = LR"(<?xml version="1.0" encoding="utf-8"?>
<Window size="300,200">
  <Default name="Button" value="textcolor=&quot;#FF112233&quot; width=&quot;50&quot;" />
  <Font name="宋体" size="12" />
  <VerticalLayout name="root" inset="1,2,3,4">
    <Label name="title" text="柯斯翎" align="center" textcolor="0xFF0000FF" padding="10,0,5,0" custom="kept" />
    <Button name="ok" text="确定" width="80" />
    <Button name="plain" />
    <Custom name="mine" />
    <Unknown name="lost"><Label name="lostchild" /></Unknown>
    <TabLayout name="tabs" selectedid="1"><Label name="t0" /><Label name="t1" /></TabLayout>
    <List name="list"><ListHeader><ListHeaderItem text="名称" /></ListHeader><ListTextElement name="row" /></List>
  </VerticalLayout>
</Window>)";

TEST(Builder, BuildsTheTreeAndKeepsAttributes) {
  CPaintManagerUI pm;
  Callback cb;
  CDialogBuilder b;
  CControlUI* root = b.Create(kSkin, static_cast<UINT>(0), &cb, &pm);
  ASSERT_NE(root, nullptr);
  pm.AttachDialog(root);
  EXPECT_EQ(pm.GetInitSize().cx, 300);

  auto* title = static_cast<CLabelUI*>(pm.FindControl(L"title"));
  ASSERT_NE(title, nullptr);
  EXPECT_EQ(title->GetText(), L"柯斯翎");
  EXPECT_EQ(title->GetTextColor(), 0xFF0000FFu);
  EXPECT_TRUE(title->GetTextStyle() & DT_CENTER);
  EXPECT_EQ(title->GetPadding().left, 10);
  EXPECT_EQ(title->GetPadding().right, 5);
  EXPECT_EQ(title->GetAttribute(L"custom"), L"kept");  // attributes the kit does not know stay readable

  // Element attributes win over the <Default> of the kind.
  auto* ok = static_cast<CButtonUI*>(pm.FindControl(L"ok"));
  auto* plain = static_cast<CButtonUI*>(pm.FindControl(L"plain"));
  EXPECT_EQ(ok->GetFixedWidth(), 80);
  EXPECT_EQ(plain->GetFixedWidth(), 50);
  EXPECT_EQ(plain->GetTextColor(), 0xFF112233u);

  EXPECT_NE(dynamic_cast<Custom*>(pm.FindControl(L"mine")), nullptr);
  EXPECT_EQ(pm.FindControl(L"lost"), nullptr);
  EXPECT_EQ(pm.FindControl(L"lostchild"), nullptr);

  auto* tabs = static_cast<CTabLayoutUI*>(pm.FindControl(L"tabs"));
  EXPECT_EQ(tabs->GetCurSel(), 1);
  EXPECT_FALSE(pm.FindControl(L"t0")->IsVisible());
  EXPECT_TRUE(pm.FindControl(L"t1")->IsVisible());

  auto* list = static_cast<CListUI*>(pm.FindControl(L"list"));
  ASSERT_NE(list->GetHeader(), nullptr);
  EXPECT_EQ(list->GetCount(), 1);  // the header is not a row
  EXPECT_EQ(static_cast<IListItemUI*>(pm.FindControl(L"row")->GetInterface(L"ListItem"))->GetIndex(), 0);
}

TEST(Builder, BrokenOrMissingSkinGivesNoTree) {
  CPaintManagerUI pm;
  CDialogBuilder b;
  EXPECT_EQ(b.Create(L"<Window><VerticalLayout>", static_cast<UINT>(0), nullptr, &pm), nullptr);
  CPaintManagerUI::SetResourcePath(L"C:\\nowhere\\");
  EXPECT_EQ(b.Create(L"missing.xml", static_cast<UINT>(0), nullptr, &pm), nullptr);
}

TEST(DuiString, FormatReadsWideStringsTheWindowsWay) {
  CDuiString s;
  s.Format(L"%s-%d-%S-%c", L"证书", 42, "gbk", L'x');
  EXPECT_EQ(s, L"证书-42-gbk-x");
  EXPECT_EQ(CDuiString(L"ABC").CompareNoCase(L"abc"), 0);
  CDuiString r(L"a.b.c");
  EXPECT_EQ(r.Replace(L".", L"::"), 2);
  EXPECT_EQ(r, L"a::b::c");
}

}  // namespace
