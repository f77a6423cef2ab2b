#include "comstub/pkcs7.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <openssl/err.h>
#include <openssl/evp.h>

#include <cstring>
#include <memory>

#include "kova/openssl_ptr.h"

namespace comstub {
namespace {
using P7 = kova::ossl::Pkcs7;
using Cert = kova::ossl::Cert;
using Sig = kova::ossl::EcdsaSig;

// r||s as the DER ECDSA-Sig-Value that SignerInfo carries.
bool ec_der(const std::string& raw, std::string* der) {
  if (raw.size() != 64) return false;
  Sig sig(ECDSA_SIG_new());
  BIGNUM* r = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()), 32, nullptr);
  BIGNUM* s = BN_bin2bn(reinterpret_cast<const unsigned char*>(raw.data()) + 32, 32, nullptr);
  if (!sig || !r || !s || !ECDSA_SIG_set0(sig.get(), r, s)) {
    BN_free(r);
    BN_free(s);
    return false;
  }
  unsigned char* out = nullptr;
  int n = i2d_ECDSA_SIG(sig.get(), &out);
  if (n <= 0) return false;
  der->assign(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  OPENSSL_free(out);
  return true;
}
}  // namespace

P7Error make_pkcs7(const KeyCert& cert, const std::string& data, KeySession& key, std::string* der, ULONG* key_rc) {
  *key_rc = SAR_OK;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(cert.der.data());
  Cert x(d2i_X509(nullptr, &p, static_cast<long>(cert.der.size())));
  if (!x) return P7Error::kCertFormat;
  const EVP_MD* md = cert.sm2 ? EVP_sm3() : EVP_sha256();
  P7 p7(PKCS7_new());
  if (!p7 || !PKCS7_set_type(p7.get(), NID_pkcs7_signed) || !PKCS7_content_new(p7.get(), NID_pkcs7_data) ||
      !PKCS7_add_certificate(p7.get(), x.get()))
    return P7Error::kMemory;
  PKCS7_SIGNER_INFO* si = nullptr;
  if (cert.sm2) {
    // OpenSSL makes no SM2 signer infos of its own: issuer and serial, SM3
    // and SM2-with-SM3 written here.
    kova::ossl::Pkcs7SignerInfo info(PKCS7_SIGNER_INFO_new());
    ASN1_INTEGER* serial = ASN1_INTEGER_dup(X509_get0_serialNumber(x.get()));
    if (!info || !serial || !ASN1_INTEGER_set(info->version, 1) ||
        !X509_NAME_set(&info->issuer_and_serial->issuer, X509_get_issuer_name(x.get()))) {
      ASN1_INTEGER_free(serial);
      return P7Error::kMemory;
    }
    ASN1_INTEGER_free(info->issuer_and_serial->serial);
    info->issuer_and_serial->serial = serial;
    if (!X509_ALGOR_set0(info->digest_alg, OBJ_nid2obj(NID_sm3), V_ASN1_NULL, nullptr) ||
        !X509_ALGOR_set0(info->digest_enc_alg, OBJ_nid2obj(NID_SM2_with_SM3), V_ASN1_UNDEF, nullptr) ||
        !PKCS7_add_signer(p7.get(), info.get()))
      return P7Error::kMemory;
    si = info.release();  // the SignedData holds it now
  } else {
    // The signer info is made from the public key: it only decides the
    // algorithm identifiers; the signature itself comes from the key.
    si = PKCS7_add_signature(p7.get(), x.get(), X509_get0_pubkey(x.get()), md);
    if (!si) return P7Error::kCertFormat;
  }

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (!EVP_Digest(data.data(), data.size(), digest, &digest_len, md, nullptr)) return P7Error::kHash;
  if (!PKCS7_add_signed_attribute(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data)) ||
      !PKCS7_add0_attrib_signing_time(si, nullptr) ||
      !PKCS7_add1_attrib_digest(si, digest, static_cast<int>(digest_len)))
    return P7Error::kMemory;

  unsigned char* attrs = nullptr;
  int attrs_len = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->auth_attr), &attrs, ASN1_ITEM_rptr(PKCS7_ATTR_SIGN));
  if (attrs_len <= 0) return P7Error::kMemory;
  std::string to_sign(reinterpret_cast<char*>(attrs), static_cast<size_t>(attrs_len));
  OPENSSL_free(attrs);
  std::string signature;
  if ((*key_rc = key.sign(to_sign, &signature))) return P7Error::kKey;
  if (cert.sm2) {
    std::string encoded;
    if (!ec_der(signature, &encoded)) return P7Error::kHash;
    signature.swap(encoded);
  }
  if (!ASN1_OCTET_STRING_set(si->enc_digest, reinterpret_cast<const unsigned char*>(signature.data()),
                             static_cast<int>(signature.size())) ||
      !ASN1_OCTET_STRING_set(p7->d.sign->contents->d.data, reinterpret_cast<const unsigned char*>(data.data()),
                             static_cast<int>(data.size())))
    return P7Error::kMemory;

  unsigned char* out = nullptr;
  int n = i2d_PKCS7(p7.get(), &out);
  if (n <= 0) return P7Error::kMemory;
  der->assign(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  OPENSSL_free(out);
  return P7Error::kOk;
}

