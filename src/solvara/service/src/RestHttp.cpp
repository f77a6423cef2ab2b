// The plain-HTTP POST of the REST calls, through libcurl. Kept apart from
// the Windows interfaces: libcurl's header brings the system's socket types.
#include "RestHttp.h"

#include <curl/curl.h>

#include <memory>

namespace {
size_t append_body(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}
}  // namespace

namespace solvara {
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
  curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, append_body);
  curl_easy_setopt(c, CURLOPT_WRITEDATA, received);
  curl_easy_setopt(c, CURLOPT_ERRORBUFFER, message);
  curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http");
  CURLcode rc = curl_easy_perform(c);
  if (rc != CURLE_OK) {
    *error = message[0] ? message : curl_easy_strerror(rc);
    return false;
  }
  curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, status);
  return true;
}
}  // namespace solvara
