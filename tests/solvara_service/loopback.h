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

// One request; the raw reply (head and body), empty when the service closed
// the connection without answering.
inline std::string Post(u_short port, const std::string& body) {
  SOCKET s = ConnectLoopback(port);
  std::string req = "POST /caclient HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                    "\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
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
