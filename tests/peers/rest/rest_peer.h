// A REST server of the certificate authority on 127.0.0.1 for the tests:
// plain HTTP or TLS (a self-signed certificate for 127.0.0.1 and localhost
// made at start), one request per connection, recorded byte for byte and
// answered with scripted replies or the default JSON answer.
#pragma once

#include <deque>
#include <mutex>
#include <string>
#include <vector>

#include "loopback_server.h"

namespace rest_peer {

struct Request {
  std::string raw;   // head and body as received
  std::string head;  // request line and headers
  std::string body;
  std::string path;  // the request target
};

class Peer {
 public:
  explicit Peer(bool tls = false);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  int port() const { return server_.port(); }
  // The server's certificate (PEM); empty for plain HTTP.
  const std::string& certificate_pem() const { return cert_pem_; }

  // Scripted answers in order, then the default answer again. `pieces` are
  // sent as separate writes (TLS: separate records) with a pause between.
  void reply(std::string bytes);
  void reply_pieces(std::vector<std::string> pieces);
  void reply_silent_close();  // read the request, close without answering

  std::vector<Request> requests();

 private:
  void handle(int fd);

  bool tls_;
  void* ctx_ = nullptr;  // SSL_CTX
  std::string cert_pem_;
  std::mutex lock_;
  std::deque<std::vector<std::string>> scripts_;
  std::vector<Request> requests_;
  peer::LoopbackServer server_;
};

// A whole HTTP/1.1 reply with a Content-Length.
std::string http_reply(const std::string& body, int status = 200, const std::string& reason = "OK");
// The default answer's body: every reply member the service reads, good values.
extern const char* const kDefaultBody;

}  // namespace rest_peer
