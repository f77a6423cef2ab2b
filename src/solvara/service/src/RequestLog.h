// What of a request or a reply reaches the service's log.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace solvara {
// How much of a request a log line carries: its head tells enough, and a
// whole body would roll earlier entries out of the log.
constexpr size_t kLoggedHead = 4096;

// The text with the values of the secret members written as asterisks. The
// members are found as the JSON reader finds them (escapes in names decoded,
// comments skipped), in one pass; only the first `limit` bytes are looked at
// and given back.
std::string MaskSecrets(std::string_view text, size_t limit = std::string::npos);
// A request body for the log: masked, at most kLoggedHead bytes of it, and
// its length when it is longer.
std::string BodyForLog(std::string_view body);
// The same for a body of `length` bytes that begins with `head` (at least
// its first kLoggedHead bytes, or all of it).
std::string BodyForLog(std::string_view head, size_t length);
// A body that is not JSON: its length and a short masked beginning only.
std::string UnparsedBodyForLog(std::string_view body);
// A request text for the framing log: a head read as sound (`separator` its
// end) as it is and the body masked; without one, where no body start is
// known, only as far as nothing in it could be a body or a secret.
std::string RequestForLog(const std::string& text, size_t separator);
}  // namespace solvara
