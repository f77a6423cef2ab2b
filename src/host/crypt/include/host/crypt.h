// Certificates and the system certificate stores (CryptoAPI, first half).
//
// Certificate contexts are parsed with OpenSSL. The system stores "MY",
// "ROOT", "CA" ... of the current user and of the machine live where Windows
// keeps them: under HKCU / HKLM, SOFTWARE\Microsoft\SystemCertificates\<store>
// \Certificates\<SHA-1 in upper-case hex>, value "Blob" holding the serialized
// property list (element 32 is the encoded certificate), so that .reg files
// carrying certificates import for real. As on Windows, the current user's
// "ROOT" and "CA" stores also show the machine's certificates.
#pragma once

#include <string>

#include "host/base.h"

using HCERTSTORE = void*;
using HCRYPTPROV = ULONG_PTR;
using HCRYPTPROV_LEGACY = ULONG_PTR;
using ALG_ID = UINT;

struct CRYPTOAPI_BLOB {
  DWORD cbData;
  BYTE* pbData;
};
using CRYPT_INTEGER_BLOB = CRYPTOAPI_BLOB;
using CRYPT_OBJID_BLOB = CRYPTOAPI_BLOB;
using CERT_NAME_BLOB = CRYPTOAPI_BLOB;
using CRYPT_DATA_BLOB = CRYPTOAPI_BLOB;
using CRYPT_HASH_BLOB = CRYPTOAPI_BLOB;
using PCRYPT_INTEGER_BLOB = CRYPTOAPI_BLOB*;
using PCERT_NAME_BLOB = CRYPTOAPI_BLOB*;
using PCRYPT_DATA_BLOB = CRYPTOAPI_BLOB*;

struct CRYPT_BIT_BLOB {
  DWORD cbData;
  BYTE* pbData;
  DWORD cUnusedBits;
};

struct CRYPT_ALGORITHM_IDENTIFIER {
  LPSTR pszObjId;
  CRYPT_OBJID_BLOB Parameters;
};

struct CERT_PUBLIC_KEY_INFO {
  CRYPT_ALGORITHM_IDENTIFIER Algorithm;
  CRYPT_BIT_BLOB PublicKey;
};

struct CERT_EXTENSION {
  LPSTR pszObjId;
  BOOL fCritical;
  CRYPT_OBJID_BLOB Value;
};
using PCERT_EXTENSION = CERT_EXTENSION*;

struct CERT_INFO {
  DWORD dwVersion;
  CRYPT_INTEGER_BLOB SerialNumber;  // least significant byte first
  CRYPT_ALGORITHM_IDENTIFIER SignatureAlgorithm;
  CERT_NAME_BLOB Issuer;
  FILETIME NotBefore;  // UTC
  FILETIME NotAfter;   // UTC
  CERT_NAME_BLOB Subject;
  CERT_PUBLIC_KEY_INFO SubjectPublicKeyInfo;
  CRYPT_BIT_BLOB IssuerUniqueId;
  CRYPT_BIT_BLOB SubjectUniqueId;
  DWORD cExtension;
  PCERT_EXTENSION rgExtension;
};
using PCERT_INFO = CERT_INFO*;

struct CERT_CONTEXT {
  DWORD dwCertEncodingType;
  BYTE* pbCertEncoded;
  DWORD cbCertEncoded;
  PCERT_INFO pCertInfo;
  HCERTSTORE hCertStore;
};
using PCERT_CONTEXT = CERT_CONTEXT*;
using PCCERT_CONTEXT = const CERT_CONTEXT*;

#define X509_ASN_ENCODING 0x00000001
#define PKCS_7_ASN_ENCODING 0x00010000

// Store providers and flags.
#define CERT_STORE_PROV_MEMORY (reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(2)))
#define CERT_STORE_PROV_SYSTEM_A (reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(9)))
#define CERT_STORE_PROV_SYSTEM_W (reinterpret_cast<LPCSTR>(static_cast<ULONG_PTR>(10)))
#define CERT_STORE_PROV_SYSTEM CERT_STORE_PROV_SYSTEM_W
#define CERT_SYSTEM_STORE_LOCATION_SHIFT 16
#define CERT_SYSTEM_STORE_CURRENT_USER (1u << 16)
#define CERT_SYSTEM_STORE_LOCAL_MACHINE (2u << 16)
#define CERT_SYSTEM_STORE_LOCATION_MASK 0x00FF0000u
#define CERT_STORE_CREATE_NEW_FLAG 0x00002000u
#define CERT_STORE_OPEN_EXISTING_FLAG 0x00004000u
#define CERT_STORE_READONLY_FLAG 0x00008000u
#define CERT_CLOSE_STORE_FORCE_FLAG 0x1u
#define CERT_CLOSE_STORE_CHECK_FLAG 0x2u

#define CERT_STORE_ADD_NEW 1
#define CERT_STORE_ADD_USE_EXISTING 2
#define CERT_STORE_ADD_REPLACE_EXISTING 3
#define CERT_STORE_ADD_ALWAYS 4
#define CERT_STORE_ADD_REPLACE_EXISTING_INHERIT_PROPERTIES 5

// Certificate properties.
#define CERT_KEY_PROV_INFO_PROP_ID 2
#define CERT_SHA1_HASH_PROP_ID 3
#define CERT_MD5_HASH_PROP_ID 4
#define CERT_HASH_PROP_ID CERT_SHA1_HASH_PROP_ID
#define CERT_FRIENDLY_NAME_PROP_ID 11
#define CERT_CERT_PROP_ID 32

