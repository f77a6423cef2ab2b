// SM2 key blocks through the NetONEX certificate controls: the collection of
// encryption certificates (selection 17) gives the certificate object of the
// chosen certificate's thumbprint, whose methods 33 and 34 envelope and open
// the Base64 text of the session key blob.
#pragma once

#include <string>

namespace cipherdesk {
// The enveloped text (the control's, as ANSI text) of `blob` for the
// certificate of `thumbprint`; false when a control is missing or refuses.
bool NetonexEnvelope(const std::string& thumbprint, const std::string& blob, std::string* key_block);
// The session key blob out of a key block; false on any failure.
bool NetonexOpen(const std::string& thumbprint, const std::string& key_block, std::string* blob);
}  // namespace cipherdesk
