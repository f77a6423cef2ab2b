#include "HttpServer.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include "CertUtil.h"
#include "ServiceLog.h"
#include "ThirdInterface.h"

namespace {
// Completion key that tells the worker to end (never a connection's address).
constexpr ULONG_PTR kStopKey = 1;

std::string lower(std::string s) {
  for (auto& c : s)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return s;
}
}  // namespace

namespace solvara {

std::vector<std::string> DefaultAllowedHosts() { return {"127.0.0.1", "localhost", "[::1]"}; }

bool IsAllowedHost(const std::string& text, const std::vector<std::string>& allowed, u_short port) {
  size_t end = text.find("\r\n\r\n");
  std::string head = lower(text.substr(0, end));
  // Header names are case-insensitive; only the first Host line counts.
  size_t p = head.find("\r\nhost:");
  if (p == std::string::npos) return true;  // nothing names another site
  p += 7;
  size_t eol = head.find("\r\n", p);
  std::string value = head.substr(p, eol == std::string::npos ? std::string::npos : eol - p);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.erase(0, 1);
  while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) value.pop_back();
  std::string name = value;
  unsigned long named_port = 80;
  size_t colon = value.rfind(':');
  size_t bracket = value.rfind(']');
  if (colon != std::string::npos && (bracket == std::string::npos || colon > bracket)) {
    name = value.substr(0, colon);
    std::string digits = value.substr(colon + 1);
    if (digits.empty() || digits.size() > 5 || digits.find_first_not_of("0123456789") != std::string::npos) return false;
    named_port = std::strtoul(digits.c_str(), nullptr, 10);
  }
  if (named_port != port) return false;
  for (const auto& a : allowed)
    if (lower(a) == name) return true;
  return false;
}

std::string MaskSecrets(const std::string& text) {
  static const char* const kSecret[] = {"\"PassWd\"", "\"OldPassWd\"", "\"NewPassWd\"", "\"SymmKey\"",
                                        "\"DecryptData\""};
  std::string out = text;
  for (const char* name : kSecret) {
    size_t from = 0;
    size_t len = std::strlen(name);
    while ((from = out.find(name, from)) != std::string::npos) {
      size_t p = from + len;
      while (p < out.size() && (out[p] == ' ' || out[p] == '\t' || out[p] == '\r' || out[p] == '\n')) ++p;
      if (p >= out.size() || out[p] != ':') {
        from = p;
        continue;
      }
      ++p;
      while (p < out.size() && (out[p] == ' ' || out[p] == '\t' || out[p] == '\r' || out[p] == '\n')) ++p;
      size_t start = p, stop = p;
      if (p < out.size() && out[p] == '"') {
        start = p + 1;
        stop = start;
        while (stop < out.size() && out[stop] != '"') stop += out[stop] == '\\' ? 2 : 1;
        if (stop > out.size()) stop = out.size();
      } else {
        while (stop < out.size() && out[stop] != ',' && out[stop] != '}' && out[stop] != '\r' && out[stop] != '\n')
          ++stop;
      }
      out.replace(start, stop - start, "******");
      from = start + 6;
    }
  }
  return out;
}

}  // namespace solvara

std::string FormatHttpDate() {
  static const char kDays[] = "SunMonTueWedThuFriSat";
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  SYSTEMTIME st;
  GetSystemTime(&st);
  auto two = [](char* p, unsigned v) {
    p[0] = static_cast<char>('0' + v / 10 % 10);
    p[1] = static_cast<char>('0' + v % 10);
  };
  // "Sun, 06 Nov 1994 08:49:37 GMT"
  char buf[] = "Ddd, 00 Mmm 0000 00:00:00 GMT";
  std::memcpy(buf, kDays + 3 * (st.wDayOfWeek % 7), 3);
  two(buf + 5, st.wDay);
  std::memcpy(buf + 8, kMonths + 3 * ((st.wMonth + 11) % 12), 3);
  two(buf + 12, st.wYear / 100u);
  two(buf + 14, st.wYear);
  two(buf + 17, st.wHour);
  two(buf + 20, st.wMinute);
  two(buf + 23, st.wSecond);
  return std::string(buf, sizeof buf - 1);
}

bool IsLocalPortFree(u_short port) {
  WSADATA wsa;
  if (WSAStartup(MAKEWORD(2, 2), &wsa) != 0) {
    MessageBoxW(nullptr, L"初始化winsock失败", L"Solvara", MB_OK);
    return false;
  }
  SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = inet_addr("127.0.0.1");
  a.sin_port = htons(port);
  bool free = connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0;
  closesocket(s);
  return free;
}

CClientContext::CClientContext(std::shared_ptr<solvara::Connection> connection, CHttpServer* server)
    : connection_(std::move(connection)), server_(server) {}

