// Who holds the other end of a loopback connection, and how many sockets a process may open.
#include <gtest/gtest.h>
#include <mstcpip.h>
#include <winsock2.h>

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {
SOCKET listen_any(u_short* port) {
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  EXPECT_EQ(listen(s, 8), 0);
  int len = sizeof a;
  getsockname(s, reinterpret_cast<sockaddr*>(&a), &len);
  *port = ntohs(a.sin_port);
  return s;
}

// Connects from a child process that runs as `uid` (the current user when
// negative) and holds the connection until the parent closes its end of the
// pipe (`release` is the child's end, `parent_end` the other).
pid_t connect_as(int uid, u_short port, int release, int parent_end) {
  pid_t pid = fork();
  if (pid != 0) return pid;
  close(parent_end);
  // Only calls that are safe between fork and exit in a threaded program.
  if (uid >= 0 && (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0))
    _exit(3);
  SOCKET c = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(2);
  char b;
  while (read(release, &b, 1) > 0) {
  }
  _exit(0);
}

constexpr int kNobody = 65534;
}  // namespace

TEST(TcpPeerOwner, TellsTheUserAtTheOtherEndOfALoopbackConnection) {
  u_short port = 0;
  SOCKET l = listen_any(&port);
  struct Case {
    int uid;  // -1: this process's user
    bool same;
  };
  const bool root = geteuid() == 0;
  for (const Case& k : {Case{-1, true}, Case{kNobody, false}}) {
    if (k.uid >= 0 && !root) continue;  // only root may start a client of another user
    int pipe_fds[2];
    ASSERT_EQ(pipe(pipe_fds), 0);
    pid_t child = connect_as(k.uid, port, pipe_fds[0], pipe_fds[1]);
    ASSERT_GT(child, 0);
    close(pipe_fds[0]);
    SOCKET a = accept(l, nullptr, nullptr);
    ASSERT_NE(a, INVALID_SOCKET);
    BOOL same = !k.same;
    DWORD owner = 12345;
    EXPECT_EQ(GetTcpPeerOwner(a, &same, &owner), static_cast<DWORD>(NO_ERROR)) << k.uid;
    EXPECT_EQ(same != FALSE, k.same) << k.uid;
    EXPECT_EQ(owner, static_cast<DWORD>(k.uid < 0 ? geteuid() : k.uid));
    close(pipe_fds[1]);
    int status = 0;
    waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    closesocket(a);
  }
  if (!root) GTEST_SKIP() << "a client of another user needs root";
  closesocket(l);
}