// Name strings.
#define CERT_SIMPLE_NAME_STR 1
#define CERT_OID_NAME_STR 2
#define CERT_X500_NAME_STR 3
#define CERT_NAME_STR_SEMICOLON_FLAG 0x40000000u
#define CERT_NAME_STR_NO_PLUS_FLAG 0x20000000u
#define CERT_NAME_STR_NO_QUOTING_FLAG 0x10000000u
#define CERT_NAME_STR_CRLF_FLAG 0x08000000u
#define CERT_NAME_STR_COMMA_FLAG 0x04000000u
#define CERT_NAME_STR_REVERSE_FLAG 0x02000000u

#define CERT_NAME_EMAIL_TYPE 1
#define CERT_NAME_RDN_TYPE 2
#define CERT_NAME_ATTR_TYPE 3
#define CERT_NAME_SIMPLE_DISPLAY_TYPE 4
#define CERT_NAME_FRIENDLY_DISPLAY_TYPE 5
#define CERT_NAME_ISSUER_FLAG 0x1u

#define szOID_COMMON_NAME "2.5.4.3"
#define szOID_COUNTRY_NAME "2.5.4.6"
#define szOID_LOCALITY_NAME "2.5.4.7"
#define szOID_STATE_OR_PROVINCE_NAME "2.5.4.8"
#define szOID_ORGANIZATION_NAME "2.5.4.10"
#define szOID_ORGANIZATIONAL_UNIT_NAME "2.5.4.11"
#define szOID_RSA_emailAddr "1.2.840.113549.1.9.1"
#define szOID_KEY_USAGE "2.5.29.15"

// Key usage bits of the first byte.
#define CERT_DIGITAL_SIGNATURE_KEY_USAGE 0x80
#define CERT_NON_REPUDIATION_KEY_USAGE 0x40
#define CERT_KEY_ENCIPHERMENT_KEY_USAGE 0x20
#define CERT_DATA_ENCIPHERMENT_KEY_USAGE 0x10
#define CERT_KEY_AGREEMENT_KEY_USAGE 0x08
#define CERT_KEY_CERT_SIGN_KEY_USAGE 0x04
#define CERT_CRL_SIGN_KEY_USAGE 0x02

// Binary to string.
#define CRYPT_STRING_BASE64 0x00000001u
#define CRYPT_STRING_HEX 0x00000004u
#define CRYPT_STRING_HEXRAW 0x0000000Cu
#define CRYPT_STRING_NOCRLF 0x40000000u
#define CRYPT_STRING_NOCR 0x80000000u

// Errors.
#define CRYPT_E_NOT_FOUND static_cast<DWORD>(0x80092004)
#define CRYPT_E_EXISTS static_cast<DWORD>(0x80092005)
#define CRYPT_E_ASN1_BADTAG static_cast<DWORD>(0x8009310B)

HCERTSTORE CertOpenStore(LPCSTR provider, DWORD encoding, HCRYPTPROV_LEGACY prov, DWORD flags, const void* para);
HCERTSTORE CertOpenSystemStoreW(HCRYPTPROV_LEGACY prov, LPCWSTR name);
HCERTSTORE CertOpenSystemStoreA(HCRYPTPROV_LEGACY prov, LPCSTR name);
BOOL CertCloseStore(HCERTSTORE store, DWORD flags);

PCCERT_CONTEXT CertCreateCertificateContext(DWORD encoding, const BYTE* encoded, DWORD size);
PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT ctx);
BOOL CertFreeCertificateContext(PCCERT_CONTEXT ctx);
PCCERT_CONTEXT CertEnumCertificatesInStore(HCERTSTORE store, PCCERT_CONTEXT prev);
BOOL CertAddEncodedCertificateToStore(HCERTSTORE store, DWORD encoding, const BYTE* encoded, DWORD size,
                                      DWORD disposition, PCCERT_CONTEXT* added);
BOOL CertAddCertificateContextToStore(HCERTSTORE store, PCCERT_CONTEXT ctx, DWORD disposition,
                                      PCCERT_CONTEXT* added);
// Removes the certificate from its store and frees the context (also on failure).
BOOL CertDeleteCertificateFromStore(PCCERT_CONTEXT ctx);

BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT ctx, DWORD prop, void* data, DWORD* size);
BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT ctx, DWORD prop, DWORD flags, const void* data);

DWORD CertNameToStrW(DWORD encoding, const CERT_NAME_BLOB* name, DWORD type, LPWSTR out, DWORD chars);
DWORD CertNameToStrA(DWORD encoding, const CERT_NAME_BLOB* name, DWORD type, LPSTR out, DWORD chars);
DWORD CertGetNameStringW(PCCERT_CONTEXT ctx, DWORD type, DWORD flags, void* type_para, LPWSTR out, DWORD chars);
BOOL CertGetIntendedKeyUsage(DWORD encoding, PCERT_INFO info, BYTE* usage, DWORD size);
BOOL CryptBinaryToStringW(const BYTE* data, DWORD size, DWORD flags, LPWSTR out, DWORD* chars);
BOOL CryptBinaryToStringA(const BYTE* data, DWORD size, DWORD flags, LPSTR out, DWORD* chars);
