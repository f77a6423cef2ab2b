// Key login, the old certificate in the "MY" store, the subject item lists,
// and the small services the flows share.
#include <cstdio>
#include <vector>

#include "Base64.h"
#include "CUser.h"
#include "CertAttributes.h"
#include "CertName.h"
#include "CaughtText.h"
#include "KovaLogging.h"
#include "ManagerAutoDelay.h"
#include "VersionRecord.h"
#include "host/crypt_sign.h"

namespace {

// The issuers whose certificates this module renews.
const wchar_t* const kIssuers[] = {
    L"KOVA_CA",      L"solvara",          L"ca",          L"KOVA_CA_RSA_2048", L"KOVA_CA_2048_SHA1",
    L"KOVA_CA_TEST", L"KOVA_CA_SM2",      L"KOVA_CA_SM2_TEST", L"TAVO_RSA",   L"TAVO_CA_RSA",
};


}  // namespace

int CManagerAutoDelay::LoginKey() {
  if (!m_pCpkiAtvNew) {
    LOG(INFO) << "fail, NULL == m_pCpkiAtvNew";
    NotifyStep(AUTODELAY_E_NO_CONTROL, true);
    return 0;
  }
  CpkiAtvNew control = Control();
  LONG ret = -1;
  for (int i = 0; i < 3; ++i) {
    ret = control.AtvInit();
    if (ret == 0) break;
    control.GetErrorCode();
    Sleep(10);
  }
  if (ret != 0) {
    LONG error = control.GetErrorCode();
    NotifyStep(AUTODELAY_E_LOGIN, true);
    LOG(INFO) << "m_pCpkiAtvNew->AtvInit() fail , ret = " << ret << ",errorcode=" << error;
    return 0;
  }
  ret = control.Login(1, CString(default_pin_.c_str()));
  default_pin_session_ = ret != 0;
  // The default PIN is the module's own try: when the key refuses it, the
  // person is asked at once, and a box tells of a failed login only after a
  // PIN the person typed was refused.
  for (int left = 3; ret == 0 && left > 0; --left) {
    control.GetErrorCode();
    if (left < 3) {
      wchar_t text[128];
      std::swprintf(text, 128, L"证书登录失败， 请重新输入密码, 您还有 %d 次尝试机会!", left);
      MessageBoxW(nullptr, text, L"证书登录", MB_OK);
    }
    ret = control.Login(1, CString());
  }
  if (ret == 0) {
    LONG error = control.GetErrorCode();
    NotifyStep(AUTODELAY_E_PIN, true);
    LOG(INFO) << "m_pCpkiAtvNew->Login() fail , ret = " << ret << ",errorcode=" << error;
    return 0;
  }
  return 1;
}

int CManagerAutoDelay::FindCertInStore(tagCertInfo certInfo) {
  HCERTSTORE store = CertOpenSystemStoreW(0, L"MY");
  if (!store) return 1;
  PCCERT_CONTEXT cert = nullptr;
  while ((cert = CertEnumCertificatesInStore(store, cert)) != nullptr) {
    BYTE usage[2] = {0, 0};
    if (CertGetIntendedKeyUsage(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, cert->pCertInfo, usage, 2) &&
        (usage[0] & CERT_DIGITAL_SIGNATURE_KEY_USAGE) && ReadCertSubject(cert)) {
      if (m_strSubjectCN.CompareNoCase(certInfo.strCN) == 0) {
        if (m_pCertContext) CertFreeCertificateContext(m_pCertContext);
        m_pCertContext = CertDuplicateCertificateContext(cert);
        CertFreeCertificateContext(cert);
        break;
      }
      m_strSubjectCN.Empty();
      m_strSubject.Empty();
      continue;
    }
    Sleep(1);
  }
  CertCloseStore(store, 0);
  return 1;
}

int CManagerAutoDelay::ReadCertSubject(PCCERT_CONTEXT cert) {
  wchar_t buf[2048];
  // The text is taken by the length the call gives, not up to its first
  // NUL: a value may hold one, and the attributes after it belong to the name.
  DWORD n =
      CertNameToStrW(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, &cert->pCertInfo->Issuer, CERT_X500_NAME_STR, buf, 2048);
  if (!n) return 0;
  const CString issuer_cn = CertGetCN(CString(buf, static_cast<int>(n - 1)));
  bool known = false;
  for (const wchar_t* name : kIssuers) known = known || issuer_cn == name;
  if (!known) return 0;
  n = CertNameToStrW(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, &cert->pCertInfo->Subject, CERT_X500_NAME_STR, buf, 2048);
  if (!n) return 1;
  m_strSubject = CString(buf, static_cast<int>(n - 1));
  CString copy = m_strSubject;
  copy.MakeUpper();
  copy.Remove(L'"');
  m_strSubjectCN = CertGetSubjectCN(copy);
  return 1;
}

