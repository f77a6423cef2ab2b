// Window messages between processes of one user.
//
// Every process with a top-level window listens on $KOVA_ROOT/run/win-<pid>.sock.
// A request is one short connection: the client writes a header (and the bytes
// of a WM_COPYDATA), the server answers with a result. Both ends check that
// the peer runs as the same user, and both ends apply the allow-list, so a
// foreign program cannot make this process treat a number as a pointer.
#include "host/extras.h"
#include <dirent.h>
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <vector>

#include "host/codepage.h"
#include "window_internal.h"

namespace host {

namespace {
struct CrossRule {
  UINT message;
  CrossKind kind;
};
// The messages the suite's programs exchange with each other, and nothing else.
constexpr CrossRule kCrossProcess[] = {
    {WM_CLOSE, CrossKind::Scalar},         // closing a watcher program
    {WM_QUIT, CrossKind::Scalar},          // the upgrader ends the main program
    {WM_COPYDATA, CrossKind::CopyData},    // JSON with the outside tax-service program
    {WM_USER + 10, CrossKind::Scalar},     // a second instance wakes the first
    {WM_USER + 246, CrossKind::Scalar},    // Update: a new installer is waiting
    {WM_USER + 247, CrossKind::Scalar},    // main program to Update: download now
    {WM_USER + 248, CrossKind::Scalar},    // Update: installer downloaded
    {WM_USER + 263, CrossKind::Scalar},    // Update: configuration replaced
};
}  // namespace

CrossKind cross_process_kind(UINT message) {
  for (const auto& r : kCrossProcess)
    if (r.message == message) return r.kind;
  return CrossKind::None;
}

}  // namespace host

