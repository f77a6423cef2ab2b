#include "TabOtherPages.h"

#include "CUser.h"
#include "Commfunc.h"
#include "InetStatus.h"
#include "KovaMessages.h"
#include "PageHost.h"
#include "PopUpWnd.h"
#include "ProgramFolder.h"

namespace {
constexpr unsigned long kProbeTimeoutMs = 10000;
constexpr wchar_t kIe32[] = L"C:\\Program Files (x86)\\Internet Explorer\\iexplore.exe";

void AddLabel(DuiLib::CListContainerElementUI* row, const std::wstring& text, const wchar_t* align) {
  auto* label = new DuiLib::CLabelUI;
  row->Add(label);
  label->SetText(text.c_str());
  label->SetAttribute(L"align", align);
  label->SetAttribute(L"endellipsis", L"true");
  auto* gap = new DuiLib::CControlUI;
  row->Add(gap);
  gap->SetAttribute(L"width", L"0");
}
}  // namespace

// --- news ---

CtabNewspage::CtabNewspage() : m_errorPage(ProgramFolder() + L"error.html") {}

void CtabNewspage::SetPaintManager(DuiLib::CPaintManagerUI* pm) {
  CKovaPage::SetPaintManager(pm);
  m_pBrowser = nullptr;
}

void CtabNewspage::FindBrowser() {
  if (m_pBrowser || !m_pPaintManager) return;
  DuiLib::CControlUI* c = m_pPaintManager->FindControl(L"newsweb");
  m_pBrowser = c ? static_cast<DuiLib::CWebBrowserUI*>(c->GetInterface(L"WebBrowser")) : nullptr;
}

void CtabNewspage::ShowErrorPage() {
  FindBrowser();
  if (m_pBrowser) {
    m_pBrowser->SetDelayCreate(false);
    m_pBrowser->Navigate2(m_errorPage.c_str());
  }
  m_bLoaded = false;
}

void CtabNewspage::SetUrl(const std::wstring& url) {
  m_url = url;
  FindBrowser();
  if (!m_pBrowser) return;
  m_pBrowser->SetDelayCreate(false);
  CInetnetStatus probe;
  if (probe.IsConnect2Internet(url, kProbeTimeoutMs) == kInetOk) {
    m_pBrowser->Navigate2(url.c_str());
  } else if (!m_bLoaded) {
    m_pBrowser->Navigate2(url.c_str());
    m_bLoaded = true;
  } else {
    m_pBrowser->Refresh();
  }
}

// --- service ---

DUI_BEGIN_MESSAGE_MAP(CtabServicepage, DuiLib::CNotifyPump)
DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, CtabServicepage::OnClick)
DUI_ON_MSGTYPE(DUI_MSGTYPE_SELECTCHANGED, CtabServicepage::OnNothing)
DUI_ON_MSGTYPE(DUI_MSGTYPE_ITEMCLICK, CtabServicepage::OnNothing)
DUI_END_MESSAGE_MAP()

CtabServicepage::CtabServicepage() : m_networkPage(ProgramFolder() + L"Network.html") {}

void CtabServicepage::OnClick(DuiLib::TNotifyUI& msg) {
  if (msg.pSender && msg.pSender->GetName() == L"setting_OptNetWork") OpenInIE(m_networkPage);
}

void CtabServicepage::OpenInIE(const std::wstring& url) {
  const wchar_t* program = L"iexplore.exe";
  if (g_Commfunc.IsWow64() && GetFileAttributesW(kIe32) != INVALID_FILE_ATTRIBUTES) program = kIe32;
  ShellExecuteW(nullptr, L"open", program, url.c_str(), nullptr, SW_SHOWNORMAL);
}

// --- received messages ---

DUI_BEGIN_MESSAGE_MAP(CtabPopMsgPage, DuiLib::CNotifyPump)
DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, CtabPopMsgPage::OnClick)
DUI_ON_MSGTYPE(DUI_MSGTYPE_SELECTCHANGED, CtabPopMsgPage::OnNothing)
DUI_ON_MSGTYPE(DUI_MSGTYPE_ITEMCLICK, CtabPopMsgPage::OnNothing)
DUI_ON_MSGTYPE(DUI_MSGTYPE_TIMER, CtabPopMsgPage::OnNothing)
DUI_END_MESSAGE_MAP()

void CtabPopMsgPage::SetPaintManager(DuiLib::CPaintManagerUI* pm) {
  CKovaPage::SetPaintManager(pm);
  m_pList = static_cast<DuiLib::CListUI*>(FindControl(L"popMsg_list"));
}

void CtabPopMsgPage::RefreshList() {
  m_pList = static_cast<DuiLib::CListUI*>(FindControl(L"popMsg_list"));
  if (!m_pHost) return;
  if (m_pList) m_pList->RemoveAll();
  m_msgs = m_pHost->PopMsgs();
  for (const PopMsgInfo& m : m_msgs) AddMsgRow(m);
}

void CtabPopMsgPage::AddMsgRow(const PopMsgInfo& msg) {
  if (!m_pList) return;
  CUser user;
  auto* row = new DuiLib::CListContainerElementUI;
  row->SetAttribute(L"align", L"center");
  AddLabel(row, user.StrToWStr(msg.msgPopTime), L"center");
  AddLabel(row, L"   " + user.StrToWStr(msg.msgTitle), L"left");
  AddLabel(row, msg.msgReadTime.empty() ? std::wstring(L"未查看") : user.StrToWStr(msg.msgReadTime), L"center");
  auto* buttons = new DuiLib::CHorizontalLayoutUI;
  AddButton(buttons, L"btnRead", L"查看");
  row->Add(buttons);
  AddListRow(m_pList, 0, 30, row);
}

void CtabPopMsgPage::OnClick(DuiLib::TNotifyUI& msg) {
  if (!msg.pSender || msg.pSender->GetName() != L"btnRead" || !m_pList) return;
  DuiLib::CControlUI* c = msg.pSender;
  while (c && std::wstring(c->GetClass()) != L"ListContainerElementUI") c = c->GetParent();
  if (!c) return;
  const int index = m_pList->GetItemIndex(c);
  if (index < 0) return;
  OpenMessage(index);
  RefreshList();
}

void CtabPopMsgPage::OpenMessage(int row) {
  const int n = static_cast<int>(m_msgs.size());
  if (row < 0 || row >= n) return;
  PopMsgInfo msg = m_msgs[static_cast<size_t>(n - 1 - row)];
  if (msg.msgReadTime.empty() && m_pHost)
    ::PostMessageW(m_pHost->GetHWND(), WM_KOVA_MSG_STATISTICS, 2, std::atoi(msg.msgId.c_str()));
  msg.msgReadTime = PopMsgNow();
  if (m_pHost) m_pHost->UpdatePopMsg(msg);
  CUser user;
  // Only a web address reaches the browser, and as one argument.
  OpenWebAddress(user.StrToWStr(msg.msgUrl));
}
