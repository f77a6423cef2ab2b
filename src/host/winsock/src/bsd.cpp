// Winsock over BSD sockets: the working half. A SOCKET is the descriptor
// itself. An overlapped receive completes on the port the socket was
// associated with, as on Windows (see CompletionPort).
//
// This file sees only the BSD declarations; winsock.cpp gives them their
// Windows names (both sets share names such as socket() and sockaddr).
#include "host/extras.h"
#include <arpa/inet.h>
#include <fcntl.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "bsd.h"

using SOCKET = UINT_PTR;
#define INVALID_SOCKET (static_cast<SOCKET>(~0))
#define SOCKET_ERROR (-1)
using host::ws::Buffer;

namespace {

constexpr int kWinSolSocket = 0xffff;
constexpr int kWsaIoPending = ERROR_IO_PENDING;

thread_local int t_wsa_error = 0;

int wsa_from_errno(int e) {
  switch (e) {
    case EINTR: return 10004;
    case EBADF: return 10038;
    case EACCES: return 10013;
    case EFAULT: return 10014;
    case EINVAL: return 10022;
    case EMFILE: return 10024;
    case EAGAIN: return 10035;
    case EINPROGRESS: return 10036;
    case ENOTSOCK: return 10038;
    case EMSGSIZE: return 10040;
    case EPROTONOSUPPORT: return 10043;
    case EAFNOSUPPORT: return 10047;
    case EADDRINUSE: return 10048;
    case EADDRNOTAVAIL: return 10049;
    case ENETDOWN: return 10050;
    case ENETUNREACH: return 10051;
    case ECONNABORTED: return 10053;
    case ECONNRESET:
    case EPIPE: return 10054;
    case ENOBUFS: return 10055;
    case EISCONN: return 10056;
    case ENOTCONN: return 10057;
    case ETIMEDOUT: return 10060;
    case ECONNREFUSED: return 10061;
    case EHOSTUNREACH: return 10065;
    default: return 10022;
  }
}

int fail(int e) {
  t_wsa_error = wsa_from_errno(e);
  SetLastError(static_cast<DWORD>(t_wsa_error));
  return SOCKET_ERROR;
}

int fd_of(SOCKET s) { return s > 0x7fffffff ? -1 : static_cast<int>(s); }

// The NTSTATUS a completed receive leaves in its OVERLAPPED.
constexpr ULONG_PTR kStatusCancelled = 0xC0000120;        // ERROR_OPERATION_ABORTED
constexpr ULONG_PTR kStatusConnectionReset = 0xC000020D;  // ERROR_NETNAME_DELETED
ULONG_PTR status_of(DWORD error) {
  if (error == 0) return 0;
  return error == ERROR_OPERATION_ABORTED ? kStatusCancelled : kStatusConnectionReset;
}

struct Completion {
  DWORD bytes;
  ULONG_PTR key;
  OVERLAPPED* overlapped;
  DWORD error;  // 0 = success
};

struct PendingRecv {
  Buffer* bufs;
  DWORD count;
  OVERLAPPED* overlapped;
};

class CompletionPort;

struct Association {
  CompletionPort* port = nullptr;  // holds a reference
  ULONG_PTR key = 0;
  bool pending = false;
  PendingRecv recv{};
  // Registered with the port's poll set (by the first receive).
  bool armed = false;
  // Bytes (or the end) may be waiting that no edge will announce again: the
  // socket became readable while no receive was pending, or the last receive
  // filled its buffers.
  bool ready = false;
};

// Associations of every socket with its port, by descriptor, under one
// lock. A table as the kernel keeps its descriptors: a connection's
// association takes no allocation of its own, and the thread that accepts
// and the one that closes never meet in the allocator.
//
// The lock is held for a receive (a system call) and taken by the thread
// that accepts and by the one that polls, often within microseconds of each
// other: a waiter spins a little before it sleeps, as the holder is about to
// let go, instead of sleeping and being woken for every connection.
class AssociationLock {
 public:
  AssociationLock() {
    pthread_mutexattr_t attr;
    pthread_mutexattr_init(&attr);
    pthread_mutexattr_settype(&attr, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&m_, &attr);
    pthread_mutexattr_destroy(&attr);
  }
  AssociationLock(const AssociationLock&) = delete;
  AssociationLock& operator=(const AssociationLock&) = delete;
  void lock() { pthread_mutex_lock(&m_); }
  void unlock() { pthread_mutex_unlock(&m_); }

