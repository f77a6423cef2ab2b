// Key pairs and certificates of the software key (OpenSSL 3).
#pragma once

#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <string>
#include <vector>

#include "kova/openssl_ptr.h"

namespace softtoken {
using Pkey = kova::ossl::Pkey;
using Cert = kova::ossl::Cert;

// type 1: RSA of `bits` (2048 unless given), 2: SM2.
Pkey generate_key(int type, int bits = 2048);
std::string private_pem(EVP_PKEY* k);
Pkey key_from_pem(const std::string& pem);
bool is_sm2(EVP_PKEY* k);
// The standard signer id of GM/T 0009 ("1234567812345678").
extern const char kSm2DefaultId[17];

// One subject attribute: a short name or a dotted OID, and its UTF-8 value.
struct NameEntry {
  std::string field;
  std::string value;
};
struct IssueRequest {
  std::vector<NameEntry> subject;
  int days = 365;
  bool signing = true;  // key usage: digital signature and non-repudiation, else key and data encipherment
  long serial = 0;      // 0: a random one
  int not_before_days = 0;  // negative: already valid for that many days
  // The CA's signature: "" by the key's kind (SM2-with-SM3 for SM2 keys,
  // SHA-256 with RSA otherwise), "sha1" or "sha256" with the RSA CA, "sm3"
  // with the SM2 CA whatever the key.
  std::string signature;
  // Issuer's common name written into the certificate instead of the test
  // CA's own (C=CN, O=KOVA, CN=<this>), still signed with the test CA's key:
  // the suite lists only certificates of the authority's own issuer names.
  std::string issuer_cn;
};
// The test CA of the machine root (tokens/ca/): made on first use, RSA or SM2
// ("KOVA_CA RSA Test Root" / "KOVA_CA SM2 Test Root").
bool test_ca(bool sm2, Pkey* key, Cert* cert);
// A certificate for `pub` under the test CA of the key's kind; SM2
// certificates are signed with SM2-with-SM3 and the standard signer id.
std::string issue_cert(EVP_PKEY* pub, const IssueRequest& req);
std::string cert_der(X509* x);
}  // namespace softtoken
