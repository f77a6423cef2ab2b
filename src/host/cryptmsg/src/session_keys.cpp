// Session keys of the software providers: Triple DES and RC4 over OpenSSL.
#include "host/extras.h"
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/crypt_session.h"
#include "kova/openssl_ptr.h"
#include "legacy_ciphers.h"

namespace host::crypt {
namespace {

struct SessionKey {
  ALG_ID alg = 0;
  std::vector<BYTE> key;
  bool exportable = false;
  // The stream under way: which direction, and the cipher state. A block
  // cipher's state carries the CBC chain; RC4's the key stream.
  kova::ossl::CipherCtx ctx;
  int direction = -1;  // -1 none, 1 encrypting, 0 decrypting
  ~SessionKey() { OPENSSL_cleanse(key.data(), key.size()); }
};

// The live keys by handle (the key's address), owned until CryptDestroyKey.
std::mutex g_mu;
std::map<const SessionKey*, std::unique_ptr<SessionKey>> g_keys;

SessionKey* key_of(HCRYPTKEY h) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_keys.find(reinterpret_cast<const SessionKey*>(h));
  return it == g_keys.end() ? nullptr : it->second.get();
}

HCRYPTKEY publish(std::unique_ptr<SessionKey> k) {
  SessionKey* key = k.get();
  std::lock_guard<std::mutex> lock(g_mu);
  g_keys.emplace(key, std::move(k));
  return reinterpret_cast<HCRYPTKEY>(key);
}

// The key taken out of the live set, or null when the handle names none.
std::unique_ptr<SessionKey> withdraw(HCRYPTKEY h) {
  std::lock_guard<std::mutex> lock(g_mu);
  auto it = g_keys.find(reinterpret_cast<const SessionKey*>(h));
  if (it == g_keys.end()) return nullptr;
  std::unique_ptr<SessionKey> k = std::move(it->second);
  g_keys.erase(it);
  return k;
}

bool valid_context(HCRYPTPROV prov) {
  DWORD type = 0, size = sizeof type;
  return prov && CryptGetProvParam(prov, PP_PROVTYPE, reinterpret_cast<BYTE*>(&type), &size, 0);
}

size_t key_length(ALG_ID alg) { return alg == CALG_3DES ? 24 : alg == CALG_RC4 ? 16 : 0; }
bool is_block(ALG_ID alg) { return alg == CALG_3DES; }

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

// Starts the key's stream in `direction` unless it is already running so.
bool start(SessionKey* k, int direction) {
  if (k->ctx && k->direction == direction) return true;
  k->ctx.reset(EVP_CIPHER_CTX_new());
  k->direction = -1;
  const EVP_CIPHER* cipher = k->alg == CALG_3DES ? EVP_des_ede3_cbc() : legacy_cipher("RC4");
  if (!k->ctx || !cipher) return false;
  static const unsigned char zero_iv[8] = {};
  if (EVP_CipherInit_ex(k->ctx.get(), cipher, nullptr, nullptr, nullptr, direction) != 1 ||
      EVP_CIPHER_CTX_set_key_length(k->ctx.get(), static_cast<int>(k->key.size())) != 1 ||
      EVP_CipherInit_ex(k->ctx.get(), nullptr, nullptr, k->key.data(), is_block(k->alg) ? zero_iv : nullptr,
                        direction) != 1) {
    k->ctx.reset();
    return false;
  }
  // The padding is ours: only the final piece is padded or unpadded.
  if (EVP_CIPHER_CTX_set_padding(k->ctx.get(), 0) != 1) {
    k->ctx.reset();
    return false;
  }
  k->direction = direction;
  return true;
}

void end_stream(SessionKey* k) {
  k->ctx.reset();
  k->direction = -1;
}

// Runs `n` bytes in place through the key's cipher.
bool run(SessionKey* k, BYTE* data, size_t n) {
  int out = 0;
  if (n == 0) return true;
  return EVP_CipherUpdate(k->ctx.get(), data, &out, data, static_cast<int>(n)) == 1 && static_cast<size_t>(out) == n;
}

}  // namespace
}  // namespace host::crypt

using namespace host::crypt;

BOOL CryptGenKey(HCRYPTPROV prov, ALG_ID alg, DWORD flags, HCRYPTKEY* key) {
  if (!key) return fail(ERROR_INVALID_PARAMETER);
  *key = 0;
  if (!valid_context(prov)) return fail(NTE_BAD_UID);
  const size_t len = key_length(alg);
  if (!len) return fail(NTE_BAD_ALGID);
  auto k = std::make_unique<SessionKey>();
  k->alg = alg;
  k->exportable = (flags & CRYPT_EXPORTABLE) != 0;
  k->key.resize(len);
  if (RAND_bytes(k->key.data(), static_cast<int>(len)) != 1) return fail(NTE_FAIL);
  // DES keys carry odd parity in the low bit of every byte, as the providers make them.
  if (alg == CALG_3DES)
    for (BYTE& b : k->key) {
      BYTE v = b & 0xFE, ones = 0;
      for (int i = 1; i < 8; ++i) ones += (v >> i) & 1;
      b = static_cast<BYTE>(v | ((ones & 1) ? 0 : 1));
    }
  *key = publish(std::move(k));
  return TRUE;
}

