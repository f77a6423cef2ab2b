// One block-cipher pass in ECB mode without padding, as the card protocols
// use it for their challenges and key derivations.
#pragma once

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <string>

#include "kova/openssl_ptr.h"

namespace kova::ossl {

// `len` bytes at `in` encrypted (or decrypted) under `key` with `cipher` (an
// ECB cipher) into `out`; false, with `out` empty, when the key is not the
// cipher's length, the input not whole blocks, or any step fails.
inline bool EcbPass(const EVP_CIPHER* cipher, const std::string& key, const unsigned char* in, size_t len, bool encrypt,
                    std::string* out) {
  out->clear();
  if (!cipher || key.size() != static_cast<size_t>(EVP_CIPHER_get_key_length(cipher))) return false;
  const int block = EVP_CIPHER_get_block_size(cipher);
  if (block <= 0 || len % static_cast<size_t>(block) != 0) return false;
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  std::string buf(len + static_cast<size_t>(block), '\0');
  auto* b = reinterpret_cast<unsigned char*>(&buf[0]);
  int n = 0, m = 0;
  const bool ok = ctx &&
                  EVP_CipherInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()),
                                    nullptr, encrypt ? 1 : 0) == 1 &&
                  EVP_CIPHER_CTX_set_padding(ctx.get(), 0) == 1 &&
                  EVP_CipherUpdate(ctx.get(), b, &n, in, static_cast<int>(len)) == 1 &&
                  EVP_CipherFinal_ex(ctx.get(), b + n, &m) == 1;
  if (!ok) {
    // A decryption's partial output is key material.
    OPENSSL_cleanse(b, buf.size());
    return false;
  }
  buf.resize(static_cast<size_t>(n + m));
  *out = std::move(buf);
  return true;
}

// `in` encrypted under `key` with `cipher`; empty when EcbPass fails.
inline std::string EcbEncrypt(const EVP_CIPHER* cipher, const std::string& key, const std::string& in) {
  std::string out;
  EcbPass(cipher, key, reinterpret_cast<const unsigned char*>(in.data()), in.size(), true, &out);
  return out;
}

}  // namespace kova::ossl
