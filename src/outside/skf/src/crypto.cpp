// Blob conversions and the SM2 / RSA operations of the SKF entry points.
#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/param_build.h>
#include <openssl/rsa.h>

#include <initializer_list>
#include <utility>

#include "internal.h"
#include "kova/openssl_ptr.h"

namespace skf {
namespace {
using Bn = kova::ossl::Bn;
using BnCtx = kova::ossl::Ptr<BN_CTX, BN_CTX_free>;
using EcPoint = kova::ossl::EcPoint;
using EcdsaSig = kova::ossl::EcdsaSig;
using ParamBld = kova::ossl::Ptr<OSSL_PARAM_BLD, OSSL_PARAM_BLD_free>;
using Params = kova::ossl::Ptr<OSSL_PARAM, OSSL_PARAM_free>;
using PCtx = kova::ossl::PkeyCtx;

Bn get_bn(EVP_PKEY* k, const char* name) {
  BIGNUM* b = nullptr;
  const bool ok = k && EVP_PKEY_get_bn_param(k, name, &b) == 1;
  Bn out(b);
  if (!ok) out.reset();
  return out;
}
// Big-endian, right-aligned in a field of `n` bytes.
bool bn_into(const BIGNUM* b, BYTE* out, size_t n) {
  std::memset(out, 0, n);
  return b && BN_bn2binpad(b, out, static_cast<int>(n)) == static_cast<int>(n);
}
Bn bn_from(const BYTE* p, size_t n) { return Bn(BN_bin2bn(p, static_cast<int>(n), nullptr)); }

// Every number pushed, each of them present.
bool push_all(OSSL_PARAM_BLD* bld, std::initializer_list<std::pair<const char*, const BIGNUM*>> values) {
  for (const auto& [name, value] : values)
    if (!value || OSSL_PARAM_BLD_push_BN(bld, name, value) != 1) return false;
  return true;
}

softtoken::Pkey from_params(const char* type, OSSL_PARAM_BLD* bld, int selection) {
  Params params(OSSL_PARAM_BLD_to_param(bld));
  PCtx ctx(EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr));
  EVP_PKEY* k = nullptr;
  const bool ok = params && ctx && EVP_PKEY_fromdata_init(ctx.get()) == 1 &&
                  EVP_PKEY_fromdata(ctx.get(), &k, selection, params.get()) == 1;
  softtoken::Pkey key(k);
  if (!ok) key.reset();
  return key;
}

const EC_GROUP* sm2_group() {
  // Freed when the library is unloaded; the suite loads and unloads it often.
  static const kova::ossl::EcGroup g(EC_GROUP_new_by_curve_name(NID_sm2));
  return g.get();
}

EcPoint new_point() { return EcPoint(sm2_group() ? EC_POINT_new(sm2_group()) : nullptr); }

// The public point's coordinates.
bool ec_point_xy(EVP_PKEY* k, Bn* x, Bn* y) {
  unsigned char buf[133];
  size_t len = 0;
  if (!k || EVP_PKEY_get_octet_string_param(k, OSSL_PKEY_PARAM_PUB_KEY, buf, sizeof buf, &len) != 1 || len != 65 ||
      buf[0] != 4)
    return false;
  *x = bn_from(buf + 1, 32);
  *y = bn_from(buf + 33, 32);
  return *x && *y;
}

softtoken::Pkey sm2_key(const std::string& pub65, const BIGNUM* priv) {
  ParamBld bld(OSSL_PARAM_BLD_new());
  if (!bld || OSSL_PARAM_BLD_push_utf8_string(bld.get(), OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0) != 1 ||
      OSSL_PARAM_BLD_push_octet_string(bld.get(), OSSL_PKEY_PARAM_PUB_KEY, pub65.data(), pub65.size()) != 1 ||
      (priv && !push_all(bld.get(), {{OSSL_PKEY_PARAM_PRIV_KEY, priv}})))
    return nullptr;
  return from_params("SM2", bld.get(), priv ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY);
}

bool sm3(const std::string& in, std::string* out) {
  unsigned char md[32];
  unsigned int n = 0;
  if (EVP_Digest(in.data(), in.size(), md, &n, EVP_sm3(), nullptr) != 1 || n != sizeof md) return false;
  out->assign(reinterpret_cast<char*>(md), n);
  return true;
}

// KDF of GB/T 32918.4: SM3(Z || ct) blocks, ct a 32-bit big-endian counter from 1.
bool kdf(const std::string& z, size_t len, std::string* out) {
  out->clear();
  for (std::uint32_t ct = 1; out->size() < len; ++ct) {
    std::string in = z;
    in += static_cast<char>(ct >> 24);
    in += static_cast<char>(ct >> 16);
    in += static_cast<char>(ct >> 8);
    in += static_cast<char>(ct);
    std::string h;
    if (!sm3(in, &h)) {
      out->clear();
      return false;
    }
    *out += h;
  }
  out->resize(len);
  return true;
}

// The point's x and y, 32 bytes each; empty when it cannot be written.
std::string point_coords(const EC_POINT* p, BN_CTX* bn) {
  unsigned char buf[65];
  if (EC_POINT_point2oct(sm2_group(), p, POINT_CONVERSION_UNCOMPRESSED, buf, sizeof buf, bn) != 65) return {};
  return std::string(reinterpret_cast<char*>(buf + 1), 64);
}

bool pkey_op(EVP_PKEY* k, int (*init)(EVP_PKEY_CTX*),
             int (*op)(EVP_PKEY_CTX*, unsigned char*, size_t*, const unsigned char*, size_t), int padding,
             const BYTE* in, size_t len, std::string* out) {
  PCtx ctx(EVP_PKEY_CTX_new(k, nullptr));
  if (!ctx || init(ctx.get()) != 1) return false;
  if (padding >= 0 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), padding) != 1) return false;
  size_t n = 0;
  if (op(ctx.get(), nullptr, &n, in, len) != 1) return false;
  out->assign(n, '\0');
  if (op(ctx.get(), reinterpret_cast<unsigned char*>(&(*out)[0]), &n, in, len) != 1) return false;
  out->resize(n);
  return true;
}
}  // namespace

