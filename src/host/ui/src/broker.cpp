// The terminal of a machine root: one program owns it (a flock in the run
// folder), the others reach it on a Unix socket beside the lock. Both ends
// check that the peer runs as the same user; the run folder is the user's
// alone (0700).
#include "host/extras.h"
#include <fcntl.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <thread>

#include "host/codepage.h"
#include "responders.h"
#include "terminal_internal.h"

namespace host::ui::term {
namespace {

constexpr std::uint32_t kMaxFrame = 4u << 20;
constexpr char kLockName[] = "ui-terminal.lock";
constexpr char kSocketName[] = "ui-terminal.sock";

// A socket path may be longer than sun_path allows (deep test roots): the
// run folder is then reached through a descriptor of its own.
bool socket_addr(sockaddr_un* addr, int* dir_fd) {
  std::memset(addr, 0, sizeof(*addr));
  addr->sun_family = AF_UNIX;
  std::string path = host::run_dir() + "/" + kSocketName;
  *dir_fd = -1;
  if (path.size() >= sizeof(addr->sun_path)) {
    *dir_fd = ::open(host::run_dir().c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (*dir_fd < 0) return false;
    path = "/proc/self/fd/" + std::to_string(*dir_fd) + "/" + kSocketName;
    if (path.size() >= sizeof(addr->sun_path)) return false;
  }
  std::memcpy(addr->sun_path, path.data(), path.size());
  return true;
}

bool same_user(int fd) {
  ucred cred{};
  socklen_t len = sizeof(cred);
  return ::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) == 0 && cred.uid == ::geteuid();
}

bool write_all(int fd, const char* p, size_t n) {
  while (n) {
    ssize_t k = ::send(fd, p, n, MSG_NOSIGNAL);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

bool read_all(int fd, char* p, size_t n) {
  while (n) {
    ssize_t k = ::recv(fd, p, n, 0);
    if (k < 0 && errno == EINTR) continue;
    if (k <= 0) return false;
    p += k;
    n -= static_cast<size_t>(k);
  }
  return true;
}

std::wstring state_of(Surface& s) {
  HWND h = s.hwnd();
  std::wstring st = s.visible() ? L"visible" : L"hidden";
  if (s.visible() && GetForegroundWindow() == h) st += L", in front";
  if (IsWindow(h) && !IsWindowEnabled(h)) st += L", takes no input";
  return st;
}

}  // namespace

std::wstring program_name() {
  wchar_t path[MAX_PATH] = {0};
  DWORD n = GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring p(path, n < MAX_PATH ? n : 0);
  size_t slash = p.find_last_of(L"\\/");
  return slash == std::wstring::npos ? p : p.substr(slash + 1);
}

std::string one_line(const std::wstring& text) {
  std::wstring t = text;
  for (auto& c : t)
    if (c == L'\t' || c == L'\n' || c == L'\r') c = L' ';
  return host::utf8(t);
}

std::wstring answer(Surface& s, const std::wstring& request) {
  if (!s.is_open()) return request.rfind(L"act ", 0) == 0 ? L"the window has closed" : L"";
  const std::wstring head =
      std::wstring(kind_name(s.kind())) + L" " + s.class_name() + L" \"" + s.title() + L"\" [" + state_of(s) + L"]";
  if (request == L"header") return head;
  if (request == L"screen") return head + L"\n" + s.screen();
  if (request == L"all") return head + L"\n" + s.dump();
  if (request.rfind(L"secret ", 0) == 0) return s.secret(request.substr(7)) ? L"yes" : L"";
  if (request.rfind(L"act ", 0) == 0) {
    std::wstring why = act(s, words(request.substr(4), 3));
    if (why.empty()) settle(s);
    return why;
  }
  return L"?";
}

std::wstring answer_program(const std::wstring& request) {
  auto icons = host::tray_icons();
  if (request == L"tray") {
    std::wstring out;
    for (auto& i : icons) out += (i.tip.empty() ? L"(no tip)" : i.tip) + L"\n";
    return out;
  }
  if (request.rfind(L"trayopen ", 0) == 0) {
    size_t n = static_cast<size_t>(std::wcstoul(request.c_str() + 9, nullptr, 10));
    if (n >= icons.size()) return L"that tray icon is gone";
    const auto& i = icons[n];
    // A right click on the icon, as the shell reports it to the icon's window.
    PostMessageW(i.hwnd, i.callback_message, i.id, WM_RBUTTONDOWN);
    return PostMessageW(i.hwnd, i.callback_message, i.id, WM_RBUTTONUP) ? L"" : L"that tray icon is gone";
  }
  return L"?";
}

std::unique_ptr<OwnerLock> OwnerLock::take() {
  const std::string path = host::run_dir() + "/" + kLockName;
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return nullptr;
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    ::close(fd);
    return nullptr;
  }
  auto lock = std::unique_ptr<OwnerLock>(new OwnerLock);
  lock->lock_fd_ = fd;
  return lock;
}

OwnerLock::~OwnerLock() {
  if (listen_fd_ >= 0) ::shutdown(listen_fd_, SHUT_RDWR);
  if (lock_fd_ >= 0) ::close(lock_fd_);
}

bool OwnerLock::listen(std::function<void(int fd)> on_peer) {
  sockaddr_un addr;
  int dir_fd = -1;
  bool ok = socket_addr(&addr, &dir_fd);
  int fd = ok ? ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  if (fd >= 0) {
    ::unlink(addr.sun_path);  // left by an owner that ended: the lock is ours now
    mode_t old = ::umask(0077);
    ok = ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) == 0 && ::listen(fd, 16) == 0;
    ::umask(old);
  }
  if (dir_fd >= 0) ::close(dir_fd);
  if (fd < 0 || !ok) {
    if (fd >= 0) ::close(fd);
    return false;
  }
  listen_fd_ = fd;
  std::thread([fd, on_peer = std::move(on_peer)] {
    for (;;) {
      int c = ::accept4(fd, nullptr, nullptr, SOCK_CLOEXEC);
      if (c < 0) {
        if (errno == EINTR || errno == ECONNABORTED) continue;
        return;  // the owner let go
      }
      if (!same_user(c)) {
        ::close(c);
        continue;
      }
      on_peer(c);
    }
  }).detach();
  return true;
}

int connect_owner() {
  sockaddr_un addr;
  int dir_fd = -1;
  bool ok = socket_addr(&addr, &dir_fd);
  int fd = ok ? ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0) : -1;
  if (fd >= 0 && (::connect(fd, reinterpret_cast<sockaddr*>(&addr), sizeof(addr)) != 0 || !same_user(fd))) {
    ::close(fd);
    fd = -1;
  }
  if (dir_fd >= 0) ::close(dir_fd);
  return fd;
}

