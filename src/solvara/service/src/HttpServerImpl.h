// The workings of the local server behind CHttpServer: its connections, the
// memory they live in, and the threads that serve them.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <atomic>
#include <map>
#include <memory>
#include <new>
#include <string>
#include <thread>
#include <vector>

#include "CaughtFailure.h"
#include "HttpServer.h"
#include "ProfileCache.h"
#include "RequestFraming.h"
#include "annotated_mutex.h"

namespace solvara {
constexpr DWORD kReceiveBytes = 65536;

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

// The server of one port: `server` is the CHttpServer its requests' contexts name.
class HttpServerImpl {
 public:
  HttpServerImpl(CHttpServer* server, u_short port, CThirdInterface* dispatcher, ServerSettings settings);
  ~HttpServerImpl();
  HttpServerImpl(const HttpServerImpl&) = delete;
  HttpServerImpl& operator=(const HttpServerImpl&) = delete;

  bool Start();
  void Stop();
  // A listener on the loopback address of `family` (AF_INET or AF_INET6).
  SOCKET CreateListenSocket(u_short port, int family = AF_INET);

 private:
  void AcceptThread(SOCKET listener);
  void WorkerThread();
  bool PostReceive(Connection* c);
  // An address of either loopback family, `length` its size as
  // getsockname or accept gave it (0: not known).
  struct LoopbackAddress {
    union {
      sockaddr any;
      sockaddr_in v4;
      sockaddr_in6 v6;
    };
    int length;
  };
  // Only the service's own user is served: false (the socket closed, the
  // refusal logged once for each other user) for a connection of anyone
  // else. `self` is the listener's address, `peer` what accept gave.
  bool AcceptPeer(SOCKET s, const LoopbackAddress& self, const LoopbackAddress& peer);
  void CloseConnection(Connection* c);
  // On the worker: forgets the connection's pending text, then closes it;
  // `receive_posted` when a receive is still out on it.
  void Drop(Connection* c, bool receive_posted);
  // One completion of a wake-up; false when it tells the worker to end.
  bool Serve(const OVERLAPPED_ENTRY& entry);
  // `keep` holds the connection, found in the table for the completion.
  void OnReceived(Connection* c, DWORD bytes, const std::shared_ptr<Connection>& keep);
  // Frames and serves every whole request the connection's text holds, in
  // order; false when the connection was closed.
  bool ServeWhole(Connection* c, const std::shared_ptr<Connection>& keep);
  // `keep` holds the connection while its request is served.
  void ServeRequest(Connection* c, const RequestScan& framed, const std::shared_ptr<Connection>& keep);
  // Closes the connections that owe no reply and have waited too long:
  // without a byte for the idle time-out, or for a whole request for the
  // request time-out.
  void CloseOverdue();
  // CloseOverdue, a failure of it logged.
  void LookForOverdue();
  // Past the cap on open connections, closes the ones idle longest.
  void KeepConnectionsInBounds();
  // Closes the largest pending requests' connections until all pending
  // requests fit the limit again; false when `c` itself was closed.
  bool KeepPendingInBounds(Connection* c);
  std::shared_ptr<Connection> Find(Connection* c);
  // The origins allowed now (the worker's): the configuration's list as it
  // stands, read again within a second of a change.
  const std::vector<std::string>& AllowedOrigins();

  CHttpServer* const server_;
  const u_short port_;
  CThirdInterface* const dispatcher_;
  const ServerSettings settings_;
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
  ConnectionMap connections_ GUARDED_BY(connections_lock_);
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
  // The worker's: its looks for idle connections and past the cap that failed.
  RepeatedFailure overdue_failure_;
  RepeatedFailure cap_failure_;
  ProfileCache config_;
  std::string origins_text_;
  std::vector<std::string> origins_;
  // Connections closed while a receive was out on them, until it comes back.
  ConnectionMap closing_;
  // The accept threads': the other users whose connections were refused and logged.
  kova::Mutex refused_lock_;
  std::vector<DWORD> refused_owners_ GUARDED_BY(refused_lock_);
  bool refused_unknown_ GUARDED_BY(refused_lock_) = false;
};
}  // namespace solvara

// The current time as an HTTP date ("Sun, 06 Nov 1994 08:49:37 GMT").
std::string FormatHttpDate();
