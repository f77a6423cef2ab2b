// RenewAgent.dll: the renewal object, its runs and messages, and the
// exchange with the registration server.
#include "ManagerAutoDelay.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <new>
#include <utility>

#include "Base64.h"
#include "CUser.h"
#include "HttpClient.h"
#include "KovaLogging.h"
#include "RaReply.h"
#include "ServerLimits.h"
#include "entry_guard.h"

KOVA_LOGGING_SHARED

namespace {

// Where the default user PIN may be set; six decimal digits, else the default.
const wchar_t kSettingsKey[] = L"Software\\KOVA\\RenewAgent";
const wchar_t kDefaultPinValue[] = L"DefaultUserPin";
const char kDefaultPin[] = "907182";

std::string read_default_pin() {
  HKEY key = nullptr;
  std::string pin = kDefaultPin;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, kSettingsKey, 0, KEY_READ, &key) != ERROR_SUCCESS) return pin;
  wchar_t buf[16] = {};
  DWORD size = sizeof buf - sizeof(wchar_t), type = 0;
  if (RegQueryValueExW(key, kDefaultPinValue, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) == ERROR_SUCCESS &&
      type == REG_SZ) {
    std::wstring v(buf);
    bool digits = v.size() == 6;
    for (wchar_t c : v) digits = digits && c >= L'0' && c <= L'9';
    if (digits) pin.assign(v.begin(), v.end());
  }
  for (wchar_t& c : buf) c = 0;
  RegCloseKey(key);
  return pin;
}

bool equals_no_case(const CString& a, const wchar_t* b) { return a.CompareNoCase(b) == 0; }

}  // namespace

CManagerAutoDelay::CManagerAutoDelay() = default;

CManagerAutoDelay::~CManagerAutoDelay() {
  try {
    if (m_pCertContext) CertFreeCertificateContext(m_pCertContext);
  } catch (...) {
    LOG(ERROR) << "the old certificate could not be released: " << kova::CaughtText();
  }
  m_pCertContext = nullptr;
}

int CManagerAutoDelay::SetKeyControl(COleDispatchDriver* control) {
  if (!control) return 0;
  m_pCpkiAtvNew = control;
  return 1;
}

void CManagerAutoDelay::SetProgressCallback(AutoDelayProgressFn callback, void* context) {
  m_pfnProgress = callback;
  m_pProgressContext = context;
}

void CManagerAutoDelay::ReleaseControl() {
  try {
    if (!m_pCpkiAtvNew) return;
    {
      // From another thread during a run: the run stops before its next key call.
      kova::MutexLock l(gate_.mu);
      if (gate_.run_thread != std::thread::id() && gate_.run_thread != std::this_thread::get_id())
        gate_.cancelled = true;
    }
    CpkiAtvNew control = Control();
    if (m_bLoginKeyResult) {
      try {
        control.Logout();
      } catch (CException* e) {
        e->Delete();
      }
    }
    try {
      control.Close();
    } catch (CException* e) {
      e->Delete();
    }
  } catch (...) {
    LOG(ERROR) << "the key control could not be closed: " << kova::CaughtText();
  }
}

void CManagerAutoDelay::NotifyStep(int code, bool result) {
  try {
    if (result) ReleaseControl();
    if (!m_pNotifyWnd) return;
    PostMessageW(*m_pNotifyWnd, result ? WM_AUTODELAY_RESULT : WM_AUTODELAY_STEP, static_cast<WPARAM>(m_oprType),
                 static_cast<LPARAM>(code));
  } catch (...) {
    LOG(ERROR) << "step " << code << " could not be posted: " << kova::CaughtText();
  }
}

void CManagerAutoDelay::NotifyNotice(int code, std::unique_ptr<CString> serial) {
  try {
    if (!m_pNotifyWnd) return;
    if (PostMessageW(*m_pNotifyWnd, WM_AUTODELAY_NOTICE, static_cast<WPARAM>(code),
                     reinterpret_cast<LPARAM>(serial.get())))
      serial.release();
  } catch (...) {
    LOG(ERROR) << "notice " << code << " could not be posted: " << kova::CaughtText();
  }
}

