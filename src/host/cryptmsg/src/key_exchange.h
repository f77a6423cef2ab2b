// The recipient's private key of an enveloped message, through the provider
// its certificate's key provider record names.
#pragma once

#include "host/extras.h"
#include <vector>

#include "host/crypt_session.h"

namespace host::crypt {
// RSA PKCS #1 v1.5 decryption of `in` with the certificate's private key;
// 0 or the Win32 / CryptoAPI error.
DWORD private_key_decrypt(PCCERT_CONTEXT cert, const std::vector<BYTE>& in, std::vector<BYTE>* out);
// RSA PKCS #1 v1.5 signature of `in` (a DigestInfo) with the certificate's private key.
DWORD private_key_sign(PCCERT_CONTEXT cert, const std::vector<BYTE>& in, std::vector<BYTE>* out);
// SM2 signature of an SM3 digest that already holds the signer's Z value (what
// GM/T 0016 keys sign): r and s, 32 bytes each.
DWORD private_key_sign_sm2(PCCERT_CONTEXT cert, const std::vector<BYTE>& digest, std::vector<BYTE>* r_s);
}  // namespace host::crypt
