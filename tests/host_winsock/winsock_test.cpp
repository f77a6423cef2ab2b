// The platform's sockets: overlapped receives on completion ports, connects and binds.
#include <gtest/gtest.h>
#include <winsock2.h>

#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {
// A listener on 127.0.0.1 at a free port chosen by the system.
SOCKET listen_any(u_short* port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(listen(s, 200), 0);
  int len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return s;
}

SOCKET connect_to(u_short port) {
  SOCKET c = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = inet_addr("127.0.0.1");
  a.sin_port = htons(port);
  EXPECT_EQ(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return c;
}

struct Receive {
  OVERLAPPED ov{};
  WSABUF buf{};
  char data[16];
};

void post_receive(SOCKET s, Receive* r) {
  std::memset(&r->ov, 0, sizeof r->ov);
  r->buf.buf = r->data;
  r->buf.len = sizeof r->data;
  DWORD flags = 0, got = 0;
  ASSERT_EQ(WSARecv(s, &r->buf, 1, &got, &flags, &r->ov, nullptr), SOCKET_ERROR);
  ASSERT_EQ(WSAGetLastError(), WSA_IO_PENDING);
}
}  // namespace

// A listener on 127.0.0.1 and a completion port for its connections.
class CompletionPort : public ::testing::Test {
 protected:
  void SetUp() override {
    WSADATA wsa;
    ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
    l = listen_any(&port);
    iocp = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
    ASSERT_NE(iocp, nullptr);
  }
  void TearDown() override {
    closesocket(l);
    CloseHandle(iocp);
  }
  u_short port = 0;
  SOCKET l = INVALID_SOCKET;
  HANDLE iocp = nullptr;
};

TEST_F(CompletionPort, OverlappedReceivesCompleteOnThePortWithTheirKey) {
  SOCKET c1 = connect_to(port), c2 = connect_to(port);
  SOCKET s1 = accept(l, nullptr, nullptr), s2 = accept(l, nullptr, nullptr);
  ASSERT_EQ(CreateIoCompletionPort(reinterpret_cast<HANDLE>(s1), iocp, 11, 0), iocp);
  ASSERT_EQ(CreateIoCompletionPort(reinterpret_cast<HANDLE>(s2), iocp, 22, 0), iocp);
  Receive r1, r2;
  post_receive(s1, &r1);
  post_receive(s2, &r2);

  // Nothing arrived yet: a zero wait times out.
  DWORD bytes = 0;
  ULONG_PTR key = 0;
  OVERLAPPED* ov = nullptr;
  EXPECT_FALSE(GetQueuedCompletionStatus(iocp, &bytes, &key, &ov, 0));
  EXPECT_EQ(ov, nullptr);

  ASSERT_EQ(send(c2, "second", 6, 0), 6);
  ASSERT_TRUE(GetQueuedCompletionStatus(iocp, &bytes, &key, &ov, 5000));
  EXPECT_EQ(key, 22u);
  EXPECT_EQ(ov, &r2.ov);
  EXPECT_EQ(std::string(r2.data, bytes), "second");

  // The peer's close completes with zero bytes and success.
  closesocket(c1);
  ASSERT_TRUE(GetQueuedCompletionStatus(iocp, &bytes, &key, &ov, 5000));
  EXPECT_EQ(key, 11u);
  EXPECT_EQ(bytes, 0u);

  // Closing our own socket aborts its receive in flight.
  post_receive(s2, &r2);
  closesocket(s2);
  EXPECT_FALSE(GetQueuedCompletionStatus(iocp, &bytes, &key, &ov, 5000));
  EXPECT_EQ(ov, &r2.ov);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OPERATION_ABORTED));

  // A posted completion passes through unchanged.
  ASSERT_TRUE(PostQueuedCompletionStatus(iocp, 7, 99, nullptr));
  ASSERT_TRUE(GetQueuedCompletionStatus(iocp, &bytes, &key, &ov, 0));
  EXPECT_EQ(bytes, 7u);
  EXPECT_EQ(key, 99u);

  closesocket(s1);
  closesocket(c2);
}