bool rsa_pub_blob(EVP_PKEY* k, RSAPUBLICKEYBLOB* b) {
  if (!k || !EVP_PKEY_is_a(k, "RSA")) return false;
  std::memset(b, 0, sizeof *b);
  b->AlgID = SGD_RSA;
  b->BitLen = static_cast<ULONG>(EVP_PKEY_get_bits(k));
  const size_t n = b->BitLen / 8;
  if (n > MAX_RSA_MODULUS_LEN) return false;
  // The modulus is right-aligned in its field, as GM/T 0016 keys write it.
  return bn_into(get_bn(k, OSSL_PKEY_PARAM_RSA_N).get(), b->Modulus + MAX_RSA_MODULUS_LEN - n, n) &&
         bn_into(get_bn(k, OSSL_PKEY_PARAM_RSA_E).get(), b->PublicExponent, 4);
}

softtoken::Pkey rsa_from_pub_blob(const RSAPUBLICKEYBLOB* b) {
  if (!b || b->BitLen < 512 || b->BitLen > 2048 || b->BitLen % 8) return nullptr;
  Bn n = bn_from(b->Modulus, MAX_RSA_MODULUS_LEN), e = bn_from(b->PublicExponent, 4);
  ParamBld bld(OSSL_PARAM_BLD_new());
  if (!bld || !push_all(bld.get(), {{OSSL_PKEY_PARAM_RSA_N, n.get()}, {OSSL_PKEY_PARAM_RSA_E, e.get()}}))
    return nullptr;
  return from_params("RSA", bld.get(), EVP_PKEY_PUBLIC_KEY);
}

bool rsa_priv_blob(EVP_PKEY* k, RSAPRIVATEKEYBLOB* b) {
  RSAPUBLICKEYBLOB pub;
  if (!rsa_pub_blob(k, &pub)) return false;
  std::memset(b, 0, sizeof *b);
  b->AlgID = pub.AlgID;
  b->BitLen = pub.BitLen;
  std::memcpy(b->Modulus, pub.Modulus, sizeof pub.Modulus);
  std::memcpy(b->PublicExponent, pub.PublicExponent, 4);
  const size_t n = b->BitLen / 8, h = n / 2, H = MAX_RSA_MODULUS_LEN / 2;
  return bn_into(get_bn(k, OSSL_PKEY_PARAM_RSA_D).get(), b->PrivateExponent + MAX_RSA_MODULUS_LEN - n, n) &&
         bn_into(get_bn(k, OSSL_PKEY_PARAM_RSA_FACTOR1).get(), b->Prime1 + H - h, h) &&
         bn_into(get_bn(k, OSSL_PKEY_PARAM_RSA_FACTOR2).get(), b->Prime2 + H - h, h) &&
         bn_into(get_bn(k, OSSL_PKEY_PARAM_RSA_EXPONENT1).get(), b->Prime1Exponent + H - h, h) &&
         bn_into(get_bn(k, OSSL_PKEY_PARAM_RSA_EXPONENT2).get(), b->Prime2Exponent + H - h, h) &&
         bn_into(get_bn(k, OSSL_PKEY_PARAM_RSA_COEFFICIENT1).get(), b->Coefficient + H - h, h);
}

