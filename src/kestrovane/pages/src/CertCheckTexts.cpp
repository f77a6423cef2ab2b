#include "CertCheckTexts.h"

#include <atlstr.h>

#include <cwctype>

#include "Base64.h"
#include "CertName.h"

namespace certcheck {
namespace {
std::wstring name_cn(const CERT_NAME_BLOB* name) {
  wchar_t text[1024] = {0};
  if (CertNameToStrW(X509_ASN_ENCODING, name, CERT_X500_NAME_STR, text, 1024) <= 1) return L"";
  std::wstring s;
  for (const wchar_t* p = text; *p; ++p)
    if (*p != L'"') s += static_cast<wchar_t>(std::towupper(*p));
  return std::wstring(CertGetSubjectCN(CString(s.c_str())).GetString());
}
}  // namespace

std::wstring CertBase64(PCCERT_CONTEXT cert) {
  if (!cert || !cert->pbCertEncoded) return L"";
  const std::string b64 = Base64Encode(cert->pbCertEncoded, cert->cbCertEncoded);
  return std::wstring(b64.begin(), b64.end());
}

std::wstring CertDigest(PCCERT_CONTEXT cert) {
  BYTE hash[20];
  DWORD size = sizeof hash;
  if (!cert || !CertGetCertificateContextProperty(cert, CERT_SHA1_HASH_PROP_ID, hash, &size) || size != 20) {
    OutputDebugStringA("Do CCert::GetDigest  1 2 3");
    return L"";
  }
  static const wchar_t kHex[] = L"0123456789ABCDEF";
  std::wstring out;
  for (BYTE b : hash) {
    out += kHex[b >> 4];
    out += kHex[b & 15];
  }
  return out;
}

std::wstring SubjectCN(PCCERT_CONTEXT cert) {
  return cert && cert->pCertInfo ? name_cn(&cert->pCertInfo->Subject) : L"";
}

std::wstring IssuerCN(PCCERT_CONTEXT cert) { return cert && cert->pCertInfo ? name_cn(&cert->pCertInfo->Issuer) : L""; }

HCERTSTORE OpenMyStore() {
  for (int attempt = 0; attempt < 4; ++attempt)
    if (HCERTSTORE store = CertOpenSystemStoreW(0, L"MY")) return store;
  return nullptr;
}

bool ClassOf(const wchar_t* progid, CLSID* clsid) { return SUCCEEDED(CLSIDFromProgID(progid, clsid)); }

}  // namespace certcheck
