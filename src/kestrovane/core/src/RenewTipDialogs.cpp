#include "RenewTipDialogs.h"

#include <windows.h>

#include <utility>

#include "DialogStyle.h"
#include "IRenewAgent.h"
#include "KovaLogging.h"
#include "MainWnd.h"
#include "MessageBox.h"
#include "RenewCodeText.h"

namespace {
constexpr DWORD kRed = 0xFFFF0000;
// Where the online extension is done when the service list names no page.
constexpr wchar_t kDefaultOnlineDelayHost[] = L"yq.kova-ca.cn";

std::wstring SuccessText(bool update) {
  return kova::RenewText(AUTODELAY_OK, update ? kova::RenewKind::kUpdate : kova::RenewKind::kExtension).text;
}

void SetLabel(DuiLib::CControlUI* c, const std::wstring& text) {
  if (!c) return;
  if (auto* label = dynamic_cast<DuiLib::CLabelUI*>(c)) label->SetEnabledEffect(false);
  c->SetText(text.c_str());
}
}  // namespace

std::wstring GetRenewStepText(int code, CTipMessage* dialog) {
  kova::RenewCodeText t = kova::RenewText(code, kova::RenewKind::kExtension);
  if (t.online && dialog) dialog->SetOpenOnlinePage(true);
  return std::move(t.text);
}

std::wstring GetUpdateStepText(int code) { return kova::RenewText(code, kova::RenewKind::kUpdate).text; }

CRenewTipBase::CRenewTipBase(CMainWnd* owner, const wchar_t* skin, bool update)
    : m_strSkinFile(skin), m_pOwner(owner), m_bUpdate(update) {}

CRenewTipBase::~CRenewTipBase() = default;

void CRenewTipBase::InitWindow() {
  CenterWindow();
  m_pRefresh = m_PaintManager.FindControl(L"refreshMsg");
  m_pMsg = m_PaintManager.FindControl(L"msg");
  m_pOk = m_PaintManager.FindControl(L"okbtn");
  if (m_pOk) m_pOk->SetVisible(false);
}

void CTipMessage::InitWindow() {
  CRenewTipBase::InitWindow();
  m_bOpenOnline = false;
}

void CRenewTipBase::OnStep(int code) {
  std::wstring text = StepText(code);
  if (text.empty()) return;
  m_lastText = text;
  m_shown.push_back(text);
  LOG(INFO) << (m_bUpdate ? "update" : "extension") << " step " << code;
  const std::wstring ok = SuccessText(m_bUpdate);
  SetLabel(m_PaintManager.FindControl(L"refreshMsg"), text == ok ? std::wstring(L" ") : text);
}

void CRenewTipBase::Finish() {
  m_bFinished = true;
  Sleep(50);
  if (m_pMsg) {
    const bool ok = m_lastText == SuccessText(m_bUpdate);
    if (ok) {
      SetLabel(m_pMsg, m_bUpdate ? L"证书更新成功，请重新插入key！" : L"延期成功，请重新插入key！");
      if (auto* label = dynamic_cast<DuiLib::CLabelUI*>(m_pMsg)) label->SetTextColor(kRed);
    } else {
      SetLabel(m_pMsg, m_bUpdate ? L"更新结束!" : L"延期结束!");
    }
  }
  if (m_pOk) m_pOk->SetVisible(true);
}

void CRenewTipBase::ShowFailure() {
  SetLabel(m_PaintManager.FindControl(L"refreshMsg"),
           m_bUpdate ? LR"(更新失败，请使用"证书更新"功能，进行手动更新！)" : LR"(延期失败，请使用"在线延期"功能，进行手动延期！)");
}

void CRenewTipBase::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"closebtn") {
    if (m_bFinished) {
      BeforeClose();
      Close(2);
      return;
    }
    CMessageBox box;
    box.SetMsgText(m_bUpdate ? L"确认结束自动更新？" : L"确认结束自动延期？");
    box.SetShowCancel(true);
    const UINT answer = box.Create(m_hWnd, L"", kova::kDialogStyle, kova::kDialogExStyle) ? box.ShowModal() : 0;
    if (answer != 1) return;
    if (m_pOwner) ::PostMessageW(m_pOwner->GetHWND(), WM_KOVA_RENEW_CANCEL, 0, 0);
    Close(2);
  } else if (name == L"okbtn" || name == L"btnCancle") {
    BeforeClose();
    Close(1);
  }
}

void CTipMessage::BeforeClose() {
  if (m_bOpenOnline) OpenOnlineExtensionPage();
}

void CTipMessage::OpenOnlineExtensionPage() {
  if (!m_pOwner) return;
  try {
    std::wstring url = m_pOwner->GetOnlineDelayUrl();
    if (url.empty()) url = L"https://" + kova::RenewTipSetting(L"OnlineDelayHost", kDefaultOnlineDelayHost) + L":6443/";
    // Only web addresses are handed on: a configured text is never a command.
    if (url.rfind(L"http://", 0) != 0 && url.rfind(L"https://", 0) != 0) return;
    ShellExecuteW(nullptr, L"open", L"iexplore.exe", url.c_str(), nullptr, SW_SHOWNORMAL);
  } catch (const std::bad_alloc&) {
    LOG(ERROR) << "online extension page not opened: out of memory";
  }
}

void CMsgDetailDlg::InitWindow() {
  CenterWindow();
  m_pTitle = m_PaintManager.FindControl(L"refreshMsg");
  m_pText = m_PaintManager.FindControl(L"msg");
  if (m_pTitle) m_pTitle->SetText(m_strTitle.c_str());
  if (m_pText) m_pText->SetText(m_strMsg.c_str());
  if (DuiLib::CControlUI* cancel = m_PaintManager.FindControl(L"btnCancle")) cancel->SetVisible(m_bShowCancel);
  DuiLib::CControlUI* ok = m_PaintManager.FindControl(L"okbtn");
  if (!ok || m_bShowCancel) return;
  RECT padding = ok->GetPadding();
  padding.left += 80;
  ok->SetPadding(padding);
}

void CMsgDetailDlg::Notify(DuiLib::TNotifyUI& msg) {
  if (msg.sType != DUI_MSGTYPE_CLICK || !msg.pSender) return;
  DuiLib::CDuiString name = msg.pSender->GetName();
  if (name == L"okbtn") {
    Close(1);
  } else if (name == L"closebtn" || name == L"btnCancle") {
    Close(2);
  }
}