softtoken::Pkey rsa_from_priv_blob(const RSAPRIVATEKEYBLOB* b) {
  if (!b || b->BitLen < 512 || b->BitLen > 2048 || b->BitLen % 16) return nullptr;
  const size_t H = MAX_RSA_MODULUS_LEN / 2;
  Bn n = bn_from(b->Modulus, MAX_RSA_MODULUS_LEN), e = bn_from(b->PublicExponent, 4),
     d = bn_from(b->PrivateExponent, MAX_RSA_MODULUS_LEN), p = bn_from(b->Prime1, H), q = bn_from(b->Prime2, H),
     dp = bn_from(b->Prime1Exponent, H), dq = bn_from(b->Prime2Exponent, H), qi = bn_from(b->Coefficient, H);
  ParamBld bld(OSSL_PARAM_BLD_new());
  if (!bld ||
      !push_all(bld.get(),
                {{OSSL_PKEY_PARAM_RSA_N, n.get()}, {OSSL_PKEY_PARAM_RSA_E, e.get()}, {OSSL_PKEY_PARAM_RSA_D, d.get()}}))
    return nullptr;
  if (!p) return nullptr;
  // Without the primes the key works by its private exponent alone.
  if (!BN_is_zero(p.get()) && !push_all(bld.get(), {{OSSL_PKEY_PARAM_RSA_FACTOR1, p.get()},
                                                    {OSSL_PKEY_PARAM_RSA_FACTOR2, q.get()},
                                                    {OSSL_PKEY_PARAM_RSA_EXPONENT1, dp.get()},
                                                    {OSSL_PKEY_PARAM_RSA_EXPONENT2, dq.get()},
                                                    {OSSL_PKEY_PARAM_RSA_COEFFICIENT1, qi.get()}}))
    return nullptr;
  return from_params("RSA", bld.get(), EVP_PKEY_KEYPAIR);
}

bool ecc_pub_blob(EVP_PKEY* k, ECCPUBLICKEYBLOB* b) {
  Bn x, y;
  if (!ec_point_xy(k, &x, &y)) return false;
  std::memset(b, 0, sizeof *b);
  b->BitLen = 256;
  return bn_into(x.get(), b->XCoordinate + 32, 32) && bn_into(y.get(), b->YCoordinate + 32, 32);
}

softtoken::Pkey ecc_from_pub_blob(const ECCPUBLICKEYBLOB* b) {
  if (!b || b->BitLen != 256) return nullptr;
  std::string pub(1, '\x04');
  pub += bytes(b->XCoordinate + 32, 32);
  pub += bytes(b->YCoordinate + 32, 32);
  return sm2_key(pub, nullptr);
}

softtoken::Pkey ecc_from_priv_blob(const ECCPRIVATEKEYBLOB* b) {
  if (!b || b->BitLen != 256) return nullptr;
  Bn d = bn_from(b->PrivateKey + 32, 32);
  BnCtx bn(BN_CTX_new());
  EcPoint p = new_point();
  if (!d || !bn || !p || EC_POINT_mul(sm2_group(), p.get(), d.get(), nullptr, nullptr, bn.get()) != 1) return nullptr;
  const std::string xy = point_coords(p.get(), bn.get());
  if (xy.size() != 64) return nullptr;
  return sm2_key("\x04" + xy, d.get());
}

bool ecc_priv_blob(EVP_PKEY* k, ECCPRIVATEKEYBLOB* b) {
  std::memset(b, 0, sizeof *b);
  b->BitLen = 256;
  return bn_into(get_bn(k, OSSL_PKEY_PARAM_PRIV_KEY).get(), b->PrivateKey + 32, 32);
}