TEST(TcpPeerOwner, SocketsWithoutAPeerOnThisMachineAreNotFound) {
  u_short port = 0;
  SOCKET l = listen_any(&port);
  BOOL same = TRUE;
  EXPECT_EQ(GetTcpPeerOwner(l, &same, nullptr), static_cast<DWORD>(ERROR_NOT_FOUND));
  EXPECT_FALSE(same);
  SOCKET fresh = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  EXPECT_EQ(GetTcpPeerOwner(fresh, &same, nullptr), static_cast<DWORD>(ERROR_NOT_FOUND));
  SOCKET udp = socket(AF_INET, SOCK_DGRAM, IPPROTO_UDP);
  EXPECT_EQ(GetTcpPeerOwner(udp, &same, nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetTcpPeerOwner(INVALID_SOCKET, &same, nullptr), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  for (SOCKET s : {l, fresh, udp}) closesocket(s);
}

// A client that connects, sends and closes before its connection is taken
// leaves a socket that belongs to no program any more, which the kernel
// reports as root's: whoever it was, its owner cannot be told.
TEST(TcpPeerOwner, AClientThatClosedBeforeTheAcceptHasNoOwner) {
  u_short port = 0;
  SOCKET l = listen_any(&port);
  const bool root = geteuid() == 0;
  for (int uid : {-1, kNobody}) {
    if (uid >= 0 && !root) continue;
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      if (uid >= 0 && (setgroups(0, nullptr) != 0 || setresgid(uid, uid, uid) != 0 || setresuid(uid, uid, uid) != 0))
        _exit(3);
      SOCKET c = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port);
      if (connect(c, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(2);
      if (send(c, "x", 1, 0) != 1) _exit(4);
      _exit(0);  // the socket closes with the process
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    SOCKET a = accept(l, nullptr, nullptr);
    ASSERT_NE(a, INVALID_SOCKET);
    BOOL same = TRUE;
    DWORD owner = 12345;
    EXPECT_EQ(GetTcpPeerOwner(a, &same, &owner), static_cast<DWORD>(ERROR_NOT_FOUND)) << uid << " owner " << owner;
    EXPECT_FALSE(same) << uid;
    closesocket(a);
  }
  closesocket(l);
}

// The addresses the listener and accept give answer as the accepted socket
// does, on both loopback families (IPv6 in its Windows number); the pair
// of no connection finds none, and what is no IP address is refused.
TEST(TcpPeerOwner, TheConnectionsAddressesAnswerAsItsSocket) {
  for (int family : {AF_INET, AF_INET6}) {
    SCOPED_TRACE(family);
    union Address {
      sockaddr any;
      sockaddr_in v4;
      sockaddr_in6 v6;
    };
    Address self{};
    int self_length = family == AF_INET ? sizeof self.v4 : sizeof self.v6;
    if (family == AF_INET) {
      self.v4.sin_family = AF_INET;
      self.v4.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    } else {
      self.v6.sin6_family = AF_INET6;
      self.v6.sin6_addr.u.Byte[15] = 1;
    }
    SOCKET l = socket(family, SOCK_STREAM, IPPROTO_TCP);
    if (bind(l, &self.any, self_length) != 0) {
      closesocket(l);
      continue;  // no IPv6 loopback on this machine
    }
    ASSERT_EQ(listen(l, 4), 0);
    ASSERT_EQ(getsockname(l, &self.any, &self_length), 0);
    SOCKET c = socket(family, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_EQ(connect(c, &self.any, self_length), 0);
    Address peer{};
    int peer_length = sizeof peer.v6;
    SOCKET a = accept(l, &peer.any, &peer_length);
    ASSERT_NE(a, INVALID_SOCKET);
    BOOL same = FALSE, same_by_socket = FALSE;
    DWORD owner = 12345, owner_by_socket = 54321;
    EXPECT_EQ(GetTcpPeerOwnerByAddress(&self.any, self_length, &peer.any, peer_length, &same, &owner),
              static_cast<DWORD>(NO_ERROR));
    EXPECT_EQ(GetTcpPeerOwner(a, &same_by_socket, &owner_by_socket), static_cast<DWORD>(NO_ERROR));
    EXPECT_TRUE(same);
    EXPECT_EQ(owner, owner_by_socket);
    EXPECT_EQ(owner, static_cast<DWORD>(geteuid()));
    // Another port at the peer's address: no connection of this machine.
    Address elsewhere = peer;
    u_short& port = family == AF_INET ? elsewhere.v4.sin_port : elsewhere.v6.sin6_port;
    port = htons(static_cast<u_short>(ntohs(port) == 65535 ? 1 : ntohs(port) + 1));
    EXPECT_EQ(GetTcpPeerOwnerByAddress(&self.any, self_length, &elsewhere.any, peer_length, &same, nullptr),
              static_cast<DWORD>(ERROR_NOT_FOUND));
    EXPECT_FALSE(same);
    Address unix_family = peer;
    unix_family.any.sa_family = 1;  // AF_UNIX
    EXPECT_EQ(GetTcpPeerOwnerByAddress(&self.any, self_length, &unix_family.any, peer_length, &same, nullptr),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(GetTcpPeerOwnerByAddress(&self.any, 4, &peer.any, peer_length, &same, nullptr),
              static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    for (SOCKET s : {a, c, l}) closesocket(s);
  }
}

// A Windows process opens as many sockets as the system has room for: the
// soft descriptor limit goes up to the hard one, and WSAStartup says how many.
TEST(Startup, RaisesTheDescriptorLimitAndReportsIt) {
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  if (old.rlim_max < 256) GTEST_SKIP() << "hard limit " << old.rlim_max;
  rlimit low = old;
  low.rlim_cur = 200;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &low), 0);
  WSADATA wsa{};
  ASSERT_EQ(WSAStartup(MAKEWORD(2, 2), &wsa), 0);
  rlimit now{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &now), 0);
  EXPECT_EQ(now.rlim_cur, old.rlim_max);
  EXPECT_EQ(wsa.iMaxSockets, old.rlim_max > 0xffff ? 0xffffu : static_cast<unsigned>(old.rlim_max));
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
}