 private:
  pthread_mutex_t m_;
};
AssociationLock g_assoc_lock;
class AssociationTable {
 public:
  // The association of `fd`, or null when it has none.
  Association* find(int fd) {
    if (fd < 0 || static_cast<size_t>(fd) >= slots_.size() || !slots_[static_cast<size_t>(fd)].port) return nullptr;
    return &slots_[static_cast<size_t>(fd)];
  }
  // The slot of `fd`, made when the table is too short.
  Association& slot(int fd) {
    if (static_cast<size_t>(fd) >= slots_.size()) slots_.resize(static_cast<size_t>(fd) + 64);
    return slots_[static_cast<size_t>(fd)];
  }
  void erase(int fd) { slots_[static_cast<size_t>(fd)] = Association(); }

 private:
  std::vector<Association> slots_;
};
AssociationTable& associations() {
  static auto* t = new AssociationTable;  // lives to the end of the process
  return *t;
}

// A completion port. There is no reactor thread: a thread waiting on an
// empty port polls the port's sockets itself (epoll) and carries out the
// receives that are due, so a completion reaches the waiting worker without a
// hand-over between threads. Other waiters sleep until the poller has queued
// something; a posted completion wakes the poller through an eventfd.
class CompletionPort : public host::KernelObject {
 public:
  CompletionPort() {
    ep_ = epoll_create1(EPOLL_CLOEXEC);
    wake_ = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
    epoll_event ev{};
    ev.events = EPOLLIN;
    ev.data.fd = -1;
    epoll_ctl(ep_, EPOLL_CTL_ADD, wake_, &ev);
  }
  ~CompletionPort() override {
    ::close(wake_);
    ::close(ep_);
  }
  const char* kind() const override { return "iocp"; }
  int epoll_fd() const { return ep_; }

  // A completion of a receive (`io`) also leaves its status and bytes in its
  // OVERLAPPED before anyone can take it; a posted one leaves it alone.
  void post(const Completion& c, bool io = false) {
    bool poller;
    {
      std::lock_guard<std::mutex> g(m_);
      if (io && c.overlapped) {
        c.overlapped->Internal = status_of(c.error);
        c.overlapped->InternalHigh = c.bytes;
      }
      q_.push_back(c);
      // The poller itself, queueing what it received, needs no wake-up.
      poller = polling_ && poller_ != std::this_thread::get_id();
    }
    cv_.notify_one();
    if (poller) {
      std::uint64_t one = 1;
      ssize_t r = ::write(wake_, &one, sizeof one);
      (void)r;
    }
  }

  // Takes what is queued, up to `count`, waiting up to `ms` for the first.
  size_t wait(Completion* out, size_t count, DWORD ms) {
    using clock = std::chrono::steady_clock;
    const bool forever = ms == INFINITE;
    const auto deadline = clock::now() + std::chrono::milliseconds(forever ? 0 : host::scaled_ms(ms));
    std::unique_lock<std::mutex> lk(m_);
    for (;;) {
      if (!q_.empty()) {
        size_t n = 0;
        for (; n < count && !q_.empty(); ++n) {
          out[n] = q_.front();
          q_.pop_front();
        }
        return n;
      }
      int left = -1;
      if (!forever) {
        auto rest = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - clock::now()).count();
        if (rest < 0) return 0;
        left = static_cast<int>(rest);
      }
      if (polling_) {
        if (forever)
          cv_.wait(lk);
        else
          cv_.wait_until(lk, deadline);
        continue;
      }
      polling_ = true;
      poller_ = std::this_thread::get_id();
      lk.unlock();
      poll(left);
      lk.lock();
      polling_ = false;
      poller_ = std::thread::id();
      cv_.notify_all();
      if (!forever && q_.empty() && clock::now() >= deadline) return 0;
    }
  }

 private:
  void poll(int timeout_ms) {
    epoll_event evs[64];
    int n = epoll_wait(ep_, evs, 64, timeout_ms);
    for (int i = 0; i < n; ++i) {
      if (evs[i].data.fd == -1) {
        std::uint64_t v;
        ssize_t r = ::read(wake_, &v, sizeof v);
        (void)r;
        continue;
      }
      serve(evs[i].data.fd);
    }
  }

