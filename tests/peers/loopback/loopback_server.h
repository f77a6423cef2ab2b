// A TCP listener on 127.0.0.1 at a port the system picks, and the thread that
// accepts its connections one at a time: each goes to the handler, and is
// closed when it returns, until the server stops.
#pragma once

#include <atomic>
#include <functional>
#include <thread>

namespace peer {

class LoopbackServer {
 public:
  LoopbackServer();  // listening already, so that the port is known
  ~LoopbackServer();
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  int port() const { return port_; }
  // Starts taking connections; the owner calls it once all the handler
  // uses is in place.
  void start(std::function<void(int fd)> handle);
  // True once stop() began: a handler holding a connection open lets go.
  bool stopping() const { return stop_; }
  // Ends the accepting thread (after the connection in hand) and closes the
  // listener; the destructor does it too.
  void stop();

 private:
  void serve();

  std::function<void(int)> handle_;
  int listener_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

}  // namespace peer
