// OpenSSL 3 keeps RC4 in its legacy provider. The area loads it, with the
// default provider, into a library context of its own, so that the rest of
// the process keeps OpenSSL's defaults.
#pragma once

#include "host/extras.h"
#include <openssl/evp.h>
#include <openssl/types.h>

namespace host::crypt {
// The area's library context (default and legacy providers), made once.
OSSL_LIB_CTX* legacy_context();
// A cipher of that context by name ("RC4", "DES-EDE3-CBC"); null when it is missing. Kept for the process.
const EVP_CIPHER* legacy_cipher(const char* name);
}  // namespace host::crypt
