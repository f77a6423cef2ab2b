// A server on 127.0.0.1 that answers each request as the test scripts it,
// byte by byte and in its own time: plain HTTP or TLS (a self-signed
// certificate for 127.0.0.1 made at start). The script runs on the server's
// thread with the connection in hand; what it sends is counted, never kept.
#pragma once

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include "loopback_server.h"

namespace unruly {

class Connection {
 public:
  // The request as read: its head and the body its Content-Length gives.
  const std::string& request() const { return request_; }
  // Sends all of `bytes`; false once the client is gone (or the server stops).
  bool send(const std::string& bytes);
  // Waits up to `ms` for the client to close its side; true when it did.
  bool client_closed_within(int ms);

 private:
  friend class Peer;
  int fd_ = -1;
  void* ssl_ = nullptr;
  const std::atomic<bool>* stopping_ = nullptr;
  std::atomic<unsigned long long>* sent_ = nullptr;
  std::string request_;
};

class Peer {
 public:
  explicit Peer(bool tls);
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  int port() const { return server_.port(); }
  const std::string& certificate_pem() const { return cert_pem_; }
  // The script of every connection from now on.
  void script(std::function<void(Connection&)> answer);
  // Bytes of the answers sent so far, and the connections whose script ended.
  unsigned long long bytes_sent() const { return sent_; }
  int finished();
  // Waits up to `ms` for `n` scripts to have ended.
  bool wait_finished(int n, int ms);

 private:
  void handle(int fd);

  bool tls_;
  void* ctx_ = nullptr;
  std::string cert_pem_;
  std::mutex lock_;
  std::function<void(Connection&)> answer_;
  std::atomic<bool> stopping_{false};
  std::atomic<unsigned long long> sent_{0};
  std::condition_variable ended_;
  int finished_ = 0;
  peer::LoopbackServer server_;
};

// A listener on 127.0.0.1 whose queue is full: the next connection's first
// packet is dropped, as by a server gone from the network, and the connection
// never stands.
class FullListener {
 public:
  FullListener();
  ~FullListener();
  FullListener(const FullListener&) = delete;
  FullListener& operator=(const FullListener&) = delete;
  int port() const { return port_; }

 private:
  int listener_ = -1;
  int port_ = 0;
  std::vector<int> fillers_;
};

// The head of a 200 reply with the given header lines (each ending in CRLF).
std::string head(const std::string& fields);

}  // namespace unruly
