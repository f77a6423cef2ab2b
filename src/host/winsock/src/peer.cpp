// The owner of a connection's other end, asked of the kernel's socket
// diagnostics (netlink sock_diag): one exact look-up by the connection's
// addresses and ports, which costs the same however many sockets the
// machine has, where reading /proc/net/tcp would go through all of them.
#include "host/extras.h"
#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "bsd.h"

#ifndef ERROR_NOT_FOUND
#define ERROR_NOT_FOUND 1168L
#endif

namespace {

// One diagnostics socket for the process, made at the first look-up and kept:
// a look-up then needs no descriptor of its own, even when the table is full.
std::mutex g_diag_lock;
int g_diag = -1;
unsigned g_sequence = 0;

int diag_socket() {
  if (g_diag >= 0) return g_diag;
  int fd = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
  if (fd < 0) return -1;
  // The kernel answers while the request is sent; the wait only guards
  // against a kernel that never does.
  timeval tv{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  g_diag = fd;
  return fd;
}

void put_address(const sockaddr_storage& a, __be16* port, __be32* words) {
  if (a.ss_family == AF_INET) {
    const auto& v4 = reinterpret_cast<const sockaddr_in&>(a);
    *port = v4.sin_port;
    words[0] = v4.sin_addr.s_addr;
  } else {
    const auto& v6 = reinterpret_cast<const sockaddr_in6&>(a);
    *port = v6.sin6_port;
    std::memcpy(words, &v6.sin6_addr, 16);
  }
}

// States of a connection whose socket may still be held by its program; a
// closed one sits in these too for a while, and only its inode tells.
bool live_state(unsigned state) {
  switch (state) {
    case TCP_ESTABLISHED:
    case TCP_FIN_WAIT1:
    case TCP_FIN_WAIT2:
    case TCP_CLOSE_WAIT:
    case TCP_CLOSING:
    case TCP_LAST_ACK: return true;
    default: return false;
  }
}

// The user of the TCP socket whose own end is `end` and whose other end is
// `other` (what this process sees as its peer and itself).
DWORD owner_of(const sockaddr_storage& end, const sockaddr_storage& other, uid_t* uid) {
  std::lock_guard<std::mutex> g(g_diag_lock);
  const int fd = diag_socket();
  if (fd < 0) return ERROR_NOT_SUPPORTED;
  struct {
    nlmsghdr head;
    inet_diag_req_v2 req;
  } ask{};
  ask.head.nlmsg_len = sizeof ask;
  ask.head.nlmsg_type = SOCK_DIAG_BY_FAMILY;
  ask.head.nlmsg_flags = NLM_F_REQUEST;  // one socket, not a dump
  ask.head.nlmsg_seq = ++g_sequence;
  ask.req.sdiag_family = static_cast<__u8>(end.ss_family);
  ask.req.sdiag_protocol = IPPROTO_TCP;
  ask.req.idiag_states = ~0u;
  put_address(end, &ask.req.id.idiag_sport, ask.req.id.idiag_src);
  put_address(other, &ask.req.id.idiag_dport, ask.req.id.idiag_dst);
  ask.req.id.idiag_cookie[0] = ask.req.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
  sockaddr_nl kernel{};
  kernel.nl_family = AF_NETLINK;
  ssize_t sent;
  do {
    sent = ::sendto(fd, &ask, sizeof ask, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel);
  } while (sent < 0 && errno == EINTR);
  if (sent != static_cast<ssize_t>(sizeof ask)) return ERROR_NOT_SUPPORTED;
  alignas(nlmsghdr) char reply[1024];
  for (;;) {
    ssize_t got = ::recv(fd, reply, sizeof reply, 0);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) return ERROR_NOT_SUPPORTED;
    // An answer to an earlier question that timed out is passed over.
    for (auto* h = reinterpret_cast<nlmsghdr*>(reply); NLMSG_OK(h, static_cast<unsigned>(got));
         h = NLMSG_NEXT(h, got)) {
      if (h->nlmsg_seq != ask.head.nlmsg_seq) continue;
      if (h->nlmsg_type == NLMSG_ERROR) {
        const int e = -static_cast<const nlmsgerr*>(NLMSG_DATA(h))->error;
        return e == ENOENT ? ERROR_NOT_FOUND : ERROR_NOT_SUPPORTED;
      }
      if (h->nlmsg_type != SOCK_DIAG_BY_FAMILY || h->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
        return ERROR_NOT_SUPPORTED;
      const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(h));
      // A socket its program has closed (and one in TIME_WAIT, which is no
      // socket any more) belongs to no file: the kernel then reports root
      // as its user. Only a live socket tells whose it is.
      if (found->idiag_inode == 0 || !live_state(found->idiag_state)) return ERROR_NOT_FOUND;
      *uid = found->idiag_uid;
      return NO_ERROR;
    }
  }
}

// The user this process runs as, asked once: the suite never changes it,
// and a server asks for every connection it takes.
uid_t own_user() {
  static const uid_t uid = ::geteuid();
  return uid;
}

// Windows numbers IPv6 23 where Linux has 10.
constexpr int kWinInet6 = 23;

// An IPv4 or IPv6 address as the suite gives it, in Linux form; false for
// any other (or one too short for its family).
bool linux_address(const void* given, int length, sockaddr_storage* out) {
  if (!given || length < static_cast<int>(sizeof(sa_family_t))) return false;
  sa_family_t family;
  std::memcpy(&family, given, sizeof family);
  if (family == kWinInet6) family = AF_INET6;
  const size_t need = family == AF_INET ? sizeof(sockaddr_in) : family == AF_INET6 ? sizeof(sockaddr_in6) : 0;
  if (need == 0 || static_cast<size_t>(length) < need) return false;
  *out = sockaddr_storage{};
  std::memcpy(out, given, need);
  out->ss_family = family;
  return true;
}

}  // namespace