void CManagerAutoDelay::ResetState() {
  m_strSubject.Empty();
  m_strSubjectCN.Empty();
  m_vecOldSuject.clear();
  m_vecSubject.clear();
  m_bLoginKeyResult = 0;
  try {
    if (m_pCertContext) CertFreeCertificateContext(m_pCertContext);
  } catch (...) {
    LOG(ERROR) << "the old certificate could not be released: " << kova::CaughtText();
  }
  m_pCertContext = nullptr;
  m_url.clear();
  m_taxUrl.clear();
  m_strMember.clear();
  m_strSubjectText.clear();
  m_pNotifyWnd = nullptr;
  m_oprType = 1;
  default_pin_ = read_default_pin();
  default_pin_session_ = false;
  GetClientVersion();
}

void CManagerAutoDelay::BeginRun() {
  kova::MutexLock l(gate_.mu);
  gate_.cancelled = false;
  gate_.run_thread = std::this_thread::get_id();
}

void CManagerAutoDelay::EndRun() {
  kova::MutexLock l(gate_.mu);
  gate_.run_thread = std::thread::id();
  gate_.cancelled = false;
}

int CManagerAutoDelay::Run(const std::function<int()>& body) {
  BeginRun();
  int result = 0;
  try {
    result = body();
  } catch (CException* e) {
    e->Delete();
    NotifyStep(AUTODELAY_E_EXCEPTION, true);
    result = 0;
  } catch (...) {
    LOG(ERROR) << "renewal run ended: " << kova::CaughtText();
    NotifyStep(AUTODELAY_E_EXCEPTION, true);
    result = 0;
  }
  EndRun();
  return result;
}

CString CManagerAutoDelay::SessionPin() const {
  return default_pin_session_ ? CString(default_pin_.c_str()) : CString();
}

int CManagerAutoDelay::AutoDelay(tagCertInfo certInfo, std::string raUrl, std::string taxUrl, std::string newThreeCode,
                                 HWND* notifyWnd, AutoDelayOprType oprType, ATL::CTime refTime,
                                 std::string subjectText) {
  KOVA_LOG_ENTER;
  const int result = Run([&] {
    ResetState();
    m_url = raUrl;
    m_taxUrl = taxUrl;
    m_strMember = newThreeCode;
    m_refTime = refTime.GetTime();
    m_strSubjectText = subjectText;
    m_oprType = oprType;
    m_pNotifyWnd = notifyWnd;
    LogEx("Start AutoDelay(_) m_url=" + m_url + ",oprtype=");
    LogInt(m_oprType);
    NotifyStep(AUTODELAY_STEP_START, false);
    Sleep(15000);
    FindCertInStore(certInfo);
    if (m_strSubject.IsEmpty() || !m_pCertContext) {
      LOG(INFO) << "NULL == m_pCertContext || m_strSubject.IsEmpty()";
      NotifyStep(AUTODELAY_E_NO_OLD_CERT, true);
      return 0;
    }
    if (m_url.empty()) {
      NotifyStep(AUTODELAY_E_NO_URL, true);
      return 0;
    }
    std::string request;
    if (!GetRequestInfo(certInfo, request)) return 0;
    // The request carries signatures and codes of the subject: its size only.
    LogEx("request= (" + std::to_string(request.size()) + " bytes)");
    return PostDelayCertToServer(certInfo, request) == 1 ? 1 : 0;
  });
  KOVA_LOG_LEAVE;
  return result;
}

int CManagerAutoDelay::PostForCertificates(const std::string& url, const std::string& request, bool base64,
                                           const std::function<bool(const std::string&)>& refused, CString& signCert,
                                           CString& encCert, CString& keyPair) {
  int transfer = 0;
  bool parsed = false;
  CUser user;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    NotifyStep(AUTODELAY_STEP_POST, false);
    HttpClient http;
    renewagent::LimitForRa(http);
    std::string body;
    transfer = http.PostForCertUpdate(url, request, "", &body);
    const std::string reply = renewagent::RaReplyText(body, base64);
    // A renewal's figures are of the decoded reply, a repair's of the body as it came.
    const size_t size = base64 ? reply.size() : body.size();
    if (size < 500 || transfer != 0)
      LogEx("response size < 500, response size = " + std::to_string(size) + ",ret=" + std::to_string(transfer));
    if (transfer != 0) {
      LogEx("httpclient.PostForCertUpdate() ret = " + std::to_string(transfer) +
            ",response.size()=" + std::to_string(size));
      continue;
    }
    NotifyStep(AUTODELAY_STEP_REPLY, false);
    if (refused(reply)) return 0;
    signCert.Empty();
    encCert.Empty();
    keyPair.Empty();
    const int parse = ParseRaResponse(user.StrToWStr(reply), signCert, encCert, keyPair, attempt == 3);
    if (parse == 1) {
      parsed = true;
      break;
    }
    // A reply the server meant (a refusal it names) is final; only what the
    // transfer spoiled is worth another try.
    if (parse < 0) return 0;
    LogEx("httpclient.PostForCertUpdate() parse faild, response size=" + std::to_string(size) +
          (base64 ? ",raw size=" + std::to_string(body.size()) : std::string()));
  }
  return ReplyHasCertificates(transfer, parsed, signCert, encCert) ? 1 : 0;
}