bool CClientContext::SendResponse(const std::string& body) {
  std::string utf8 = body;
  AnsiToUtf8(utf8);
  static const char kHead[] =
      "HTTP/1.1 200 OK\r\n"
      "Server: Apache-Coyote/1.1\r\n"
      "Access-Control-Allow-Origin: *\r\n"
      "Content-Type: application/json;charset=UTF-8\r\n"
      "Content-Length: ";
  std::string reply;
  reply.reserve(sizeof kHead + 64 + utf8.size());
  reply.append(kHead, sizeof kHead - 1);
  reply += std::to_string(utf8.size());
  reply += "\r\nDate: ";
  reply += FormatHttpDate();
  reply += "\r\n\r\n";
  reply += utf8;
  reply += "\r\n";
  // Logged before the send, so that the line is in the file by the time the
  // caller has its answer.
  SvcLogInfo("%s", solvara::MaskSecrets(body).c_str());
  std::lock_guard<std::mutex> g(connection_->send_lock);
  return connection_->open &&
         send(connection_->sock, reply.data(), static_cast<int>(reply.size()), 0) == static_cast<int>(reply.size());
}

CHttpServer::CHttpServer(HWND owner, u_short port, CThirdInterface* dispatcher, std::vector<std::string> allowed_hosts)
    : owner_(owner), port_(port), dispatcher_(dispatcher), allowed_hosts_(std::move(allowed_hosts)) {}

CHttpServer::~CHttpServer() { Stop(); }

bool CHttpServer::Start() {
  WSADATA wsa;
  WSAStartup(MAKEWORD(2, 2), &wsa);
  port_handle_ = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  if (!port_handle_) return false;
  worker_thread_ = std::thread([this] { WorkerThread(); });
  listen_ = CreateListenSocket(port_);
  if (listen_ == INVALID_SOCKET) {
    SvcLogError("Could not create listening socket");
    Stop();
    return false;
  }
  try {
    accept_thread_ = std::thread([this] { AcceptThread(); });
  } catch (...) {
    SvcLogError("Could not create listening thread");
    Stop();
    return false;
  }
  return true;
}

void CHttpServer::Stop() {
  {
    std::lock_guard<std::mutex> g(connections_lock_);
    if (stopping_) return;
    stopping_ = true;
  }
  if (listen_ != INVALID_SOCKET) {
    // Shutting the listener down wakes the blocked accept.
    shutdown(listen_, SD_BOTH);
  }
  if (accept_thread_.joinable()) accept_thread_.join();
  if (listen_ != INVALID_SOCKET) closesocket(listen_);
  listen_ = INVALID_SOCKET;
  if (port_handle_) PostQueuedCompletionStatus(port_handle_, 0, kStopKey, nullptr);
  if (worker_thread_.joinable()) worker_thread_.join();
  std::map<solvara::Connection*, std::shared_ptr<solvara::Connection>> left;
  {
    std::lock_guard<std::mutex> g(connections_lock_);
    left.swap(connections_);
  }
  for (auto& [raw, conn] : left) {
    std::lock_guard<std::mutex> g(conn->send_lock);
    conn->open = false;
    closesocket(conn->sock);
  }
  if (port_handle_) CloseHandle(port_handle_);
  port_handle_ = nullptr;
}

SOCKET CHttpServer::CreateListenSocket(u_short port) {
  SOCKET s = WSASocketW(AF_INET, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  if (s == INVALID_SOCKET) return INVALID_SOCKET;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  // Loopback only: every caller connects to 127.0.0.1, and a listener on all
  // interfaces would hand the key to any machine on the network.
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    SvcLogError("port %d bind Failed! WSAGetLastError=%d ", port, WSAGetLastError());
    closesocket(s);
    return INVALID_SOCKET;
  }
  if (listen(s, 200) != 0) {
    SvcLogError("listen Failed! WSAGetLastError=%d", WSAGetLastError());
    closesocket(s);
    return INVALID_SOCKET;
  }
  return s;
}

void CHttpServer::AcceptThread() {
  for (;;) {
    SOCKET s = accept(listen_, nullptr, nullptr);
    if (s == INVALID_SOCKET) {
      std::lock_guard<std::mutex> g(connections_lock_);
      if (stopping_) return;
      continue;
    }
    auto conn = std::make_shared<solvara::Connection>();
    conn->sock = s;
    {
      std::lock_guard<std::mutex> g(connections_lock_);
      if (stopping_) {
        closesocket(s);
        return;
      }
      connections_[conn.get()] = conn;
    }
    CreateIoCompletionPort(reinterpret_cast<HANDLE>(s), port_handle_, reinterpret_cast<ULONG_PTR>(conn.get()), 0);
    PostReceive(conn.get());
  }
}

void CHttpServer::PostReceive(solvara::Connection* c) {
  std::memset(&c->overlapped, 0, sizeof c->overlapped);
  c->buffer.buf = c->data.get();
  c->buffer.len = solvara::kReceiveBytes;
  DWORD flags = 0, got = 0;
  if (WSARecv(c->sock, &c->buffer, 1, &got, &flags, &c->overlapped, nullptr) == SOCKET_ERROR &&
      WSAGetLastError() != WSA_IO_PENDING) {
    CloseConnection(c);
  }
}

