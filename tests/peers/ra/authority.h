// The certificate authority behind the fake registration server: issuing
// CAs "KOVA_CA" (RSA) and "KOVA_CA_SM2" (SM2) under the software key's test
// roots, kept under $KOVA_ROOT/ra, and what the server needs to check a
// renewal request and answer it.
#pragma once

#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "softtoken/keys.h"

namespace peers::ra {

using Name = std::vector<std::pair<std::string, std::string>>;  // (short name or OID, UTF-8 value)

std::string dir();  // $KOVA_ROOT/ra, made on first use
// The issuing CA of a kind; made (and certified by the test root) on first use.
bool issuing_ca(bool sm2, softtoken::Pkey* key, softtoken::Cert* cert);
// PEM files of the test root and of the issuing CA, for openssl verify.
std::string root_pem_path(bool sm2);
std::string issuing_pem_path(bool sm2);

// A certificate of the issuing CA of the key's kind: signing (digital
// signature, non-repudiation) or encryption (key and data encipherment).
std::string issue(EVP_PKEY* pub, X509_NAME* subject, bool signing, std::time_t not_before, std::time_t not_after);
std::string issue(EVP_PKEY* pub, const Name& subject, bool signing, std::time_t not_before, std::time_t not_after);

// The encryption key pair enveloped for `to` (the new signing key), in the
// form the key control imports (pkiatv/PkiAtv.h), Base64.
std::string envelope(EVP_PKEY* to, EVP_PKEY* key_pair);

// Checks, true when they hold.
bool signed_by_ca(X509* cert);
bool verify_data(X509* signer, const std::string& data, const std::string& signature);  // SM2 r||s / RSA SHA-1
bool verify_request(X509_REQ* req);
// A signed message (DER) of `data` by `signer` alone, the content carried:
// SM2 with SM3 and the standard signer id, RSA with the digest it names.
bool verify_p7(X509* signer, const std::string& data, const std::string& der);

std::string base64(const std::string& bytes);
std::string unbase64(const std::string& text);
std::string der_of(X509* x);
softtoken::Cert cert_from_der(const std::string& der);
softtoken::Pkey public_of_der(const std::string& der);
std::string serial_hex(X509* x);  // lower-case hex, most significant byte first, at most 24 digits
std::string name_text(X509_NAME* n);  // RFC 2253 in UTF-8

}  // namespace peers::ra