int CManagerAutoDelay::PostDelayCertToServer(tagCertInfo, std::string request) {
  CString signCert, encCert, keyPair;
  CUser user;
  auto refused = [&](const std::string& reply) {
    int marker = 0;
    if (reply.find("KOVA_ZRP90019") != std::string::npos) {
      marker = AUTODELAY_E_ZRP90019;
    } else if (reply.find("KOVA_ZRP_CZNOTINWLIST") != std::string::npos) {
      marker = AUTODELAY_E_NOT_IN_WLIST;
    } else if (reply.find("ZRP_WLIST_ERROR") != std::string::npos) {
      marker = AUTODELAY_E_WLIST;
    } else if (reply == user.WStrToStr(L"当天密钥超限")) {
      LogEx("parser RA response... prvkey is MAX");
      marker = AUTODELAY_E_KEY_LIMIT;
    } else if (reply == "KOVA_ZRP90009") {
      LogEx("parser RA response... KOVA_ZRP90009");
      marker = AUTODELAY_E_ZRP90009;
    } else if (reply.find("KOVA_ZRP2000") != std::string::npos) {
      marker = reply.find("KOVA_ZRP20007") != std::string::npos ? AUTODELAY_E_ZRP20007 : AUTODELAY_E_ZRP2000;
    } else if (reply == "__NOT_FREE__") {
      marker = AUTODELAY_E_NOT_FREE;
    }
    if (marker) NotifyStep(marker, true);
    return marker != 0;
  };
  if (!PostForCertificates(m_url, request, true, refused, signCert, encCert, keyPair)) return 0;
  try {
    if (!WriteCertToKey(signCert, encCert, keyPair)) {
      LogEx("WriteCertToKey() faild");
      return 0;
    }
  } catch (CException* e) {
    e->Delete();
    LogEx("WriteCertToKey() throw exception");
    NotifyNotice(KindNotice(AUTODELAY_NOTICE_WRITE_THREW, AUTODELAY_NOTICE_WRITE_THREW_404,
                            AUTODELAY_NOTICE_WRITE_THREW_MEMBER),
                 0);
    NotifyStep(AUTODELAY_E_EXCEPTION, true);
    return 0;
  }
  NotifyStep(AUTODELAY_OK, true);
  PostSuccessNotice(signCert, false);
  Sleep(100);
  return 1;
}

bool CManagerAutoDelay::ReplyHasCertificates(int transfer, bool parsed, const CString& signCert,
                                             const CString& encCert) {
  if (transfer != 0) {
    NotifyStep(AUTODELAY_E_TRANSFER, true);
    return false;
  }
  if (!parsed) return false;
  if (equals_no_case(signCert, L"null") || equals_no_case(encCert, L"null")) {
    NotifyStep(AUTODELAY_E_NULL_CERT, true);
    return false;
  }
  return true;
}

void CManagerAutoDelay::PostSuccessNotice(const CString& signCert, bool repair) {
  int notice = -1;
  switch (m_oprType) {
    case 0: notice = AUTODELAY_NOTICE_EXTENDED; break;
    case 1: notice = AUTODELAY_NOTICE_UPDATED; break;
    case 2: notice = AUTODELAY_NOTICE_404_UPDATED; break;
    case 3: notice = AUTODELAY_NOTICE_REGION_UPDATED; break;
    case 4: notice = AUTODELAY_NOTICE_MEMBER_UPDATED; break;
    case 5: notice = repair ? -1 : AUTODELAY_NOTICE_OUTSIDE_EXTENDED; break;
    case 6: notice = repair ? -1 : AUTODELAY_NOTICE_OUTSIDE_UPDATED; break;
    case 7: notice = repair ? AUTODELAY_NOTICE_REPAIRED : -1; break;
    default: break;
  }
  if (notice < 0) return;
  if (notice == AUTODELAY_NOTICE_EXTENDED || notice == AUTODELAY_NOTICE_OUTSIDE_EXTENDED) {
    NotifyNotice(notice, 0);
    return;
  }
  std::unique_ptr<CString> serial(new (std::nothrow) CString);
  if (!serial) return;
  GetNewCertSerial(signCert, serial.get());
  NotifyNotice(notice, std::move(serial));
}

