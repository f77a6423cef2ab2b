// The service's local HTTP endpoint: "POST /caclient" on 127.0.0.1, one
// accept thread and exactly one worker thread on an I/O completion port.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

class CHttpServer;
class CThirdInterface;

namespace solvara {
// A request text may grow while it is incomplete; past this size the
// connection is closed (far above any request a page sends: files travel
// Base64-encoded inside the JSON).
constexpr size_t kMaxRequestBytes = 64u * 1024 * 1024;
constexpr DWORD kReceiveBytes = 65536;

// One accepted connection. The worker owns it; a request handed to the
// dialog keeps it alive through its context, and a reply after the peer has
// gone is dropped instead of reaching whatever socket reuses the number.
struct Connection {
  SOCKET sock = INVALID_SOCKET;
  std::mutex send_lock;
  bool open = true;
  OVERLAPPED overlapped{};
  WSABUF buffer{};
  // Left uninitialised: a receive writes only what arrives, and zeroing the
  // whole area would cost every new connection its pages.
  std::unique_ptr<char[]> data{new char[kReceiveBytes]};
  std::string request;
};

// Host names a request may carry in its Host header (with the service's port).
std::vector<std::string> DefaultAllowedHosts();
bool IsAllowedHost(const std::string& request_text, const std::vector<std::string>& allowed, u_short port);

// The request text with the values of the secret members written as asterisks.
std::string MaskSecrets(const std::string& text);
}  // namespace solvara

// One received request that still owes its reply.
class CClientContext {
 public:
  CClientContext(std::shared_ptr<solvara::Connection> connection, CHttpServer* server);
  // Writes one reply with the JSON text (ANSI code page); false when the
  // connection has gone or the send failed.
  bool SendResponse(const std::string& body);
  CHttpServer* Server() const { return server_; }

 private:
  std::shared_ptr<solvara::Connection> connection_;
  CHttpServer* server_;
};

class CHttpServer {
 public:
  CHttpServer(HWND owner, u_short port, CThirdInterface* dispatcher,
              std::vector<std::string> allowed_hosts = solvara::DefaultAllowedHosts());
  ~CHttpServer();
  CHttpServer(const CHttpServer&) = delete;
  CHttpServer& operator=(const CHttpServer&) = delete;

  bool Start();
  // Ends both threads and closes every socket (the service itself simply exits).
  void Stop();
  SOCKET CreateListenSocket(u_short port);

  HWND Owner() const { return owner_; }
  u_short Port() const { return port_; }

 private:
  void AcceptThread();
  void WorkerThread();
  void PostReceive(solvara::Connection* c);
  void CloseConnection(solvara::Connection* c);
  void OnReceived(solvara::Connection* c, DWORD bytes);

  HWND owner_;
  u_short port_;
  CThirdInterface* dispatcher_;
  std::vector<std::string> allowed_hosts_;
  SOCKET listen_ = INVALID_SOCKET;
  HANDLE port_handle_ = nullptr;
  std::thread accept_thread_, worker_thread_;
  std::mutex connections_lock_;
  std::map<solvara::Connection*, std::shared_ptr<solvara::Connection>> connections_;
  bool stopping_ = false;
};

// True when nothing accepts a TCP connection on 127.0.0.1 at the port.
bool IsLocalPortFree(u_short port);
// The current time as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string FormatHttpDate();

// Chooses the port (LocalServerPort of section Common in `config_ini`, else
// the scan below), starts the server for `owner` and publishes the port as
// "HTTP Port" under SoftWare\KOVA\Solvara of the current user. Null (with
// the failure logged) when no port works or the port cannot be published.
std::unique_ptr<CHttpServer> StartLocalServer(const std::string& config_ini, HWND owner, CThirdInterface* dispatcher);

// The port choice of the service: the preferred port when it is free and
// starts, else the scan 32000..32700, then 1..31999. `make` builds and
// starts a server for a port and returns it, or null. Returns the server
// that started, or null when no port worked.
template <class Make>
std::unique_ptr<CHttpServer> ChooseAndStartServer(int preferred, Make make) {
  auto try_port = [&](int p) -> std::unique_ptr<CHttpServer> {
    if (p < 1 || p > 65535 || !IsLocalPortFree(static_cast<u_short>(p))) return nullptr;
    return make(static_cast<u_short>(p));
  };
  if (preferred != 0) {
    if (auto s = try_port(preferred)) return s;
  }
  for (int p = 32000; p <= 32700; ++p)
    if (auto s = try_port(p)) return s;
  for (int p = 1; p < 32000; ++p)
    if (auto s = try_port(p)) return s;
  return nullptr;
}
