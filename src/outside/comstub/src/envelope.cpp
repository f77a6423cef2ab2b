// EnvelopedData through the legacy PKCS #7 structures, whose fields OpenSSL
// still shows: the content key of a recipient is opened on the key, which
// never hands out its private key.
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include "comstub/pkcs7.h"
#include "kova/openssl_ptr.h"

namespace comstub {
namespace {
using P7 = kova::ossl::Pkcs7;

kova::ossl::Cert parse_cert(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  return kova::ossl::Cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}
}  // namespace

P7Error envelope(const std::string& cert_der, const std::string& plain, std::string* der) {
  kova::ossl::Cert x = parse_cert(cert_der);
  if (!x) return P7Error::kCertFormat;
  STACK_OF(X509)* recipients = sk_X509_new_null();
  if (!recipients || !sk_X509_push(recipients, x.get())) {
    sk_X509_free(recipients);
    return P7Error::kMemory;
  }
  kova::ossl::Bio in(BIO_new_mem_buf(plain.data(), static_cast<int>(plain.size())));
  P7 p7(in ? PKCS7_encrypt(recipients, in.get(), EVP_aes_256_cbc(), PKCS7_BINARY) : nullptr);
  sk_X509_free(recipients);
  ERR_clear_error();
  if (!p7) return P7Error::kCertFormat;
  unsigned char* out = nullptr;
  int n = i2d_PKCS7(p7.get(), &out);
  if (n <= 0) return P7Error::kMemory;
  der->assign(reinterpret_cast<char*>(out), static_cast<size_t>(n));
  OPENSSL_free(out);
  return P7Error::kOk;
}

P7Error open_envelope(const std::string& der, const std::string& cert_der, KeySession& key, std::string* plain,
                      ULONG* key_rc) {
  *key_rc = SAR_OK;
  kova::ossl::Cert x = parse_cert(cert_der);
  if (!x) return P7Error::kCertFormat;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  P7 p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())));
  if (!p7 || !PKCS7_type_is_enveloped(p7.get())) return P7Error::kFormat;
  PKCS7_ENVELOPE* env = p7->d.enveloped;
  PKCS7_ENC_CONTENT* enc = env->enc_data;
  if (!enc || !enc->enc_data || !enc->algorithm) return P7Error::kFormat;
  PKCS7_RECIP_INFO* mine = nullptr;
  for (int i = 0; i < sk_PKCS7_RECIP_INFO_num(env->recipientinfo); ++i) {
    PKCS7_RECIP_INFO* ri = sk_PKCS7_RECIP_INFO_value(env->recipientinfo, i);
    if (!X509_NAME_cmp(ri->issuer_and_serial->issuer, X509_get_issuer_name(x.get())) &&
        !ASN1_INTEGER_cmp(ri->issuer_and_serial->serial, X509_get0_serialNumber(x.get())))
      mine = ri;
  }
  if (!mine) return P7Error::kNoRecipient;
  std::string content_key;
  const std::string wrapped(reinterpret_cast<const char*>(ASN1_STRING_get0_data(mine->enc_key)),
                            static_cast<size_t>(ASN1_STRING_length(mine->enc_key)));
  if ((*key_rc = key.rsa_decrypt(wrapped, &content_key))) return P7Error::kKey;

  const EVP_CIPHER* cipher = EVP_get_cipherbyobj(enc->algorithm->algorithm);
  kova::ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());
  P7Error result = P7Error::kFormat;
  if (cipher && ctx && EVP_CipherInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr, 0) == 1 &&
      EVP_CIPHER_asn1_to_param(ctx.get(), enc->algorithm->parameter) > 0 &&
      static_cast<int>(content_key.size()) == EVP_CIPHER_CTX_get_key_length(ctx.get()) &&
      EVP_CipherInit_ex(ctx.get(), nullptr, nullptr, reinterpret_cast<const unsigned char*>(content_key.data()),
                        nullptr, 0) == 1) {
    const int in_len = ASN1_STRING_length(enc->enc_data);
    std::string out(static_cast<size_t>(in_len) + EVP_MAX_BLOCK_LENGTH, '\0');
    int n1 = 0, n2 = 0;
    if (EVP_CipherUpdate(ctx.get(), reinterpret_cast<unsigned char*>(out.data()), &n1,
                         ASN1_STRING_get0_data(enc->enc_data), in_len) == 1 &&
        EVP_CipherFinal_ex(ctx.get(), reinterpret_cast<unsigned char*>(out.data()) + n1, &n2) == 1) {
      out.resize(static_cast<size_t>(n1 + n2));
      *plain = std::move(out);
      result = P7Error::kOk;
    } else {
      OPENSSL_cleanse(out.data(), out.size());
    }
  }
  OPENSSL_cleanse(content_key.data(), content_key.size());
  ERR_clear_error();
  return result;
}

}  // namespace comstub
