#include "pkcs7.h"

#include <openssl/bn.h>
#include <openssl/ec.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>

#include "kova/openssl_ptr.h"
#include "vomex/CASign.h"

namespace vomex {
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

ULONG make_pkcs7(KeySession& key, const KeyCert& cert, const std::string& data, std::string* der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(cert.der.data());
  Cert x(d2i_X509(nullptr, &p, static_cast<long>(cert.der.size())));
  if (!x) return VOMEX_E_CERT_FORMAT;
  const EVP_MD* md = cert.sm2 ? EVP_sm3() : EVP_sha256();
  P7 p7(PKCS7_new());
  if (!p7 || !PKCS7_set_type(p7.get(), NID_pkcs7_signed) || !PKCS7_content_new(p7.get(), NID_pkcs7_data) ||
      !PKCS7_add_certificate(p7.get(), x.get()))
    return VOMEX_E_MEMORY;
  PKCS7_SIGNER_INFO* si = nullptr;
  if (cert.sm2) {
    // OpenSSL makes no SM2 signer infos of its own: issuer and serial, SM3
    // and SM2-with-SM3 written here.
    kova::ossl::Pkcs7SignerInfo info(
        PKCS7_SIGNER_INFO_new());
    ASN1_INTEGER* serial = ASN1_INTEGER_dup(X509_get0_serialNumber(x.get()));
    if (!info || !serial || !ASN1_INTEGER_set(info->version, 1) ||
        !X509_NAME_set(&info->issuer_and_serial->issuer, X509_get_issuer_name(x.get()))) {
      ASN1_INTEGER_free(serial);
      return VOMEX_E_MEMORY;
    }
    ASN1_INTEGER_free(info->issuer_and_serial->serial);
    info->issuer_and_serial->serial = serial;
    if (!X509_ALGOR_set0(info->digest_alg, OBJ_nid2obj(NID_sm3), V_ASN1_NULL, nullptr) ||
        !X509_ALGOR_set0(info->digest_enc_alg, OBJ_nid2obj(NID_SM2_with_SM3), V_ASN1_UNDEF, nullptr) ||
        !PKCS7_add_signer(p7.get(), info.get()))
      return VOMEX_E_MEMORY;
    si = info.release();  // the SignedData holds it now
  } else {
    // The signer info is made from the public key: it only decides the
    // algorithm identifiers; the signature itself comes from the key.
    si = PKCS7_add_signature(p7.get(), x.get(), X509_get0_pubkey(x.get()), md);
    if (!si) return VOMEX_E_CERT_FORMAT;
  }

  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int digest_len = 0;
  if (!EVP_Digest(data.data(), data.size(), digest, &digest_len, md, nullptr)) return VOMEX_E_HASH;
  if (!PKCS7_add_signed_attribute(si, NID_pkcs9_contentType, V_ASN1_OBJECT, OBJ_nid2obj(NID_pkcs7_data)) ||
      !PKCS7_add0_attrib_signing_time(si, nullptr) ||
      !PKCS7_add1_attrib_digest(si, digest, static_cast<int>(digest_len)))
    return VOMEX_E_MEMORY;

  unsigned char* attrs = nullptr;
  int attrs_len = ASN1_item_i2d(reinterpret_cast<ASN1_VALUE*>(si->auth_attr), &attrs, ASN1_ITEM_rptr(PKCS7_ATTR_SIGN));
  if (attrs_len <= 0) return VOMEX_E_MEMORY;
  std::string to_sign(reinterpret_cast<char*>(attrs), static_cast<size_t>(attrs_len));
  OPENSSL_free(attrs);
  std::string signature;
  if (ULONG rc = key.sign(to_sign, &signature)) return rc;
  if (cert.sm2) {
    std::string encoded;
    if (!ec_der(signature, &encoded)) return VOMEX_E_HASH;
    signature.swap(encoded);
  }
  if (!ASN1_OCTET_STRING_set(si->enc_digest, reinterpret_cast<const unsigned char*>(signature.data()),
                             static_cast<int>(signature.size())) ||
      !ASN1_OCTET_STRING_set(p7->d.sign->contents->d.data, reinterpret_cast<const unsigned char*>(data.data()),
                             static_cast<int>(data.size())))
    return VOMEX_E_MEMORY;

  unsigned char* out = nullptr;
  int n = i2d_PKCS7(p7.get(), &out);
  if (n <= 0) return VOMEX_E_MEMORY;
  der->assign(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  OPENSSL_free(out);
  return VOMEX_OK;
}
}  // namespace vomex
