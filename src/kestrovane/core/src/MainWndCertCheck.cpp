// The automatic certificate check: after a key arrives (mode 0) or when the
// user asks (mode 1) it waits for the key's certificates, picks the one to
// work on, compares its tax data and its expiry with the server's clock, and
// offers the update or the online extension through RenewAgent.
#include <atltime.h>

#include "CUser.h"
#include "CaughtText.h"
#include "DialogStyle.h"
#include "HttpClient.h"
#include "ICSealKeeper.h"
#include "IRenewAgent.h"
#include "KestrovaneNet.h"
#include "KovaLogging.h"
#include "MainWnd.h"
#include "MessageBox.h"
#include "RenewalClaim.h"
#include "RenewalDecision.h"
#include "RenewalRecord.h"
#include "RenewTipDialogs.h"

namespace {

// Clears a busy flag on every way out of a flow.
class FlagGuard {
 public:
  explicit FlagGuard(std::atomic<bool>& f) : f_(f) {}
  ~FlagGuard() { f_ = false; }
  FlagGuard(const FlagGuard&) = delete;
  FlagGuard& operator=(const FlagGuard&) = delete;

 private:
  std::atomic<bool>& f_;
};
}  // namespace

UINT CMainWnd::ShowMsgDetail(const std::wstring& text, const std::wstring& title, bool cancel) {
  CMsgDetailDlg dlg;
  dlg.SetMessage(text, title);
  dlg.SetShowCancel(cancel);
  return dlg.Create(m_hWnd, L"", kova::kDialogStyle, kova::kDialogExStyle) ? dlg.ShowModal() : 0;
}

UINT CMainWnd::ShowMessageBox(const std::wstring& text, bool cancel) {
  CMessageBox box;
  box.SetMsgText(text);
  box.SetShowCancel(cancel);
  return box.Create(m_hWnd, L"", kova::kDialogStyle, kova::kDialogExStyle) ? box.ShowModal() : 0;
}

DWORD WINAPI CMainWnd::AutoCheckThreadProc(LPVOID param) {
  const std::unique_ptr<CheckThreadArg> arg(static_cast<CheckThreadArg*>(param));
  if (!arg || !arg->owner) return 0;
  CMainWnd* wnd = arg->owner;
  const int mode = arg->mode;
  LOG(INFO) << "certificate check thread: " << (mode == 1 ? "asked for" : "at start or after a key");
  try {
    if (mode == 1)
      wnd->AutoCertCheck(1);
    else
      wnd->WaitThenAutoCertCheck();
  } catch (...) {
    LOG(ERROR) << "certificate check ended by " << kova::CaughtText();
  }
  return 0;
}

void CMainWnd::StartCertCheckThread() { StartCertCheck(1); }

void CMainWnd::StartCertCheck(int mode) { StartOwnedWorker(m_thdCheck, &CMainWnd::AutoCheckThreadProc, mode); }

int CMainWnd::WaitThenAutoCertCheck() {
  auto empty = [this] { return m_certPage.CopyCertList().empty(); };
  for (int waits = 0; empty(); ++waits) {
    if (waits > 300) break;
    if (WaitStop(100)) return -1;
  }
  if (WaitStop(3000)) return -1;
  if (empty()) return -1;
  if (m_bAutoChecking || m_bUpdateConfirming) return 1;
  AutoCertCheck(0);
  return 1;
}

