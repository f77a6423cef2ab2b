// CryptoAPI, private-key half: provider contexts of the registered providers
// and the key provider record that links a store's certificate to its key.
#pragma once

#include "host/crypt.h"

using HCRYPTPROV_OR_NCRYPT_KEY_HANDLE = ULONG_PTR;

struct CRYPT_KEY_PROV_PARAM {
  DWORD dwParam;
  BYTE* pbData;
  DWORD cbData;
  DWORD dwFlags;
};
using PCRYPT_KEY_PROV_PARAM = CRYPT_KEY_PROV_PARAM*;

struct CRYPT_KEY_PROV_INFO {
  LPWSTR pwszContainerName;
  LPWSTR pwszProvName;
  DWORD dwProvType;
  DWORD dwFlags;
  DWORD cProvParam;
  PCRYPT_KEY_PROV_PARAM rgProvParam;
  DWORD dwKeySpec;
};
using PCRYPT_KEY_PROV_INFO = CRYPT_KEY_PROV_INFO*;

#define AT_KEYEXCHANGE 1
#define AT_SIGNATURE 2

#define PROV_RSA_FULL 1
#define PROV_RSA_AES 24

#define CRYPT_VERIFYCONTEXT 0xF0000000u
#define CRYPT_NEWKEYSET 0x00000008u
#define CRYPT_DELETEKEYSET 0x00000010u
#define CRYPT_MACHINE_KEYSET 0x00000020u
#define CRYPT_SILENT 0x00000040u

#define PP_NAME 4
#define PP_CONTAINER 6
#define PP_PROVTYPE 16

#define CRYPT_ACQUIRE_CACHE_FLAG 0x00000001u
#define CRYPT_ACQUIRE_USE_PROV_INFO_FLAG 0x00000002u
#define CRYPT_ACQUIRE_COMPARE_KEY_FLAG 0x00000004u
#define CRYPT_ACQUIRE_SILENT_FLAG 0x00000040u
#define CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG 0x00040000u

#define NTE_BAD_UID static_cast<DWORD>(0x80090001)
#define NTE_BAD_HASH static_cast<DWORD>(0x80090002)
#define NTE_BAD_KEY static_cast<DWORD>(0x80090003)
#define NTE_BAD_LEN static_cast<DWORD>(0x80090004)
#define NTE_BAD_DATA static_cast<DWORD>(0x80090005)
#define NTE_BAD_SIGNATURE static_cast<DWORD>(0x80090006)
#define NTE_BAD_VER static_cast<DWORD>(0x80090007)
#define NTE_BAD_ALGID static_cast<DWORD>(0x80090008)
#define NTE_BAD_FLAGS static_cast<DWORD>(0x80090009)
#define NTE_BAD_TYPE static_cast<DWORD>(0x8009000A)
#define NTE_BAD_KEY_STATE static_cast<DWORD>(0x8009000B)
#define NTE_NO_KEY static_cast<DWORD>(0x8009000D)
#define NTE_NO_MEMORY static_cast<DWORD>(0x8009000E)
#define NTE_EXISTS static_cast<DWORD>(0x8009000F)
#define NTE_BAD_KEYSET static_cast<DWORD>(0x80090016)
#define NTE_PROV_TYPE_NOT_DEF static_cast<DWORD>(0x80090017)
#define NTE_KEYSET_NOT_DEF static_cast<DWORD>(0x80090019)
#define NTE_PROV_TYPE_NO_MATCH static_cast<DWORD>(0x8009001B)
#define NTE_PROV_DLL_NOT_FOUND static_cast<DWORD>(0x8009001E)
#define NTE_BAD_KEYSET_PARAM static_cast<DWORD>(0x8009001F)
#define NTE_FAIL static_cast<DWORD>(0x80090020)
#define CRYPT_E_NO_KEY_PROPERTY static_cast<DWORD>(0x8009200B)

// A context of a provider registered (with that provider type) under
// HKLM SOFTWARE\Microsoft\Cryptography\Defaults\Provider. A smart-card
// provider whose key names its SKF library ("SKFImage Path") grants a key
// container only while a present key holds it: NTE_BAD_KEYSET otherwise,
// NTE_PROV_DLL_NOT_FOUND when the library cannot be used.
BOOL CryptAcquireContextW(HCRYPTPROV* prov, LPCWSTR container, LPCWSTR provider, DWORD type, DWORD flags);
BOOL CryptAcquireContextA(HCRYPTPROV* prov, LPCSTR container, LPCSTR provider, DWORD type, DWORD flags);
BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags);
// PP_NAME and PP_CONTAINER as ANSI texts with their zero, PP_PROVTYPE a DWORD.
BOOL CryptGetProvParam(HCRYPTPROV prov, DWORD param, BYTE* data, DWORD* size, DWORD flags);
// The context named by the certificate's key provider record.
BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT cert, DWORD flags, void* reserved,
                                       HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* prov, DWORD* key_spec, BOOL* caller_free);

#ifdef UNICODE
#define CryptAcquireContext CryptAcquireContextW
#else
#define CryptAcquireContext CryptAcquireContextA
#endif
