// A SOF web service on 127.0.0.1 for the tests: it checks every request
// against the wire form the service expects, answers the 35 operations from
// its fixtures, and on request answers with scripted replies instead (faults,
// broken envelopes, silence, a connection closed mid-reply).
#pragma once

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "loopback_server.h"

namespace sof_peer {

// The service's target namespace as the deployment publishes it.
extern const char* const kNamespace;

struct Request {
  std::string head;  // request line and headers, as received
  std::string body;  // the envelope, as received
  std::string operation;  // from the path, e.g. "SOF_GenRandom"
  std::vector<std::pair<std::string, std::string>> children;  // request members: name, decoded text
  std::vector<std::string> problems;  // every way the request departs from the expected form
};

class Peer {
 public:
  Peer();
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  int port() const { return server_.port(); }

  // Scripted answers, used in order before the fixtures answer again.
  void reply_raw(std::string bytes);                        // these bytes, then close
  void reply_envelope(std::string body_content, int status = 200);  // a SOAP 1.1 envelope around it
  void reply_silent();                                      // read the request, never answer
  void reply_close();                                       // close without reading

  std::vector<Request> requests();
  int connections() const { return connections_; }

 private:
  struct Script {
    enum Kind { kRaw, kSilent, kClose } kind;
    std::string bytes;
  };
  void handle(int fd);

  std::atomic<int> connections_{0};
  std::mutex lock_;
  std::deque<Script> scripts_;
  std::vector<Request> requests_;
  peer::LoopbackServer server_;
};

// A whole HTTP reply around a body.
std::string http_reply(const std::string& body, int status = 200, const std::string& content_type = "text/xml; charset=utf-8");
// A SOAP 1.1 envelope (all prefixes of the service declared) around Body content.
std::string envelope(const std::string& body_content);
// Text escaped for element content.
std::string xml_text(const std::string& utf8);

}  // namespace sof_peer