namespace {
// The signature over `signed_bytes` with the certificate's public key: SM2
// (DER signature, SM3 over the standard signer id) or RSA PKCS #1 v1.5.
bool check_signature(X509* x, const EVP_MD* md, const std::string& signed_bytes, const std::string& sig) {
  EVP_PKEY* pub = X509_get0_pubkey(x);
  if (!pub) return false;
  const bool sm2 = EVP_PKEY_is_a(pub, "SM2") || EVP_PKEY_get_base_id(pub) == EVP_PKEY_EC;
  kova::ossl::MdCtx ctx(EVP_MD_CTX_new());
  kova::ossl::PkeyCtx pctx(EVP_PKEY_CTX_new_from_pkey(nullptr, pub, nullptr));
  if (!ctx || !pctx) return false;
  static const char kId[] = "1234567812345678";
  if (sm2 && EVP_PKEY_CTX_set1_id(pctx.get(), kId, sizeof kId - 1) != 1) return false;
  EVP_MD_CTX_set_pkey_ctx(ctx.get(), pctx.get());
  const bool ok =
      EVP_DigestVerifyInit(ctx.get(), nullptr, sm2 ? EVP_sm3() : md, nullptr, pub) == 1 &&
      EVP_DigestVerify(ctx.get(), reinterpret_cast<const unsigned char*>(sig.data()), sig.size(),
                       reinterpret_cast<const unsigned char*>(signed_bytes.data()), signed_bytes.size()) == 1;
  ERR_clear_error();
  return ok;
}
}  // namespace

P7Error verify_pkcs7(const std::string& der, std::string* content, std::string* signer_der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  P7 p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || PKCS7_get_detached(p7.get())) return P7Error::kFormat;
  ASN1_OCTET_STRING* data =
      p7->d.sign->contents && PKCS7_type_is_data(p7->d.sign->contents) ? p7->d.sign->contents->d.data : nullptr;
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7.get());
  if (!data || !infos || sk_PKCS7_SIGNER_INFO_num(infos) != 1) return P7Error::kFormat;
  PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(infos, 0);
  X509* signer = nullptr;
  STACK_OF(X509)* certs = p7->d.sign->cert;
  for (int i = 0; certs && i < sk_X509_num(certs); ++i) {
    X509* c = sk_X509_value(certs, i);
    if (!X509_NAME_cmp(X509_get_issuer_name(c), si->issuer_and_serial->issuer) &&
        !ASN1_INTEGER_cmp(X509_get0_serialNumber(c), si->issuer_and_serial->serial))
      signer = c;
  }
  if (!signer) return P7Error::kCertFormat;
  const EVP_MD* md = EVP_get_digestbyobj(si->digest_alg->algorithm);
  if (!md) return P7Error::kHash;
  const std::string bytes(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)),
                          static_cast<size_t>(ASN1_STRING_length(data)));
  std::string signed_bytes = bytes;
  if (si->auth_attr && sk_X509_ATTRIBUTE_num(si->auth_attr) > 0) {
    ASN1_TYPE* digest = PKCS7_get_signed_attribute(si, NID_pkcs9_messageDigest);
    unsigned char md_value[EVP_MAX_MD_SIZE];
    unsigned int md_len = 0;
    if (!digest || digest->type != V_ASN1_OCTET_STRING ||
        !EVP_Digest(bytes.data(), bytes.size(), md_value, &md_len, md, nullptr) ||
        static_cast<unsigned>(ASN1_STRING_length(digest->value.octet_string)) != md_len ||
        std::memcmp(ASN1_STRING_get0_data(digest->value.octet_string), md_value, md_len) != 0)
      return P7Error::kSignature;
    unsigned char* attrs = nullptr;
    int n = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->auth_attr), &attrs, ASN1_ITEM_rptr(PKCS7_ATTR_VERIFY));
    if (n <= 0) return P7Error::kMemory;
    signed_bytes.assign(reinterpret_cast<char*>(attrs), static_cast<size_t>(n));
    OPENSSL_free(attrs);
  }
  const std::string sig(reinterpret_cast<const char*>(ASN1_STRING_get0_data(si->enc_digest)),
                        static_cast<size_t>(ASN1_STRING_length(si->enc_digest)));
  if (!check_signature(signer, md, signed_bytes, sig)) return P7Error::kSignature;
  if (content) *content = bytes;
  if (signer_der) {
    unsigned char* out = nullptr;
    int n = i2d_X509(signer, &out);
    if (n <= 0) return P7Error::kMemory;
    signer_der->assign(reinterpret_cast<char*>(out), static_cast<size_t>(n));
    OPENSSL_free(out);
  }
  return P7Error::kOk;
}

bool verify_raw_signature(const std::string& cert_der, const std::string& data, const std::string& signature) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(cert_der.data());
  Cert x(d2i_X509(nullptr, &p, static_cast<long>(cert_der.size())));
  if (!x) return false;
  EVP_PKEY* pub = X509_get0_pubkey(x.get());
  if (!pub) return false;
  std::string sig = signature;
  if (EVP_PKEY_is_a(pub, "SM2") || EVP_PKEY_get_base_id(pub) == EVP_PKEY_EC) {
    if (!ec_der(signature, &sig)) return false;
  }
  return check_signature(x.get(), EVP_sha256(), data, sig);
}

}  // namespace comstub
