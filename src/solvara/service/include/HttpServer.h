// The service's local HTTP endpoint: "POST /caclient" on 127.0.0.1 and [::1]
// at one port, an accept thread for each and exactly one worker thread on an
// I/O completion port.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include "ProfileCache.h"
#include "annotated_mutex.h"

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <string_view>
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
// What a connection and the dispatcher keep allocated between requests; a
// larger request's buffers are given back once it is served.
constexpr size_t kKeptRequestBytes = 1024 * 1024;
// How much of a request a log line carries: its head tells enough, and a
// whole body would roll earlier entries out of the log.
constexpr size_t kLoggedHead = 4096;

// How far the framing of a connection's request text has looked. The text
// only grows until its request is whole, so every receive scans only the
// bytes it added, and the head is read once, when it is whole.
struct RequestScan {
  static constexpr size_t npos = std::string::npos;
  // The first "\r\n\r\n" of a head that was read and found sound; until
  // then npos, and nothing of the text counts as a body. From then on the
  // next `length` bytes are the body, whatever they hold.
  size_t separator = npos;
  size_t separator_from = 0;      // looked for up to here
  unsigned long long length = 0;  // its Content-Length
  // Its Origin value in the text, when it has one; copied out once the
  // request is whole (the text then holds what came behind it).
  bool has_origin = false;
  size_t origin_at = 0, origin_length = 0;
  std::string origin;
  // An OPTIONS request asking a page's browser whether it may post
  // (Access-Control-Request-Method), answered without the dispatcher.
  bool preflight = false;
  // The preflight of a public page asks whether it may reach this
  // machine's own address (Access-Control-Request-Private-Network).
  bool private_network = false;
  // "Connection: close", or HTTP/1.0: the connection ends after the reply.
  bool closes = false;
  bool incomplete_logged = false;
  // Every byte of the text was looked at as it arrived and none is above
  // 127, so the body needs no conversion (false: not known).
  bool ascii = false;
};

// What framing a request text finds, as FrameRequest and
// CThirdInterface::ParseRequest give it (integers, as the dispatcher's
// results are).
constexpr int kFrameComplete = 0;
constexpr int kFrameIncomplete = -1;
constexpr int kFrameDiscard = -2;

// Frames a connection's request text as it stands: kFrameComplete (the body
// is the `scan->length` bytes behind the head's blank line; what follows
// them is the next request), kFrameIncomplete (wait for more), or
// kFrameDiscard, not a request to serve (another method, path or version, a
// head that breaks HTTP/1.1's rules, a foreign or missing Host): discard it
// and close the connection. Logs what it discards, once, and an incomplete
// request once. `scan` remembers how far earlier calls looked at the same,
// since grown, text.
int FrameRequest(const char* text, size_t size, RequestScan* scan, const std::vector<std::string>& allowed_hosts,
                 u_short port);

// What config\config.ini (section Common) says about the server's callers
// and the memory their requests may hold.
struct ServerSettings {
  // Host names a request may carry in its Host header (with the service's port).
  std::vector<std::string> allowed_hosts;
  // Origins whose pages may run operations, each exact (scheme, host, port;
  // "*": any page). None by default: only requests without an Origin.
  std::vector<std::string> allowed_origins;
  // The file they were read from, read again while the server runs (a
  // person adds a page's origin without restarting the service), and the
  // list that stands when it names none; empty: the list above stays.
  std::string config_ini;
  std::vector<std::string> default_origins;
  // A connection that owes no reply and sends no byte this long is closed:
  // silent since it was accepted, idle between requests, or stalled in one.
  DWORD idle_timeout_ms = 60000;
  // A request, head and body, not complete this long after the connection
  // was accepted or its first byte came closes its connection, however its
  // bytes trickle in.
  DWORD request_timeout_ms = 120000;
  // Open connections; past it the one idle longest is closed. The server
  // keeps it below the process's descriptor limit.
  size_t max_connections = 1024;
  // All incomplete requests together; past it the largest one's connection is closed.
  size_t pending_limit = 256u * 1024 * 1024;
  ServerSettings();
};
// The settings of `config_ini`; the program folder one level above the
// service's folder gives the authority's sites (conf\urlService.xml).
ServerSettings ReadServerSettings(const std::string& config_ini);
// The origins of an AllowedOrigins value (a comma-separated list), or
// `fallback` when it names none.
std::vector<std::string> OriginList(const std::string& value, const std::vector<std::string>& fallback);