BOOL CryptDestroyKey(HCRYPTKEY key) {
  // Looked up and taken out under one lock, so a handle destroyed twice at once is freed once.
  return withdraw(key) ? TRUE : fail(NTE_BAD_KEY);
}

BOOL CryptExportKey(HCRYPTKEY key, HCRYPTKEY exp_key, DWORD blob_type, DWORD, BYTE* out, DWORD* size) {
  SessionKey* k = key_of(key);
  if (!k) return fail(NTE_BAD_KEY);
  if (!size) return fail(ERROR_INVALID_PARAMETER);
  if (blob_type != PLAINTEXTKEYBLOB || exp_key) return fail(NTE_BAD_TYPE);
  if (!k->exportable) return fail(NTE_BAD_KEY_STATE);
  const DWORD need = static_cast<DWORD>(sizeof(BLOBHEADER) + 4 + k->key.size());
  if (!out) {
    *size = need;
    return TRUE;
  }
  if (*size < need) {
    *size = need;
    return fail(ERROR_MORE_DATA);
  }
  const BLOBHEADER h{PLAINTEXTKEYBLOB, CUR_BLOB_VERSION, 0, k->alg};
  std::memcpy(out, &h, sizeof h);
  const DWORD len = static_cast<DWORD>(k->key.size());
  for (int i = 0; i < 4; ++i) out[sizeof h + static_cast<size_t>(i)] = static_cast<BYTE>(len >> (8 * i));
  std::memcpy(out + sizeof h + 4, k->key.data(), k->key.size());
  *size = need;
  return TRUE;
}

BOOL CryptImportKey(HCRYPTPROV prov, const BYTE* data, DWORD size, HCRYPTKEY pub_key, DWORD flags, HCRYPTKEY* key) {
  if (!key || !data) return fail(ERROR_INVALID_PARAMETER);
  *key = 0;
  if (!valid_context(prov)) return fail(NTE_BAD_UID);
  if (size < sizeof(BLOBHEADER) + 4) return fail(NTE_BAD_DATA);
  BLOBHEADER h;
  std::memcpy(&h, data, sizeof h);
  if (h.bType != PLAINTEXTKEYBLOB || pub_key) return fail(NTE_BAD_TYPE);
  if (h.bVersion != CUR_BLOB_VERSION) return fail(NTE_BAD_VER);
  const size_t len = key_length(h.aiKeyAlg);
  if (!len) return fail(NTE_BAD_ALGID);
  DWORD stated = 0;
  for (int i = 0; i < 4; ++i) stated |= static_cast<DWORD>(data[sizeof h + static_cast<size_t>(i)]) << (8 * i);
  if (stated != len || size - sizeof h - 4 < len) return fail(NTE_BAD_DATA);
  auto k = std::make_unique<SessionKey>();
  k->alg = h.aiKeyAlg;
  k->exportable = (flags & CRYPT_EXPORTABLE) != 0;
  k->key.assign(data + sizeof h + 4, data + sizeof h + 4 + len);
  *key = publish(std::move(k));
  return TRUE;
}

BOOL CryptEncrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD, BYTE* data, DWORD* size, DWORD buf_len) {
  SessionKey* k = key_of(key);
  if (!k) return fail(NTE_BAD_KEY);
  if (!size) return fail(ERROR_INVALID_PARAMETER);
  if (hash) return fail(NTE_BAD_HASH);
  const size_t n = *size;
  if (!is_block(k->alg)) {
    if (!data) return TRUE;
    if (!start(k, 1) || !run(k, data, n)) {
      end_stream(k);
      return fail(NTE_FAIL);
    }
    if (final) end_stream(k);
    return TRUE;
  }
  if (!final && n % 8) return fail(NTE_BAD_DATA);
  const size_t need = final ? (n / 8 + 1) * 8 : n;
  if (!data) {
    *size = static_cast<DWORD>(need);
    return TRUE;
  }
  if (buf_len < need) {
    *size = static_cast<DWORD>(need);
    return fail(ERROR_MORE_DATA);
  }
  if (final) std::memset(data + n, static_cast<int>(need - n), need - n);
  if (!start(k, 1) || !run(k, data, need)) {
    end_stream(k);
    return fail(NTE_FAIL);
  }
  if (final) end_stream(k);
  *size = static_cast<DWORD>(need);
  return TRUE;
}

BOOL CryptDecrypt(HCRYPTKEY key, HCRYPTHASH hash, BOOL final, DWORD, BYTE* data, DWORD* size) {
  SessionKey* k = key_of(key);
  if (!k) return fail(NTE_BAD_KEY);
  if (!size || (!data && *size)) return fail(ERROR_INVALID_PARAMETER);
  if (hash) return fail(NTE_BAD_HASH);
  const size_t n = *size;
  if (is_block(k->alg) && (n % 8 || (final && n == 0))) {
    end_stream(k);
    return fail(NTE_BAD_DATA);
  }
  if (!start(k, 0) || !run(k, data, n)) {
    end_stream(k);
    return fail(NTE_FAIL);
  }
  if (final) {
    end_stream(k);
    if (is_block(k->alg)) {
      const BYTE pad = data[n - 1];
      bool ok = pad >= 1 && pad <= 8;
      for (size_t i = 0; ok && i < pad; ++i) ok = data[n - 1 - i] == pad;
      if (!ok) return fail(NTE_BAD_DATA);
      *size = static_cast<DWORD>(n - pad);
    }
  }
  return TRUE;
}
