#include "HttpClient.h"

#include <windows.h>

#include <curl/curl.h>

#include <cctype>
#include <chrono>
#include <cstdio>

HttpClient::HttpClient() : debug(false) {}

namespace {
struct LimitedBody {
  std::string* body;
  unsigned long long limit;
};

// The Post calls' waits, in program time: since the start, and since the
// last body bytes in either direction.
// A limit is never shorter than two seconds of real time, so that a busy
// machine's slow answer is not taken for a stall under a fast test clock.
struct PostWatch {
  using Real = std::chrono::steady_clock;
  DWORD start = 0, last = 0;
  Real::time_point real_start, real_last;
  unsigned long receive_ms = 0, whole_ms = 0;
  curl_off_t moved = 0;
  bool expired = false;
};

int post_progress(void* user, curl_off_t, curl_off_t down, curl_off_t, curl_off_t up) {
  auto* w = static_cast<PostWatch*>(user);
  const DWORD now = GetTickCount();
  const auto real_now = PostWatch::Real::now();
  if (down + up != w->moved) {
    w->moved = down + up;
    w->last = now;
    w->real_last = real_now;
  }
  const auto floor = std::chrono::seconds(2);
  w->expired = (w->whole_ms && now - w->start > w->whole_ms && real_now - w->real_start >= floor) ||
               (w->receive_ms && now - w->last > w->receive_ms && real_now - w->real_last >= floor);
  return w->expired ? 1 : 0;
}

size_t write_limited(void* data, size_t size, size_t count, void* user) {
  auto* to = static_cast<LimitedBody*>(user);
  const size_t n = size * count;
  // Short of the whole piece: libcurl ends the transfer.
  if (to->body->size() + n > to->limit) return 0;
  to->body->append(static_cast<const char*>(data), n);
  return n;
}
}  // namespace
HttpClient::~HttpClient() {}

size_t HttpClient::WriteCallback(void* data, size_t size, size_t count, void* user) {
  if (!data || !user) return static_cast<size_t>(-1);
  static_cast<std::string*>(user)->append(static_cast<const char*>(data), size * count);
  return count;
}

int HttpClient::DebugCallback(void*, int kind, char* data, size_t size, void*) {
  const char* tag = nullptr;
  switch (kind) {
    case CURLINFO_HEADER_IN: tag = "[HEADER_IN]"; break;
    case CURLINFO_HEADER_OUT: tag = "[HEADER_OUT]"; break;
    case CURLINFO_DATA_IN: tag = "[DATA_IN]"; break;
    case CURLINFO_DATA_OUT: tag = "[DATA_OUT]"; break;
    default: return 0;
  }
  std::printf("%s%.*s\n", tag, static_cast<int>(size), data);
  return 0;
}

namespace {
int debug_trampoline(CURL* h, curl_infotype kind, char* data, size_t size, void* user) {
  return HttpClient::DebugCallback(h, static_cast<int>(kind), data, size, user);
}

void debug_options(CURL* curl, bool debug) {
  if (debug) {
    curl_easy_setopt(curl, CURLOPT_VERBOSE, 1L);
    curl_easy_setopt(curl, CURLOPT_DEBUGFUNCTION, debug_trampoline);
  }
}
}  // namespace

int HttpClient::PostWith(const std::string& url, const std::string& body, const std::string& cookie,
                         std::string* response, int connect_seconds, int total_seconds, bool headers,
                         long* status) {
  CURL* curl = curl_easy_init();
  if (!curl) return CURLE_FAILED_INIT;
  debug_options(curl, debug);
  curl_slist* list = nullptr;
  if (headers) {
    // Offered through libcurl, which then also unpacks what a server compressed.
    curl_easy_setopt(curl, CURLOPT_ACCEPT_ENCODING, "gzip, deflate");
    list = curl_slist_append(list, "User-Agent: Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1; CIBA)");
    list = curl_slist_append(list, "Connection: Keep-Alive");
    list = curl_slist_append(list, "Content-Type: text/html");
    curl_easy_setopt(curl, CURLOPT_HTTPHEADER, list);
  }
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_POST, 1L);
  // The body is sent as a zero-terminated text: it ends at its first zero byte.
  curl_easy_setopt(curl, CURLOPT_POSTFIELDS, body.c_str());
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, nullptr);
  LimitedBody limited{response, max_body};
  if (max_body && response) {
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_limited);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &limited);
  } else {
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, response);
  }
  PostWatch watch;
  if (receive_ms || whole_ms) {
    watch.start = watch.last = GetTickCount();
    watch.real_start = watch.real_last = PostWatch::Real::now();
    watch.receive_ms = receive_ms;
    watch.whole_ms = whole_ms;
    curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, post_progress);
    curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &watch);
    curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  }
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  if (!cookie.empty()) {
    curl_easy_setopt(curl, CURLOPT_COOKIEFILE, cookie.c_str());
    curl_easy_setopt(curl, CURLOPT_COOKIEJAR, cookie.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connect_seconds));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(total_seconds));
  CURLcode rc = curl_easy_perform(curl);
  if (rc == CURLE_ABORTED_BY_CALLBACK && watch.expired) rc = CURLE_OPERATION_TIMEDOUT;
  if (status) {
    *status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, status);
  }
  curl_easy_cleanup(curl);
  curl_slist_free_all(list);
  return static_cast<int>(rc);
}

