// Key login, the old certificate in the "MY" store, the subject item lists,
// and the small services the flows share.
#include <cstdio>

#include "Base64.h"
#include "CUser.h"
#include "CertAttributes.h"
#include "CertName.h"
#include "KovaLogging.h"
#include "ManagerAutoDelay.h"
#include "VersionRecord.h"

namespace {

// The issuers whose certificates this module renews.
const wchar_t* const kIssuers[] = {
    L"KOVA_CA",      L"solvara",          L"ca",          L"KOVA_CA_RSA_2048", L"KOVA_CA_2048_SHA1",
    L"KOVA_CA_TEST", L"KOVA_CA_SM2",      L"KOVA_CA_SM2_TEST", L"TAVO_RSA",   L"TAVO_CA_RSA",
};

std::wstring trim_blanks(const std::wstring& s) {
  size_t b = s.find_first_not_of(L" \t");
  if (b == std::wstring::npos) return L"";
  size_t e = s.find_last_not_of(L" \t");
  return s.substr(b, e - b + 1);
}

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
  for (int left = 3; ret == 0 && left > 0; --left) {
    control.GetErrorCode();
    wchar_t text[128];
    std::swprintf(text, 128, L"证书登录失败， 请重新输入密码, 您还有 %d 次尝试机会!", left);
    MessageBoxW(nullptr, text, L"证书登录", MB_OK);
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
  if (!CertNameToStrW(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, &cert->pCertInfo->Issuer, CERT_X500_NAME_STR, buf,
                      2048))
    return 0;
  const CString issuer_cn = CertGetCN(CString(buf));
  bool known = false;
  for (const wchar_t* name : kIssuers) known = known || issuer_cn == name;
  if (!known) return 0;
  if (!CertNameToStrW(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, &cert->pCertInfo->Subject, CERT_X500_NAME_STR, buf,
                      2048))
    return 1;
  m_strSubject = buf;
  CString copy = buf;
  copy.MakeUpper();
  copy.Remove(L'"');
  m_strSubjectCN = CertGetSubjectCN(copy);
  return 1;
}

// Cuts a name text into its attributes. Separators inside a quoted value, the
// value's own blanks and doubled quotes are the value's; "OID." before a
// dotted name is dropped, as are blanks around names and separators.
void CManagerAutoDelay::SplitDn(std::vector<SubjectItem>& out, std::wstring text) {
  if (text.empty()) return;
  std::vector<std::wstring> tokens;
  std::wstring token;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'"') {
      if (quoted && i + 1 < text.size() && text[i + 1] == L'"') {
        token += L"\"\"";
        ++i;
        continue;
      }
      quoted = !quoted;
      token += c;
    } else if ((c == L',' || c == L';' || c == L'+') && !quoted) {
      tokens.push_back(token);
      token.clear();
    } else {
      token += c;
    }
  }
  tokens.push_back(token);
  for (const auto& t : tokens) {
    const size_t eq = t.find(L'=');
    if (eq == std::wstring::npos) continue;
    std::wstring name = trim_blanks(t.substr(0, eq));
    if (name.empty()) continue;
    if (name.compare(0, 4, L"OID.") == 0) name.erase(0, 4);
    std::wstring raw = trim_blanks(t.substr(eq + 1)), value;
    if (raw.size() >= 2 && raw.front() == L'"' && raw.back() == L'"') {
      for (size_t i = 1; i + 1 < raw.size(); ++i) {
        value += raw[i];
        if (raw[i] == L'"' && i + 2 < raw.size() && raw[i + 1] == L'"') ++i;
      }
    } else {
      value = raw;
    }
    out.push_back({name, L"", value, L""});
  }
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

// The platform offers no message signing (CryptSignMessage) yet; the request
// goes without "p7Data" until it does, as it does whenever signing fails.
CString CManagerAutoDelay::GetP7SignDate(PCCERT_CONTEXT signer, std::string data) {
  LOG(INFO) << "getp7signDate()";
  (void)data;
  if (!signer) return CString();
  return CString();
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
  }
}

void CManagerAutoDelay::LogInt(int value) {
  try {
    LOG(INFO) << value;
  } catch (...) {
  }
}