// The memory of connections. The accept thread makes a connection's blocks
// (the connection, its entry in the server's table, its receive area) and
// the worker lets them go. A few blocks of each size are kept for the next
// connection, so that the two threads do not meet in the allocator for
// every connection: the C library has a thread give a block back to the
// arena of the thread that made it, under that arena's lock. Receive areas
// are whole pages from the system, and those beyond the kept ones go back
// to it when their connection closes, so that a burst of connections
// leaves no memory behind.
void* TakeConnectionBlock(size_t size);
void GiveConnectionBlock(void* block, size_t size);
template <class T>
struct ConnectionAllocator {
  using value_type = T;
  ConnectionAllocator() = default;
  template <class U>
  ConnectionAllocator(const ConnectionAllocator<U>&) {}
  T* allocate(size_t n) {
    if (n > static_cast<size_t>(-1) / sizeof(T)) throw std::bad_alloc();
    return static_cast<T*>(TakeConnectionBlock(n * sizeof(T)));
  }
  void deallocate(T* block, size_t n) { GiveConnectionBlock(block, n * sizeof(T)); }
  template <class U>
  bool operator==(const ConnectionAllocator<U>&) const {
    return true;
  }
  template <class U>
  bool operator!=(const ConnectionAllocator<U>&) const {
    return false;
  }
};
char* TakeReceiveArea();
struct ReturnReceiveArea {
  void operator()(char* area) const;
};

// One accepted connection. The worker owns it; a request handed to the
// dialog keeps it alive through its context, and a reply after the peer has
// gone is dropped instead of reaching whatever socket reuses the number.
struct Connection {
  SOCKET sock = INVALID_SOCKET;
  kova::Mutex send_lock;
  bool open GUARDED_BY(send_lock) = true;
  // The next reply sent on it ends it (a request that came behind one the
  // dialog still holds cannot be answered in its turn).
  bool end_after_reply GUARDED_BY(send_lock) = false;
  OVERLAPPED overlapped{};
  WSABUF buffer{};
  // Pages the system gives zeroed when first touched: a receive writes only
  // what arrives, so a small request costs its connection a page or two.
  std::unique_ptr<char[], ReturnReceiveArea> data{TakeReceiveArea()};
  // The worker's alone (set by the acceptor before the worker sees it): the
  // pending request text, its framing, when the request's wait began (the
  // accept or its first byte) and the connection's last byte or reply came,
  // whether a request is under way, whether the connection is ending (no
  // further request on it is served), and the order of the last activity
  // among all connections.
  std::string request;
  RequestScan scan;
  DWORD first_receive = 0;
  DWORD last_receive = 0;
  bool request_started = true;
  bool closing = false;
  unsigned long long last_activity = 0;
  // Replies owed on this connection (a request handed to the dialog): such a
  // connection is not idle.
  std::atomic<int> replies_owed{0};
  // A request above kKeptRequestBytes came on it: the heap gives the pages
  // of its buffers back to the system when it closes.
  bool held_large = false;
};

// Connections by their address, as the worker's completions name them.
using ConnectionMap = std::map<Connection*, std::shared_ptr<Connection>, std::less<Connection*>,
                               ConnectionAllocator<std::pair<Connection* const, std::shared_ptr<Connection>>>>;

std::vector<std::string> DefaultAllowedHosts();
// True when a Host header's value names an allowed host at this port.
bool IsAllowedHost(const std::string& host_value, const std::vector<std::string>& allowed, u_short port);
// The https origins of the hosts the URL list names: the origin of each
// https address as it stands, and https on its default port for every host.
std::vector<std::string> UrlServiceOrigins(const std::string& url_service_xml);
// True when the request head carries no Origin header or only origins of the
// list. Entries are exact: scheme, host and port (without a port, the
// scheme's own); "*" allows every origin.
bool IsAllowedOrigin(const std::string& head, const std::vector<std::string>& allowed);
// The same for a head that has been framed: its one Origin value, if any.
bool IsAllowedOriginValue(const std::string* origin, const std::vector<std::string>& allowed);

// The text with the values of the secret members written as asterisks. The
// members are found as the JSON reader finds them (escapes in names decoded,
// comments skipped), in one pass; only the first `limit` bytes are looked at
// and given back.
std::string MaskSecrets(std::string_view text, size_t limit = std::string::npos);
// A request body for the log: masked, at most kLoggedHead bytes of it, and
// its length when it is longer.
std::string BodyForLog(std::string_view body);
// A body that is not JSON: its length and a short masked beginning only.
std::string UnparsedBodyForLog(std::string_view body);
// A request text for the framing log: a head read as sound (`separator` its
// end) as it is and the body masked; without one, where no body start is
// known, only as far as nothing in it could be a body or a secret.
std::string RequestForLog(const std::string& text, size_t separator);

// The worker holds the replies of one wake-up until the wake-up's log lines
// are written; a request that may take long (the key, the person, the
// network) first sends what is held, so that no reply waits for it. Does
// nothing on other threads.
void SendHeldReplies();
}  // namespace solvara

// One received request that still owes its reply.
class CClientContext {
 public:
  // `origin`: the request's Origin value, empty when it has none;
  // `allow_origin`: false when the page may not read the reply;
  // `close_after`: the connection ends with the reply.
  CClientContext(std::shared_ptr<solvara::Connection> connection, CHttpServer* server, bool allow_origin = true,
                 std::string origin = std::string(), bool close_after = false);
  ~CClientContext();
  CClientContext(const CClientContext&) = delete;
  CClientContext& operator=(const CClientContext&) = delete;
  // Writes one reply with the JSON text (ANSI code page); false when the
  // connection has gone or the send failed.
  bool SendResponse(const std::string& body);
  // The answer to a browser's preflight: may a page of this origin post
  // here with a Content-Type of its choice (`allowed`), or not;
  // `private_network`: and reach this machine from a public address.
  bool SendPreflight(bool allowed, bool private_network = false);
  CHttpServer* Server() const { return server_; }
  // Where the request comes from: the Origin header's value, empty for a
  // request without one (a program of this machine).
  const std::string& Origin() const { return origin_; }