  // Runs the receive under the association lock: it never blocks
  // (MSG_DONTWAIT), and a concurrent closesocket must not let the descriptor
  // be reused under it.
  void serve(int fd) {
    std::lock_guard<AssociationLock> g(g_assoc_lock);
    Association* found = associations().find(fd);
    if (!found || found->port != this) return;
    Association& a = *found;
    if (!a.pending) {
      a.ready = true;  // the next receive reads at once
      return;
    }
    complete(fd, a);
  }

 public:
  // Carries out the pending receive of `a` (the association lock held):
  // queues its completion, or leaves it pending when nothing is there yet.
  void complete(int fd, Association& a) {
    iovec iov[16];
    DWORD cnt = a.recv.count > 16 ? 16 : a.recv.count;
    size_t room = 0;
    for (DWORD k = 0; k < cnt; ++k) {
      iov[k] = {a.recv.bufs[k].buf, a.recv.bufs[k].len};
      room += a.recv.bufs[k].len;
    }
    msghdr mh{};
    mh.msg_iov = iov;
    mh.msg_iovlen = cnt;
    ssize_t got;
    do {
      got = recvmsg(fd, &mh, MSG_DONTWAIT);
    } while (got < 0 && errno == EINTR);
    if (got < 0 && errno == EAGAIN) {
      a.ready = false;  // the next bytes bring an edge
      return;
    }
    // A full read may have left bytes behind, and the end reads again as the end.
    a.ready = got <= 0 || static_cast<size_t>(got) == room;
    a.pending = false;
    DWORD error = got < 0 ? ERROR_NETNAME_DELETED : 0;
    post({got < 0 ? 0 : static_cast<DWORD>(got), a.key, a.recv.overlapped, error}, true);
  }

 private:
  int ep_ = -1;
  int wake_ = -1;
  std::mutex m_;
  std::condition_variable cv_;
  std::deque<Completion> q_;
  bool polling_ = false;
  std::thread::id poller_;
};

class Reactor {
 public:
  static Reactor& get() {
    static Reactor r;
    return r;
  }

  bool associate(int fd, CompletionPort* port, ULONG_PTR key) {
    std::lock_guard<AssociationLock> g(g_assoc_lock);
    auto& a = associations().slot(fd);
    if (a.port) return false;  // a handle joins one port only
    port->add_ref();
    a.port = port;
    a.key = key;
    return true;
  }

  // Returns false (with errno) when the socket has no port or already waits.
  bool start_recv(int fd, const PendingRecv& r) {
    CompletionPort* registering = nullptr;
    {
      std::lock_guard<AssociationLock> g(g_assoc_lock);
      Association* found = associations().find(fd);
      if (!found) {
        errno = EINVAL;
        return false;
      }
      if (found->pending) {
        errno = EINPROGRESS;
        return false;
      }
      Association& a = *found;
      a.pending = true;
      a.recv = r;
      if (a.armed) {
        // What is already there completes at once, queued on the port as
        // Windows queues a receive that completes immediately.
        if (a.ready) a.port->complete(fd, a);
        return true;
      }
      a.armed = true;
      registering = a.port;
      registering->add_ref();
    }
    // Registered once, edge-triggered, and left so: no re-arm for every
    // receive. Outside the lock: adding a socket whose bytes are there
    // wakes the poller at once, which takes the lock for the receive. Those
    // bytes need no read here, as adding a readable socket to the set
    // reports it, edge-triggered or not; a read that would only find nothing
    // is saved for every new connection.
    epoll_event ev{};
    ev.events = EPOLLIN | EPOLLRDHUP | EPOLLET;
    ev.data.fd = fd;
    const int ep = registering->epoll_fd();
    const bool added = epoll_ctl(ep, EPOLL_CTL_ADD, fd, &ev) == 0 || epoll_ctl(ep, EPOLL_CTL_MOD, fd, &ev) == 0;
    const int e = errno;
    if (!added) {
      std::lock_guard<AssociationLock> g(g_assoc_lock);
      Association* a = associations().find(fd);
      if (a && a->port == registering && a->pending && a->recv.overlapped == r.overlapped) {
        a->pending = false;
        a->armed = false;
      }
    }
    registering->release();
    errno = e;
    return added;
  }

