// One JSON POST over plain HTTP for the REST calls.
#pragma once

#include <cstddef>
#include <string>

namespace solvara {
// A REST reply carries at most what the local request carried (a P7's
// content, an XML document, a certificate), up to the service's 64 MB, with
// its JSON frame and escapes: anything larger is not an answer of the server.
constexpr size_t kMaxRestReplyBytes = 96u * 1024 * 1024;

// What one REST exchange may take, over either transport: the server is
// answered on the service's only worker, so none of it waits for ever.
// Milliseconds of real time, as the work they wait for takes it (libcurl
// counts the receive limit in whole seconds).
struct RestLimits {
  unsigned long connect_ms = 10000;       // the TCP connection (and the TLS handshake)
  unsigned long receive_ms = 30000;       // each wait for the server's next bytes
  unsigned long reply_ms = 120000;        // the request written and the whole reply read
  size_t max_reply = kMaxRestReplyBytes;  // HTTPS: head and body; plain HTTP: the body
};
// A Content-Length field's value as HTTP writes it: decimal digits only
// (blanks around them aside), at most 19 of them, so no sign, list, other
// base or wrap past 64 bits is read as a small length.
bool ParseContentLength(const char* text, size_t size, unsigned long long* length);
// The limits of the exchanges that begin afterwards (tests lower them).
void SetRestLimits(const RestLimits& limits);
RestLimits CurrentRestLimits();

// True when an exchange took place (`status` its HTTP status, the body in
// `received`); false with the library's message in `error` otherwise, also
// when a limit above ended it (the body is then left empty).
bool HttpPostJson(const std::string& url, const std::string& body, std::string* received, long* status,
                  std::string* error);
}  // namespace solvara
