// The service's local HTTP endpoint: "POST /caclient" on 127.0.0.1 and [::1]
// at one port, an accept thread for each and exactly one worker thread on an
// I/O completion port. How it frames, serves and logs requests is its own.
#pragma once

#include <winsock2.h>
#include <windows.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

class CHttpServer;
class CThirdInterface;

namespace solvara {
struct Connection;
class HttpServerImpl;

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
}  // namespace solvara

// One received request that still owes its reply.
class CClientContext {
 public:
  ~CClientContext();
  CClientContext(const CClientContext&) = delete;
  CClientContext& operator=(const CClientContext&) = delete;
  // Writes one reply with the JSON text (ANSI code page); false when the
  // connection has gone or the send failed.
  bool SendResponse(const std::string& body);
  // The same, the reply built in the body's own buffer (an ASCII body's).
  bool SendResponse(std::string&& body);
  // The same for the body `before`, the Base64 of `text`, `after` (both
  // ASCII): the Base64 is written a piece at a time as it is sent, so that a
  // text of megabytes never lies in the memory a second time, a third
  // larger. Sent at once, behind the replies and log lines held so far.
  bool SendResponseWithBase64(std::string_view before, std::string_view text, std::string_view after);
  // A request answered at once logs its input (`shown`, masked and bounded
  // as BodyForLog gives it) in its reply's line, one line for both; a
  // request left unanswered logs it alone when its context ends.
  void JoinInputLine(std::string shown);
  CHttpServer* Server() const { return server_; }
  // Where the request comes from: the Origin header's value, empty for a
  // request without one (a program of this machine).
  const std::string& Origin() const { return origin_; }

 private:
  // Made by the server for each request it receives.
  friend class solvara::HttpServerImpl;
  // `origin`: the request's Origin value, empty when it has none;
  // `allow_origin`: false when the page may not read the reply;
  // `close_after`: the connection ends with the reply.
  CClientContext(std::shared_ptr<solvara::Connection> connection, CHttpServer* server, bool allow_origin = true,
                 std::string origin = std::string(), bool close_after = false);
  // The answer to a browser's preflight: may a page of this origin post
  // here with a Content-Type of its choice (`allowed`), or not;
  // `private_network`: and reach this machine from a public address.
  bool SendPreflight(bool allowed, bool private_network = false);
  bool Deliver(std::string reply);
  // The reply's line (`shown`: its body as the log shows it), with the input's when it holds it.
  void LogReply(std::string shown);

  std::shared_ptr<solvara::Connection> connection_;
  CHttpServer* server_;
  // The reply names the page's origin (a refused page's too, so that it can
  // read why it was refused); without it the browser keeps the answer from
  // the page.
  bool allow_origin_;
  std::string origin_;
  bool close_after_;
  bool holds_input_ = false;
  std::string input_line_;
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

  HWND Owner() const { return owner_; }
  u_short Port() const { return port_; }

  // The worker holds the replies of one wake-up until the wake-up's log
  // lines are written; a request that may take long (the key, the person,
  // the network) first has what is held sent, so that no reply waits for
  // it. Does nothing on other threads than the worker.
  void SendHeldReplies();

 private:
  const HWND owner_;
  const u_short port_;
  const std::unique_ptr<solvara::HttpServerImpl> impl_;
};

// Chooses the port (LocalServerPort of section Common in `config_ini`, else
// a scan of the free ones), starts the server for `owner` and publishes the
// port as "HTTP Port" under SoftWare\KOVA\Solvara of the current user. Null
// (with the failure logged) when no port works or the port cannot be
// published.
std::unique_ptr<CHttpServer> StartLocalServer(const std::string& config_ini, HWND owner, CThirdInterface* dispatcher);
