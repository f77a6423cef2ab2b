#include "TabOtherPages.h"

void CtabNewspage::SetUrl(const std::wstring& url) {
  auto* browser = static_cast<DuiLib::CWebBrowserUI*>(FindControl(L"newsBrowser"));
  if (browser) browser->Navigate2(url.c_str());
}

void CtabNewspage::ShowErrorPage() {}

void CtabServicepage::OpenInIE(const std::wstring& url) {
  ShellExecuteW(nullptr, L"open", L"iexplore.exe", url.c_str(), nullptr, SW_SHOWNORMAL);
}

void CtabPopMsgPage::RefreshList() {}

CPopMsgManager::CPopMsgManager(CMainWnd* owner) : m_pOwner(owner) {}

void CPopMsgManager::PushMessages() {}