namespace host::win {
namespace {

constexpr std::uint32_t kMagic = 0x4E49574B;  // "KWIN"
constexpr std::uint32_t kMaxBytes = 16u << 20;
enum Op : std::uint32_t { kPost = 1, kSend = 2, kFind = 3, kAlive = 4 };

struct Request {
  std::uint32_t magic;
  std::uint32_t op;
  std::uint64_t hwnd;
  std::uint32_t message;
  std::uint32_t len;
  std::uint64_t wparam;
  std::int64_t lparam;
  std::uint64_t data_tag;  // COPYDATASTRUCT::dwData
};
struct Reply {
  std::uint32_t magic;
  std::uint32_t status;  // 0 or a Win32 error
  std::int64_t result;
  std::uint32_t len;
  std::uint32_t pad;
};

bool write_all(int fd, const void* p, size_t n) {
  auto* b = static_cast<const char*>(p);
  while (n) {
    ssize_t k = ::send(fd, b, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    b += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool read_all(int fd, void* p, size_t n) {
  auto* b = static_cast<char*>(p);
  while (n) {
    ssize_t k = ::recv(fd, b, n, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    b += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool peer_is_same_user(int fd, pid_t expect_pid) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  if (cred.uid != ::geteuid()) return false;
  return expect_pid == 0 || cred.pid == expect_pid;
}

// A socket path may be longer than sun_path allows (deep test roots); the
// run folder is then reached through a descriptor of its own.
std::string socket_path(DWORD pid) {
  static std::mutex mu;
  static int dirfd = -1;
  // Never destroyed: a thread may still make a window while the process ends.
  static std::string& dir_for_fd = *new std::string;
  std::string dir = host::run_dir();
  std::string name = "win-" + std::to_string(pid) + ".sock";
  std::string full = dir + "/" + name;
  if (full.size() < sizeof(sockaddr_un::sun_path)) return full;
  std::lock_guard<std::mutex> lk(mu);
  if (dirfd < 0 || dir_for_fd != dir) {
    if (dirfd >= 0) ::close(dirfd);
    dirfd = ::open(dir.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    dir_for_fd = dir;
  }
  return "/proc/self/fd/" + std::to_string(dirfd) + "/" + name;
}

bool make_addr(const std::string& path, sockaddr_un* addr) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  if (path.size() >= sizeof(addr->sun_path)) return false;
  std::memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

void reply(int fd, DWORD status, std::int64_t result, const std::string& bytes = {}) {
  Reply r{kMagic, status, result, static_cast<std::uint32_t>(bytes.size()), 0};
  if (write_all(fd, &r, sizeof(r)) && !bytes.empty()) write_all(fd, bytes.data(), bytes.size());
}

bool take_text(const std::string& bytes, size_t& at, std::wstring* out) {
  std::uint32_t n;
  if (at + 4 > bytes.size()) return false;
  std::memcpy(&n, bytes.data() + at, 4);
  at += 4;
  if (at + n > bytes.size()) return false;
  *out = host::from_utf8(bytes.substr(at, n));
  at += n;
  return true;
}

void put_text(std::string& bytes, const std::wstring& text) {
  std::string u = host::utf8(text);
  auto n = static_cast<std::uint32_t>(u.size());
  bytes.append(reinterpret_cast<const char*>(&n), 4);
  bytes += u;
}

HWND local_handle(std::uint64_t v) {
  HWND h = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(v));
  return pid_of(h) == GetCurrentProcessId() ? h : nullptr;
}

void serve(int fd) {
  timeval tv{5, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof(tv));
  Request q{};
  std::string bytes;
  if (!read_all(fd, &q, sizeof(q)) || q.magic != kMagic || q.len > kMaxBytes) return;
  bytes.resize(q.len);
  if (q.len && !read_all(fd, bytes.data(), q.len)) return;
  HWND h = local_handle(q.hwnd);
  switch (q.op) {
    case kPost: {
      if (host::cross_process_kind(q.message) != host::CrossKind::Scalar) return reply(fd, ERROR_ACCESS_DENIED, 0);
      if (!h) return reply(fd, ERROR_INVALID_WINDOW_HANDLE, 0);
      BOOL ok = PostMessageW(h, q.message, q.wparam, q.lparam);
      return reply(fd, ok ? 0 : GetLastError(), ok);
    }
    case kSend: {
      auto kind = host::cross_process_kind(q.message);
      if (kind == host::CrossKind::None) return reply(fd, ERROR_ACCESS_DENIED, 0);
      if (!h || !IsWindow(h)) return reply(fd, ERROR_INVALID_WINDOW_HANDLE, 0);
      LRESULT r;
      if (kind == host::CrossKind::CopyData) {
        COPYDATASTRUCT cds{static_cast<ULONG_PTR>(q.data_tag), q.len, bytes.empty() ? nullptr : bytes.data()};
        r = SendMessageW(h, WM_COPYDATA, q.wparam, reinterpret_cast<LPARAM>(&cds));
      } else {
        r = SendMessageW(h, q.message, q.wparam, q.lparam);
      }
      return reply(fd, 0, r);
    }
    case kFind: {
      size_t at = 2;
      std::wstring cls, title;
      if (bytes.size() < 2 || !take_text(bytes, at, &cls) || !take_text(bytes, at, &title))
        return reply(fd, ERROR_INVALID_PARAMETER, 0);
      auto found = local_find(bytes[0] ? &cls : nullptr, bytes[1] ? &title : nullptr);
      std::string out;
      for (HWND f : found) {
        auto v = static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(f));
        out.append(reinterpret_cast<const char*>(&v), 8);
      }
      return reply(fd, 0, static_cast<std::int64_t>(found.size()), out);
    }
    case kAlive:
      return reply(fd, 0, h && IsWindow(h) ? 1 : 0);
    default:
      return;
  }
}

void listen_loop(int lfd) {
  for (;;) {
    int fd = ::accept4(lfd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    if (!peer_is_same_user(fd, 0)) {
      ::close(fd);
      continue;
    }
    // A request may block in SendMessageW; each gets its own thread.
    std::thread([fd] {
      serve(fd);
      ::close(fd);
    }).detach();
  }
}

// Connects to the window endpoint of pid, or -1.
int connect_to(DWORD pid) {
  sockaddr_un addr;
  if (!make_addr(socket_path(pid), &addr)) return -1;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 ||
      !peer_is_same_user(fd, static_cast<pid_t>(pid))) {
    ::close(fd);
    return -1;
  }
  return fd;
}

// Sends one request and waits for the reply; while waiting, this thread keeps
// answering messages sent to it, as a Windows sender does.
bool exchange(DWORD pid, const Request& q, const std::string& bytes, Reply* r, std::string* out, UINT timeout_ms) {
  int fd = connect_to(pid);
  if (fd < 0) return false;
  bool ok = write_all(fd, &q, sizeof(q)) && (bytes.empty() || write_all(fd, bytes.data(), bytes.size()));
  auto start = GetTickCount64();
  while (ok) {
    pollfd p{fd, POLLIN, 0};
    int n = ::poll(&p, 1, 20);
    if (n > 0) break;
    if (n < 0 && errno != EINTR) ok = false;
    drain_sent_current();
    if (timeout_ms != INFINITE && GetTickCount64() - start >= timeout_ms) {
      ::close(fd);
      SetLastError(ERROR_TIMEOUT);
      return false;
    }
  }
  ok = ok && read_all(fd, r, sizeof(*r)) && r->magic == kMagic && r->len <= kMaxBytes;
  if (ok && r->len) {
    out->resize(r->len);
    ok = read_all(fd, out->data(), r->len);
  }
  ::close(fd);
  return ok;
}

Request make_request(std::uint32_t op, HWND h, UINT message, WPARAM w, LPARAM l) {
  return Request{kMagic, op, static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(h)), message, 0,
                 static_cast<std::uint64_t>(w), static_cast<std::int64_t>(l), 0};
}

}  // namespace

namespace {
// Each endpoint has a lock file beside it that its process holds while it
// lives (the kernel lets go when the process dies, however it ends), so an
// endpoint is known to be left over when its lock can be taken, and never
// while its process runs. Endpoints without one are judged by their pid.
std::string lock_name(unsigned long pid) { return "win-" + std::to_string(pid) + ".lock"; }
std::string socket_name(unsigned long pid) { return "win-" + std::to_string(pid) + ".sock"; }

// Takes the lock of this process's endpoint: held until the process ends.
void hold_own_lock(const std::string& dir) {
  const std::string path = dir + "/" + lock_name(GetCurrentProcessId());
  for (int attempt = 0; attempt < 10; ++attempt) {
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    ::flock(fd, LOCK_EX);
    // One who found a dead process's lock here removes it; this one's must be the file on disk.
    struct stat held {
    }, now{};
    if (::fstat(fd, &held) == 0 && ::stat(path.c_str(), &now) == 0 && held.st_ino == now.st_ino &&
        held.st_dev == now.st_dev)
      return;  // kept open for the life of the process
    ::close(fd);
  }
}

// True when the endpoint of `pid` in `dir` belongs to no running process;
// its files are then removed.
bool remove_if_left_over(const std::string& dir, unsigned long pid) {
  const std::string lock = dir + "/" + lock_name(pid), sock = dir + "/" + socket_name(pid);
  const int fd = ::open(lock.c_str(), O_RDWR | O_CLOEXEC);
  if (fd >= 0) {
    const bool gone = ::flock(fd, LOCK_EX | LOCK_NB) == 0;
    if (gone) {
      ::unlink(sock.c_str());
      ::unlink(lock.c_str());
    }
    ::close(fd);
    return gone;
  }
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
    ::unlink(sock.c_str());
    return true;
  }
  return false;
}

// The pids of the endpoints in `dir` other than this process's.
std::vector<unsigned long> endpoint_pids(const std::string& dir) {
  std::vector<unsigned long> pids;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      unsigned long pid = 0;
      char tail[8] = {0};
      if (std::sscanf(e->d_name, "win-%lu%7s", &pid, tail) == 2 && std::strcmp(tail, ".sock") == 0 &&
          pid != GetCurrentProcessId())
        pids.push_back(pid);
    }
    ::closedir(d);
  }
  std::sort(pids.begin(), pids.end());
  return pids;
}

// The endpoints this process bound, removed when it ends cleanly so that the
// run folder keeps no socket of an ended program. A killed one leaves them to
// the next program's clean-up above.
struct OwnEndpoints {
  std::mutex mu;
  pid_t owner = 0;
  std::vector<std::string> files;
};
OwnEndpoints& own_endpoints() {
  static auto* e = new OwnEndpoints;  // read by the exit handler, after static destructors
  return *e;
}
void remove_own_endpoints() {
  OwnEndpoints& e = own_endpoints();
  std::lock_guard<std::mutex> g(e.mu);
  // A forked child that exits without exec must not take its parent's.
  if (e.owner != ::getpid()) return;
  for (const auto& f : e.files) ::unlink(f.c_str());
  e.files.clear();
}
void remember_own_endpoint(const std::string& sock, const std::string& lock) {
  OwnEndpoints& e = own_endpoints();
  std::lock_guard<std::mutex> g(e.mu);
  if (e.owner != ::getpid()) {
    e.owner = ::getpid();
    e.files.clear();
    std::atexit(remove_own_endpoints);
  }
  e.files.push_back(sock);
  e.files.push_back(lock);
}
}  // namespace

// Binds the endpoint in the current machine root; a process whose root
// changed (a test runner moving from case to case) binds there too. A
// program's first window also clears away the endpoints that processes
// which ended without closing them (killed ones) left behind.
void ensure_listener() {
  static std::mutex mu;
  // Never destroyed: a thread may still make a window while the process ends.
  static std::string& bound = *new std::string;
  std::lock_guard<std::mutex> lk(mu);
  // Decided before the run folder is made sure of: every top-level window
  // comes here, and making sure of it costs a mkdir per path component.
  std::string real = host::machine_root() + "/run/win-" + std::to_string(GetCurrentProcessId()) + ".sock";
  if (real == bound) return;
  std::string path = socket_path(GetCurrentProcessId());
  sockaddr_un addr;
  if (!make_addr(path, &addr)) return;
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return;
  const std::string dir = host::run_dir();
  for (unsigned long pid : endpoint_pids(dir)) remove_if_left_over(dir, pid);
  hold_own_lock(dir);
  ::unlink(path.c_str());  // left by an ended process that had our pid
  mode_t old = ::umask(0077);
  int rc = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr));
  ::umask(old);
  if (rc != 0 || ::listen(fd, 64) != 0) {
    ::close(fd);
    return;
  }
  ::chmod(path.c_str(), 0600);
  bound = real;
  remember_own_endpoint(real, dir + "/" + lock_name(GetCurrentProcessId()));
  std::thread(listen_loop, fd).detach();
}

