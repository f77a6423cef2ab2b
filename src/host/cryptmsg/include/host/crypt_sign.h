// CryptoAPI: signed messages. PKCS #7 SignedData in DER with one RSA signer
// (SHA-1, SHA-256 or MD5 digest, no signed attributes), the content carried
// or detached; the signing key is reached through the provider that the
// signing certificate's key provider record names, which asks for the PIN.
#pragma once

#include "host/crypt.h"

struct CRYPT_ATTRIBUTE;
using PCRYPT_ATTRIBUTE = CRYPT_ATTRIBUTE*;

struct CRYPT_SIGN_MESSAGE_PARA {
  DWORD cbSize;
  DWORD dwMsgEncodingType;
  PCCERT_CONTEXT pSigningCert;
  CRYPT_ALGORITHM_IDENTIFIER HashAlgorithm;
  void* pvHashAuxInfo;
  DWORD cMsgCert;
  PCCERT_CONTEXT* rgpMsgCert;
  DWORD cMsgCrl;
  const void** rgpMsgCrl;  // PCCRL_CONTEXT*: CRLs are not supported (E_INVALIDARG)
  DWORD cAuthAttr;
  PCRYPT_ATTRIBUTE rgAuthAttr;  // authenticated attributes are not supported (E_INVALIDARG)
  DWORD cUnauthAttr;
  PCRYPT_ATTRIBUTE rgUnauthAttr;
  DWORD dwFlags;
  DWORD dwInnerContentType;
};
using PCRYPT_SIGN_MESSAGE_PARA = CRYPT_SIGN_MESSAGE_PARA*;

// The blocks to be signed are one content, concatenated. `out` null asks for
// the size; a buffer too small gives ERROR_MORE_DATA with the size needed.
// The message's size does not change between the two calls only when the
// key signs deterministically (RSA PKCS #1 v1.5 does).
BOOL CryptSignMessage(PCRYPT_SIGN_MESSAGE_PARA para, BOOL detached, DWORD count, const BYTE* blocks[],
                      DWORD block_sizes[], BYTE* out, DWORD* out_size);
