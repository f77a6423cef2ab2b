// The main program's own message box: a notice (one button) or a question
// (confirm and cancel). ShowModal gives 1 for "okbtn", 2 for "btnCancle" and
// "closebtn".
#pragma once

#include <string>

#include "UIlib.h"

class CMessageBox : public DuiLib::WindowImplBase {
 public:
  CMessageBox();
  ~CMessageBox() override;

  void SetMsgText(const std::wstring& text) { m_strMsg = text; }
  void SetShowCancel(bool show) { m_bShowCancel = show; }

  LPCWSTR GetWindowClassName() const override { return L"CMessageBox"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L"Skin\\kova"; }
  DuiLib::CDuiString GetSkinFile() override { return m_strSkinFile; }

 private:
  DuiLib::CDuiString m_strSkinFile;
  std::wstring m_strMsg;
  DuiLib::CControlUI* m_pMsgLabel = nullptr;
  bool m_bShowCancel = false;
};