BOOL remote_post(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  if (host::cross_process_kind(message) != host::CrossKind::Scalar) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  Reply r{};
  std::string out;
  if (!exchange(pid_of(h), make_request(kPost, h, message, wparam, lparam), {}, &r, &out, INFINITE)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  if (r.status) SetLastError(r.status);
  return r.status == 0;
}

LRESULT remote_send(HWND h, UINT message, WPARAM wparam, LPARAM lparam, UINT timeout_ms, bool* ok) {
  *ok = false;
  auto kind = host::cross_process_kind(message);
  if (kind == host::CrossKind::None) {
    SetLastError(ERROR_ACCESS_DENIED);
    return 0;
  }
  Request q = make_request(kSend, h, message, wparam, lparam);
  std::string bytes;
  if (kind == host::CrossKind::CopyData) {
    auto* cds = reinterpret_cast<const COPYDATASTRUCT*>(lparam);
    q.lparam = 0;
    if (cds) {
      q.data_tag = cds->dwData;
      if (cds->cbData > kMaxBytes) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return 0;
      }
      if (cds->cbData && cds->lpData) bytes.assign(static_cast<const char*>(cds->lpData), cds->cbData);
    }
    q.len = static_cast<std::uint32_t>(bytes.size());
  }
  Reply r{};
  std::string out;
  if (!exchange(pid_of(h), q, bytes, &r, &out, timeout_ms)) {
    if (GetLastError() != ERROR_TIMEOUT) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return 0;
  }
  if (r.status) {
    SetLastError(r.status);
    return 0;
  }
  *ok = true;
  return static_cast<LRESULT>(r.result);
}

