#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "host/crypt_sign.h"
#include "host/crypt_keys.h"
#include "key_exchange.h"
#include "kova/openssl_ptr.h"

namespace {
using kova::ossl::Pkcs7;
using X509Ptr = kova::ossl::Cert;
using DigestInfo = kova::ossl::Ptr<X509_SIG, X509_SIG_free>;
using Octets = kova::ossl::Ptr<ASN1_OCTET_STRING, ASN1_OCTET_STRING_free>;

// The DER of an object; empty when it cannot be encoded.
template <class T>
std::vector<BYTE> der_of(const T* x, int (*i2d)(const T*, unsigned char**)) {
  const int n = i2d(x, nullptr);
  if (n <= 0) return {};
  std::vector<BYTE> out(static_cast<size_t>(n));
  unsigned char* p = out.data();
  if (i2d(x, &p) != n) return {};
  return out;
}

X509Ptr to_x509(PCCERT_CONTEXT c) {
  const unsigned char* p = c->pbCertEncoded;
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(c->cbCertEncoded)));
}

BOOL fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

constexpr char kSm3[] = "1.2.156.10197.1.401";
// The SM2 signature as GM/T 0010 names it in a signer's record.
constexpr char kSm2Sign[] = "1.2.156.10197.1.301.1";
// The signer id of GM/T 0009 that the keys' vendors use when none is agreed.
constexpr char kSignerId[] = "1234567812345678";

bool is_sm2(EVP_PKEY* k) {
  if (!k) return false;
  if (EVP_PKEY_is_a(k, "SM2")) return true;
  char curve[64] = {};
  size_t n = 0;
  return EVP_PKEY_get_base_id(k) == EVP_PKEY_EC &&
         EVP_PKEY_get_utf8_string_param(k, OSSL_PKEY_PARAM_GROUP_NAME, curve, sizeof curve, &n) == 1 &&
         std::strcmp(curve, "SM2") == 0;
}

// SM3 of the signer's Z value (its id, the curve and its public key) and the
// data: what an SM2 key signs.
bool sm2_digest(EVP_PKEY* pub, const std::string& data, std::vector<BYTE>* e) {
  unsigned char point[65];
  size_t len = 0;
  const kova::ossl::EcGroup group(EC_GROUP_new_by_curve_name(NID_sm2));
  const kova::ossl::Bn a(BN_new()), b(BN_new()), gx(BN_new()), gy(BN_new());
  if (!group || !a || !b || !gx || !gy ||
      EVP_PKEY_get_octet_string_param(pub, OSSL_PKEY_PARAM_PUB_KEY, point, sizeof point, &len) != 1 || len != 65 ||
      point[0] != 4 || EC_GROUP_get_curve(group.get(), nullptr, a.get(), b.get(), nullptr) != 1 ||
      EC_POINT_get_affine_coordinates(group.get(), EC_GROUP_get0_generator(group.get()), gx.get(), gy.get(),
                                      nullptr) != 1)
    return false;
  std::string z_in;
  const size_t id_bits = (sizeof kSignerId - 1) * 8;
  z_in.push_back(static_cast<char>(id_bits >> 8));
  z_in.push_back(static_cast<char>(id_bits & 0xFF));
  z_in.append(kSignerId, sizeof kSignerId - 1);
  for (const BIGNUM* v : {a.get(), b.get(), gx.get(), gy.get()}) {
    unsigned char field[32];
    if (BN_bn2binpad(v, field, 32) != 32) return false;
    z_in.append(reinterpret_cast<char*>(field), 32);
  }
  z_in.append(reinterpret_cast<char*>(point + 1), 64);
  unsigned char z[32];
  unsigned int n = 0;
  if (!EVP_Digest(z_in.data(), z_in.size(), z, &n, EVP_sm3(), nullptr) || n != 32) return false;
  const kova::ossl::MdCtx md(EVP_MD_CTX_new());
  e->assign(32, 0);
  return md && EVP_DigestInit_ex(md.get(), EVP_sm3(), nullptr) == 1 && EVP_DigestUpdate(md.get(), z, 32) == 1 &&
         EVP_DigestUpdate(md.get(), data.data(), data.size()) == 1 &&
         EVP_DigestFinal_ex(md.get(), e->data(), &n) == 1 && n == 32;
}