void CManagerAutoDelay::BuildOldSubject(std::wstring text) {
  m_vecOldSuject.clear();
  std::vector<SubjectItem> split;
  SplitDn(split, text);
  if (split.empty()) return;
  for (const auto& row : g_CertAttrTable) {
    for (const auto& item : split) {
      if (item.name == row.attrName || item.name == row.oid) {
        m_vecOldSuject.push_back({row.attrName, row.oid, item.value, row.valueType});
        break;
      }
    }
  }
}

void CManagerAutoDelay::SetSubjectItem(const std::wstring& oid, const std::wstring& value) {
  if (oid.empty() || value.empty()) return;
  for (auto& item : m_vecOldSuject) {
    if (item.oid == oid) {
      item.value = value;
      return;
    }
  }
  m_vecOldSuject.push_back({L"", oid, value, L""});
}

void CManagerAutoDelay::OrderSubject() {
  m_vecSubject.clear();
  for (const auto& row : g_CertAttrTable) {
    for (const auto& item : m_vecOldSuject) {
      if (item.name == row.attrName || item.name == row.oid || item.oid == row.oid) {
        m_vecSubject.push_back({row.attrName, row.oid, item.value, row.valueType});
        break;
      }
    }
  }
}

std::wstring CManagerAutoDelay::GetSubjectItemValue(const std::wstring& oid) {
  for (const auto& item : m_vecOldSuject)
    if (item.oid == oid) return item.value;
  return L"";
}

// The registration server checks this signature of the request's random
// text against the old certificate: SignedData with SHA-1, the signer's
// certificate inside, no attributes, the content carried.
CString CManagerAutoDelay::GetP7SignDate(PCCERT_CONTEXT signer, std::string data) {
  LOG(INFO) << "getp7signDate()";
  if (!signer) return CString();
  try {
    CRYPT_SIGN_MESSAGE_PARA para{};
    para.cbSize = 68;  // the structure as the 32-bit program declares it
    para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    para.pSigningCert = signer;
    para.HashAlgorithm.pszObjId = const_cast<char*>("1.3.14.3.2.26");
    para.cMsgCert = 1;
    para.rgpMsgCert = &signer;
    const BYTE* blocks[1] = {reinterpret_cast<const BYTE*>(data.data())};
    DWORD sizes[1] = {static_cast<DWORD>(data.size())};
    DWORD size = 0;
    if (!CryptSignMessage(&para, FALSE, 1, blocks, sizes, nullptr, &size) || size == 0) {
      LOG(INFO) << "CryptSignMessage failed, error=" << GetLastError();
      return CString();
    }
    std::vector<BYTE> message(size);
    if (!CryptSignMessage(&para, FALSE, 1, blocks, sizes, message.data(), &size)) {
      LOG(INFO) << "CryptSignMessage failed, error=" << GetLastError();
      return CString();
    }
    message.resize(size);
    Base64Stream codec;
    CUser user;
    return CString(user.StrToWStr(codec.Encode(message.data(), static_cast<int>(message.size()))).c_str());
  } catch (...) {
    LOG(ERROR) << "login message signature failed: " << kova::CaughtText();
    return CString();
  }
}

void CManagerAutoDelay::GetClientVersion() {
  tagVersionIni v;
  ReadLocalVersion(v);
  std::string text = VersionText(v);
  if (text.size() > 255) text.resize(255);
  m_strClientVersion = text;
}

void CManagerAutoDelay::GetNewCertSerial(CString cert, CString* serial) {
  if (!serial) return;
  serial->Empty();
  CUser user;
  Base64Stream codec;
  const std::string der = codec.Decode(user.WStrToStr(std::wstring(cert)));
  if (der.empty()) return;
  PCCERT_CONTEXT ctx = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                    static_cast<DWORD>(der.size()));
  if (!ctx) return;
  *serial = CertGetSerialHex(ctx);
  CertFreeCertificateContext(ctx);
}

void CManagerAutoDelay::LogEx(const std::string& text) {
  try {
    LOG(INFO) << text;
  } catch (...) {
    OutputDebugStringA("a log line was lost\n");  // the log itself failed: the debugger hears of it
  }
}

void CManagerAutoDelay::LogInt(int value) {
  try {
    LOG(INFO) << value;
  } catch (...) {
    OutputDebugStringA("a log line was lost\n");  // the log itself failed: the debugger hears of it
  }
}
