// The platform layer's certificate parser: a DER certificate from outside
// (a key, a store, a server) made a context, and what the suite asks of it.
#include <windows.h>
#include <wincrypt.h>

#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING | PKCS_7_ASN_ENCODING, data,
                                                  static_cast<DWORD>(size));
  if (!c) return 0;
  wchar_t text[512];
  for (DWORD type : {DWORD{CERT_SIMPLE_NAME_STR}, DWORD{CERT_OID_NAME_STR}, DWORD{CERT_X500_NAME_STR},
                     DWORD{CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG | CERT_NAME_STR_SEMICOLON_FLAG}}) {
    CertNameToStrW(X509_ASN_ENCODING, &c->pCertInfo->Subject, type, text, 512);
    CertNameToStrW(X509_ASN_ENCODING, &c->pCertInfo->Issuer, type, text, 512);
    const DWORD need = CertNameToStrW(X509_ASN_ENCODING, &c->pCertInfo->Subject, type, nullptr, 0);
    std::vector<wchar_t> whole(need ? need : 1);
    CertNameToStrW(X509_ASN_ENCODING, &c->pCertInfo->Subject, type, whole.data(), need);
  }
  for (DWORD type : {DWORD{CERT_NAME_SIMPLE_DISPLAY_TYPE}, DWORD{CERT_NAME_FRIENDLY_DISPLAY_TYPE},
                     DWORD{CERT_NAME_EMAIL_TYPE}, DWORD{CERT_NAME_RDN_TYPE}, DWORD{CERT_NAME_ATTR_TYPE}}) {
    DWORD rdn = CERT_X500_NAME_STR;
    void* para = nullptr;
    if (type == CERT_NAME_RDN_TYPE) para = &rdn;
    if (type == CERT_NAME_ATTR_TYPE) para = const_cast<char*>(szOID_COMMON_NAME);
    CertGetNameStringW(c, type, 0, para, text, 512);
    CertGetNameStringW(c, type, CERT_NAME_ISSUER_FLAG, para, text, 512);
  }
  BYTE usage[2] = {};
  CertGetIntendedKeyUsage(X509_ASN_ENCODING, c->pCertInfo, usage, sizeof usage);
  BYTE hash[64];
  DWORD n = sizeof hash;
  CertGetCertificateContextProperty(c, CERT_SHA1_HASH_PROP_ID, hash, &n);
  n = sizeof hash;
  CertGetCertificateContextProperty(c, CERT_MD5_HASH_PROP_ID, hash, &n);
  PCCERT_CONTEXT copy = CertDuplicateCertificateContext(c);
  CertFreeCertificateContext(copy);
  CertFreeCertificateContext(c);
  return 0;
}
