// What a screen reader is told of a dialog: its controls in creation order,
// each with its role, its name (a field's from the label before it) and its
// states, and never what a password edit holds.
#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <thread>

#include "afxwin.h"
#include "host/dialog_view.h"
#include "host/extras.h"
#include "host/text_extras.h"
#include "host/ui.h"

namespace {

using host::display::AccessibleRole;

class ReadDialog : public CDialog {
 public:
  ReadDialog()
      : CDialog(host::mfc::DialogTemplate{L"读屏",
                                          {{-1, L"Static", L"PIN码：", 0, 7, 9, 28, 8},
                                           {1007, L"Edit", L"", ES_PASSWORD | ES_AUTOHSCROLL, 40, 7, 80, 14},
                                           {1008, L"Button", L"记住(&R)", BS_AUTOCHECKBOX | WS_TABSTOP, 7, 28, 80, 10},
                                           {1009, L"Button", L"高级", 0, 90, 28, 40, 14},
                                           {IDOK, L"Button", L"确定", BS_DEFPUSHBUTTON, 42, 50, 50, 14},
                                           {IDCANCEL, L"Button", L"取消", 0, 96, 50, 50, 14}}}) {}

 protected:
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    SetDlgItemText(1007, L"secret");
    ::SendMessageW(::GetDlgItem(m_hWnd, 1008), BM_SETCHECK, BST_CHECKED, 0);
    ::EnableWindow(::GetDlgItem(m_hWnd, 1009), FALSE);
    GotoDlgCtrl(GetDlgItem(1007));
    return FALSE;
  }
};

std::string line_of(const host::display::AccessibleNode& n) {
  static const std::map<AccessibleRole, const char*> roles = {{AccessibleRole::Label, "label"},
                                                              {AccessibleRole::PushButton, "button"},
                                                              {AccessibleRole::CheckBox, "check"},
                                                              {AccessibleRole::PasswordText, "password"},
                                                              {AccessibleRole::Text, "text"}};
  std::string line = std::string(roles.count(n.role) ? roles.at(n.role) : "?") + " " + host::utf8(n.name);
  const std::pair<unsigned, const char*> states[] = {{host::display::kAccFocused, "focused"},
                                                     {host::display::kAccDisabled, "disabled"},
                                                     {host::display::kAccChecked, "checked"},
                                                     {host::display::kAccClickable, "clickable"}};
  for (const auto& [bit, word] : states)
    if (n.states & bit) line += std::string(" ") + word;
  return line;
}

TEST(DialogAccessible, ControlsWithRolesNamesAndStatesAndNeverAPasswordsText) {
  if (!host::ui::measure()) GTEST_SKIP() << "the painting library is missing";
  ReadDialog dlg;
  std::vector<std::string> got;
  std::thread reader([&] {
    auto s = host::ui::wait_for(host::ui::Kind::Dialog, L"读屏");
    ASSERT_TRUE(s);
    const HWND h = s->hwnd();
    ASSERT_TRUE(host::ui::snapshot(h));  // the view, as a desktop would have it
    host::call_on_window_thread(h, [&] {
      for (const auto& n : host::ui::view_of(h, false)->accessible_nodes()) got.push_back(line_of(n));
    });
    s->close();
  });
  dlg.DoModal();
  reader.join();
  const std::vector<std::string> want = {
      "label PIN码",
      "password PIN码 focused",  // named by its label
      "check 记住(R) checked clickable",
      "button 高级 disabled clickable",
      "button 确定 clickable",
      "button 取消 clickable",
  };
  EXPECT_EQ(got, want);
  for (const std::string& line : got) EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

}  // namespace
