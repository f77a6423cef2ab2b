#pragma once

#include <string>

#include "keys.h"

namespace vomex {
// An attached PKCS #7 SignedData (DER) of `data`, signed on the key: signed
// attributes (content type, signing time, message digest) and the signer's
// certificate. RSA keys sign with SHA-256, SM2 keys with SM3 (signature DER
// encoded, over the signer's Z value and the attributes).
ULONG make_pkcs7(KeySession& key, const KeyCert& cert, const std::string& data, std::string* der);
}  // namespace vomex