int CMainWnd::AutoCertCheck(int mode) {
  if (mode == 0 && !m_bShowDelayTips) return 1;
  // One check at a time: a second one finds the flag taken and leaves.
  if (m_bAutoChecking.exchange(true)) return 1;
  FlagGuard checking(m_bAutoChecking);
  RenewalClaim renewal(m_bRenewalBusy);
  if (mode == 1) {
    ::PostMessageW(m_hWnd, WM_KOVA_WAIT_OPEN, 0, 0);
    WaitStop(4000);
    ::PostMessageW(m_hWnd, WM_KOVA_WAIT_CLOSE, 0, 0);
  } else {
    WaitStop(4000);
  }
  if (IsExiting()) return 1;
  tagCertInfo cert;
  {
    kova::MutexLock lock(m_certMutex);  // one flow at a time picks its certificate
    if (PickRenewalCert(&cert, true, mode == 1) == 0) {
      LOG(INFO) << "certificate check: no single certificate of the key to work on";
      return 1;
    }
  }
  CUser user;
  if (kova::CheckComparesTaxData(mode, cert, IsTaxBureauOu(cert.strOU))) {
    const std::string code = QueryGSLoginNum(cert.strO);
    if (kova::TaxDataDiffers(user.StrToWStr(code), cert.strMember)) {
      if (!renewal.Take()) return 1;
      // The tax login codes stay out of the log.
      LogEx(std::wstring(L"自动弹框，您的证书信息与国税登录信息不一致，需要更新. 当前证书名称:[") + cert.strCN.GetString() +
            L"]");
      if (ShowMessageBox(L"您的证书信息与国税登录信息不一致，建议立即进行证书更新！点击“确定”继续操作！", true) == 1)
        return CertUpdateFunction(cert, code, std::string(), AUTODELAY_UPDATE_MEMBER);
      renewal.Release();
    }
  }
  const ATL::CTime now = GetServerTime();
  const int days = GetDaysToExpiry(cert, now);
  LOG(INFO) << "certificate check: " << days << " days left by the server's clock";
  const std::wstring prompt = kova::ExtensionPrompt(days);
  if (prompt.empty()) {
    LOG(INFO) << "certificate check: no extension needed";
    if (mode == 1) ShowMsgDetail(std::wstring(L"证书：") + cert.strCN.GetString() + L" 不需要延期.", L"延期提示", false);
    return 1;
  }
  if (!renewal.Take()) return 1;
  if (mode == 0) LOG(INFO) << "certificate check: extension offered, the user is asked";
  if (mode == 0 && ShowMessageBox(prompt, true) != 1) {
    LOG(INFO) << "certificate check: extension offered and declined";
    return 1;
  }
  if (m_bRenewedSincePlug) {
    ShowMsgDetail(L"请重新插拔CA证书，然后再做证书延期。", L"延期结束", false);
    return 1;
  }
  const std::wstring confirm = std::wstring(L"即将对证书: [") + cert.strCN.GetString() + L"] 进行延期。" +
                               L"请确认证书名称是否正确！并且已经拔出不需要延期的CA证书，以及柯斯翎“证书列表”中，只有需要延期的证书。";
  LogEx(confirm);
  if (ShowMsgDetail(confirm, L"重要提示", true) != 1) return -1;
  if (!EnsureKeyControl()) {
    ShowMessageBox(LR"(证书初始化失败，请执行"立即检测"功能，然后重新插key！ 若仍是失败，请重启柯斯翎，然后再试)", false);
    return 1;
  }
  if (!g_modules.renewAgent) {
    ShowMessageBox(LR"(加载延期模块失败，请使用"在线延期"功能，手动延期)", false);
    return 1;
  }
  LOG(INFO) << "certificate check: extension confirmed, RenewAgent runs it";
  ::PostMessageW(m_hWnd, WM_KOVA_RENEW_OFFER, 0, 0);
  const tagCertInfo record = kova::AgentRecordOf(cert);
  m_renewal.Set(cert);
  RunAutoDelay(record, GetQueryCertUrl(), std::string(), std::string(), AUTODELAY_EXTEND, now, std::string());
  WaitStop(500);
  ::PostMessageW(m_hWnd, WM_KOVA_RENEW_FINISHED, 0, 0);
  return 1;
}

bool CMainWnd::EnsureKeyControl() {
  if (m_bPkiAtvNewResult) return true;
  m_bPkiAtvNewResult = m_pkiAtvNew.CreateDispatch(L"PkiAtv.pkiAtvNew") != FALSE;
  if (!m_bPkiAtvNewResult) LOG(ERROR) << "m_pkiAtvNew.CreateDispatch faild";
  return m_bPkiAtvNewResult;
}

