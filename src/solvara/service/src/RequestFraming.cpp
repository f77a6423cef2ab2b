// The framing of a connection's request text: the request line, the head
// read as HTTP/1.1 writes it (RFC 9112), and the body of its Content-Length,
// taken by position: whatever those bytes hold is body.
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "AllowedCallers.h"
#include "RequestFraming.h"
#include "RequestLog.h"
#include "ServiceLog.h"

namespace solvara {
namespace {

constexpr char kPost[] = "POST /caclient";
constexpr char kOptions[] = "OPTIONS /caclient";
constexpr size_t kPostLength = sizeof kPost - 1;
constexpr size_t kOptionsLength = sizeof kOptions - 1;

// True when the text so far could be the start of `prefix`, or has it whole.
bool begins_as(const char* text, size_t size, const char* prefix, size_t length) {
  return std::memcmp(text, prefix, size < length ? size : length) == 0;
}

// What each byte may be in a head, looked up once for every byte of it.
struct ByteClasses {
  // A token's (a field name's): letters, digits and "!#$%&'*+-.^_`|~".
  bool tchar[256] = {};
  // A field value's or the request line's: visible text, blanks, and bytes
  // above 127 (obs-text). CR, LF, NUL and the other controls make the head
  // malformed: a lone CR or LF would end a line for one reader and not for
  // another.
  bool field[256] = {};
  ByteClasses() {
    for (unsigned c = 0; c < 256; ++c) {
      tchar[c] = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                 (c != 0 && std::strchr("!#$%&'*+-.^_`|~", static_cast<int>(c)) != nullptr);
      field[c] = c == '\t' || (c >= 0x20 && c != 0x7F);
    }
  }
};
const ByteClasses g_bytes;

bool is_tchar(unsigned char c) { return g_bytes.tchar[c]; }
bool is_field_byte(unsigned char c) { return g_bytes.field[c]; }

// `lower` is a name in lower case; its length tells most names apart before a byte is compared.
template <size_t N>
bool equals_lower(const char* p, size_t n, const char (&lower)[N]) {
  if (n != N - 1) return false;
  for (size_t i = 0; i < n; ++i) {
    char c = p[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != lower[i]) return false;
  }
  return true;
}

struct Head {
  const char* fault = nullptr;  // why the head is malformed; null when sound
  bool options = false;         // the method: OPTIONS, else POST
  bool http10 = false;
  bool has_host = false, has_length = false;
  size_t host_at = 0, host_length = 0;
  size_t length_at = 0, length_length = 0;
  bool has_origin = false;
  size_t origin_at = 0, origin_length = 0;
  bool asks_method = false;  // Access-Control-Request-Method
  bool asks_private = false;  // Access-Control-Request-Private-Network: true
  bool close = false;        // a Connection field names "close"
};

// True when the comma-separated list of tokens names `token` (lower case).
template <size_t N>
bool lists_token(const char* v, size_t n, const char (&token)[N]) {
  for (size_t at = 0; at <= n;) {
    const char* comma = static_cast<const char*>(std::memchr(v + at, ',', n - at));
    size_t end = comma ? static_cast<size_t>(comma - v) : n;
    size_t b = at, e = end;
    while (b < e && (v[b] == ' ' || v[b] == '\t')) ++b;
    while (e > b && (v[e - 1] == ' ' || v[e - 1] == '\t')) --e;
    if (equals_lower(v + b, e - b, token)) return true;
    if (!comma) break;
    at = end + 1;
  }
  return false;
}

// "POST /caclient[?query] HTTP/1.1" (or OPTIONS, or HTTP/1.0): the one path
// the service serves, and the two versions it speaks. Null when sound,
// else what is wrong.
const char* read_request_line(const char* t, size_t n, Head* h) {
  for (size_t i = 0; i < n; ++i)
    if (!is_field_byte(static_cast<unsigned char>(t[i])) || t[i] == '\t') return "request line";
  size_t path_end;
  if (n >= kPostLength && std::memcmp(t, kPost, kPostLength) == 0) {
    path_end = kPostLength;
  } else if (n >= kOptionsLength && std::memcmp(t, kOptions, kOptionsLength) == 0) {
    path_end = kOptionsLength;
    h->options = true;
  } else {
    return "request line";
  }
  if (path_end == n || (t[path_end] != ' ' && t[path_end] != '?')) return "path";
  const char* space = static_cast<const char*>(std::memchr(t + path_end, ' ', n - path_end));
  if (!space) return "request line";
  const size_t version = static_cast<size_t>(space - t) + 1;
  if (n - version != 8 || std::memcmp(t + version, "HTTP/", 5) != 0 || t[version + 5] < '0' || t[version + 5] > '9' ||
      t[version + 6] != '.' || t[version + 7] < '0' || t[version + 7] > '9')
    return "request line";
  if (std::memcmp(t + version + 5, "1.1", 3) == 0) return nullptr;
  if (std::memcmp(t + version + 5, "1.0", 3) == 0) {
    h->http10 = true;
    return nullptr;
  }
  return "HTTP version";
}

// The lines between the request line and the blank line at `end`.
Head read_head(const char* t, size_t end) {
  Head h;
  const char* eol = static_cast<const char*>(std::memchr(t, '\r', end));
  size_t line_end = eol ? static_cast<size_t>(eol - t) : end;
  if (t[line_end + 1] != '\n') {
    h.fault = "request line";
    return h;
  }
  if ((h.fault = read_request_line(t, line_end, &h))) return h;
  for (size_t at = line_end + 2; at < end + 2;) {
    // Every line ends with CR LF; the head ends with the first empty one.
    const char* cr = static_cast<const char*>(std::memchr(t + at, '\r', end - at + 1));
    const size_t stop = cr ? static_cast<size_t>(cr - t) : end;
    if (t[stop + 1] != '\n') {
      h.fault = "line end";
      return h;
    }
    size_t name_end = at;
    while (name_end < stop && is_tchar(static_cast<unsigned char>(t[name_end]))) ++name_end;
    // A blank before the colon, a folded line, a line without a name or
    // without a colon: not a field line.
    if (name_end == at || name_end == stop || t[name_end] != ':') {
      h.fault = "field name";
      return h;
    }
    size_t v = name_end + 1, v_end = stop;
    for (size_t i = v; i < v_end; ++i) {
      if (!is_field_byte(static_cast<unsigned char>(t[i]))) {
        h.fault = "field value";
        return h;
      }
    }
    while (v < v_end && (t[v] == ' ' || t[v] == '\t')) ++v;
    while (v_end > v && (t[v_end - 1] == ' ' || t[v_end - 1] == '\t')) --v_end;
    const char* name = t + at;
    const size_t name_length = name_end - at;
    auto take = [&](bool* seen, size_t* value_at, size_t* value_length, const char* what) {
      if (*seen) {
        h.fault = what;
        return;
      }
      *seen = true;
      *value_at = v;
      *value_length = v_end - v;
    };
    if (equals_lower(name, name_length, "host")) {
      take(&h.has_host, &h.host_at, &h.host_length, "two Host fields");
    } else if (equals_lower(name, name_length, "origin")) {
      take(&h.has_origin, &h.origin_at, &h.origin_length, "two Origin fields");
    } else if (equals_lower(name, name_length, "content-length")) {
      take(&h.has_length, &h.length_at, &h.length_length, "two Content-Length fields");
    } else if (equals_lower(name, name_length, "transfer-encoding")) {
      // A body framed otherwise than by its length: the service reads none.
      h.fault = "Transfer-Encoding";
    } else if (equals_lower(name, name_length, "connection")) {
      h.close = h.close || lists_token(t + v, v_end - v, "close");
    } else if (equals_lower(name, name_length, "access-control-request-method")) {
      h.asks_method = true;
    } else if (equals_lower(name, name_length, "access-control-request-private-network")) {
      h.asks_private = equals_lower(t + v, v_end - v, "true");
    }
    if (h.fault) return h;
    at = stop + 2;
  }
  return h;
}

}  // namespace

int FrameRequest(const char* text, size_t size, RequestScan* scan, const std::vector<std::string>& allowed_hosts,
                 u_short port) {
  constexpr size_t npos = std::string::npos;
  auto for_log = [&](size_t separator) { return RequestForLog(std::string(text, size), separator); };
  if (!begins_as(text, size, kPost, kPostLength) && !begins_as(text, size, kOptions, kOptionsLength)) {
    SvcLogError("Get msg type error,msg=%s", for_log(npos).c_str());
    return kFrameDiscard;
  }
  if (scan->separator == npos) {
    // The head is read once it is whole; until then the text only waits.
    const size_t sep =
        std::string_view(text, size).find("\r\n\r\n", scan->separator_from >= 3 ? scan->separator_from - 3 : 0);
    if (sep == npos) {
      scan->separator_from = size;
      if (!scan->incomplete_logged && size >= kPostLength) {
        scan->incomplete_logged = true;
        SvcLogInfo("msg is not all,msg=%s", for_log(npos).c_str());
      }
      return kFrameIncomplete;
    }
    const Head h = read_head(text, sep);
    if (h.fault) {
      SvcLogError("Malformed request (%s), msg=%s", h.fault, for_log(npos).c_str());
      return kFrameDiscard;
    }
    // A preflight has no body, and says so by leaving the length out.
    if (!h.has_length && !h.options) {
      SvcLogError("Get msg type error,msg=%s", for_log(sep).c_str());
      return kFrameDiscard;
    }
    const char* digits = text + h.length_at;
    bool number = !h.has_length || (h.length_length > 0 && h.length_length <= 19);
    unsigned long long length = 0;
    for (size_t i = 0; number && i < h.length_length; ++i) {
      number = digits[i] >= '0' && digits[i] <= '9';
      length = length * 10 + static_cast<unsigned>(digits[i] - '0');
    }
    if (!number) {
      SvcLogError("Malformed request (Content-Length), msg=%s", for_log(npos).c_str());
      return kFrameDiscard;
    }
    if (length > kMaxRequestBytes) {
      SvcLogError("request larger than %zu bytes, msg=%s", kMaxRequestBytes, for_log(sep).c_str());
      return kFrameDiscard;
    }
    if (!h.has_host || !IsAllowedHost(std::string(text + h.host_at, h.host_length), allowed_hosts, port)) {
      SvcLogError("Host not allowed, msg=%s", for_log(sep).c_str());
      return kFrameDiscard;
    }
    scan->separator = sep;
    scan->length = length;
    scan->has_origin = h.has_origin;
    scan->origin_at = h.origin_at;
    scan->origin_length = h.origin_length;
    scan->preflight = h.options && h.asks_method;
    scan->private_network = scan->preflight && h.asks_private;
    scan->closes = h.close || h.http10;
    if (h.options && !h.asks_method) {
      // OPTIONS of anything but a browser asking whether it may post.
      SvcLogError("Get msg type error,msg=%s", for_log(sep).c_str());
      return kFrameDiscard;
    }
  }
  const size_t sep = scan->separator;
  // Whole once its body is: bytes behind it are the next request's.
  if (size < sep + 4 + scan->length) {
    // A large request arrives in many receives; its head, once, tells enough.
    if (!scan->incomplete_logged) {
      scan->incomplete_logged = true;
      SvcLogInfo("msg is not all,msg=%s", for_log(sep).c_str());
    }
    return kFrameIncomplete;
  }
  return kFrameComplete;
}

}  // namespace solvara