// r and s as the DER SEQUENCE of two INTEGERs that a signer's record carries.
std::vector<BYTE> sm2_der(const std::vector<BYTE>& r_s) {
  kova::ossl::EcdsaSig sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(r_s.data(), 32, nullptr);
  BIGNUM* s = BN_bin2bn(r_s.data() + 32, 32, nullptr);
  if (!sig || !r || !s || ECDSA_SIG_set0(sig.get(), r, s) != 1) {
    BN_free(r);
    BN_free(s);
    return {};
  }
  return der_of(sig.get(), i2d_ECDSA_SIG);
}

// The signer's record without the signature: its certificate by issuer and
// serial, the algorithms of digest and signature.
bool set_signer(PKCS7_SIGNER_INFO* si, X509* signer, const char* digest_oid, const char* sign_oid, int sign_param) {
  ASN1_OBJECT* digest = OBJ_txt2obj(digest_oid, 1);
  ASN1_OBJECT* sign = OBJ_txt2obj(sign_oid, 1);
  ASN1_INTEGER* serial = ASN1_INTEGER_dup(X509_get0_serialNumber(signer));
  if (!digest || !sign || !serial || ASN1_INTEGER_set(si->version, 1) != 1 ||
      X509_NAME_set(&si->issuer_and_serial->issuer, X509_get_issuer_name(signer)) != 1) {
    ASN1_OBJECT_free(digest);
    ASN1_OBJECT_free(sign);
    ASN1_INTEGER_free(serial);
    return false;
  }
  ASN1_INTEGER_free(si->issuer_and_serial->serial);
  si->issuer_and_serial->serial = serial;
  X509_ALGOR_set0(si->digest_alg, digest, V_ASN1_NULL, nullptr);
  X509_ALGOR_set0(si->digest_enc_alg, sign, sign_param, nullptr);
  return true;
}
}  // namespace

