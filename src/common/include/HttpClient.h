// One synchronous HTTP request per call through libcurl's easy interface.
// Every call has its own handle, so calls on several threads do not meet.
#pragma once

#include <cstddef>
#include <string>

class HttpClient {
 public:
  HttpClient();
  ~HttpClient();

  // Each returns libcurl's result code: 0 when the transfer completed,
  // whatever the HTTP status; 2 when no handle could be made. The body is
  // appended to `response`. An empty cookie path sets no cookie file.
  int Post(const std::string& url, const std::string& body, const std::string& cookie, std::string* response);
  // Post with `status` receiving the HTTP status (0 when none arrived).
  int PostStatus(const std::string& url, const std::string& body, const std::string& cookie, std::string* response,
                 long* status);
  int PostTimeout(const std::string& url, const std::string& body, const std::string& cookie, std::string* response,
                  int connect_seconds, int total_seconds);
  int PostShort(const std::string& url, const std::string& body, const std::string& cookie, std::string* response);
  int PostWithHeaders(const std::string& url, const std::string& body, const std::string& cookie,
                      std::string* response);
  int PostForCertUpdate(const std::string& url, const std::string& body, const std::string& cookie,
                        std::string* response);
  // `status`, when given, receives the HTTP status (0 when none arrived).
  int Get(const std::string& url, std::string* response, int connect_seconds, int total_seconds,
          long* status = nullptr);
  // Opens an address with a GET as a browser session does and stops once the
  // answer's headers are in (the body is not read): `agent` is the user agent,
  // `connect_ms` the limit for the connection and `receive_ms` for any wait
  // for the next header line once connected (libcurl passes whole lines;
  // checked about once a second), not for the transfer as a whole.
  // `status` receives the HTTP status (0 when none arrived); the value of
  // the header `header`, as its bytes came, goes to `header_value` (empty when
  // absent). Returns 0 when the headers arrived, else libcurl's result code.
  int Open(const std::string& url, const std::string& agent, long connect_ms, long receive_ms,
           const std::string& header, long* status, std::string* header_value);

  static size_t WriteCallback(void* data, size_t size, size_t count, void* user);
  static int DebugCallback(void* handle, int kind, char* data, size_t size, void* user);

  bool debug;
  // Get and the Post calls: the most body bytes taken (0: no limit). A body
  // announced or arriving larger ends the transfer with
  // CURLE_FILESIZE_EXCEEDED (63) or CURLE_WRITE_ERROR (23), keeping what
  // arrived up to the limit.
  unsigned long long max_body = 0;
  // The Post calls: the longest wait for the next bytes of the body, and for
  // the whole transfer, in program time (GetTickCount's, which the test clock
  // shortens, though never below two seconds of real time; checked about
  // once a second); 0: none beyond the call's own
  // seconds. Either ends the transfer as a time-out (CURLE_OPERATION_TIMEDOUT, 28).
  unsigned long receive_ms = 0;
  unsigned long whole_ms = 0;

 private:
  int PostWith(const std::string& url, const std::string& body, const std::string& cookie, std::string* response,
               int connect_seconds, int total_seconds, bool headers, long* status = nullptr);
};