  // Called before the descriptor is closed: a receive in flight completes
  // with ERROR_OPERATION_ABORTED, as closesocket does on Windows. False when
  // the socket had no port. Closing the descriptor takes it out of the
  // port's poll set (nothing else holds it: every socket is made
  // close-on-exec and never duplicated); an event of it seen before then
  // finds no association and is passed over.
  bool forget(int fd) {
    Association a;
    {
      std::lock_guard<AssociationLock> g(g_assoc_lock);
      Association* found = associations().find(fd);
      if (!found) return false;
      a = *found;
      associations().erase(fd);
    }
    if (a.pending) a.port->post({0, a.key, a.recv.overlapped, ERROR_OPERATION_ABORTED}, true);
    a.port->release();
    return true;
  }
};

// Windows numbers IPv6 23 where Linux has 10; IPv4 is 2 on both. The
// address structures are otherwise laid out alike.
constexpr int kWinInet6 = 23;

// An address from the suite, with the family Linux knows it by.
class LinuxAddress {
 public:
  LinuxAddress(const void* name, int namelen) {
    const socklen_t len = namelen < 0 ? 0 : static_cast<socklen_t>(namelen);
    if (!name || len < sizeof(std::uint16_t) || len > sizeof copy_) {
      given_ = static_cast<const sockaddr*>(name);
      size_ = len;
      return;
    }
    std::memcpy(&copy_, name, len);
    if (copy_.ss_family == kWinInet6) copy_.ss_family = AF_INET6;
    given_ = reinterpret_cast<const sockaddr*>(&copy_);
    size_ = len;
  }
  const sockaddr* get() const { return given_; }
  socklen_t size() const { return size_; }

 private:
  sockaddr_storage copy_{};
  const sockaddr* given_ = nullptr;
  socklen_t size_ = 0;
};

void to_windows_family(void* name, socklen_t len) {
  if (!name || len < sizeof(std::uint16_t)) return;
  std::uint16_t family;
  std::memcpy(&family, name, sizeof family);
  if (family != AF_INET6) return;
  family = kWinInet6;
  std::memcpy(name, &family, sizeof family);
}

int to_linux_level(int level) { return level == kWinSolSocket ? SOL_SOCKET : level; }

int to_linux_option(int level, int opt) {
  if (level != kWinSolSocket) return opt;  // IPPROTO_TCP: TCP_NODELAY is 1 on both
  switch (opt) {
    case 0x0004: return SO_REUSEADDR;
    case 0x0008: return SO_KEEPALIVE;
    case 0x1005: return SO_SNDTIMEO;
    case 0x1006: return SO_RCVTIMEO;
    case 0x1007: return SO_ERROR;
    case 0x0080: return SO_LINGER;
    case 0x1001: return SO_SNDBUF;
    case 0x1002: return SO_RCVBUF;
    default: return -1;
  }
}

}  // namespace

namespace host::ws {

int last_error() { return t_wsa_error; }

unsigned long raise_descriptor_limit() {
  // A Windows process may open as many sockets as the system has room for;
  // on Linux the soft limit (often 1024) stops it long before the hard one.
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0) return 0;
  if (limit.rlim_cur < limit.rlim_max) {
    rlimit raised = limit;
    raised.rlim_cur = limit.rlim_max;
    if (::setrlimit(RLIMIT_NOFILE, &raised) == 0) limit = raised;
  }
  return limit.rlim_cur == RLIM_INFINITY ? ~0ul : static_cast<unsigned long>(limit.rlim_cur);
}
void set_last_error(int code) { t_wsa_error = code; }

SOCKET open_socket(int af, int type, int protocol) {
  int fd = ::socket(af == 2 ? AF_INET : af == kWinInet6 ? AF_INET6 : af, type, protocol);
  if (fd < 0) {
    fail(errno);
    return INVALID_SOCKET;
  }
  ::fcntl(fd, F_SETFD, FD_CLOEXEC);
  if (type == SOCK_STREAM) {
    // Windows lets a listener bind a port whose old connections linger in
    // TIME_WAIT; on Linux that takes SO_REUSEADDR (which still refuses a port
    // somebody listens on).
    int one = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  }
  return static_cast<SOCKET>(fd);
}

int close_socket(SOCKET s) {
  int fd = fd_of(s);
  if (fd < 0) return fail(EBADF);
  // A socket used only through its port has no thread blocked in a call on
  // it; any other is shut down first, so that such a call returns, as
  // closesocket ends the blocking calls of other threads on Windows.
  if (!Reactor::get().forget(fd)) ::shutdown(fd, SHUT_RDWR);
  if (::close(fd) != 0) return fail(errno);
  return 0;
}