void CHttpServer::CloseConnection(solvara::Connection* c) {
  std::shared_ptr<solvara::Connection> keep;
  {
    std::lock_guard<std::mutex> g(connections_lock_);
    auto it = connections_.find(c);
    if (it == connections_.end()) return;
    keep = it->second;
    connections_.erase(it);
  }
  std::lock_guard<std::mutex> g(keep->send_lock);
  keep->open = false;
  closesocket(keep->sock);
}

void CHttpServer::WorkerThread() {
  for (;;) {
    DWORD bytes = 0;
    ULONG_PTR key = 0;
    OVERLAPPED* ov = nullptr;
    BOOL ok = GetQueuedCompletionStatus(port_handle_, &bytes, &key, &ov, INFINITE);
    if (key == kStopKey) return;
    if (!ok && !ov) {
      SvcLogError("GetQueuedCompletionStatus failed!");
      return;
    }
    auto* c = reinterpret_cast<solvara::Connection*>(key);
    if (!ok) {
      DWORD err = GetLastError();
      if (err == WAIT_TIMEOUT_ERROR || err == ERROR_NETNAME_DELETED) {
        CloseConnection(c);
        continue;
      }
      SvcLogError("GetQueuedCompletionStatus failed!");
      return;
    }
    if (bytes == 0) {
      CloseConnection(c);
      continue;
    }
    OnReceived(c, bytes);
  }
}

void CHttpServer::OnReceived(solvara::Connection* c, DWORD bytes) {
  static const char kPrefix[] = "POST /caclient";
  const char* chunk = c->data.get();
  if (bytes >= sizeof kPrefix - 1 && std::memcmp(chunk, kPrefix, sizeof kPrefix - 1) == 0)
    c->request.assign(chunk, bytes);
  else
    c->request.append(chunk, bytes);
  if (c->request.size() > solvara::kMaxRequestBytes) {
    SvcLogError("request larger than %zu bytes, connection closed", solvara::kMaxRequestBytes);
    CloseConnection(c);
    return;
  }
  // Framed after every receive: a request that fills the receive area
  // exactly is complete too, and a longer one simply stays incomplete.
  int r = dispatcher_->ParseRequest(c->request, allowed_hosts_, port_);
  if (r == 0) {
    std::shared_ptr<solvara::Connection> keep;
    {
      std::lock_guard<std::mutex> g(connections_lock_);
      auto it = connections_.find(c);
      if (it != connections_.end()) keep = it->second;
    }
    c->request.clear();
    if (keep) dispatcher_->Dispatch(new CClientContext(keep, this));
  } else if (r == -2) {
    c->request.clear();
  }
  PostReceive(c);
}

std::unique_ptr<CHttpServer> StartLocalServer(const std::string& config_ini, HWND owner, CThirdInterface* dispatcher) {
  int preferred = static_cast<int>(GetPrivateProfileIntA("Common", "LocalServerPort", 0, config_ini.c_str()));
  // Host names a request may name; a setting so that a site served under
  // another local name can be allowed.
  char hosts[512] = {};
  GetPrivateProfileStringA("Common", "AllowedHosts", "127.0.0.1,localhost,[::1]", hosts, sizeof hosts,
                           config_ini.c_str());
  std::vector<std::string> allowed;
  std::string list = hosts;
  for (size_t from = 0; from <= list.size();) {
    size_t comma = list.find(',', from);
    std::string item = list.substr(from, comma == std::string::npos ? std::string::npos : comma - from);
    while (!item.empty() && item.front() == ' ') item.erase(0, 1);
    while (!item.empty() && item.back() == ' ') item.pop_back();
    if (!item.empty()) allowed.push_back(item);
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  auto server = ChooseAndStartServer(preferred, [&](u_short port) {
    auto s = std::make_unique<CHttpServer>(owner, port, dispatcher, allowed);
    if (!s->Start()) s.reset();
    return s;
  });
  if (!server) {
    SvcLogError("No useful port number found, start failed!");
    return nullptr;
  }
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"SoftWare\\KOVA\\Solvara", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS &&
      RegCreateKeyExW(HKEY_CURRENT_USER, L"SoftWare\\KOVA\\Solvara", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS) {
    SvcLogError("Create registry record failed!");
    return nullptr;
  }
  DWORD port = server->Port();
  LONG r = RegSetValueExW(key, L"HTTP Port", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&port), sizeof port);
  RegCloseKey(key);
  if (r != ERROR_SUCCESS) {
    SvcLogError("Write registry record failed!");
    return nullptr;
  }
  SvcLogInfo("Present port number is %d.", static_cast<int>(port));
  return server;
}