namespace host::ws {

DWORD peer_owner_of(const void* self, int self_length, const void* peer, int peer_length, BOOL* same_user,
                    DWORD* owner) {
  if (!same_user) return ERROR_INVALID_PARAMETER;
  *same_user = FALSE;
  sockaddr_storage own{}, other{};
  if (!linux_address(self, self_length, &own) || !linux_address(peer, peer_length, &other) ||
      own.ss_family != other.ss_family)
    return ERROR_INVALID_PARAMETER;
  uid_t uid = 0;
  const DWORD r = owner_of(other, own, &uid);
  if (r != NO_ERROR) return r;
  *same_user = uid == own_user();
  if (owner) *owner = static_cast<DWORD>(uid);
  return NO_ERROR;
}

DWORD peer_owner(UINT_PTR s, BOOL* same_user, DWORD* owner) {
  if (!same_user) return ERROR_INVALID_PARAMETER;
  *same_user = FALSE;
  const int fd = s > 0x7fffffff ? -1 : static_cast<int>(s);
  sockaddr_storage self{}, peer{};
  socklen_t self_len = sizeof self, peer_len = sizeof peer;
  // Whether it is a TCP socket at all is asked only when no TCP socket is
  // found: a server asks this for every connection it takes.
  auto not_tcp = [fd] {
    int type = 0;
    socklen_t type_len = sizeof type;
    return ::getsockopt(fd, SOL_SOCKET, SO_TYPE, &type, &type_len) != 0 || type != SOCK_STREAM;
  };
  if (fd < 0 || ::getsockname(fd, reinterpret_cast<sockaddr*>(&self), &self_len) != 0 ||
      (self.ss_family != AF_INET && self.ss_family != AF_INET6))
    return ERROR_INVALID_PARAMETER;
  if (::getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &peer_len) != 0)
    return errno == ENOTCONN && !not_tcp() ? ERROR_NOT_FOUND : ERROR_INVALID_PARAMETER;
  // The socket at the other end has the peer's address as its own.
  uid_t uid = 0;
  const DWORD r = owner_of(peer, self, &uid);
  if (r == ERROR_NOT_FOUND && not_tcp()) return ERROR_INVALID_PARAMETER;
  if (r != NO_ERROR) return r;
  *same_user = uid == own_user();
  if (owner) *owner = static_cast<DWORD>(uid);
  return NO_ERROR;
}

}  // namespace host::ws
