// Repair: the key's certificates and encryption key pair fetched again from
// the registration server and written into the key.
#include "CUser.h"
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
  CString signCert, encCert, keyPair;
  CUser user;
  auto refused = [&](const std::string& ansi) {
    const std::wstring reply = user.StrToWStr(ansi);
    if (reply == L"当天密钥超限") {
      LogEx("parser RA response... prvkey is MAX");
      NotifyStep(AUTODELAY_E_KEY_LIMIT, true);
      return true;
    }
    if (reply == L"KOVA_ZRP90009") {
      LogEx("parser RA response... KOVA_ZRP90009");
      NotifyStep(AUTODELAY_E_ZRP90009, true);
      return true;
    }
    if (reply.find(L"KOVA_ZRP2000") != std::wstring::npos) {
      NotifyStep(reply.find(L"KOVA_ZRP20007") != std::wstring::npos ? AUTODELAY_E_ZRP20007 : AUTODELAY_E_ZRP2000,
                 true);
      return true;
    }
    if (reply == L"__NOT_FREE__") {
      NotifyStep(AUTODELAY_E_NOT_FREE, true);
      return true;
    }
    if (reply.find(L"密钥恢复失败") != std::wstring::npos) {
      NotifyStep(AUTODELAY_E_RECOVERY, true);
      NotifyNotice(AUTODELAY_NOTICE_RECOVERY_FAILED, 0);
      return true;
    }
    return false;
  };
  if (!PostForCertificates(m_url + suffix, "", false, refused, signCert, encCert, keyPair)) return 0;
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
