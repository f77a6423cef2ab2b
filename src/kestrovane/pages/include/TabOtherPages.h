// The news, service and received-messages tabs.
#pragma once

#include <string>

#include "PageBase.h"

class CtabNewspage : public CKovaPage {
 public:
  LPCWSTR GetWindowClassName() const override { return L"TabNewsPage"; }
  void SetUrl(const std::wstring& url);
  void ShowErrorPage();
};

class CtabServicepage : public CKovaPage {
 public:
  LPCWSTR GetWindowClassName() const override { return L"TabServicePage"; }
  void OpenInIE(const std::wstring& url);
};

class CtabPopMsgPage : public CKovaPage {
 public:
  LPCWSTR GetWindowClassName() const override { return L"TabPopMsgPage"; }
  // Keeps the window in a member of its own besides the base's.
  void SetPopMsgMainWnd(CMainWnd* wnd) { m_pOwner = wnd; }
  void RefreshList();

 private:
  CMainWnd* m_pOwner = nullptr;
};

// The pop-up message manager: one push query at a time on the push thread.
class CPopMsgManager {
 public:
  explicit CPopMsgManager(CMainWnd* owner);
  void PushMessages();

 private:
  CMainWnd* m_pOwner;
  std::string m_idsUrl, m_bodiesUrl;
};
