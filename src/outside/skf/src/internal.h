// Objects behind the SKF handles, and the crypto the entry points share.
#pragma once

#include <openssl/evp.h>

#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "annotated_mutex.h"
#include "entry_guard.h"
#include "kova/openssl_cipher.h"
#include "kova/openssl_ptr.h"
#include "skf.h"
#include "softtoken/keys.h"
#include "softtoken/token.h"

namespace skf {
enum class Kind { device, app, container, key, hash, mac };

struct Object {
  explicit Object(Kind k) : kind(k) {}
  virtual ~Object() = default;
  Kind kind;
};

struct Device : Object {
  Device() : Object(Kind::device) {}
  std::string serial;
  std::string name;
  std::string challenge;  // the last random the device gave, for SKF_DevAuth
  bool authenticated = false;
};

struct Application : Object {
  Application() : Object(Kind::app) {}
  Device* dev = nullptr;
  std::string name;
  bool user_verified = false;
  bool admin_verified = false;
};

struct Container : Object {
  Container() : Object(Kind::container) {}
  Application* app = nullptr;
  std::string name;
  // Read from the store when first used after the container opened or a key
  // changed, and kept, so that signing does not go back to the store; a
  // container opened only to list certificates reads no key.
  bool keys_read = false;
  softtoken::Pkey sign_key, enc_key;
};

struct SessionKey : Object {
  SessionKey() : Object(Kind::key) {}
  ULONG alg = 0;
  std::string key;  // 16 bytes
  BLOCKCIPHERPARAM param{};
  bool encrypting = false, initialised = false;
  kova::ossl::CipherCtx ctx;
};

struct Hash : Object {
  Hash() : Object(Kind::hash) {}
  kova::ossl::MdCtx ctx;
};

struct Mac : Object {
  Mac() : Object(Kind::mac) {}
  std::string key;
  ULONG alg = 0;
  std::string iv;    // the running chaining value
  std::string rest;  // bytes not yet a whole block
};

// Every entry point holds this while it runs (SKF_LOCK): it guards the
// handles and the objects behind them.
kova::RecursiveMutex& entry_mutex();
#define SKF_LOCK kova::RecursiveMutexLock guard_(skf::entry_mutex())

// Handles are the objects' addresses, checked against the live set, which
// owns the objects until drop (or the parent's drop_children) frees them.
void* add(std::unique_ptr<Object> o) REQUIRES(entry_mutex());
template <class T>
T* get(void* h, Kind k) REQUIRES(entry_mutex());
bool drop(void* h) REQUIRES(entry_mutex());
// Frees a device's applications and containers with it.
void drop_children(void* parent) REQUIRES(entry_mutex());
// Has the container's key pairs read from the store again at their next use.
void reload_keys(Container* c) REQUIRES(entry_mutex());
// The container's signing or encryption key pair, read when first asked for; null when it has none.
EVP_PKEY* key_of(Container* c, bool sign) REQUIRES(entry_mutex());
// Runs `fn` on the container's stored record and saves what it changed.
ULONG container_op(Container* c, const std::function<ULONG(softtoken::Container&)>& fn) REQUIRES(entry_mutex());

// Which USB ids this library file serves (by the file name it was loaded as).
bool serves(std::uint16_t vid, std::uint16_t pid);

// The two-call pattern: with no buffer, or one shorter than `need`, the
// caller learns the length (*out_len) and the answer to give (*rc: SAR_OK to
// a bare question, SAR_BUFFER_TOO_SMALL); has_room is false then.
bool has_room(size_t need, const void* out, ULONG* out_len, ULONG* rc);
// Copies with the two-call pattern.
ULONG put(const std::string& bytes, BYTE* out, ULONG* out_len);
ULONG put_list(const std::vector<std::string>& names, char* out, ULONG* out_len);

// Block ciphers: SM4 under every symmetric id (SM1, SSF33 and SM4 modes).
const EVP_CIPHER* cipher_for(ULONG alg);
bool is_mac_alg(ULONG alg);

// Blobs.
bool rsa_pub_blob(EVP_PKEY* k, RSAPUBLICKEYBLOB* b);
softtoken::Pkey rsa_from_pub_blob(const RSAPUBLICKEYBLOB* b);
bool rsa_priv_blob(EVP_PKEY* k, RSAPRIVATEKEYBLOB* b);
softtoken::Pkey rsa_from_priv_blob(const RSAPRIVATEKEYBLOB* b);
bool ecc_pub_blob(EVP_PKEY* k, ECCPUBLICKEYBLOB* b);
softtoken::Pkey ecc_from_pub_blob(const ECCPUBLICKEYBLOB* b);
softtoken::Pkey ecc_from_priv_blob(const ECCPRIVATEKEYBLOB* b);
bool ecc_priv_blob(EVP_PKEY* k, ECCPRIVATEKEYBLOB* b);

// SM2 (GB/T 32918): Z value, signature over a given digest, encryption.
bool sm2_z(EVP_PKEY* pub, const std::string& id, std::string* z);
bool sm2_sign(EVP_PKEY* k, const BYTE* digest, size_t len, ECCSIGNATUREBLOB* sig);
bool sm2_verify(EVP_PKEY* k, const BYTE* digest, size_t len, const ECCSIGNATUREBLOB* sig);
bool sm2_encrypt(EVP_PKEY* pub, const BYTE* in, size_t len, std::string* c1x, std::string* c1y, std::string* c3,
                 std::string* c2);
bool sm2_decrypt(EVP_PKEY* k, const ECCCIPHERBLOB* blob, std::string* out);

// RSA: PKCS #1 v1.5 signature padding (type 1) over the bytes given, its
// check, encryption padding (type 2), and the raw operations.
bool rsa_sign_raw(EVP_PKEY* k, const BYTE* in, size_t len, std::string* sig);
bool rsa_verify_raw(EVP_PKEY* k, const BYTE* in, size_t len, const BYTE* sig, size_t sig_len);
bool rsa_encrypt(EVP_PKEY* pub, const BYTE* in, size_t len, std::string* out);
bool rsa_decrypt(EVP_PKEY* k, const BYTE* in, size_t len, std::string* out);
bool rsa_public_raw(EVP_PKEY* pub, const BYTE* in, size_t len, std::string* out);
bool rsa_private_raw(EVP_PKEY* k, const BYTE* in, size_t len, std::string* out);

inline std::string bytes(const BYTE* p, size_t n) { return std::string(reinterpret_cast<const char*>(p), n); }
}  // namespace skf
