// The tool's one message window (skin "CipherDeskTips.xml"): a text and its
// OK button; after "openDecFile" it also removes the decrypted temporary
// file when the user confirms.
#pragma once

#include <string>

#include "UIlib.h"

class CMainCryptWin : public DuiLib::WindowImplBase {
 public:
  CMainCryptWin();
  ~CMainCryptWin() override;

  void SetMsgText(const std::wstring& text) { m_strMsg = text; }
  void SetShowCancel(bool show) { m_bShowCancel = show; }
  // The file to remove when the user confirms.
  void SetDeleteOnConfirm(const std::wstring& temp_path) {
    m_bDeleteOnConfirm = true;
    m_strTempPath = temp_path;
  }

  LPCWSTR GetWindowClassName() const override { return L"CMainCryptWin"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L"Skin\\kova"; }
  DuiLib::CDuiString GetSkinFile() override { return m_strSkinFile; }

 private:
  void Confirm();

  bool m_bDeleteOnConfirm = false;
  std::wstring m_strTempPath;
  DuiLib::CDuiString m_strSkinFile;
  std::wstring m_strMsg;
  DuiLib::CControlUI* m_pMsgLabel = nullptr;
  bool m_bShowCancel = false;
};

// The user text of a result code.
std::wstring ErrorText(int code);

// Removes the decrypted temporary file; true when it is gone (also when it already was).
bool RemoveTempFile(const std::wstring& path);