// 1: all required elements; 0: unreadable, worth another attempt; -1: a
// refusal of the server, final. A failure is posted when `report` is set or
// when it is final.
int CManagerAutoDelay::ParseRaResponse(std::wstring reply, CString& signCert, CString& encCert, CString& keyPair,
                                       bool report) {
  renewagent::RaReply read;
  int failure = 0;
  const int rc = renewagent::ReadRaReply(reply, m_oprType != 0 && m_oprType != 5, &read, &failure);
  CUser user;
  if (read.sign_cert) signCert = user.StrToWStr(*read.sign_cert).c_str();
  if (read.enc_cert) encCert = user.StrToWStr(*read.enc_cert).c_str();
  if (read.key_pair) keyPair = user.StrToWStr(*read.key_pair).c_str();
  if (rc != 1 && (report || rc < 0)) NotifyStep(failure, true);
  return rc;
}

int CManagerAutoDelay::KindNotice(int renewal, int update404, int member) const {
  return m_oprType == 2 ? update404 : m_oprType == 4 ? member : renewal;
}

int CManagerAutoDelay::FailWrite(int step, int renewal, int update404, int member) {
  NotifyStep(step, true);
  NotifyNotice(KindNotice(renewal, update404, member), 0);
  return 0;
}

bool WriteCertWithRetry(CpkiAtvNew& control, const wchar_t* label, const CString& cert) {
  for (int i = 0; i < 3; ++i) {
    if (control.WriteCert(label, 1, 2, cert) == 1) return true;
    Sleep(10);
  }
  return false;
}

bool ImportEncKeyPairWithRetry(CpkiAtvNew& control, const CString& pin, const CString& keyPair,
                               const std::function<void(LONG)>& failed) {
  for (int i = 0; i < 3; ++i) {
    if (control.ImportEncKeyPair(L"LAB_USERCERT_ENC", pin, 35096, keyPair) == 0) return true;
    failed(control.GetErrorCode());
    Sleep(10);
  }
  return false;
}

int CManagerAutoDelay::WriteCertToKey(CString signCert, CString encCert, CString keyPair) {
  if (keyPair.IsEmpty()) LogEx("strPrvKey is empty");
  NotifyStep(AUTODELAY_STEP_REPLY, false);
  if (!m_pCpkiAtvNew) {
    NotifyStep(AUTODELAY_E_NO_CONTROL, true);
    return 0;
  }
  CpkiAtvNew control = Control();
  if (m_oprType != 0 && m_oprType != 5 && !keyPair.IsEmpty() && !equals_no_case(keyPair, L"null") &&
      !ImportEncKeyPairWithRetry(control, SessionPin(), keyPair, [&](LONG error) { LogInt(error); }))
    return FailWrite(AUTODELAY_E_IMPORT_KEY, AUTODELAY_NOTICE_IMPORT_FAILED, AUTODELAY_NOTICE_IMPORT_FAILED_404,
                     AUTODELAY_NOTICE_IMPORT_FAILED_MEMBER);
  if (!WriteCertWithRetry(control, L"LAB_USERCERT_SIG", signCert))
    return FailWrite(AUTODELAY_E_WRITE_SIGN, AUTODELAY_NOTICE_SIGN_FAILED, AUTODELAY_NOTICE_SIGN_FAILED_404,
                     AUTODELAY_NOTICE_SIGN_FAILED_MEMBER);
  if (!WriteCertWithRetry(control, L"LAB_USERCERT_ENC", encCert))
    return FailWrite(AUTODELAY_E_WRITE_ENC, AUTODELAY_NOTICE_ENC_FAILED, AUTODELAY_NOTICE_ENC_FAILED_404,
                     AUTODELAY_NOTICE_ENC_FAILED_MEMBER);
  return 1;
}

KOVA_EXPORT IRenewAgent* __stdcall ManagerAutoDelay() try { return new (std::nothrow) CManagerAutoDelay; }
KOVA_ENTRY_END(nullptr)

// The same factory under the compiler's name of `IRenewAgent* ManagerAutoDelay()`.
extern "C" __attribute__((visibility("default"))) IRenewAgent* kova_ManagerAutoDelay_decorated() __asm__(
    "_Z16ManagerAutoDelayv");
extern "C" IRenewAgent* kova_ManagerAutoDelay_decorated() { return ManagerAutoDelay(); }
