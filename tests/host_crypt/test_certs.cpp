// Certificates for the crypt tests, issued here with OpenSSL.
#include "test_certs.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace net_test {
namespace {
EVP_PKEY* key() {
  static EVP_PKEY* k = EVP_EC_gen("P-256");
  return k;
}
X509_NAME* name_of(const std::vector<std::pair<std::string, std::string>>& parts) {
  X509_NAME* n = X509_NAME_new();
  for (const auto& p : parts) {
    ASN1_OBJECT* obj = OBJ_txt2obj(p.first.c_str(), 0);
    if (!obj) throw std::runtime_error("bad attribute " + p.first);
    X509_NAME_add_entry_by_OBJ(n, obj, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(p.second.data()),
                               static_cast<int>(p.second.size()), -1, 0);
    ASN1_OBJECT_free(obj);
  }
  return n;
}
}  // namespace

std::string make_cert(const CertSpec& spec) {
  X509* x = X509_new();
  X509_set_version(x, 2);
  BIGNUM* bn = BN_bin2bn(spec.serial.data(), static_cast<int>(spec.serial.size()), nullptr);
  ASN1_INTEGER* sn = BN_to_ASN1_INTEGER(bn, nullptr);
  X509_set_serialNumber(x, sn);
  ASN1_INTEGER_free(sn);
  BN_free(bn);
  X509_NAME* subj = name_of(spec.subject);
  X509_NAME* iss = name_of(spec.issuer.empty() ? spec.subject : spec.issuer);
  X509_set_subject_name(x, subj);
  X509_set_issuer_name(x, iss);
  X509_NAME_free(subj);
  X509_NAME_free(iss);
  X509_gmtime_adj(X509_getm_notBefore(x), spec.not_before);
  X509_gmtime_adj(X509_getm_notAfter(x), spec.not_after);
  X509_set_pubkey(x, key());
  if (spec.key_usage >= 0) {
    ASN1_BIT_STRING* bits = ASN1_BIT_STRING_new();
    for (int b = 0; b < 8; ++b)
      if (spec.key_usage & (0x80 >> b)) ASN1_BIT_STRING_set_bit(bits, b, 1);
    X509_add1_ext_i2d(x, NID_key_usage, bits, 1, X509V3_ADD_DEFAULT);
    ASN1_BIT_STRING_free(bits);
  }
  X509_sign(x, key(), EVP_sha256());
  unsigned char* buf = nullptr;
  int n = i2d_X509(x, &buf);
  std::string der(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
  OPENSSL_free(buf);
  X509_free(x);
  return der;
}

std::string to_pem(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, x);
  char* data = nullptr;
  long len = BIO_get_mem_data(bio, &data);
  std::string pem(data, static_cast<size_t>(len));
  BIO_free(bio);
  X509_free(x);
  return pem;
}
}  // namespace net_test