bool send_message(int fd, const Message& m) {
  std::string payload;
  for (size_t i = 0; i < m.fields.size(); ++i) payload += (i ? "\t" : "") + m.fields[i];
  payload += "\n" + m.body;
  if (payload.size() > kMaxFrame) return false;
  auto n = static_cast<std::uint32_t>(payload.size());
  char len[4] = {static_cast<char>(n & 0xFF), static_cast<char>((n >> 8) & 0xFF), static_cast<char>((n >> 16) & 0xFF),
                 static_cast<char>((n >> 24) & 0xFF)};
  return write_all(fd, len, 4) && write_all(fd, payload.data(), payload.size());
}

bool recv_message(int fd, Message* m) {
  unsigned char len[4];
  if (!read_all(fd, reinterpret_cast<char*>(len), 4)) return false;
  std::uint32_t n = len[0] | (len[1] << 8) | (len[2] << 16) | (static_cast<std::uint32_t>(len[3]) << 24);
  if (n > kMaxFrame) return false;
  std::string payload(n, '\0');
  if (n && !read_all(fd, payload.data(), n)) return false;
  size_t nl = payload.find('\n');
  std::string head = payload.substr(0, nl);
  m->body = nl == std::string::npos ? "" : payload.substr(nl + 1);
  m->fields.clear();
  size_t at = 0;
  for (;;) {
    size_t tab = head.find('\t', at);
    m->fields.push_back(head.substr(at, tab == std::string::npos ? std::string::npos : tab - at));
    if (tab == std::string::npos) break;
    at = tab + 1;
  }
  return true;
}

}  // namespace host::ui::term
