// The framing of a connection's request text, as the server and the
// dispatcher share it.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <cstddef>
#include <string>
#include <vector>

namespace solvara {
// A request text may grow while it is incomplete; past this size the
// connection is closed (far above any request a page sends: files travel
// Base64-encoded inside the JSON).
constexpr size_t kMaxRequestBytes = 64u * 1024 * 1024;
// What a connection and the dispatcher keep allocated between requests; a
// larger request's buffers are given back once it is served.
constexpr size_t kKeptRequestBytes = 1024 * 1024;

// How far the framing of a connection's request text has looked. The text
// only grows until its request is whole, so every receive scans only the
// bytes it added, and the head is read once, when it is whole.
struct RequestScan {
  static constexpr size_t npos = std::string::npos;
  // The first "\r\n\r\n" of a head that was read and found sound; until
  // then npos, and nothing of the text counts as a body. From then on the
  // next `length` bytes are the body, whatever they hold.
  size_t separator = npos;
  size_t separator_from = 0;      // looked for up to here
  unsigned long long length = 0;  // its Content-Length
  // Its Origin value in the text, when it has one; copied out once the
  // request is whole (the text then holds what came behind it).
  bool has_origin = false;
  size_t origin_at = 0, origin_length = 0;
  std::string origin;
  // An OPTIONS request asking a page's browser whether it may post
  // (Access-Control-Request-Method), answered without the dispatcher.
  bool preflight = false;
  // The preflight of a public page asks whether it may reach this
  // machine's own address (Access-Control-Request-Private-Network).
  bool private_network = false;
  // "Connection: close", or HTTP/1.0: the connection ends after the reply.
  bool closes = false;
  bool incomplete_logged = false;
  // Every byte of the text was looked at as it arrived and none is above
  // 127, so the body needs no conversion (false: not known).
  bool ascii = false;
};

// What framing a request text finds, as FrameRequest and
// CThirdInterface::ParseRequest give it (integers, as the dispatcher's
// results are).
constexpr int kFrameComplete = 0;
constexpr int kFrameIncomplete = -1;
constexpr int kFrameDiscard = -2;

// Frames a connection's request text as it stands: kFrameComplete (the body
// is the `scan->length` bytes behind the head's blank line; what follows
// them is the next request), kFrameIncomplete (wait for more), or
// kFrameDiscard, not a request to serve (another method, path or version, a
// head that breaks HTTP/1.1's rules, a foreign or missing Host): discard it
// and close the connection. Logs what it discards, once, and an incomplete
// request once. `scan` remembers how far earlier calls looked at the same,
// since grown, text.
int FrameRequest(const char* text, size_t size, RequestScan* scan, const std::vector<std::string>& allowed_hosts,
                 u_short port);
}  // namespace solvara
