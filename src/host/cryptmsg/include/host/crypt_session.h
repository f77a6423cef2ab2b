// CryptoAPI: session keys and enveloped messages.
//
// The software providers ("Microsoft Enhanced Cryptographic Provider v1.0"
// and kin) make session keys in any of their contexts: Triple DES and RC4,
// generated, exported and imported as plaintext key blobs; the block cipher
// runs in CBC mode with a zero IV and PKCS #5 padding, as the Microsoft
// providers' defaults are. Enveloped messages are PKCS #7 / CMS
// EnvelopedData in DER; the recipient's private key is reached through the
// provider that the recipient certificate's key provider record names.
#pragma once

#include "host/crypt.h"
#include "host/crypt_keys.h"

using HCRYPTKEY = ULONG_PTR;
using HCRYPTHASH = ULONG_PTR;

#define MS_DEF_PROV_W L"Microsoft Base Cryptographic Provider v1.0"
#define MS_ENHANCED_PROV_W L"Microsoft Enhanced Cryptographic Provider v1.0"
#define MS_STRONG_PROV_W L"Microsoft Strong Cryptographic Provider"
#define MS_DEF_PROV_A "Microsoft Base Cryptographic Provider v1.0"
#define MS_ENHANCED_PROV_A "Microsoft Enhanced Cryptographic Provider v1.0"
#define MS_STRONG_PROV_A "Microsoft Strong Cryptographic Provider"
#ifdef UNICODE
#define MS_DEF_PROV MS_DEF_PROV_W
#define MS_ENHANCED_PROV MS_ENHANCED_PROV_W
#define MS_STRONG_PROV MS_STRONG_PROV_W
#else
#define MS_DEF_PROV MS_DEF_PROV_A
#define MS_ENHANCED_PROV MS_ENHANCED_PROV_A
#define MS_STRONG_PROV MS_STRONG_PROV_A
#endif

#define CALG_3DES 0x00006603
#define CALG_RC4 0x00006801

#define CRYPT_EXPORTABLE 0x00000001u
#define CRYPT_USER_PROTECTED 0x00000002u
#define CRYPT_CREATE_SALT 0x00000004u
#define CRYPT_NO_SALT 0x00000010u

#define SIMPLEBLOB 0x1
#define PUBLICKEYBLOB 0x6
#define PRIVATEKEYBLOB 0x7
#define PLAINTEXTKEYBLOB 0x8
#define CUR_BLOB_VERSION 2

struct BLOBHEADER {
  BYTE bType;
  BYTE bVersion;
  WORD reserved;
  ALG_ID aiKeyAlg;
};
using PUBLICKEYSTRUC = BLOBHEADER;

#define CRYPT_E_UNEXPECTED_MSG_TYPE static_cast<DWORD>(0x8009200A)
#define CRYPT_E_NO_DECRYPT_CERT static_cast<DWORD>(0x8009200C)
#define CRYPT_E_UNKNOWN_ALGO static_cast<DWORD>(0x80091002)
#define CRYPT_E_ASN1_CORRUPT static_cast<DWORD>(0x80093104)
#define SCARD_W_CANCELLED_BY_USER static_cast<DWORD>(0x8010006E)

#define szOID_RSA_RC4 "1.2.840.113549.3.4"
#define szOID_RSA_DES_EDE3_CBC "1.2.840.113549.3.7"

#define CMSG_DATA 1
#define CRYPT_MESSAGE_KEYID_RECIPIENT_FLAG 0x4u

struct CRYPT_ENCRYPT_MESSAGE_PARA {
  DWORD cbSize;
  DWORD dwMsgEncodingType;
  HCRYPTPROV_LEGACY hCryptProv;
  CRYPT_ALGORITHM_IDENTIFIER ContentEncryptionAlgorithm;
  void* pvEncryptionAuxInfo;
  DWORD dwFlags;
  DWORD dwInnerContentType;
};
using PCRYPT_ENCRYPT_MESSAGE_PARA = CRYPT_ENCRYPT_MESSAGE_PARA*;

struct CRYPT_DECRYPT_MESSAGE_PARA {
  DWORD cbSize;
  DWORD dwMsgAndCertEncodingType;
  DWORD cCertStore;
  HCERTSTORE* rghCertStore;
};
using PCRYPT_DECRYPT_MESSAGE_PARA = CRYPT_DECRYPT_MESSAGE_PARA*;

// CALG_3DES (24 bytes, odd parity) and CALG_RC4 (16 bytes) in a context of
// any provider.
BOOL CryptGenKey(HCRYPTPROV prov, ALG_ID alg, DWORD flags, HCRYPTKEY* key);
BOOL CryptDestroyKey(HCRYPTKEY key);
// PLAINTEXTKEYBLOB of an exportable key; `out` null asks for the size.
BOOL CryptExportKey(HCRYPTKEY key, HCRYPTKEY exp_key, DWORD blob_type, DWORD flags, BYTE* out, DWORD* size);
BOOL CryptImportKey(HCRYPTPROV prov, const BYTE* data, DWORD size, HCRYPTKEY pub_key, DWORD flags, HCRYPTKEY* key);
// In place. A block cipher takes whole blocks (NTE_BAD_DATA otherwise) until
// the final piece, which is padded (encryption) or checked and unpadded
// (decryption; NTE_BAD_DATA on a bad length or padding); after the final
// piece, and after a failure, the key starts a new stream. `data` null asks
// for the size an encryption needs; a buffer too small gives ERROR_MORE_DATA
// with that size.
BOOL CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* size, DWORD buf_len);
BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD flags, BYTE* data, DWORD* size);

// EnvelopedData for the recipients (RSA keys), content encryption RC4
// (128-bit key) or Triple DES; CRYPT_MESSAGE_KEYID_RECIPIENT_FLAG names the
// recipients by subject key identifier (a certificate without one:
// CRYPT_E_NOT_FOUND). `out` null asks for the size.
BOOL CryptEncryptMessage(PCRYPT_ENCRYPT_MESSAGE_PARA para, DWORD recipients, PCCERT_CONTEXT* recipient_certs,
                         const BYTE* content, DWORD content_size, BYTE* out, DWORD* out_size);
// The first recipient found in the stores (by key identifier or issuer and
// serial number) with a key provider record is decrypted for: its private
// key does the work (the provider may ask for its PIN). No such
// certificate: CRYPT_E_NO_DECRYPT_CERT. `out` null asks for the size (which
// takes the private key already).
BOOL CryptDecryptMessage(PCRYPT_DECRYPT_MESSAGE_PARA para, const BYTE* message, DWORD message_size, BYTE* out,
                         DWORD* out_size, PCCERT_CONTEXT* recipient);
