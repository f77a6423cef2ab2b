// Certificate update through RenewAgent (automatic after a tax-data mismatch,
// manual, regional), the addresses it is given, the tax login-code look-up,
// and the main window's side of the renewal progress dialogs.
#include <atltime.h>

#include <algorithm>

#include "CUser.h"
#include "CaughtText.h"
#include "Commfunc.h"
#include "DialogStyle.h"
#include "HttpClient.h"
#include "IRenewAgent.h"
#include "JsonReply.h"
#include "KestrovaneNet.h"
#include "KovaLogging.h"
#include "MainWnd.h"
#include "ProgramFolder.h"
#include "RenewalClaim.h"
#include "RenewalDecision.h"
#include "RenewalRecord.h"
#include "RenewTipDialogs.h"

std::string CMainWnd::ServiceUrlWith(const std::string& service, const std::string& addr, const std::string& port) {
  auto it = m_services.find(service);
  if (it == m_services.end()) return std::string();
  return kova::ServiceUrlOn(it->second, {addr, port});
}

void CMainWnd::LoadTaxBureauOuList() {
  try {
    auto it = m_services.find("CertUpdate");
    if (it == m_services.end() || it->second.desc.empty()) return;
    kova::MutexLock lock(m_listMutex);
    std::string rest = it->second.desc;
    for (size_t comma; (comma = rest.find(',')) != std::string::npos; rest = rest.substr(comma + 1))
      if (comma > 0) m_taxBureauOus.push_back(rest.substr(0, comma));
    if (!rest.empty()) m_taxBureauOus.push_back(rest);
  } catch (...) {
    LOG(ERROR) << "tax-bureau OU list not read: " << kova::CaughtText();
  }
}

bool CMainWnd::IsTaxBureauOu(const CString& ou) {
  if (ou.IsEmpty()) return false;
  CUser user;
  const std::string text = user.WStrToStr(ou.GetString());
  kova::MutexLock lock(m_listMutex);
  for (const auto& entry : m_taxBureauOus)
    if (entry == text) return true;
  return false;
}

std::string CMainWnd::GetCertUpdateUrl(bool for404) {
  auto it = m_services.find("CertUpdate");
  kova::ServerAddress current;
  {
    kova::MutexLock lock(m_serverMutex);
    current = {m_curServerAddr, m_curServerPort};
  }
  return kova::CertUpdateUrl(it == m_services.end() ? nullptr : &it->second, for404, current,
                             {m_updateServerAddr, m_updateServerPort});
}

std::string CMainWnd::GetQueryCodeUrl() {
  auto it = m_services.find("QueryCodeUrl");
  kova::ServerAddress current;
  {
    kova::MutexLock lock(m_serverMutex);
    current = {m_curServerAddr, m_curServerPort};
  }
  return kova::UrlWithExtra(it == m_services.end() ? nullptr : &it->second, current);
}

std::string CMainWnd::GetQueryReTaxUrl() { return ServiceUrl("QueryReTax"); }

std::string CMainWnd::QueryGSLoginNum(const CString& org) {
  try {
    const std::string base = GetQueryReTaxUrl();
    if (base.empty()) return std::string();
    CUser user;
    // The organisation's name comes from the certificate: it stays one value.
    const std::string url = base + kova::UrlEscape(user.WStrToStr(org.GetString()));
    LogEx(L"QueryGSLoginNum, addr=" + user.StrToWStr(base));
    HttpClient http;
    std::string reply;
    const int rc = http.Get(url, &reply, 15, 60);
    LogEx(L"Get() ret = ");
    LogInt(rc);
    if (rc != 0) return std::string();
    CertChangeReply parsed;
    parsed.success = true;
    if (ParseCertChangeReply(reply, &parsed) < 0) return std::string();
    if (!parsed.success || parsed.entries.empty()) return std::string();
    return user.WStrToStr(parsed.entries[0].reCode);
  } catch (...) {
    LOG(ERROR) << "tax login code look-up failed: " << kova::CaughtText();
    return std::string();
  }
}