int CMainWnd::RunAutoDelay(const tagCertInfo& record, const std::string& ra_url, const std::string& tax_url,
                           const std::string& login_code, int type, const ATL::CTime& now,
                           const std::string& last_text) {
  IRenewAgent* agent = g_modules.renewAgent;
  if (!agent) return 0;
  agent->SetProgressCallback(&CMainWnd::ModuleProgressCallback, this);
  HWND notify = m_hWnd;
  if (g_modules.sealKeeper) g_modules.sealKeeper->SuspendKeyQuery();
  m_bAutoDelayRunning = true;
  int rc = 0;
  try {
    rc = agent->AutoDelay(record, ra_url, tax_url, login_code, &notify, static_cast<AutoDelayOprType>(type), now,
                          last_text);
  } catch (...) {
    LOG(ERROR) << "RenewAgent's run ended by " << kova::CaughtText();
    rc = 0;
  }
  m_bAutoDelayRunning = false;
  if (g_modules.sealKeeper) g_modules.sealKeeper->ResumeKeyQuery();
  return rc;
}

int CMainWnd::PickRenewalCert(tagCertInfo* out, bool extension, bool show_messages) {
  const wchar_t* title = extension ? L"延期结束" : L"更新结束";
  auto say = [&](const wchar_t* text) {
    if (show_messages) ShowMsgDetail(text, title, false);
    return 0;
  };
  // A copy: the messages below wait for the user, the page's list must not.
  const std::vector<tagCertInfo> list = m_certPage.CopyCertList();
  const kova::KeyCertChoice choice = kova::PickKeyCert(list);
  switch (choice.pick) {
    case kova::KeyCertPick::kNoCertificate:
      return say(
          L"没有检测到证书, 请重新插入CA证书。若仍然读不到证书，请到“驱动管理”中，卸载该驱动，然后重新插入CA证书。");
    case kova::KeyCertPick::kNotOneCertificate:
      return say(
          L"请确保柯斯翎“证书列表”里，只有需要更新或延期的CA证书。并拔掉其它的KOVA证书."
          L"若证书列表里仍然存在其它证书，请打开“IE->工具->Internet选项->内容->证书->"
          L"个人”删除不需要更新或延期的证书，再做证书更新或延期.");
    case kova::KeyCertPick::kNoKeyType:
      return say(
          L"没有检测到key类型, 请重新插入CA证书。若仍然读不到证书，请到“驱动管理”中，卸载该驱动，然后重新插入CA证书。");
    case kova::KeyCertPick::kTaken: break;
  }
  *out = list[choice.index];
  return out->strSerialNum.IsEmpty() ? 0 : 1;
}

CString CMainWnd::BaseCertName(const CString& name) { return kova::BaseCertName(name); }

ATL::CTime CMainWnd::GetServerTime() {
  try {
    const std::string base = GetQueryCertUrl();
    if (!base.empty()) {
      HttpClient http;
      std::string reply;
      ATL::CTime t;
      if (http.Post(base + "?ext=time", std::string(), std::string(), &reply) == 0 &&
          kova::ParseServerTimeText(reply, &t))
        return t;
    }
  } catch (...) {
    LOG(ERROR) << "server time not read, the local clock counts: " << kova::CaughtText();
  }
  return ATL::CTime::GetCurrentTime();
}

int CMainWnd::GetDaysToExpiry(const tagCertInfo& cert, const ATL::CTime& now) {
  return kova::DaysToExpiry(cert.tmNotAfter, now);
}

void __stdcall CMainWnd::ModuleProgressCallback(int msg, LPARAM lparam, void* context) {
  if (!context) return;
  auto* wnd = static_cast<CMainWnd*>(context);
  ::PostMessageW(wnd->m_hWnd, static_cast<UINT>(msg), 0, lparam);
}