bool sm2_z(EVP_PKEY* pub, const std::string& id, std::string* z) {
  if (id.size() > 8191) return false;
  const EC_GROUP* group = sm2_group();
  BnCtx bn(BN_CTX_new());
  Bn p(BN_new()), a(BN_new()), b(BN_new()), gx(BN_new()), gy(BN_new()), x, y;
  if (!group || !bn || !p || !a || !b || !gx || !gy ||
      EC_GROUP_get_curve(group, p.get(), a.get(), b.get(), bn.get()) != 1 ||
      EC_POINT_get_affine_coordinates(group, EC_GROUP_get0_generator(group), gx.get(), gy.get(), bn.get()) != 1 ||
      !ec_point_xy(pub, &x, &y))
    return false;
  std::string in;
  const unsigned bits = static_cast<unsigned>(id.size() * 8);
  in += static_cast<char>(bits >> 8);
  in += static_cast<char>(bits & 0xff);
  in += id;
  BYTE f[32];
  for (const BIGNUM* v : {a.get(), b.get(), gx.get(), gy.get(), x.get(), y.get()}) {
    if (!bn_into(v, f, 32)) return false;
    in += bytes(f, 32);
  }
  return sm3(in, z);
}

bool sm2_sign(EVP_PKEY* k, const BYTE* digest, size_t len, ECCSIGNATUREBLOB* sig) {
  std::string der;
  if (!pkey_op(k, EVP_PKEY_sign_init, EVP_PKEY_sign, -1, digest, len, &der)) return false;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  EcdsaSig s(d2i_ECDSA_SIG(nullptr, &p, static_cast<long>(der.size())));
  if (!s) return false;
  std::memset(sig, 0, sizeof *sig);
  return bn_into(ECDSA_SIG_get0_r(s.get()), sig->r + 32, 32) && bn_into(ECDSA_SIG_get0_s(s.get()), sig->s + 32, 32);
}

bool sm2_verify(EVP_PKEY* k, const BYTE* digest, size_t len, const ECCSIGNATUREBLOB* sig) {
  EcdsaSig s(ECDSA_SIG_new());
  Bn r = bn_from(sig->r, 64), sv = bn_from(sig->s, 64);
  if (!s || !r || !sv || ECDSA_SIG_set0(s.get(), r.get(), sv.get()) != 1) return false;
  (void)r.release();  // the signature holds both numbers now
  (void)sv.release();
  const int n = i2d_ECDSA_SIG(s.get(), nullptr);
  if (n <= 0) return false;
  std::vector<unsigned char> der(static_cast<size_t>(n));
  unsigned char* out = der.data();
  if (i2d_ECDSA_SIG(s.get(), &out) != n) return false;
  PCtx ctx(EVP_PKEY_CTX_new(k, nullptr));
  return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 &&
         EVP_PKEY_verify(ctx.get(), der.data(), der.size(), digest, len) == 1;
}

bool sm2_encrypt(EVP_PKEY* pub, const BYTE* in, size_t len, std::string* c1x, std::string* c1y, std::string* c3,
                 std::string* c2) {
  if (len == 0) return false;
  const EC_GROUP* group = sm2_group();
  BnCtx bn(BN_CTX_new());
  Bn x, y, k(BN_new());
  EcPoint P = new_point(), C1 = new_point(), S = new_point();
  if (!group || !bn || !k || !P || !C1 || !S || !ec_point_xy(pub, &x, &y) ||
      EC_POINT_set_affine_coordinates(group, P.get(), x.get(), y.get(), bn.get()) != 1)
    return false;
  for (int tries = 0; tries < 16; ++tries) {
    if (BN_priv_rand_range(k.get(), EC_GROUP_get0_order(group)) != 1) return false;
    if (BN_is_zero(k.get())) continue;
    if (EC_POINT_mul(group, C1.get(), k.get(), nullptr, nullptr, bn.get()) != 1 ||
        EC_POINT_mul(group, S.get(), nullptr, P.get(), k.get(), bn.get()) != 1)
      return false;
    const std::string xy2 = point_coords(S.get(), bn.get()), c1 = point_coords(C1.get(), bn.get());
    std::string t;
    if (xy2.size() != 64 || c1.size() != 64 || !kdf(xy2, len, &t)) return false;
    if (t.find_first_not_of('\0') == std::string::npos) continue;  // all-zero key stream: pick another k
    std::string cipher(len, '\0');
    for (size_t i = 0; i < len; ++i) cipher[i] = static_cast<char>(in[i] ^ static_cast<BYTE>(t[i]));
    if (!sm3(xy2.substr(0, 32) + bytes(in, len) + xy2.substr(32), c3)) return false;
    *c2 = std::move(cipher);
    *c1x = c1.substr(0, 32);
    *c1y = c1.substr(32);
    return true;
  }
  return false;
}