 private:
  bool Deliver(std::string reply);

  std::shared_ptr<solvara::Connection> connection_;
  CHttpServer* server_;
  // The reply names the page's origin (a refused page's too, so that it can
  // read why it was refused); without it the browser keeps the answer from
  // the page.
  bool allow_origin_;
  std::string origin_;
  bool close_after_;
};

class CHttpServer {
 public:
  CHttpServer(HWND owner, u_short port, CThirdInterface* dispatcher,
              solvara::ServerSettings settings = solvara::ServerSettings());
  ~CHttpServer();
  CHttpServer(const CHttpServer&) = delete;
  CHttpServer& operator=(const CHttpServer&) = delete;

  // Listens on both loopback addresses: a page's "localhost" may reach
  // either, and the one left free would be another user's to take. False
  // when either is taken (a machine without IPv6 has only the one).
  bool Start();
  // Ends the threads and closes every socket (the service itself simply exits).
  void Stop();
  // A listener on the loopback address of `family` (AF_INET or AF_INET6).
  SOCKET CreateListenSocket(u_short port, int family = AF_INET);

  HWND Owner() const { return owner_; }
  u_short Port() const { return port_; }

 private:
  void AcceptThread(SOCKET listener);
  void WorkerThread();
  bool PostReceive(solvara::Connection* c);
  // Only the service's own user is served: false (the socket closed, the
  // refusal logged once for each other user) for a connection of anyone else.
  bool AcceptPeer(SOCKET s);
  void CloseConnection(solvara::Connection* c);
  // On the worker: forgets the connection's pending text, then closes it;
  // `receive_posted` when a receive is still out on it.
  void Drop(solvara::Connection* c, bool receive_posted);
  // One completion of a wake-up; false when it tells the worker to end.
  bool Serve(const OVERLAPPED_ENTRY& entry);
  void OnReceived(solvara::Connection* c, DWORD bytes);
  // Frames and serves every whole request the connection's text holds, in
  // order; false when the connection was closed.
  bool ServeWhole(solvara::Connection* c);
  void ServeRequest(solvara::Connection* c, const solvara::RequestScan& framed);
  // Closes the connections that owe no reply and have waited too long:
  // without a byte for the idle time-out, or for a whole request for the
  // request time-out.
  void CloseOverdue();
  // Past the cap on open connections, closes the ones idle longest.
  void KeepConnectionsInBounds();
  // Closes the largest pending requests' connections until all pending
  // requests fit the limit again; false when `c` itself was closed.
  bool KeepPendingInBounds(solvara::Connection* c);
  std::shared_ptr<solvara::Connection> Find(solvara::Connection* c);
  // The origins allowed now (the worker's): the configuration's list as it
  // stands, read again within a second of a change.
  const std::vector<std::string>& AllowedOrigins();

  HWND owner_;
  u_short port_;
  CThirdInterface* dispatcher_;
  const solvara::ServerSettings settings_;
  // The cap on open connections: the settings', below the descriptor limit.
  size_t max_connections_ = 0;
  // Past this many, a new connection is closed at once: the worker may be
  // held in a dialog while connections come, and the descriptors kept above
  // it are the service's own files'.
  size_t refuse_above_ = 0;
  // 127.0.0.1's and [::1]'s, each with its accept thread.
  static constexpr int kListeners = 2;
  SOCKET listen_[kListeners] = {INVALID_SOCKET, INVALID_SOCKET};
  HANDLE port_handle_ = nullptr;
  std::thread accept_threads_[kListeners];
  std::thread worker_thread_;
  kova::Mutex connections_lock_;
  solvara::ConnectionMap connections_ GUARDED_BY(connections_lock_);
  // Its size, for the worker's look at every wake-up without the lock the
  // accept thread takes for every connection.
  std::atomic<size_t> open_connections_{0};
  bool stopping_ GUARDED_BY(connections_lock_) = false;
  // Orders the connections' activity, for the cap.
  std::atomic<unsigned long long> activity_{0};
  // A request to enforce the cap is on its way to the worker.
  std::atomic<bool> cap_posted_{false};
  // The worker's: the bytes of all pending request texts, and its last look for idle ones.
  size_t pending_bytes_ = 0;
  DWORD last_idle_check_ = 0;
  solvara::ProfileCache config_;
  std::string origins_text_;
  std::vector<std::string> origins_;
  // Connections closed while a receive was out on them, until it comes back.
  solvara::ConnectionMap closing_;
  // The accept threads': the other users whose connections were refused and logged.
  kova::Mutex refused_lock_;
  std::vector<DWORD> refused_owners_ GUARDED_BY(refused_lock_);
  bool refused_unknown_ GUARDED_BY(refused_lock_) = false;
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