bool remote_is_window(HWND h) {
  Reply r{};
  std::string out;
  return exchange(pid_of(h), make_request(kAlive, h, 0, 0, 0), {}, &r, &out, 5000) && r.status == 0 &&
         r.result == 1;
}

HWND remote_find(const std::wstring* cls, const std::wstring* title) {
  std::string bytes;
  bytes.push_back(cls ? 1 : 0);
  bytes.push_back(title ? 1 : 0);
  put_text(bytes, cls ? *cls : L"");
  put_text(bytes, title ? *title : L"");
  Request q = make_request(kFind, nullptr, 0, 0, 0);
  q.len = static_cast<std::uint32_t>(bytes.size());

  const std::string dir = host::run_dir();
  for (unsigned long pid : endpoint_pids(dir)) {
    if (remove_if_left_over(dir, pid)) continue;
    Reply r{};
    std::string out;
    if (!exchange(static_cast<DWORD>(pid), q, bytes, &r, &out, 5000) || r.status || out.size() < 8) continue;
    std::uint64_t v;
    std::memcpy(&v, out.data(), 8);
    HWND h = reinterpret_cast<HWND>(static_cast<std::uintptr_t>(v));
    if (pid_of(h) == pid) return h;
  }
  return nullptr;
}

}  // namespace host::win
