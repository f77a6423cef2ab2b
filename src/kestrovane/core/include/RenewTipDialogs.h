// The renewal progress dialogs (extension and update) and the message dialog
// of the certificate flows. The progress dialogs live on the user-interface
// thread and are driven only by the main window's handlers of RenewAgent's
// messages; the message dialog is opened by the flows' worker threads.
#pragma once

#include <string>
#include <vector>

#include "UIlib.h"

class CMainWnd;
class CTipMessage;

// The texts of RenewAgent's step and result codes; an extension text may mark
// `dialog` to open the online-extension page when the user closes it.
std::wstring GetRenewStepText(int code, CTipMessage* dialog);
std::wstring GetUpdateStepText(int code);

// Shared by both progress dialogs; `update` selects the texts.
class CRenewTipBase : public DuiLib::WindowImplBase {
 public:
  CRenewTipBase(CMainWnd* owner, const wchar_t* skin, bool update);
  ~CRenewTipBase() override;

  LPCWSTR GetWindowClassName() const override { return L"TipMessage"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;

  void OnStep(int code);
  void Finish();
  void ShowFailure();
  bool IsFinished() const { return m_bFinished; }
  // Every progress text shown so far, oldest first.
  const std::vector<std::wstring>& ShownTexts() const { return m_shown; }

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L"Skin\\kova"; }
  DuiLib::CDuiString GetSkinFile() override { return m_strSkinFile; }
  virtual std::wstring StepText(int code) = 0;
  virtual void BeforeClose() {}

  DuiLib::CDuiString m_strSkinFile;
  std::wstring m_lastText;
  DuiLib::CControlUI* m_pRefresh = nullptr;
  DuiLib::CControlUI* m_pMsg = nullptr;
  DuiLib::CControlUI* m_pOk = nullptr;
  bool m_bFinished = false;
  CMainWnd* m_pOwner = nullptr;

 private:
  bool m_bUpdate;
  std::vector<std::wstring> m_shown;
};

class CTipMessage : public CRenewTipBase {
 public:
  explicit CTipMessage(CMainWnd* owner) : CRenewTipBase(owner, L"TipMessage.xml", false) {}
  void InitWindow() override;
  void SetOpenOnlinePage(bool on) { m_bOpenOnline = on; }
  bool OpensOnlinePage() const { return m_bOpenOnline; }
  void OpenOnlineExtensionPage();

 protected:
  std::wstring StepText(int code) override { return GetRenewStepText(code, this); }
  void BeforeClose() override;

 private:
  bool m_bOpenOnline = false;
};

class CTipUpdateCert : public CRenewTipBase {
 public:
  explicit CTipUpdateCert(CMainWnd* owner) : CRenewTipBase(owner, L"TipCertUpdate.xml", true) {}

 protected:
  std::wstring StepText(int code) override { return GetUpdateStepText(code); }
};

// A message with OK and, when asked, Cancel: 1 for "okbtn", 2 for "btnCancle" and "closebtn".
class CMsgDetailDlg : public DuiLib::WindowImplBase {
 public:
  CMsgDetailDlg() : m_strSkinFile(L"MsgDetailDlg.xml") {}
  void SetMessage(const std::wstring& text, const std::wstring& title) {
    m_strMsg = text;
    m_strTitle = title;
  }
  void SetShowCancel(bool show) { m_bShowCancel = show; }

  LPCWSTR GetWindowClassName() const override { return L"CMsgDetailDlg"; }
  void InitWindow() override;
  void Notify(DuiLib::TNotifyUI& msg) override;

 protected:
  DuiLib::CDuiString GetSkinFolder() override { return L"Skin\\kova"; }
  DuiLib::CDuiString GetSkinFile() override { return m_strSkinFile; }

 private:
  DuiLib::CDuiString m_strSkinFile;
  std::wstring m_strTitle, m_strMsg;
  bool m_bShowCancel = false;
  DuiLib::CControlUI* m_pTitle = nullptr;
  DuiLib::CControlUI* m_pText = nullptr;
};
