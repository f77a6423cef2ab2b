// The DuiLib message windows of the suite's skins: a text (control "msg"), a
// confirm button ("okbtn"), a cancel button ("btnCancle") shown on request and
// a close box ("closebtn"). The programs' boxes differ in their skin file and
// in what their buttons do.
#pragma once

#include <string>

#include "UIlib.h"

class CMessageBoxBase : public DuiLib::WindowImplBase {
 public:
  ~CMessageBoxBase() override;

  void SetMsgText(const std::wstring& text) { m_strMsg = text; }
  void SetShowCancel(bool show) { m_bShowCancel = show; }

 protected:
  explicit CMessageBoxBase(const wchar_t* skin_file);

  // Centres the window, shows the text and shows or hides the cancel button.
  // The confirm button when it stands alone (to be placed by the box), else null.
  DuiLib::CControlUI* ShowText();
  // One of the box's buttons was clicked: its name; else the empty text.
  static DuiLib::CDuiString ClickedButton(const DuiLib::TNotifyUI& msg);

  DuiLib::CDuiString GetSkinFolder() override { return L"Skin\\kova"; }
  DuiLib::CDuiString GetSkinFile() override { return m_strSkinFile; }

 private:
  DuiLib::CDuiString m_strSkinFile;
  std::wstring m_strMsg;
  DuiLib::CControlUI* m_pMsgLabel = nullptr;
  bool m_bShowCancel = false;
};