// One wait takes every completion queued by then; each receive's status
// and bytes are in its OVERLAPPED, an aborted one's as STATUS_CANCELLED.
TEST_F(CompletionPort, OneWaitTakesEveryQueuedCompletionWithItsStatus) {
  SOCKET c1 = connect_to(port), c2 = connect_to(port), c3 = connect_to(port);
  SOCKET s1 = accept(l, nullptr, nullptr), s2 = accept(l, nullptr, nullptr), s3 = accept(l, nullptr, nullptr);
  ASSERT_EQ(CreateIoCompletionPort(reinterpret_cast<HANDLE>(s1), iocp, 1, 0), iocp);
  ASSERT_EQ(CreateIoCompletionPort(reinterpret_cast<HANDLE>(s2), iocp, 2, 0), iocp);
  ASSERT_EQ(CreateIoCompletionPort(reinterpret_cast<HANDLE>(s3), iocp, 3, 0), iocp);
  Receive r1, r2, r3;
  post_receive(s1, &r1);
  post_receive(s2, &r2);
  post_receive(s3, &r3);

  OVERLAPPED_ENTRY entries[8];
  ULONG n = 99;
  EXPECT_FALSE(GetQueuedCompletionStatusEx(iocp, entries, 8, &n, 0, FALSE));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(WAIT_TIMEOUT_ERROR));
  EXPECT_EQ(n, 0u);

  ASSERT_EQ(send(c1, "one", 3, 0), 3);
  ASSERT_EQ(send(c2, "two!", 4, 0), 4);
  closesocket(s3);  // its receive in flight is aborted
  ASSERT_TRUE(PostQueuedCompletionStatus(iocp, 0, 42, nullptr));
  // The abort and the posted one are queued at once, the bytes once a wait looks.
  std::vector<OVERLAPPED_ENTRY> got;
  while (got.size() < 4) {
    ASSERT_TRUE(GetQueuedCompletionStatusEx(iocp, entries, 8, &n, 5000, FALSE));
    ASSERT_GE(n, 1u);
    got.insert(got.end(), entries, entries + n);
  }
  ASSERT_EQ(got.size(), 4u);
  for (const auto& e : got) {
    if (e.lpCompletionKey == 42) {
      EXPECT_EQ(e.lpOverlapped, nullptr);
    } else if (e.lpCompletionKey == 3) {
      EXPECT_EQ(e.lpOverlapped, &r3.ov);
      EXPECT_EQ(e.lpOverlapped->Internal, 0xC0000120u);
    } else {
      Receive& r = e.lpCompletionKey == 1 ? r1 : r2;
      EXPECT_EQ(e.lpOverlapped, &r.ov);
      EXPECT_EQ(e.lpOverlapped->Internal, 0u);
      EXPECT_EQ(e.lpOverlapped->InternalHigh, e.dwNumberOfBytesTransferred);
      EXPECT_EQ(std::string(r.data, e.dwNumberOfBytesTransferred), e.lpCompletionKey == 1 ? "one" : "two!");
    }
  }
  // A smaller array takes only as many; the rest wait for the next call.
  ASSERT_TRUE(PostQueuedCompletionStatus(iocp, 1, 7, nullptr));
  ASSERT_TRUE(PostQueuedCompletionStatus(iocp, 2, 8, nullptr));
  ASSERT_TRUE(PostQueuedCompletionStatus(iocp, 3, 9, nullptr));
  ASSERT_TRUE(GetQueuedCompletionStatusEx(iocp, entries, 1, &n, 0, FALSE));
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(entries[0].lpCompletionKey, 7u);
  ASSERT_TRUE(GetQueuedCompletionStatusEx(iocp, entries, 8, &n, 0, FALSE));
  ASSERT_EQ(n, 2u);
  EXPECT_EQ(entries[0].dwNumberOfBytesTransferred, 2u);
  EXPECT_EQ(entries[1].lpCompletionKey, 9u);

  for (SOCKET s : {s1, s2, c1, c2, c3}) closesocket(s);
}

