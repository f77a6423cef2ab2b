#include "CertName.h"

#include <string>

namespace {

// Position just after the first occurrence of `key` that begins an attribute,
// or npos. Quoted values are passed over, so their contents never match.
size_t find_key(const std::wstring& text, const std::wstring& key) {
  bool quoted = false;
  bool at_start = true;
  for (size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    if (!quoted && at_start && text.compare(i, key.size(), key) == 0) return i + key.size();
    if (c == L'"') {
      quoted = !quoted;
      at_start = false;
    } else if (!quoted && (c == L',' || c == L'+' || c == L';' || c == L'\n')) {
      at_start = true;
    } else if (!(at_start && (c == L' ' || c == L'\r'))) {
      at_start = false;
    }
  }
  return std::wstring::npos;
}

// The value after the first of `keys` that is present, up to the next comma.
CString field(const CString& name, std::initializer_list<const wchar_t*> keys, bool to_end) {
  std::wstring text = name.GetString();
  for (const wchar_t* key : keys) {
    size_t at = find_key(text, key);
    if (at == std::wstring::npos) continue;
    size_t comma = text.find(L',', at);
    if (comma == std::wstring::npos) return to_end ? CString(text.substr(at).c_str()) : CString();
    return CString(text.substr(at, comma - at).c_str());
  }
  return CString();
}

}  // namespace

CString CertGetCN(CString name) { return field(name, {L"CN="}, true); }
CString CertGetSubjectCN(CString name) { return field(name, {L"CN="}, true); }
CString CertGetO(CString name) { return field(name, {L"O="}, false); }
CString CertGetG(CString name) { return field(name, {L"G="}, false); }
CString CertGetOU(CString name) { return field(name, {L"OU="}, false); }
CString CertGetOID1(CString name) { return field(name, {L"OID.2.5.4.1=", L"ALIASEDENTRYNAME="}, false); }
CString CertGetBusinessCategory(CString name) {
  return field(name, {L"OID.2.5.4.15=", L"BUSINESSCATEGORY="}, false);
}
CString CertGetMember(CString name) { return field(name, {L"OID.2.5.4.31=", L"MEMBER="}, false); }
CString CertGetOID1111(CString name) { return field(name, {L"OID.2.5.4.1111="}, true); }
CString CertGetOID1113(CString name) { return field(name, {L"OID.2.5.4.1113="}, true); }
CString CertGetOID26(CString name) { return field(name, {L"OID.2.5.4.26="}, true); }

CString CertGetProvinceCity(CString name) {
  CString s = field(name, {L"S="}, false);
  CString l = field(name, {L"L="}, false);
  if (s.IsEmpty() || l.IsEmpty()) return CString();
  return s + l;
}

static CString without_blanks(CString s) {
  s.Trim();
  s.Remove(L' ');
  return s;
}

CString ReverseHexBytes(CString hex) {
  std::wstring s = without_blanks(hex).GetString();
  // Also drop the line ends of the system encoder.
  std::wstring digits;
  for (wchar_t c : s)
    if (c != L'\r' && c != L'\n' && c != L'\t') digits += c;
  std::wstring out;
  for (size_t end = digits.size(); end >= 2; end -= 2) {
    out += digits.substr(end - 2, 2);
    out += L' ';
  }
  if (digits.size() % 2) {
    out += digits.substr(0, 1);
    out += L' ';
  }
  return CString(out.c_str());
}

CString CertGetSerialHex(PCCERT_CONTEXT cert) {
  if (!cert || !cert->pCertInfo) return CString();
  const CRYPT_INTEGER_BLOB& sn = cert->pCertInfo->SerialNumber;
  if (sn.cbData == 0) return CString();
  DWORD chars = 0;
  if (!CryptBinaryToStringW(sn.pbData, sn.cbData, CRYPT_STRING_HEX, nullptr, &chars)) return CString();
  std::wstring buf(chars + 1, L'\0');
  if (!CryptBinaryToStringW(sn.pbData, sn.cbData, CRYPT_STRING_HEX, &buf[0], &chars)) return CString();
  CString hex = without_blanks(ReverseHexBytes(CString(buf.c_str())));
  return hex.Left(24);
}

int CertCheckExpiry(PCCERT_CONTEXT cert) {
  if (!cert || !cert->pCertInfo) return -1;
  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  auto ticks = [](const FILETIME& f) {
    return static_cast<LONGLONG>((static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
  };
  LONGLONG span = (ticks(cert->pCertInfo->NotAfter) - ticks(now)) / 10000000;  // seconds
  LONGLONG days = span / 86400;
  if (days == 0 && span < 0) days = -1;
  if (days > 90) return 0;
  if (days >= 0) return 1;
  return -1;
}

int AnsiToWideBuf(const char* text, int* needed, wchar_t* buffer) {
  if (!text) return 1;
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0) return 1;
  if (!buffer) {
    if (needed) *needed = n;
    return 0;
  }
  return MultiByteToWideChar(CP_ACP, 0, text, -1, buffer, n) > 0 ? 0 : 1;
}

static CString name_text(const CERT_NAME_BLOB& blob) {
  wchar_t buf[2048];
  DWORD n = CertNameToStrW(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, &blob, CERT_X500_NAME_STR, buf, 2048);
  if (n <= 1) return CString();
  return CString(buf);
}

static ATL::CTime local_time(const FILETIME& utc) {
  FILETIME local;
  SYSTEMTIME st;
  if (!FileTimeToLocalFileTime(&utc, &local) || !FileTimeToSystemTime(&local, &st)) return ATL::CTime();
  return ATL::CTime(st);
}

int CollectRootCerts(std::vector<tagCertInfo>& out) {
  HCERTSTORE store = CertOpenSystemStoreW(0, L"ROOT");
  if (!store) {
    Sleep(1000);
    return 0;
  }
  static const wchar_t* kRoots[] = {L"KOVA_ROOT", L"KOVA_ROOT_RSA_2048", L"TAVO_ROOT_RSA", L"RootCA_RSA"};
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c; c = CertEnumCertificatesInStore(store, c)) {
    BYTE usage[2] = {0, 0};
    if (!CertGetIntendedKeyUsage(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, c->pCertInfo, usage, 2)) continue;
    if (!(usage[0] & CERT_KEY_CERT_SIGN_KEY_USAGE)) continue;
    CString issuer = name_text(c->pCertInfo->Issuer);
    if (issuer.IsEmpty()) continue;
    CString issuer_cn = CertGetCN(issuer);
    bool ours = false;
    for (const wchar_t* r : kRoots) ours = ours || issuer_cn == r;
    if (!ours) continue;
    CString subject = name_text(c->pCertInfo->Subject);
    if (subject.IsEmpty()) continue;
    tagCertInfo rec;
    rec.strOU = CertGetOU(subject);
    rec.strAreaInfo = CertGetProvinceCity(subject);
    rec.strOrgSerialNum = CertGetOID1(subject);
    rec.strO = CertGetO(subject);
    rec.strCN = CertGetSubjectCN(subject);
    rec.strSerialNum = CertGetSerialHex(c);
    rec.tmNotAfter = local_time(c->pCertInfo->NotAfter);
    rec.tmNotBefore = local_time(c->pCertInfo->NotBefore);
    rec.nCertType = 2;
    rec.nExpireState = 0;
    out.push_back(rec);
  }
  CertCloseStore(store, 0);
  return 1;
}
