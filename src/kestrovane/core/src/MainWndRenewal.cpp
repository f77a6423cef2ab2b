// Certificate update through RenewAgent (automatic after a tax-data mismatch,
// manual, regional), the addresses it is given, the tax login-code look-up,
// and the main window's side of the renewal progress dialogs.
#include <atltime.h>

#include <cstring>

#include "CUser.h"
#include "Commfunc.h"
#include "HttpClient.h"
#include "IRenewAgent.h"
#include "JsonReply.h"
#include "KestrovaneNet.h"
#include "KovaLogging.h"
#include "MainWnd.h"
#include "ProgramFolder.h"
#include "RenewalClaim.h"
#include "RenewTipDialogs.h"

namespace {
constexpr DWORD kDialogStyle = 0x96C80000;
constexpr DWORD kDialogExStyle = 0x100;
constexpr char kDefaultUpdatePort[] = "8186";

// The service's extra query text goes on as the file gives it, escapes and
// separators included; only a byte that no URL can carry (a blank, a control
// byte, one outside ASCII) is written as its escape.
std::string UrlSafe(const std::string& query) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : query) {
    if (c > 0x20 && c < 0x7F && !std::strchr("\"<>\\^`{|}", c)) {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}
}  // namespace

std::string CMainWnd::ServiceUrlWith(const std::string& service, const std::string& addr, const std::string& port) {
  auto it = m_services.find(service);
  if (it == m_services.end()) return std::string();
  if (it->second.type == "local") return it->second.url;
  if (addr.empty()) return std::string();
  return addr + ":" + port + it->second.url;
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
  if (it == m_services.end()) return std::string();
  if (it->second.type == "local") return it->second.url;
  std::string url;
  if (for404) {
    const std::string port = m_updateServerPort.empty() ? kDefaultUpdatePort : m_updateServerPort;
    url = ServiceUrlWith("CertUpdate", m_updateServerAddr, port);
    if (url.empty()) return url;
    return url + "&ext=UPDATE_NO_VERIFY";
  }
  url = ServiceUrl("CertUpdate");
  if (!url.empty() && !it->second.exdata.empty()) url += "&" + UrlSafe(it->second.exdata);
  return url;
}

std::string CMainWnd::GetQueryCodeUrl() {
  auto it = m_services.find("QueryCodeUrl");
  if (it == m_services.end()) return std::string();
  std::string url = ServiceUrl("QueryCodeUrl");
  if (it->second.type != "local" && !url.empty() && !it->second.exdata.empty())
    url += "&" + UrlSafe(it->second.exdata);
  return url;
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
    ::PostMessageW(m_hWnd, WM_AUTODELAY_RESULT, 0, 57);
    return -1;
  }
  if (!(type == AUTODELAY_UPDATE_MEMBER && !login_code.empty())) {
    ::PostMessageW(m_hWnd, WM_AUTODELAY_STEP, 0, 62);
    const std::string bureau_code = QueryGSLoginNum(cert.strO);
    if (!bureau_code.empty() && cert.strOid1111.GetLength() == 20 &&
        user.WStrToStr(cert.strMember.GetString()) != bureau_code) {
      type = AUTODELAY_UPDATE_MEMBER;
      login_code = bureau_code;
    } else if (login_code.empty()) {
      // A regional update brings the code of its user list: the bureau's
      // look-up does not take it away.
      login_code = bureau_code;
    }
  }
  tagCertInfo record = RenewalRecordOf(cert);
  record.strG = cert.strG;
  record.strMember = cert.strMember;
  record.strOid1111 = cert.strOid1111;
  SetRenewalRecord(cert);
  const ATL::CTime now = GetServerTime();
  bool is404 = false;
  {
    const std::string cn = user.WStrToStr(cert.strCN.GetString());
    kova::MutexLock lock(m_listMutex);
    for (const auto& name : m_404Users)
      if (name == cn) is404 = true;
  }
  if (is404) {
    type = AUTODELAY_UPDATE_404;
    LogEx(L"find 404 user");
  }
  const int rc = RunAutoDelay(record, GetCertUpdateUrl(is404), GetQueryCodeUrl(), login_code, type, now, last_text);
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
  auto say = [this](const wchar_t* text) {
    ShowMsgDetail(text, L"更新结束", false);
    return -1;
  };
  if (m_bRenewedSincePlug) return say(L"请重新插拔CA证书，然后再做证书更新.");
  const wchar_t* kNotFound =
      L"柯斯翎没有查到该证书,请执行主界面的“证书更新”，如果失败，请参考业务指南，到就近的CA网点更新证书";
  CUser user;
  std::string code;
  const int len = cert.strOid1111.GetLength();
  const bool marked = cert.strOid1113.GetLength() == 8;
  if (len == 0) {
    return say(marked ? L"您的证书已经做过昆山社保特有的“证书更新”，请执行主界面上的“证书更新”功能！"
                      : L"您的证书不是昆山社保的证书，请执行主界面上的“证书更新”功能！");
  } else if (len == 8) {
    if (!IsKsUserCode(cert.strOid1111)) return say(kNotFound);
    code = user.WStrToStr(cert.strOid1111.GetString());
  } else {
    if (marked) return say(L"该证书已经更新完成，不需要再更新！");
    if (!FindKsUserCodeByName(cert.strCN, &code)) return say(kNotFound);
  }
  return CertUpdateFunction(cert, code, std::string(), AUTODELAY_UPDATE_REGION);
}

DWORD WINAPI CMainWnd::KsUserListThreadProc(LPVOID param) {
  const std::unique_ptr<CheckThreadArg> arg(static_cast<CheckThreadArg*>(param));
  if (!arg || !arg->owner) return 0;
  try {
    arg->owner->LoadKsUserList();
  } catch (...) {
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
    auto* dlg = new CTipUpdateCert(this);
    m_pTipUpdateCert = dlg;
    if (dlg->Create(m_hWnd, L"", kDialogStyle, kDialogExStyle)) dlg->ShowModal();
    // The object lives for as long as its loop ran; the pointer may be gone already.
    if (m_pTipUpdateCert == dlg) m_pTipUpdateCert = nullptr;
    delete dlg;
  } else {
    if (m_pTipMessage) return;
    auto* dlg = new CTipMessage(this);
    m_pTipMessage = dlg;
    if (dlg->Create(m_hWnd, L"", kDialogStyle, kDialogExStyle)) dlg->ShowModal();
    if (m_pTipMessage == dlg) m_pTipMessage = nullptr;
    delete dlg;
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
