// The tool's one message window (skin "CipherDeskTips.xml"): a text and its
// OK button; after "openDecFile" it also removes the decrypted temporary
// file when the user confirms.
#pragma once

#include <string>

#include "MessageBoxBase.h"

class CMainCryptWin : public CMessageBoxBase {
 public:
  CMainCryptWin();
  ~CMainCryptWin() override;

  // The file to remove when the user confirms.
  void SetDeleteOnConfirm(const std::wstring& temp_path) {
    m_bDeleteOnConfirm = true;
    m_strTempPath = temp_path;
  }

  LPCWSTR GetWindowClassName() const override { return L"CMainCryptWin"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;

 private:
  void Confirm();

  bool m_bDeleteOnConfirm = false;
  std::wstring m_strTempPath;
};

// The user text of a result code.
std::wstring ErrorText(int code);

// Removes the decrypted temporary file; true when it is gone (also when it already was).
bool RemoveTempFile(const std::wstring& path);