int HttpClient::Post(const std::string& url, const std::string& body, const std::string& cookie,
                     std::string* response) {
  return PostWith(url, body, cookie, response, 10, 60, false);
}

int HttpClient::PostStatus(const std::string& url, const std::string& body, const std::string& cookie,
                           std::string* response, long* status) {
  return PostWith(url, body, cookie, response, 10, 60, false, status);
}

int HttpClient::PostTimeout(const std::string& url, const std::string& body, const std::string& cookie,
                            std::string* response, int connect_seconds, int total_seconds) {
  return PostWith(url, body, cookie, response, connect_seconds, total_seconds, false);
}

int HttpClient::PostShort(const std::string& url, const std::string& body, const std::string& cookie,
                          std::string* response) {
  return PostWith(url, body, cookie, response, 5, 5, false);
}

int HttpClient::PostWithHeaders(const std::string& url, const std::string& body, const std::string& cookie,
                                std::string* response) {
  return PostWith(url, body, cookie, response, 10, 60, true);
}

int HttpClient::PostForCertUpdate(const std::string& url, const std::string& body, const std::string& cookie,
                                  std::string* response) {
  return PostWith(url, body, cookie, response, 30, 600, false);
}

int HttpClient::Get(const std::string& url, std::string* response, int connect_seconds, int total_seconds,
                    long* status) {
  CURL* curl = curl_easy_init();
  if (!curl) return CURLE_FAILED_INIT;
  debug_options(curl, debug);
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, nullptr);
  LimitedBody limited{response, max_body};
  if (max_body && response) {
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(max_body));
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, write_limited);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, &limited);
  } else {
    curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, WriteCallback);
    curl_easy_setopt(curl, CURLOPT_WRITEDATA, response);
  }
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, static_cast<long>(connect_seconds));
  curl_easy_setopt(curl, CURLOPT_TIMEOUT, static_cast<long>(total_seconds));
  CURLcode rc = curl_easy_perform(curl);
  if (status) {
    *status = 0;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, status);
  }
  curl_easy_cleanup(curl);
  return static_cast<int>(rc);
}

namespace {
bool starts_with_nocase(const std::string& text, const std::string& prefix) {
  if (text.size() < prefix.size()) return false;
  for (size_t i = 0; i < prefix.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != std::tolower(static_cast<unsigned char>(prefix[i])))
      return false;
  return true;
}

struct OpenState {
  std::string header;  // "name:"
  std::string* value;
  bool headers_done = false;
  long receive_ms = 0;
  // Since the connection stood or the last data came; unset before.
  bool connected = false;
  std::chrono::steady_clock::time_point last;
};

int open_connected(void* user, char*, char*, int, int) {
  auto* st = static_cast<OpenState*>(user);
  st->connected = true;
  st->last = std::chrono::steady_clock::now();
  return CURL_PREREQFUNC_OK;
}

size_t open_header(char* data, size_t size, size_t count, void* user) {
  auto* st = static_cast<OpenState*>(user);
  const size_t n = size * count;
  st->last = std::chrono::steady_clock::now();
  std::string line(data, n);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
  if (line.rfind("HTTP/", 0) == 0) {
    // A new answer (after an interim one) brings its own headers.
    st->value->clear();
    st->headers_done = false;
  } else if (line.empty()) {
    st->headers_done = true;
  } else if (starts_with_nocase(line, st->header)) {
    size_t at = st->header.size();
    while (at < line.size() && (line[at] == ' ' || line[at] == '\t')) ++at;
    *st->value = line.substr(at);
  }
  return n;
}

// Header bytes do not count as progress for libcurl, so the wait for data
// is timed here (libcurl looks in at least once a second).
int open_progress(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* st = static_cast<OpenState*>(user);
  if (!st->connected) return 0;
  const auto waited = std::chrono::steady_clock::now() - st->last;
  return waited > std::chrono::milliseconds(st->receive_ms) ? 1 : 0;
}

// The body is not wanted: the first of it ends the transfer.
size_t open_body(char*, size_t, size_t, void*) { return 0; }
}  // namespace

int HttpClient::Open(const std::string& url, const std::string& agent, long connect_ms, long receive_ms,
                     const std::string& header, long* status, std::string* header_value) {
  *status = 0;
  header_value->clear();
  CURL* curl = curl_easy_init();
  if (!curl) return CURLE_FAILED_INIT;
  debug_options(curl, debug);
  OpenState st;
  st.header = header + ":";
  st.value = header_value;
  st.receive_ms = receive_ms;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_USERAGENT, agent.c_str());
  curl_easy_setopt(curl, CURLOPT_PREREQFUNCTION, open_connected);
  curl_easy_setopt(curl, CURLOPT_PREREQDATA, &st);
  curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, open_header);
  curl_easy_setopt(curl, CURLOPT_HEADERDATA, &st);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, open_body);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, open_progress);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, &st);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, connect_ms);
  CURLcode rc = curl_easy_perform(curl);
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, status);
  curl_easy_cleanup(curl);
  if (st.headers_done && *status != 0) return 0;
  if (*status == 0) header_value->clear();
  return static_cast<int>(rc);
}
