// What the key control computes itself around the key's own operations:
// Base64, public keys out of SKF blobs, and the PKCS #10 request.
#pragma once

#include <openssl/evp.h>

#include <memory>
#include <string>
#include <vector>

#include "kova/openssl_ptr.h"
#include "skf.h"

namespace pkiatv {

using kova::ossl::Pkey;

// The controls' Base64 (comstub's), where a text without a single symbol is
// no byte string either: blanks and line breaks are skipped; false on any
// other character outside the alphabet, a broken length, or nothing left.
bool unbase64(const std::wstring& text, std::string* bytes);

Pkey sm2_public(const ECCPUBLICKEYBLOB& blob);
Pkey rsa_public(const RSAPUBLICKEYBLOB& blob);
// What identifies a public key: the SM2 point (04||x||y) or the RSA modulus.
std::string key_id(EVP_PKEY* k);
// The public key of a DER certificate; null when it is none.
Pkey cert_public_key(const std::string& der);

// One subject attribute of the request: dotted OID, UTF-8 value, ASN.1 string
// type by the caller's flag ("2" PrintableString, "3" IA5String, else UTF8String).
struct Rdn {
  std::string oid, value;
  int flag = 0;
};
// "oid=value,oid=value" with RFC 4514 escapes in the values, and the flags
// text "oid=flag,..." joined by OID. False for a text that does not parse.
bool parse_subject(const std::wstring& subject, const std::wstring& flags, std::vector<Rdn>* out);

// The request's to-be-signed part, and the whole request once the key has
// signed it (sig: DER ECDSA-Sig-Value for SM2, PKCS #1 block for RSA).
struct Request;
struct RequestFree {
  void operator()(Request* r) const;
};
std::unique_ptr<Request, RequestFree> make_request(EVP_PKEY* pub, const std::vector<Rdn>& subject);
std::string request_tbs(Request* r);
std::string request_der(Request* r, bool sm2, const std::string& sig);

// The DigestInfo of SHA-1 or SHA-256 over `data`, as RSA signatures carry it.
std::string digest_info(const std::string& data, bool sha1);
// The DER ECDSA-Sig-Value of an SKF signature blob.
std::string sm2_der_signature(const ECCSIGNATUREBLOB& sig);

// The text's bytes in a code page (CP_ACP for what the key signs, CP_UTF8).
std::string narrow(const wchar_t* text, size_t count, unsigned code_page);

}  // namespace pkiatv
