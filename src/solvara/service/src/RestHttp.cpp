// The plain-HTTP POST of the REST calls, through libcurl. Kept apart from
// the Windows interfaces: libcurl's header brings the system's socket types.
#include "RestHttp.h"

#include <curl/curl.h>

#include <cctype>
#include <memory>

#include "annotated_mutex.h"

namespace {
kova::Mutex g_limits_lock;
solvara::RestLimits g_limits GUARDED_BY(g_limits_lock);

struct Received {
  std::string* body;
  size_t max;
  bool too_large = false;
  // The answer's Content-Length so far (several fields must agree).
  bool has_length = false;
  unsigned long long length = 0;
  bool bad_length = false;
};

bool starts_lower(const char* data, size_t size, const char* lower) {
  size_t i = 0;
  for (; lower[i]; ++i)
    if (i >= size || std::tolower(static_cast<unsigned char>(data[i])) != lower[i]) return false;
  return true;
}

// libcurl reads a length more loosely than the HTTPS client does ("+2",
// "0x2", two that differ): a head with such a field ends the transfer.
size_t check_header(char* data, size_t size, size_t count, void* user) {
  auto* to = static_cast<Received*>(user);
  const size_t n = size * count;
  if (starts_lower(data, n, "http/")) {
    // A new answer (after an interim one) brings its own fields.
    to->has_length = false;
    return n;
  }
  if (!starts_lower(data, n, "content-length:")) return n;
  size_t end = n;
  while (end > 15 && (data[end - 1] == '\r' || data[end - 1] == '\n')) --end;
  unsigned long long length = 0;
  if (!solvara::ParseContentLength(data + 15, end - 15, &length) || (to->has_length && length != to->length)) {
    to->bad_length = true;
    return 0;
  }
  to->has_length = true;
  to->length = length;
  return n;
}

size_t append_body(char* data, size_t size, size_t count, void* user) {
  auto* to = static_cast<Received*>(user);
  const size_t n = size * count;
  // Short of the whole piece: the transfer ends there.
  if (to->body->size() > to->max || n > to->max - to->body->size()) {
    to->too_large = true;
    return 0;
  }
  to->body->append(data, n);
  return n;
}
}  // namespace

namespace solvara {
bool ParseContentLength(const char* text, size_t size, unsigned long long* length) {
  size_t v = 0, end = size;
  while (v < end && (text[v] == ' ' || text[v] == '\t')) ++v;
  while (end > v && (text[end - 1] == ' ' || text[end - 1] == '\t')) --end;
  if (v == end || end - v > 19) return false;
  unsigned long long value = 0;
  for (size_t i = v; i < end; ++i) {
    if (text[i] < '0' || text[i] > '9') return false;
    value = value * 10 + static_cast<unsigned>(text[i] - '0');
  }
  *length = value;
  return true;
}

void SetRestLimits(const RestLimits& limits) {
  kova::MutexLock g(g_limits_lock);
  g_limits = limits;
}

RestLimits CurrentRestLimits() {
  kova::MutexLock g(g_limits_lock);
  return g_limits;
}

bool HttpPostJson(const std::string& url, const std::string& body, std::string* received, long* status,
                  std::string* error) {
  std::unique_ptr<CURL, void (*)(CURL*)> curl(curl_easy_init(), curl_easy_cleanup);
  if (!curl) {
    *error = "no HTTP handle";
    return false;
  }
  std::unique_ptr<curl_slist, void (*)(curl_slist*)> headers(
      curl_slist_append(nullptr, "Content-Type: application/json;charset=UTF-8"), curl_slist_free_all);
  // The whole body at once, without waiting for a "100 Continue".
  curl_slist_append(headers.get(), "Expect:");
  char message[CURL_ERROR_SIZE] = {};
  CURL* c = curl.get();
  curl_easy_setopt(c, CURLOPT_URL, url.c_str());
  curl_easy_setopt(c, CURLOPT_USERAGENT, "your app agent name");
  curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers.get());
  curl_easy_setopt(c, CURLOPT_POST, 1L);
  curl_easy_setopt(c, CURLOPT_POSTFIELDS, body.data());
  curl_easy_setopt(c, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
  const RestLimits limits = CurrentRestLimits();
  Received into{received, limits.max_reply};
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, &into);
  curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, check_header);
  curl_easy_setopt(c, CURLOPT_HEADERDATA, &into);
  // A length announced beyond the limit ends the transfer before its body.
  curl_easy_setopt(c, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(limits.max_reply));
  curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connect_ms));
  curl_easy_setopt(c, CURLOPT_TIMEOUT_MS, static_cast<long>(limits.reply_ms));
  // A server that sends nothing for the receive limit is given up.
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>((limits.receive_ms + 999) / 1000));
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    *error = into.too_large    ? "reply larger than the limit"
             : into.bad_length ? "reply with a malformed Content-Length"
             : message[0]      ? message
                               : curl_easy_strerror(rc);
    received->clear();
    return false;
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, status);
  return true;
}
}  // namespace solvara
