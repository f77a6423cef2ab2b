#include <gtest/gtest.h>
#include <winsock2.h>
#include <mswsock.h>

#include <cstring>
#include <string>
#include <thread>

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

TEST(CompletionPort, OverlappedReceivesCompleteOnThePortWithTheirKey) {
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  u_short port;
  SOCKET l = listen_any(&port);
  HANDLE iocp = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  ASSERT_NE(iocp, nullptr);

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
  closesocket(l);
  CloseHandle(iocp);
}

// Bytes that are there before the socket joins the port, and more of them
// than one receive holds, each bring their completion with no new bytes to
// announce them.
TEST(CompletionPort, BytesWaitingBeforeTheFirstReceiveCompleteWholeInPieces) {
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  u_short port;
  SOCKET l = listen_any(&port);
  HANDLE iocp = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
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
  closesocket(l);
  CloseHandle(iocp);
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

namespace {
struct Accept {
  OVERLAPPED ov{};
  SOCKET s = INVALID_SOCKET;
  char addresses[2 * (sizeof(sockaddr_in) + 16)] = {};
};

void post_accept(SOCKET listener, Accept* a) {
  a->s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  ASSERT_NE(a->s, INVALID_SOCKET);
  DWORD got = 7;
  ASSERT_FALSE(
      AcceptEx(listener, a->s, a->addresses, 0, sizeof a->addresses / 2, sizeof a->addresses / 2, &got, &a->ov));
  ASSERT_EQ(WSAGetLastError(), WSA_IO_PENDING);
  EXPECT_EQ(got, 0u);
}

// The next completion on the port: its key, OVERLAPPED and error (0 for success).
struct Done {
  ULONG_PTR key = 0;
  OVERLAPPED* ov = nullptr;
  DWORD bytes = 0, error = 0;
};
Done next_completion(HANDLE iocp) {
  Done d;
  if (!GetQueuedCompletionStatus(iocp, &d.bytes, &d.key, &d.ov, 5000)) d.error = GetLastError();
  return d;
}

u_short port_of(const sockaddr* a) { return ntohs(reinterpret_cast<const sockaddr_in*>(a)->sin_port); }
}  // namespace

// Each AcceptEx takes one connection, in the order the calls were made, on
// the listener's key; its socket is then the connected one, with the
// addresses in its buffer, and joins the port for its receives.
TEST(AcceptEx, CallsCompleteInOrderWithTheirSocketConnected) {
  WSADATA wsa;
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  u_short port;
  SOCKET l = listen_any(&port);
  HANDLE iocp = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  ASSERT_EQ(CreateIoCompletionPort(reinterpret_cast<HANDLE>(l), iocp, 77, 0), iocp);
  Accept a1, a2;
  post_accept(l, &a1);
  post_accept(l, &a2);
  SOCKET c1 = connect_to(port), c2 = connect_to(port);
  for (Accept* a : {&a1, &a2}) {
    Done d = next_completion(iocp);
    ASSERT_EQ(d.error, 0u);
    EXPECT_EQ(d.key, 77u);
    EXPECT_EQ(d.ov, &a->ov);
    EXPECT_EQ(d.bytes, 0u);
    EXPECT_EQ(setsockopt(a->s, SOL_SOCKET, SO_UPDATE_ACCEPT_CONTEXT, reinterpret_cast<const char*>(&l), sizeof l), 0);
  }
  // a1 holds the first connection: its peer is c1, its local end the listener's.
  sockaddr *local = nullptr, *remote = nullptr;
  int local_len = 0, remote_len = 0;
  GetAcceptExSockaddrs(a1.addresses, 0, sizeof a1.addresses / 2, sizeof a1.addresses / 2, &local, &local_len, &remote,
                       &remote_len);
  ASSERT_EQ(local_len, static_cast<int>(sizeof(sockaddr_in)));
  ASSERT_EQ(remote_len, static_cast<int>(sizeof(sockaddr_in)));
  sockaddr_in c1_end{}, peer{};
  int len = sizeof c1_end;
  getsockname(c1, reinterpret_cast<sockaddr*>(&c1_end), &len);
  EXPECT_EQ(port_of(local), port);
  EXPECT_EQ(port_of(remote), ntohs(c1_end.sin_port));
  EXPECT_EQ(reinterpret_cast<sockaddr_in*>(remote)->sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  len = sizeof peer;
  ASSERT_EQ(getpeername(a1.s, reinterpret_cast<sockaddr*>(&peer), &len), 0);
  EXPECT_EQ(peer.sin_port, c1_end.sin_port);

  ASSERT_EQ(CreateIoCompletionPort(reinterpret_cast<HANDLE>(a2.s), iocp, 22, 0), iocp);
  Receive r;
  post_receive(a2.s, &r);
  ASSERT_EQ(send(c2, "to two", 6, 0), 6);
  Done d = next_completion(iocp);
  ASSERT_EQ(d.error, 0u);
  EXPECT_EQ(d.key, 22u);
  EXPECT_EQ(std::string(r.data, d.bytes), "to two");
  ASSERT_EQ(send(a1.s, "back", 4, 0), 4);
  char got[4];
  ASSERT_EQ(recv(c1, got, 4, 0), 4);
  EXPECT_EQ(std::string(got, 4), "back");

  for (SOCKET s : {a1.s, a2.s, c1, c2, l}) closesocket(s);
  CloseHandle(iocp);
}

// Connections that came while no AcceptEx was out wait for the next calls;
// accept() on the same listener still waits for its connection.
TEST(AcceptEx, ConnectionsWaitingForACallAreTakenByTheNextOnes) {
  u_short port;
  SOCKET l = listen_any(&port);
  HANDLE iocp = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  ASSERT_EQ(CreateIoCompletionPort(reinterpret_cast<HANDLE>(l), iocp, 5, 0), iocp);
  Accept first;
  post_accept(l, &first);
  SOCKET c1 = connect_to(port);
  Done d = next_completion(iocp);
  ASSERT_EQ(d.ov, &first.ov);
  // Two more arrive with no call out; a wait on the port finds nothing to complete.
  SOCKET c2 = connect_to(port), c3 = connect_to(port);
  DWORD bytes;
  ULONG_PTR key;
  OVERLAPPED* ov;
  EXPECT_FALSE(GetQueuedCompletionStatus(iocp, &bytes, &key, &ov, 50));
  EXPECT_EQ(ov, nullptr);
  Accept second, third;
  post_accept(l, &second);
  post_accept(l, &third);
  for (Accept* a : {&second, &third}) {
    d = next_completion(iocp);
    ASSERT_EQ(d.error, 0u);
    EXPECT_EQ(d.ov, &a->ov);
  }
  ASSERT_EQ(send(c3, "3", 1, 0), 1);
  char c = 0;
  ASSERT_EQ(recv(third.s, &c, 1, 0), 1);
  EXPECT_EQ(c, '3');

  // The listener AcceptEx used is still a blocking one for accept().
  SOCKET taken = INVALID_SOCKET;
  std::thread waiter([&] { taken = accept(l, nullptr, nullptr); });
  SOCKET c4 = connect_to(port);
  waiter.join();
  ASSERT_NE(taken, INVALID_SOCKET);
  ASSERT_EQ(send(c4, "4", 1, 0), 1);
  ASSERT_EQ(recv(taken, &c, 1, 0), 1);
  EXPECT_EQ(c, '4');
  for (SOCKET s : {first.s, second.s, third.s, taken, c1, c2, c3, c4, l}) closesocket(s);
  CloseHandle(iocp);
}

// Closing an accept socket ends its own call; closing the listener ends the
// rest in the order they were made; the accept sockets stay usable sockets.
TEST(AcceptEx, ClosingEndsPendingCallsAsAborted) {
  u_short port;
  SOCKET l = listen_any(&port);
  HANDLE iocp = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  ASSERT_EQ(CreateIoCompletionPort(reinterpret_cast<HANDLE>(l), iocp, 9, 0), iocp);
  Accept a[3];
  for (Accept& x : a) post_accept(l, &x);
  closesocket(a[1].s);
  Done d = next_completion(iocp);
  EXPECT_EQ(d.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  EXPECT_EQ(d.ov, &a[1].ov);
  EXPECT_EQ(d.key, 9u);
  closesocket(l);
  for (int i : {0, 2}) {
    d = next_completion(iocp);
    EXPECT_EQ(d.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
    EXPECT_EQ(d.ov, &a[i].ov);
  }
  // Nothing is left to complete, and the sockets connect elsewhere as sockets do.
  DWORD bytes;
  ULONG_PTR key;
  OVERLAPPED* ov;
  EXPECT_FALSE(GetQueuedCompletionStatus(iocp, &bytes, &key, &ov, 0));
  u_short other_port;
  SOCKET other = listen_any(&other_port);
  sockaddr_in to{};
  to.sin_family = AF_INET;
  to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  to.sin_port = htons(other_port);
  EXPECT_EQ(connect(a[0].s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
  for (SOCKET s : {a[0].s, a[2].s, other}) closesocket(s);
  CloseHandle(iocp);
}

TEST(AcceptEx, RefusedWithoutAListeningSocketOnAPortOrWithBytesToReceive) {
  u_short port;
  SOCKET l = listen_any(&port);
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  char out[2 * (sizeof(sockaddr_in) + 16) + 16];
  OVERLAPPED ov{};
  DWORD got = 0;
  const DWORD area = sizeof(sockaddr_in) + 16;
  // Not on a port yet.
  EXPECT_FALSE(AcceptEx(l, s, out, 0, area, area, &got, &ov));
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  HANDLE iocp = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  ASSERT_EQ(CreateIoCompletionPort(reinterpret_cast<HANDLE>(l), iocp, 1, 0), iocp);
  struct Case {
    DWORD receive, local, remote;
  };
  for (Case c : {Case{16, area, area}, Case{0, area - 1, area}, Case{0, area, area - 1}}) {
    EXPECT_FALSE(AcceptEx(l, s, out, c.receive, c.local, c.remote, &got, &ov));
    EXPECT_EQ(WSAGetLastError(), WSAEINVAL) << c.receive << " " << c.local << " " << c.remote;
  }
  // A socket that does not listen.
  SOCKET idle = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  ASSERT_EQ(CreateIoCompletionPort(reinterpret_cast<HANDLE>(idle), iocp, 2, 0), iocp);
  EXPECT_FALSE(AcceptEx(idle, s, out, 0, area, area, &got, &ov));
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  // The listener itself, and a socket already waiting in another call.
  EXPECT_FALSE(AcceptEx(l, l, out, 0, area, area, &got, &ov));
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  EXPECT_FALSE(AcceptEx(l, s, out, 0, area, area, &got, &ov));
  EXPECT_EQ(WSAGetLastError(), WSA_IO_PENDING);
  OVERLAPPED ov2{};
  EXPECT_FALSE(AcceptEx(l, s, out, 0, area, area, &got, &ov2));
  EXPECT_EQ(WSAGetLastError(), WSAEINVAL);
  closesocket(l);
  Done d = next_completion(iocp);
  EXPECT_EQ(d.ov, &ov);
  EXPECT_EQ(d.error, static_cast<DWORD>(ERROR_OPERATION_ABORTED));
  for (SOCKET x : {s, idle}) closesocket(x);
  CloseHandle(iocp);
}