bool sm2_decrypt(EVP_PKEY* key, const ECCCIPHERBLOB* blob, std::string* out) {
  const size_t len = blob->CipherLen;
  if (len == 0 || len > 1 << 20) return false;
  const EC_GROUP* group = sm2_group();
  BnCtx bn(BN_CTX_new());
  Bn d = get_bn(key, OSSL_PKEY_PARAM_PRIV_KEY);
  Bn x = bn_from(blob->XCoordinate, 64), y = bn_from(blob->YCoordinate, 64);
  EcPoint C1 = new_point(), S = new_point();
  if (!group || !bn || !d || !x || !y || !C1 || !S ||
      EC_POINT_set_affine_coordinates(group, C1.get(), x.get(), y.get(), bn.get()) != 1 ||
      EC_POINT_is_on_curve(group, C1.get(), bn.get()) != 1 ||
      EC_POINT_mul(group, S.get(), nullptr, C1.get(), d.get(), bn.get()) != 1)
    return false;
  const std::string xy2 = point_coords(S.get(), bn.get());
  std::string t;
  if (xy2.size() != 64 || !kdf(xy2, len, &t)) return false;
  std::string m(len, '\0');
  for (size_t i = 0; i < len; ++i) m[i] = static_cast<char>(blob->Cipher[i] ^ static_cast<BYTE>(t[i]));
  std::string u;
  if (!sm3(xy2.substr(0, 32) + m + xy2.substr(32), &u) || CRYPTO_memcmp(u.data(), blob->HASH, 32) != 0) return false;
  *out = std::move(m);
  return true;
}

bool rsa_sign_raw(EVP_PKEY* k, const BYTE* in, size_t len, std::string* sig) {
  return pkey_op(k, EVP_PKEY_sign_init, EVP_PKEY_sign, RSA_PKCS1_PADDING, in, len, sig);
}
bool rsa_verify_raw(EVP_PKEY* k, const BYTE* in, size_t len, const BYTE* sig, size_t sig_len) {
  PCtx ctx(EVP_PKEY_CTX_new(k, nullptr));
  return ctx && EVP_PKEY_verify_init(ctx.get()) == 1 && EVP_PKEY_CTX_set_rsa_padding(ctx.get(), RSA_PKCS1_PADDING) == 1 &&
         EVP_PKEY_verify(ctx.get(), sig, sig_len, in, len) == 1;
}
bool rsa_encrypt(EVP_PKEY* pub, const BYTE* in, size_t len, std::string* out) {
  return pkey_op(pub, EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, RSA_PKCS1_PADDING, in, len, out);
}
bool rsa_decrypt(EVP_PKEY* k, const BYTE* in, size_t len, std::string* out) {
  return pkey_op(k, EVP_PKEY_decrypt_init, EVP_PKEY_decrypt, RSA_PKCS1_PADDING, in, len, out);
}
bool rsa_public_raw(EVP_PKEY* pub, const BYTE* in, size_t len, std::string* out) {
  if (len != static_cast<size_t>(EVP_PKEY_get_size(pub))) return false;
  return pkey_op(pub, EVP_PKEY_encrypt_init, EVP_PKEY_encrypt, RSA_NO_PADDING, in, len, out);
}
bool rsa_private_raw(EVP_PKEY* k, const BYTE* in, size_t len, std::string* out) {
  if (len != static_cast<size_t>(EVP_PKEY_get_size(k))) return false;
  return pkey_op(k, EVP_PKEY_decrypt_init, EVP_PKEY_decrypt, RSA_NO_PADDING, in, len, out);
}

const EVP_CIPHER* cipher_for(ULONG alg) {
  const ULONG family = alg & 0xFFFFFF00u;
  if (family != 0x100 && family != 0x200 && family != 0x400) return nullptr;
  switch (alg & 0xFF) {
    case 0x01: return EVP_sm4_ecb();
    case 0x02: return EVP_sm4_cbc();
    case 0x04: return EVP_sm4_cfb128();
    case 0x08: return EVP_sm4_ofb();
    default: return nullptr;
  }
}
bool is_mac_alg(ULONG alg) {
  const ULONG family = alg & 0xFFFFFF00u;
  return (family == 0x100 || family == 0x200 || family == 0x400) && (alg & 0xFF) == 0x10;
}

}  // namespace skf