// Bytes that are there before the socket joins the port, and more of them
// than one receive holds, each bring their completion with no new bytes to
// announce them.
TEST_F(CompletionPort, BytesWaitingBeforeTheFirstReceiveCompleteWholeInPieces) {
  SOCKET c = connect_to(port);
  const std::string sent = "forty bytes sent before any receive was";
  ASSERT_EQ(send(c, sent.data(), static_cast<int>(sent.size()), 0), static_cast<int>(sent.size()));
  SOCKET s = accept(l, nullptr, nullptr);
  // The bytes are in the socket before it joins: read one byte without taking it.
  char first = 0;
  ASSERT_EQ(recv(s, &first, 1, MSG_PEEK), 1);
  ASSERT_EQ(CreateIoCompletionPort(reinterpret_cast<HANDLE>(s), iocp, 5, 0), iocp);
  std::string got;
  Receive r;
  while (got.size() < sent.size()) {
    post_receive(s, &r);
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* ov = nullptr;
    ASSERT_TRUE(GetQueuedCompletionStatus(iocp, &bytes, &key, &ov, 5000)) << "after " << got.size() << " bytes";
    EXPECT_EQ(key, 5u);
    EXPECT_EQ(ov, &r.ov);
    ASSERT_GT(bytes, 0u);
    got.append(r.data, bytes);
  }
  EXPECT_EQ(got, sent);
  closesocket(s);
  closesocket(c);
}

// Closing a socket of the port ends its connection for the peer, and a new
// connection that gets the same descriptor joins the port afresh: its
// receives complete with its own key and bytes, and nothing of the old one.
TEST_F(CompletionPort, AClosedSocketsDescriptorServesTheNextConnectionAfresh) {
  SOCKET first_peer = connect_to(port);
  SOCKET first = accept(l, nullptr, nullptr);
  ASSERT_EQ(CreateIoCompletionPort(reinterpret_cast<HANDLE>(first), iocp, 1, 0), iocp);
  Receive r;
  post_receive(first, &r);
  ASSERT_EQ(send(first_peer, "old", 3, 0), 3);
  DWORD bytes = 0;
  ULONG_PTR key = 0;
  OVERLAPPED* ov = nullptr;
  ASSERT_TRUE(GetQueuedCompletionStatus(iocp, &bytes, &key, &ov, 5000));
  EXPECT_EQ(key, 1u);
  SOCKET second_peer = connect_to(port);
  closesocket(first);
  char c = 0;
  EXPECT_EQ(recv(first_peer, &c, 1, 0), 0) << "the peer sees the connection's end";

  SOCKET second = accept(l, nullptr, nullptr);
  EXPECT_EQ(second, first) << "the system hands out the lowest free descriptor";
  ASSERT_EQ(CreateIoCompletionPort(reinterpret_cast<HANDLE>(second), iocp, 2, 0), iocp);
  post_receive(second, &r);
  ASSERT_EQ(send(second_peer, "new!", 4, 0), 4);
  ASSERT_TRUE(GetQueuedCompletionStatus(iocp, &bytes, &key, &ov, 5000));
  EXPECT_EQ(key, 2u);
  EXPECT_EQ(std::string(r.data, bytes), "new!");
  EXPECT_FALSE(GetQueuedCompletionStatus(iocp, &bytes, &key, &ov, 0)) << "nothing else is queued";
  for (SOCKET s : {second, first_peer, second_peer}) closesocket(s);
}

TEST(Sockets, ConnectToAClosedPortIsRefusedAndBusyPortsCannotBeBound) {
  u_short port;
  SOCKET l = listen_any(&port);
  SOCKET other = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = INADDR_ANY;
  a.sin_port = htons(port);
  EXPECT_EQ(bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAEADDRINUSE);
  closesocket(other);
  closesocket(l);

  SOCKET c = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  a.sin_addr.s_addr = inet_addr("127.0.0.1");
  EXPECT_EQ(connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a), SOCKET_ERROR);
  EXPECT_EQ(WSAGetLastError(), WSAECONNREFUSED);
  closesocket(c);
  EXPECT_EQ(inet_addr("no.address"), INADDR_NONE);
}