BOOL CryptSignMessage(PCRYPT_SIGN_MESSAGE_PARA para, BOOL detached, DWORD count, const BYTE* blocks[],
                      DWORD block_sizes[], BYTE* out, DWORD* out_size) {
  if (!para || !out_size || !para->pSigningCert || para->cbSize == 0 || (count && (!blocks || !block_sizes)))
    return fail(static_cast<DWORD>(E_INVALIDARG));
  if ((para->dwMsgEncodingType & PKCS_7_ASN_ENCODING) == 0) return fail(static_cast<DWORD>(E_INVALIDARG));
  if (para->cMsgCrl || para->cAuthAttr || para->cUnauthAttr || para->dwInnerContentType)
    return fail(static_cast<DWORD>(E_INVALIDARG));
  const char* oid = para->HashAlgorithm.pszObjId;
  if (!oid) return fail(static_cast<DWORD>(NTE_BAD_ALGID));
  const bool sm3 = std::strcmp(oid, kSm3) == 0;
  const EVP_MD* md = std::strcmp(oid, "1.3.14.3.2.26") == 0            ? EVP_sha1()
                     : std::strcmp(oid, "2.16.840.1.101.3.4.2.1") == 0 ? EVP_sha256()
                     : std::strcmp(oid, "1.2.840.113549.2.5") == 0     ? EVP_md5()
                     : sm3                                             ? EVP_sm3()
                                                                       : nullptr;
  if (!md) return fail(static_cast<DWORD>(NTE_BAD_ALGID));
  std::string content;
  for (DWORD i = 0; i < count; ++i) content.append(reinterpret_cast<const char*>(blocks[i]), block_sizes[i]);

  X509Ptr signer = to_x509(para->pSigningCert);
  if (!signer) return fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
  EVP_PKEY* pub = X509_get0_pubkey(signer.get());
  const bool sm2 = is_sm2(pub);
  if (!pub || (!sm2 && EVP_PKEY_get_base_id(pub) != EVP_PKEY_RSA) || (sm3 && !sm2))
    return fail(static_cast<DWORD>(NTE_BAD_ALGID));

  Pkcs7 p7(PKCS7_new());
  if (!p7 || !PKCS7_set_type(p7.get(), NID_pkcs7_signed) || !PKCS7_content_new(p7.get(), NID_pkcs7_data))
    return fail(static_cast<DWORD>(NTE_NO_MEMORY));
  kova::ossl::Pkcs7SignerInfo owned(PKCS7_SIGNER_INFO_new());
  std::vector<BYTE> signature;
  // The caller's first call asks for the size only: it is answered with room
  // for the longest signature the key can give, without the key, so that the
  // person is asked for the key's PIN once, by the call that signs.
  const bool size_only = out == nullptr;
  if (sm2) {
    // An SM2 key signs with SM3 whatever digest was asked for, as the keys'
    // providers do: the pair is the only one the key and its verifiers know.
    std::vector<BYTE> e, r_s;
    if (!sm2_digest(pub, content, &e)) return fail(static_cast<DWORD>(NTE_FAIL));
    if (size_only) {
      signature.assign(72, 0);  // SEQUENCE of two INTEGERs of 33 bytes
    } else {
      if (DWORD rc = host::crypt::private_key_sign_sm2(para->pSigningCert, e, &r_s)) return fail(rc);
      signature = sm2_der(r_s);
    }
    if (signature.empty() || !owned || !set_signer(owned.get(), signer.get(), kSm3, kSm2Sign, V_ASN1_UNDEF))
      return fail(static_cast<DWORD>(NTE_FAIL));
  } else {
    // DigestInfo of the content: what the key signs without signed attributes.
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int digest_len = 0;
    if (!EVP_Digest(content.data(), content.size(), digest, &digest_len, md, nullptr))
      return fail(static_cast<DWORD>(NTE_FAIL));
    const DigestInfo info(X509_SIG_new());
    X509_ALGOR* alg = nullptr;
    ASN1_OCTET_STRING* value = nullptr;
    if (info) X509_SIG_getm(info.get(), &alg, &value);
    const std::vector<BYTE> to_sign =
        alg && value && X509_ALGOR_set0(alg, OBJ_nid2obj(EVP_MD_get_type(md)), V_ASN1_NULL, nullptr) == 1 &&
                ASN1_OCTET_STRING_set(value, digest, static_cast<int>(digest_len)) == 1
            ? der_of(info.get(), i2d_X509_SIG)
            : std::vector<BYTE>();
    if (to_sign.empty()) return fail(static_cast<DWORD>(NTE_FAIL));
    if (size_only)
      signature.assign(static_cast<size_t>(EVP_PKEY_get_size(pub)), 0);
    else if (DWORD rc = host::crypt::private_key_sign(para->pSigningCert, to_sign, &signature))
      return fail(rc);
    if (!owned || !PKCS7_SIGNER_INFO_set(owned.get(), signer.get(), pub, md))
      return fail(static_cast<DWORD>(NTE_FAIL));
  }
  if (!PKCS7_add_signer(p7.get(), owned.get())) return fail(static_cast<DWORD>(NTE_FAIL));
  PKCS7_SIGNER_INFO* si = owned.release();  // the message's now
  if (ASN1_STRING_set(si->enc_digest, signature.data(), static_cast<int>(signature.size())) != 1)
    return fail(static_cast<DWORD>(NTE_NO_MEMORY));
  for (DWORD i = 0; i < para->cMsgCert; ++i) {
    X509Ptr x = para->rgpMsgCert ? to_x509(para->rgpMsgCert[i]) : nullptr;
    if (!x || !PKCS7_add_certificate(p7.get(), x.get())) return fail(static_cast<DWORD>(CRYPT_E_ASN1_BADTAG));
  }
  if (detached) {
    if (PKCS7_set_detached(p7.get(), 1) != 1) return fail(static_cast<DWORD>(NTE_FAIL));
  } else {
    Octets data(ASN1_OCTET_STRING_new());
    if (!data || ASN1_OCTET_STRING_set(data.get(), reinterpret_cast<const unsigned char*>(content.data()),
                                       static_cast<int>(content.size())) != 1)
      return fail(static_cast<DWORD>(NTE_NO_MEMORY));
    PKCS7* inner = p7->d.sign->contents;
    ASN1_OCTET_STRING_free(inner->d.data);
    inner->d.data = data.release();
  }
  const std::vector<BYTE> der = der_of(p7.get(), i2d_PKCS7);
  if (der.empty()) return fail(static_cast<DWORD>(NTE_FAIL));
  const DWORD need = static_cast<DWORD>(der.size());
  BOOL ok = TRUE;
  if (out && *out_size >= need) {
    std::memcpy(out, der.data(), need);
  } else if (out) {
    SetLastError(ERROR_MORE_DATA);
    ok = FALSE;
  }
  *out_size = need;
  return ok;
}