int CMainWnd::CertUpdateFunction(tagCertInfo cert, std::string login_code, std::string last_text, int type) {
  CUser user;
  // The tax codes and the subject's identity stay out of the log.
  LogEx(std::wstring(L"CertUpdateFunction(_): 当前证书名称 : [") + cert.strCN.GetString() + L"], oprType = ");
  LogInt(type);
  m_bUpdateConfirming = true;
  const UINT answer = ShowMsgDetail(std::wstring(L"即将对证书: [") + cert.strCN.GetString() + L"] 进行更新。" +
                                        L"请确认证书名称是否正确，并且已经拔出不需要更新的CA证书，以及柯斯翎“证书列表”中，只有需要更新的证书。",
                                    L"重要提示", true);
  m_bUpdateConfirming = false;
  if (answer != 1) {
    LOG(INFO) << "CMainWnd::CertUpdateFunction() -- user cancel certUpdate";
    return -1;
  }
  if (!m_bPkiAtvNewResult) LOG(INFO) << "m_bPkiAtvNewResult = false ";
  if (!EnsureKeyControl()) {
    ShowMessageBox(LR"(证书初始化失败，请执行"立即检测"功能，然后重新插key！ 若仍是失败，请重启柯斯翎，然后再试。)", false);
    return -1;
  }
  if (!g_modules.renewAgent) {
    ShowMessageBox(L"加载证书更新模块失败，请重试！", false);
    return -1;
  }
  ::PostMessageW(m_hWnd, WM_KOVA_UPDATE_OFFER, 0, 0);
  g_modules.renewAgent->SetProgressCallback(&CMainWnd::ModuleProgressCallback, this);
  if (!IsTaxBureauOu(cert.strOU)) {
    ::PostMessageW(m_hWnd, WM_AUTODELAY_RESULT, 0, AUTODELAY_E_NOT_TAX_BUREAU);
    return -1;
  }
  std::string bureau_code;
  if (kova::UpdateLooksUpLoginCode(type, login_code)) {
    ::PostMessageW(m_hWnd, WM_AUTODELAY_STEP, 0, AUTODELAY_STEP_LOGIN_CODE);
    bureau_code = QueryGSLoginNum(cert.strO);
  }
  tagCertInfo record = kova::AgentRecordOf(cert);
  record.strG = cert.strG;
  record.strMember = cert.strMember;
  record.strOid1111 = cert.strOid1111;
  m_renewal.Set(cert);
  const ATL::CTime now = GetServerTime();
  const std::vector<std::string> users404 = Users404();
  const bool listed_404 =
      std::find(users404.begin(), users404.end(), user.WStrToStr(cert.strCN.GetString())) != users404.end();
  const kova::UpdateKind kind = kova::ChooseUpdateKind(type, login_code, bureau_code, cert, listed_404);
  if (kind.type == AUTODELAY_UPDATE_404) LogEx(L"find 404 user");
  const int rc = RunAutoDelay(record, GetCertUpdateUrl(kind.type == AUTODELAY_UPDATE_404), GetQueryCodeUrl(),
                              kind.login_code, kind.type, now, last_text);
  WaitStop(500);
  ::PostMessageW(m_hWnd, WM_KOVA_RENEW_FINISHED, 0, 0);
  return rc != 0 ? 1 : -1;
}

void CMainWnd::StartManualUpdateThread() { StartOwnedWorker(m_thdUpdate, &CMainWnd::ManualUpdateThreadProc); }

void CMainWnd::StartKsUpdateThread() { StartOwnedWorker(m_thdUpdate, &CMainWnd::KsUpdateThreadProc); }

namespace {
// An update runs only while no other renewal (the check's, an outside
// program's) holds the key.
DWORD RunClaimedUpdate(CMainWnd* wnd, std::atomic<bool>& busy, int (CMainWnd::*update)()) {
  RenewalClaim renewal(busy);
  if (!renewal.Take()) {
    LOG(INFO) << "certificate update: another renewal runs, not started";
    return 0;
  }
  try {
    (wnd->*update)();
  } catch (...) {
    LOG(ERROR) << "certificate update ended by " << kova::CaughtText();
  }
  return 0;
}
}  // namespace

DWORD WINAPI CMainWnd::ManualUpdateThreadProc(LPVOID param) {
  const std::unique_ptr<CheckThreadArg> arg(static_cast<CheckThreadArg*>(param));
  if (!arg || !arg->owner) return 0;
  return RunClaimedUpdate(arg->owner, arg->owner->m_bRenewalBusy, &CMainWnd::ManualCertUpdate);
}

DWORD WINAPI CMainWnd::KsUpdateThreadProc(LPVOID param) {
  const std::unique_ptr<CheckThreadArg> arg(static_cast<CheckThreadArg*>(param));
  if (!arg || !arg->owner) return 0;
  return RunClaimedUpdate(arg->owner, arg->owner->m_bRenewalBusy, &CMainWnd::KsCertUpdate);
}

int CMainWnd::ManualCertUpdate() {
  ::PostMessageW(m_hWnd, WM_KOVA_WAIT_OPEN, 0, 0);
  WaitStop(4000);
  ::PostMessageW(m_hWnd, WM_KOVA_WAIT_CLOSE, 0, 0);
  if (IsExiting()) return -1;
  tagCertInfo cert;
  {
    kova::MutexLock lock(m_certMutex);  // one flow at a time picks its certificate
    if (PickRenewalCert(&cert, false, true) == 0) return -1;
  }
  if (m_bRenewedSincePlug) {
    ShowMsgDetail(L"请重新插拔CA证书，然后再做证书更新.", L"更新结束", false);
    return -1;
  }
  if (cert.strOid1111.GetLength() == 8 && IsKsUserCode(cert.strOid1111)) {
    ShowMsgDetail(L"您是昆山社保的用户，请先执行“服务大厅”-->“昆山社保”-->“证书更新”功能。", L"更新结束", false);
    return -1;
  }
  return CertUpdateFunction(cert, std::string(), std::string(), AUTODELAY_UPDATE);
}