int bind_socket(SOCKET s, const void* name, int namelen) {
  LinuxAddress a(name, namelen);
  if (::bind(fd_of(s), a.get(), a.size()) != 0) return fail(errno);
  return 0;
}

int listen_socket(SOCKET s, int backlog) {
  if (backlog < 0 || backlog > SOMAXCONN) backlog = SOMAXCONN;
  if (::listen(fd_of(s), backlog) != 0) return fail(errno);
  return 0;
}

SOCKET accept_socket(SOCKET s, void* addr, int* addrlen) {
  socklen_t len = addrlen ? static_cast<socklen_t>(*addrlen) : 0;
  int fd;
  do {
    fd = ::accept4(fd_of(s), static_cast<sockaddr*>(addr), addrlen ? &len : nullptr, SOCK_CLOEXEC);
  } while (fd < 0 && errno == EINTR);
  if (fd < 0) {
    fail(errno);
    return INVALID_SOCKET;
  }
  if (addrlen) {
    *addrlen = static_cast<int>(len);
    to_windows_family(addr, len);
  }
  return static_cast<SOCKET>(fd);
}

int connect_socket(SOCKET s, const void* name, int namelen) {
  int r;
  LinuxAddress a(name, namelen);
  do {
    r = ::connect(fd_of(s), a.get(), a.size());
  } while (r != 0 && errno == EINTR);
  if (r != 0) return fail(errno);
  return 0;
}

int send_all(SOCKET s, const char* buf, int len) {
  // Windows' blocking send returns once everything is queued.
  int done = 0;
  while (done < len) {
    ssize_t n = ::send(fd_of(s), buf + done, static_cast<size_t>(len - done), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail(errno);
    }
    done += static_cast<int>(n);
  }
  return done;
}

int receive(SOCKET s, char* buf, int len, bool peek) {
  ssize_t n;
  do {
    n = ::recv(fd_of(s), buf, static_cast<size_t>(len), peek ? MSG_PEEK : 0);
  } while (n < 0 && errno == EINTR);
  if (n < 0) return fail(errno == EAGAIN ? ETIMEDOUT : errno);
  return static_cast<int>(n);
}

int shutdown_socket(SOCKET s, int how) {
  if (::shutdown(fd_of(s), how == 0 ? SHUT_RD : how == 1 ? SHUT_WR : SHUT_RDWR) != 0) return fail(errno);
  return 0;
}

int set_option(SOCKET s, int level, int optname, const char* optval, int optlen) {
  int opt = to_linux_option(level, optname);
  if (opt < 0) return fail(EINVAL);
  if (level == kWinSolSocket && (opt == SO_RCVTIMEO || opt == SO_SNDTIMEO)) {
    // Windows passes milliseconds as a DWORD.
    if (!optval || optlen < 4) return fail(EFAULT);
    DWORD ms;
    std::memcpy(&ms, optval, 4);
    ms = host::scaled_ms(ms);
    timeval tv{static_cast<time_t>(ms / 1000), static_cast<suseconds_t>((ms % 1000) * 1000)};
    if (::setsockopt(fd_of(s), SOL_SOCKET, opt, &tv, sizeof tv) != 0) return fail(errno);
    return 0;
  }
  if (::setsockopt(fd_of(s), to_linux_level(level), opt, optval, static_cast<socklen_t>(optlen)) != 0)
    return fail(errno);
  return 0;
}

int get_option(SOCKET s, int level, int optname, char* optval, int* optlen) {
  int opt = to_linux_option(level, optname);
  if (opt < 0 || !optlen) return fail(EINVAL);
  socklen_t len = static_cast<socklen_t>(*optlen);
  if (::getsockopt(fd_of(s), to_linux_level(level), opt, optval, &len) != 0) return fail(errno);
  if (opt == SO_ERROR && optval && len >= 4) {
    int e;
    std::memcpy(&e, optval, 4);
    e = e ? wsa_from_errno(e) : 0;
    std::memcpy(optval, &e, 4);
  }
  *optlen = static_cast<int>(len);
  return 0;
}

