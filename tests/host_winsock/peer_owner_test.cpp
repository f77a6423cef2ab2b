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
