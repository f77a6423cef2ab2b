// What a screen reader is told of a kit window's tree: the roles, names and
// states of the controls shown, laid out as they were painted.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "UIlib.h"
#include "host/duilib_snapshot.h"
#include "host/text_extras.h"

namespace {

using host::display::AccessibleNode;
using host::display::AccessibleRole;

const wchar_t* kSkin =
    LR"(<Window size="300,400">
  <VerticalLayout>
    <HorizontalLayout height="30">
      <Label text="提示"/>
      <Option name="t1" group="tabs" text="消息" selected="true"/><Option name="t2" group="tabs" text="证书"/>
      <Button name="closebtn" text="×" tooltip="关闭" width="30"/>
    </HorizontalLayout>
    <HorizontalLayout height="30"><Label text="原始密码："/><Edit name="pwd" password="true" text="secret"/></HorizontalLayout>
    <VerticalLayout height="90">
      <Option name="r1" group="mode" text="自动升级" selected="true"/>
      <CheckBox name="r2" group="mode" text="升级前提醒我"/>
      <CheckBox name="c1" text="开机时自动启动" selected="true"/>
    </VerticalLayout>
    <Button name="okbtn" text="确定" height="30" enabled="false"/>
    <Label text="" height="20"/>
    <Label text="隐藏" height="20" visible="false"/>
    <Text name="msg" text="PIN码错误" height="20"/>
    <Text name="linkOnlineHelp" text="在线帮助" height="20" virtualwnd="Servicepage"/>
    <List name="list" height="90"><ListHeader height="20"><ListHeaderItem text="名称"/><ListHeaderItem text="状态"/><ListHeaderItem text="操作"/></ListHeader></List>
  </VerticalLayout>
</Window>)";

const char* role_name(AccessibleRole r) {
  switch (r) {
    case AccessibleRole::Label: return "label";
    case AccessibleRole::PushButton: return "button";
    case AccessibleRole::ToggleButton: return "toggle";
    case AccessibleRole::CheckBox: return "check";
    case AccessibleRole::RadioButton: return "radio";
    case AccessibleRole::PageTab: return "tab";
    case AccessibleRole::Text: return "text";
    case AccessibleRole::PasswordText: return "password";
    case AccessibleRole::Link: return "link";
    case AccessibleRole::List: return "list";
    case AccessibleRole::ListItem: return "item";
    case AccessibleRole::ProgressBar: return "progress";
    case AccessibleRole::MenuItem: return "menu item";
    case AccessibleRole::ColumnHeader: return "column";
  }
  return "?";
}

// One line a node: its depth as indent, role, name and states.
void flatten(const std::vector<AccessibleNode>& nodes, int depth, std::vector<std::string>* out) {
  for (const AccessibleNode& n : nodes) {
    std::string line = std::string(static_cast<size_t>(depth) * 2, ' ') + role_name(n.role) + " " + host::utf8(n.name);
    const std::pair<unsigned, const char*> states[] = {
        {host::display::kAccFocusable, "focusable"}, {host::display::kAccDisabled, "disabled"},
        {host::display::kAccChecked, "checked"},     {host::display::kAccSelected, "selected"},
        {host::display::kAccReadOnly, "readonly"},   {host::display::kAccClickable, "clickable"}};
    for (const auto& [bit, word] : states)
      if (n.states & bit) line += std::string(" ") + word;
    out->push_back(line);
    flatten(n.children, depth + 1, out);
  }
}

TEST(DuiAccessible, ShownControlsWithTheirRolesNamesAndStatesAndNeverAPasswordsText) {
  CPaintManagerUI pm;
  CDialogBuilder b;
  CControlUI* root = b.Create(kSkin, static_cast<UINT>(0), nullptr, &pm);
  ASSERT_NE(root, nullptr);
  pm.AttachDialog(root);
  auto* list = static_cast<CListUI*>(pm.FindControl(L"list"));
  for (int i = 0; i < 5; ++i) {
    auto* row = new CListContainerElementUI;
    row->SetFixedHeight(30);
    for (const std::wstring& t : {L"行" + std::to_wstring(i), std::wstring(L"有效")}) {
      auto* label = new CLabelUI;
      label->SetText(t.c_str());
      row->Add(label);
    }
    auto* details = new CButtonUI;
    details->SetText(L"详情");
    row->Add(details);
    list->Add(row);
  }
  list->SelectItem(1);
  ASSERT_NE(host::duilib::snapshot(pm, SIZE{300, 400}), nullptr);  // laid out as painted

  std::vector<std::string> got;
  flatten(host::duilib::accessible_nodes(pm), 0, &got);
  // The rows below the list's 70 pixels of rows are not on the screen.
  const std::vector<std::string> want = {
      "label 提示",
      "tab 消息 focusable selected clickable",
      "tab 证书 focusable clickable",
      "button 关闭 focusable clickable",  // a sign is read by its tooltip
      "label 原始密码",
      "password 原始密码 focusable",  // named by its label
      "radio 自动升级 focusable checked clickable",
      "radio 升级前提醒我 focusable clickable",
      "check 开机时自动启动 focusable checked clickable",
      "button 确定 focusable disabled clickable",
      "label PIN码错误",          // a text that says something, with no click to offer
      "link 在线帮助 clickable",  // one whose page answers its click
      "list ",
      "  column 名称",  // the header names the columns
      "  column 状态",
      "  column 操作",
      "  item 行0 有效 clickable",
      "    label 行0",
      "    label 有效",
      "    button 详情 focusable clickable",
      "  item 行1 有效 selected clickable",
      "    label 行1",
      "    label 有效",
      "    button 详情 focusable clickable",
      "  item 行2 有效 clickable",
      "    label 行2",
      "    label 有效",
      "    button 详情 focusable clickable",
  };
  EXPECT_EQ(got, want);
  for (const std::string& line : got) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

}  // namespace