int socket_name(SOCKET s, void* name, int* namelen, bool peer) {
  socklen_t len = namelen ? static_cast<socklen_t>(*namelen) : 0;
  int r = peer ? ::getpeername(fd_of(s), static_cast<sockaddr*>(name), &len)
               : ::getsockname(fd_of(s), static_cast<sockaddr*>(name), &len);
  if (r != 0) return fail(errno);
  if (namelen) {
    *namelen = static_cast<int>(len);
    to_windows_family(name, len);
  }
  return 0;
}

int start_receive(SOCKET s, Buffer* buffers, DWORD count, OVERLAPPED* overlapped) {
  if (!Reactor::get().start_recv(fd_of(s), {buffers, count, overlapped})) return fail(errno);
  t_wsa_error = kWsaIoPending;
  SetLastError(ERROR_IO_PENDING);
  return SOCKET_ERROR;
}

std::uint16_t swap16(std::uint16_t v) { return ::htons(v); }
std::uint32_t swap32(std::uint32_t v) { return ::htonl(v); }

std::uint32_t parse_ipv4(const char* text) {
  in_addr a{};
  if (!text || ::inet_pton(AF_INET, text, &a) != 1) return 0xffffffffu;
  return a.s_addr;
}

const char* format_ipv4(std::uint32_t addr) {
  static thread_local char buf[INET_ADDRSTRLEN];
  in_addr a{};
  a.s_addr = addr;
  return ::inet_ntop(AF_INET, &a, buf, sizeof buf);
}

bool resolve_ipv4(const char* name, std::uint32_t* addr) {
  addrinfo hints{}, *res = nullptr;
  hints.ai_family = AF_INET;
  if (!name || ::getaddrinfo(name, nullptr, &hints, &res) != 0 || !res) {
    t_wsa_error = 11001;
    return false;
  }
  *addr = reinterpret_cast<sockaddr_in*>(res->ai_addr)->sin_addr.s_addr;
  ::freeaddrinfo(res);
  return true;
}

int host_name(char* name, int namelen) {
  if (::gethostname(name, static_cast<size_t>(namelen)) != 0) return fail(errno);
  return 0;
}

HANDLE create_port(HANDLE file, HANDLE existing_port, ULONG_PTR key) {
  CompletionPort* port = nullptr;
  HANDLE result = existing_port;
  if (!existing_port) {
    port = new CompletionPort;
    result = host::make_handle(port);
  } else {
    port = host::handle_cast<CompletionPort>(existing_port);
    if (!port) return nullptr;
  }
  if (file != INVALID_HANDLE_VALUE) {
    int fd = fd_of(reinterpret_cast<SOCKET>(file));
    if (fd < 0 || !Reactor::get().associate(fd, port, key)) {
      if (!existing_port) CloseHandle(result);
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
  }
  return result;
}

BOOL wait_port(HANDLE port, DWORD* bytes, ULONG_PTR* key, OVERLAPPED** overlapped, DWORD ms) {
  auto* p = host::handle_cast<CompletionPort>(port);
  if (!p) {
    if (overlapped) *overlapped = nullptr;
    return FALSE;
  }
  Completion c{};
  if (p->wait(&c, 1, ms) == 0) {
    if (overlapped) *overlapped = nullptr;
    SetLastError(WAIT_TIMEOUT_ERROR);
    return FALSE;
  }
  if (bytes) *bytes = c.bytes;
  if (key) *key = c.key;
  if (overlapped) *overlapped = c.overlapped;
  if (c.error) {
    SetLastError(c.error);
    return FALSE;
  }
  return TRUE;
}

BOOL wait_port_many(HANDLE port, PortEntry* entries, ULONG count, ULONG* removed, DWORD ms) {
  auto* p = host::handle_cast<CompletionPort>(port);
  if (removed) *removed = 0;
  if (!p || !entries || count == 0 || !removed) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  Completion taken[64];
  const size_t n = p->wait(taken, count < 64 ? count : 64, ms);
  if (n == 0) {
    SetLastError(WAIT_TIMEOUT_ERROR);
    return FALSE;
  }
  for (size_t i = 0; i < n; ++i) entries[i] = {taken[i].key, taken[i].overlapped, 0, taken[i].bytes};
  *removed = static_cast<ULONG>(n);
  return TRUE;
}

BOOL post_port(HANDLE port, DWORD bytes, ULONG_PTR key, OVERLAPPED* overlapped) {
  auto* p = host::handle_cast<CompletionPort>(port);
  if (!p) return FALSE;
  p->post({bytes, key, overlapped, 0});
  return TRUE;
}

}  // namespace host::ws
