// The registration server's answer to a renewal or repair, read apart from
// the exchange so that it can be checked on its own.
#pragma once

#include <optional>
#include <string>

namespace renewagent {

// The text between the first "<name>" of `doc` and the first "</name>" after
// it (the document ends at its first zero byte). Nothing for a missing or
// unclosed element, a null argument or a name of 250 characters or more.
std::optional<std::string> XmlElementText(const char* doc, const char* name);

// The reply as it is read: the body Base64-decoded when the server sends it
// so (a renewal), then from UTF-8 to the ANSI code page.
std::string RaReplyText(const std::string& body, bool base64);

// The elements of a reply, each present once it was looked for and found.
struct RaReply {
  std::optional<std::string> transaction, sign_cert, enc_cert, key_pair;
};

// 1: all required elements (the encryption key pair only when
// `wants_key_pair`); 0: unreadable, worth another attempt; -1: a refusal of
// the server, final. `*failure` is the step that failed (an AUTODELAY_E_*),
// 0 on success. The elements are read in order and the first missing one
// ends the reading.
int ReadRaReply(const std::wstring& reply, bool wants_key_pair, RaReply* out, int* failure);

}  // namespace renewagent