int CMainWnd::KsCertUpdate() {
  ::PostMessageW(m_hWnd, WM_KOVA_WAIT_OPEN, 0, 0);
  WaitStop(4000);
  ::PostMessageW(m_hWnd, WM_KOVA_WAIT_CLOSE, 0, 0);
  if (IsExiting()) return -1;
  tagCertInfo cert;
  {
    kova::MutexLock lock(m_certMutex);  // one flow at a time picks its certificate
    if (PickRenewalCert(&cert, false, true) == 0) return -1;
  }
  if (m_bRenewedSincePlug) {
    ShowMsgDetail(L"请重新插拔CA证书，然后再做证书更新.", L"更新结束", false);
    return -1;
  }
  kova::KsLoginCode code;
  {
    kova::MutexLock lock(m_certMutex);  // the list is loaded under it
    code = kova::ChooseKsLoginCode(cert, m_ksUsers);
  }
  if (!code.refusal.empty()) {
    ShowMsgDetail(code.refusal, L"更新结束", false);
    return -1;
  }
  return CertUpdateFunction(cert, code.code, std::string(), AUTODELAY_UPDATE_REGION);
}

DWORD WINAPI CMainWnd::KsUserListThreadProc(LPVOID param) {
  const std::unique_ptr<CheckThreadArg> arg(static_cast<CheckThreadArg*>(param));
  if (!arg || !arg->owner) return 0;
  try {
    arg->owner->LoadKsUserList();
  } catch (...) {
    LOG(ERROR) << "Kunshan user list not read: " << kova::CaughtText();
  }
  return 0;
}

void CMainWnd::LoadKsUserList() {
  const std::wstring path = ProgramFolder() + L"conf\\ksuser.dat";
  kova::MutexLock lock(m_certMutex);  // one flow at a time picks its certificate
  g_Commfunc.ReadKeyValueFile(path, &m_ksUsers);
}

bool CMainWnd::IsKsUserCode(const CString& code) {
  CUser user;
  const std::string key = user.WStrToStr(code.GetString());
  kova::MutexLock lock(m_certMutex);  // one flow at a time picks its certificate
  return m_ksUsers.count(key) != 0;
}

bool CMainWnd::FindKsUserCodeByName(const CString& name, std::string* code) {
  CUser user;
  const std::string wanted = user.WStrToStr(name.GetString());
  kova::MutexLock lock(m_certMutex);  // one flow at a time picks its certificate
  for (const auto& [key, value] : m_ksUsers)
    if (value == wanted) {
      *code = key;
      return true;
    }
  return false;
}

// --- the progress dialogs, on the user-interface thread ---

void CMainWnd::ShowRenewTipDialog(bool update) {
  if (update) {
    if (m_pTipUpdateCert) return;
    CTipUpdateCert dlg(this);
    m_pTipUpdateCert = &dlg;
    if (dlg.Create(m_hWnd, L"", kova::kDialogStyle, kova::kDialogExStyle)) dlg.ShowModal();
    // The object lives for as long as its loop ran; the pointer may be gone already.
    if (m_pTipUpdateCert == &dlg) m_pTipUpdateCert = nullptr;
  } else {
    if (m_pTipMessage) return;
    CTipMessage dlg(this);
    m_pTipMessage = &dlg;
    if (dlg.Create(m_hWnd, L"", kova::kDialogStyle, kova::kDialogExStyle)) dlg.ShowModal();
    if (m_pTipMessage == &dlg) m_pTipMessage = nullptr;
  }
}

void CMainWnd::OnRenewStep(UINT msg, WPARAM type, LPARAM code) {
  // The outside program's own renewals answer it instead of a dialog.
  if (type == AUTODELAY_EXTEND_OUTSIDE || type == AUTODELAY_UPDATE_OUTSIDE) {
    LOG(INFO) << "renewal " << (msg == WM_AUTODELAY_STEP ? "step " : "result ") << code << " of type " << type;
    return;
  }
  const int c = static_cast<int>(code);
  if (m_pTipMessage) m_pTipMessage->OnStep(c);
  if (m_pTipUpdateCert) m_pTipUpdateCert->OnStep(c);
  if (msg != WM_AUTODELAY_RESULT) return;
  OnRenewFinished();
}

void CMainWnd::OnRenewFinished() {
  if (m_pTipMessage) m_pTipMessage->Finish();
  if (m_pTipUpdateCert) m_pTipUpdateCert->Finish();
  m_pTipMessage = nullptr;
  m_pTipUpdateCert = nullptr;
}

void CMainWnd::OnRenewFailureShown() {
  if (m_pTipMessage) m_pTipMessage->ShowFailure();
  if (m_pTipUpdateCert) m_pTipUpdateCert->ShowFailure();
  OnRenewFinished();
}

void CMainWnd::OnRenewCancel() {
  // RenewAgent stops at its next key call and still posts its result; the
  // worker then finishes its own steps and clears the flags it set.
  if (m_bAutoDelayRunning && g_modules.renewAgent) g_modules.renewAgent->ReleaseControl();
  m_bRenewalBusy = false;
  m_pTipMessage = nullptr;
  m_pTipUpdateCert = nullptr;
}
