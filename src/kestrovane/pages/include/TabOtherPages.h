// The news, service and received-messages tabs.
#pragma once

#include <string>
#include <vector>

#include "JsonReply.h"
#include "PageBase.h"
#include "PopMsgManager.h"

// The news tab's web browser "newsweb": the authority's news page, probed
// first, or the local error page.
class CtabNewspage : public CKovaPage {
 public:
  CtabNewspage();
  LPCWSTR GetWindowClassName() const override { return L"TabNewsPage"; }
  void SetPaintManager(DuiLib::CPaintManagerUI* pm) override;
  // Looks the browser up in the paint manager when it is not known yet.
  void FindBrowser();
  void SetUrl(const std::wstring& url);
  void ShowErrorPage();
  const std::wstring& ErrorPage() const { return m_errorPage; }
  bool Loaded() const { return m_bLoaded; }

 private:
  std::wstring m_errorPage;
  std::wstring m_url;
  DuiLib::CWebBrowserUI* m_pBrowser = nullptr;
  bool m_bLoaded = false;
};

// The service tab: the network page of the program folder and the service
// links (which the main window resolves), opened in Internet Explorer.
class CtabServicepage : public CKovaPage {
 public:
  CtabServicepage();
  LPCWSTR GetWindowClassName() const override { return L"TabServicePage"; }
  DUI_DECLARE_MESSAGE_MAP()
  void OpenInIE(const std::wstring& url);
  const std::wstring& NetworkPage() const { return m_networkPage; }

 protected:
  void OnClick(DuiLib::TNotifyUI& msg) override;
  void OnNothing(DuiLib::TNotifyUI&) {}

 private:
  std::wstring m_networkPage;
};

// The received pop-up messages: one row per stored message, newest on top.
class CtabPopMsgPage : public CKovaPage {
 public:
  CtabPopMsgPage() = default;
  LPCWSTR GetWindowClassName() const override { return L"tabPopMsgPage"; }
  DUI_DECLARE_MESSAGE_MAP()
  void SetPaintManager(DuiLib::CPaintManagerUI* pm) override;
  void RefreshList();
  // Row i shows copy element n - 1 - i: marks it read and opens its page.
  void OpenMessage(int row);
  const std::vector<PopMsgInfo>& Shown() const { return m_msgs; }

 protected:
  void OnClick(DuiLib::TNotifyUI& msg) override;
  void OnNothing(DuiLib::TNotifyUI&) {}

 private:
  void AddMsgRow(const PopMsgInfo& msg);

  DuiLib::CListUI* m_pList = nullptr;
  std::vector<PopMsgInfo> m_msgs;
};
