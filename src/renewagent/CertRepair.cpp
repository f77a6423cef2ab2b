// Repair: the key's certificates and encryption key pair fetched again from
// the registration server and written into the key.
#include "CUser.h"
#include "HttpClient.h"
#include "KovaLogging.h"
#include "ManagerAutoDelay.h"

int CManagerAutoDelay::CertRepair(std::string urlSuffix, std::string raUrl, HWND* notifyWnd,
                                  AutoDelayOprType oprType) {
  KOVA_LOG_ENTER;
  const int result = Run([&] {
    ResetState();
    m_url = raUrl;
    m_pNotifyWnd = notifyWnd;
    m_oprType = oprType;
    LogEx("Start CertRepair m_url=" + m_url + ",oprtype=");
    LogInt(m_oprType);
    NotifyStep(AUTODELAY_STEP_START, false);
    Sleep(10000);
    if (m_url.empty()) {
      NotifyStep(AUTODELAY_E_NO_URL, true);
      return 0;
    }
    LogEx("request=");
    std::string unused;
    return PostCertRepairToServer(urlSuffix, unused);
  });
  KOVA_LOG_LEAVE;
  return result;
}

int CManagerAutoDelay::PostCertRepairToServer(std::string suffix, std::string&) {
  const std::string target = m_url + suffix;
  CString signCert, encCert, keyPair;
  int transfer = 0;
  bool parsed = false;
  CUser user;
  for (int attempt = 1; attempt <= 3; ++attempt) {
    NotifyStep(AUTODELAY_STEP_POST, false);
    HttpClient http;
    std::string body;
    transfer = http.PostForCertUpdate(target, "", "", &body);
    const std::wstring reply = user.StrToWStr(user.Utf8ToAnsi(body));
    if (body.size() < 500 || transfer != 0)
      LogEx("response size < 500, response size = " + std::to_string(body.size()) + ",ret=" + std::to_string(transfer));
    if (transfer != 0) {
      LogEx("httpclient.PostForCertUpdate() ret = " + std::to_string(transfer) +
            ",response.size()=" + std::to_string(body.size()));
      continue;
    }
    NotifyStep(AUTODELAY_STEP_REPLY, false);
    if (reply == L"当天密钥超限") {
      LogEx("parser RA response... prvkey is MAX");
      NotifyStep(AUTODELAY_E_KEY_LIMIT, true);
      return 0;
    }
    if (reply == L"KOVA_ZRP90009") {
      LogEx("parser RA response... KOVA_ZRP90009");
      NotifyStep(AUTODELAY_E_ZRP90009, true);
      return 0;
    }
    if (reply.find(L"KOVA_ZRP2000") != std::wstring::npos) {
      NotifyStep(reply.find(L"KOVA_ZRP20007") != std::wstring::npos ? AUTODELAY_E_ZRP20007 : AUTODELAY_E_ZRP2000,
                 true);
      return 0;
    }
    if (reply == L"__NOT_FREE__") {
      NotifyStep(AUTODELAY_E_NOT_FREE, true);
      return 0;
    }
    if (reply.find(L"密钥恢复失败") != std::wstring::npos) {
      NotifyStep(AUTODELAY_E_RECOVERY, true);
      NotifyNotice(AUTODELAY_NOTICE_RECOVERY_FAILED, 0);
      return 0;
    }
    signCert.Empty();
    encCert.Empty();
    keyPair.Empty();
    const int parse = ParseRaResponse(reply, signCert, encCert, keyPair, attempt == 3);
    if (parse == 1) {
      parsed = true;
      break;
    }
    if (parse < 0) return 0;
    LogEx("httpclient.PostForCertUpdate() parse faild, response size=" + std::to_string(body.size()));
  }
  if (!ReplyHasCertificates(transfer, parsed, signCert, encCert)) return 0;
  int written = 0;
  try {
    written = WriteCertToKeyCertRepair(signCert, encCert, keyPair, false);
  } catch (CException* e) {
    e->Delete();
    LogEx("WriteCertToKey() throw exception");
    NotifyNotice(AUTODELAY_NOTICE_REPAIR_WRITE_FAILED, 0);
    NotifyStep(AUTODELAY_E_EXCEPTION, true);
    return 0;
  }
  if (!written) {
    LogEx("WriteCertToKey() faild");
    NotifyNotice(AUTODELAY_NOTICE_REPAIR_WRITE_FAILED, 0);
    return 0;
  }
  NotifyStep(AUTODELAY_OK, true);
  PostSuccessNotice(signCert, true);
  Sleep(100);
  return 1;
}

int CManagerAutoDelay::WriteCertToKeyCertRepair(CString signCert, CString encCert, CString keyPair, bool) {
  try {
    m_bLoginKeyResult = LoginKey();
  } catch (CException* e) {
    e->Delete();
    LogEx("CManagerAutoDelay::GetRequestInfo() fail: LoginKey fail err exception");
    NotifyStep(AUTODELAY_E_LOGIN, true);
    return 0;
  }
  if (!m_bLoginKeyResult) {
    LogEx("m_bLoginKeyResult = LoginKey(); 2222");
    NotifyStep(AUTODELAY_E_LOGIN, true);
    return 0;
  }
  if (keyPair.IsEmpty()) LogEx("strPrvKey is empty");
  NotifyStep(AUTODELAY_STEP_REPLY, false);
  CpkiAtvNew control = Control();
  if (!WriteCertWithRetry(control, L"LAB_USERCERT_SIG", signCert))
    return FailWrite(AUTODELAY_E_WRITE_SIGN, AUTODELAY_NOTICE_SIGN_FAILED, AUTODELAY_NOTICE_SIGN_FAILED_404,
                     AUTODELAY_NOTICE_SIGN_FAILED_MEMBER);
  if (m_oprType != 0 && !keyPair.IsEmpty() && keyPair.CompareNoCase(L"null") != 0 &&
      !ImportEncKeyPairWithRetry(control, SessionPin(), keyPair, [](LONG) {}))
    return FailWrite(AUTODELAY_E_IMPORT_KEY, AUTODELAY_NOTICE_IMPORT_FAILED, AUTODELAY_NOTICE_IMPORT_FAILED_404,
                     AUTODELAY_NOTICE_IMPORT_FAILED_MEMBER);
  if (!WriteCertWithRetry(control, L"LAB_USERCERT_ENC", encCert))
    return FailWrite(AUTODELAY_E_WRITE_ENC, AUTODELAY_NOTICE_ENC_FAILED, AUTODELAY_NOTICE_ENC_FAILED_404,
                     AUTODELAY_NOTICE_ENC_FAILED_MEMBER);
  return 1;
}
