// One block-cipher pass in ECB mode without padding, as the card protocols
// use it for their challenges and key derivations.
#pragma once

#include <openssl/evp.h>

#include <string>

#include "kova/openssl_ptr.h"

namespace kova::ossl {

// `in` encrypted under `key` with `cipher` (an ECB cipher); empty when the key
// is not the cipher's length, the input not whole blocks, or any step fails.
inline std::string EcbEncrypt(const EVP_CIPHER* cipher, const std::string& key, const std::string& in) {
  if (!cipher || key.size() != static_cast<size_t>(EVP_CIPHER_get_key_length(cipher))) return {};
  const int block = EVP_CIPHER_get_block_size(cipher);
  if (block <= 0 || in.size() % static_cast<size_t>(block) != 0) return {};
  CipherCtx ctx(EVP_CIPHER_CTX_new());
  std::string out(in.size() + static_cast<size_t>(block), '\0');
  int n = 0, m = 0;
  if (!ctx ||
      EVP_EncryptInit_ex(ctx.get(), cipher, nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr) !=
          1 ||
      EVP_CIPHER_CTX_set_padding(ctx.get(), 0) != 1 ||
      EVP_EncryptUpdate(ctx.get(), reinterpret_cast<unsigned char*>(&out[0]), &n,
                        reinterpret_cast<const unsigned char*>(in.data()), static_cast<int>(in.size())) != 1 ||
      EVP_EncryptFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(&out[0]) + n, &m) != 1)
    return {};
  out.resize(static_cast<size_t>(n + m));
  return out;
}

}  // namespace kova::ossl
