// A TCP connection to the local service on 127.0.0.1, for the service's tests.
#pragma once

#include <gtest/gtest.h>
#include <winsock2.h>

inline SOCKET ConnectLoopback(u_short port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = inet_addr("127.0.0.1");
  a.sin_port = htons(port);
  EXPECT_EQ(connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return s;
}
