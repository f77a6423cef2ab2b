// A TCP connection to the local service on 127.0.0.1, for the service's tests.
#pragma once

#include <gtest/gtest.h>
#include <winsock2.h>

#include <string>

inline SOCKET ConnectLoopback(u_short port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = inet_addr("127.0.0.1");
  a.sin_port = htons(port);
  EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return s;
}

// A port of 127.0.0.1 that nothing uses now (the system's choice), for a
// server that a test must name before it starts.
inline u_short FreeLoopbackPort() {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = inet_addr("127.0.0.1");
  int len = sizeof a;
  bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  closesocket(s);
  return ntohs(a.sin_port);
}

// A request of `body` to the service on `port`, as a page's script sends it.
inline std::string RequestTo(u_short port, const std::string& body) {
  return "POST /caclient HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
}

// One request; the raw reply (head and body), empty when the service closed
// the connection without answering.
inline std::string Post(u_short port, const std::string& body) {
  SOCKET s = ConnectLoopback(port);
  const std::string req = RequestTo(port, body);
  send(s, req.data(), static_cast<int>(req.size()), 0);
  std::string buf;
  char tmp[65536];
  for (;;) {
    size_t sep = buf.find("\r\n\r\n");
    size_t cl = buf.find("Content-Length: ");
    if (sep != std::string::npos && cl != std::string::npos && buf.size() >= sep + 4 + std::stoul(buf.substr(cl + 16)))
      break;
    int n = recv(s, tmp, sizeof tmp, 0);
    if (n <= 0) break;
    buf.append(tmp, static_cast<size_t>(n));
  }
  closesocket(s);
  return buf;
}

inline std::string BodyOf(const std::string& reply) {
  size_t sep = reply.find("\r\n\r\n");
  return sep == std::string::npos ? std::string() : reply.substr(sep + 4);
}

// True when the service closed the connection (no reply, the end of the
// stream) within `wait_ms`.
inline bool ClosedWithoutReply(SOCKET s, DWORD wait_ms = 3000) {
  DWORD ms = wait_ms;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  char tmp[256];
  int n = recv(s, tmp, sizeof tmp, 0);
  return n == 0 || (n < 0 && WSAGetLastError() != WSAETIMEDOUT && WSAGetLastError() != WSAEWOULDBLOCK);
}

// A client over a real socket that reads whole replies (the head and the
// body of its Content-Length bytes).
class Client {
 public:
  explicit Client(u_short port) {
    s_ = ConnectLoopback(port);
    DWORD ms = 3000;
    setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  }
  ~Client() { closesocket(s_); }
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;
  void Send(const std::string& bytes) {
    ASSERT_EQ(send(s_, bytes.data(), static_cast<int>(bytes.size()), 0), static_cast<int>(bytes.size()));
  }
  // True when the service closed the connection without a reply.
  bool Closed(DWORD wait_ms = 3000) { return ClosedWithoutReply(s_, wait_ms); }
  // One reply, or empty when none came within the time-out.
  std::string Reply(DWORD wait_ms = 3000) {
    DWORD ms = wait_ms;
    setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    for (;;) {
      size_t sep = buf_.find("\r\n\r\n");
      if (sep != std::string::npos) {
        size_t cl = buf_.find("Content-Length: ");
        size_t len = std::stoul(buf_.substr(cl + 16));
        size_t total = sep + 4 + len;
        if (buf_.size() >= total) {
          std::string r = buf_.substr(0, total);
          buf_.erase(0, total);
          return r;
        }
      }
      char tmp[65536];
      int n = recv(s_, tmp, sizeof tmp, 0);
      if (n <= 0) return {};
      buf_.append(tmp, static_cast<size_t>(n));
    }
  }

 private:
  SOCKET s_;
  std::string buf_;
};
