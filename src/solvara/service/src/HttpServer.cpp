#include "HttpServer.h"

#include <cstdio>
#include <cstring>
#include <ctime>

#include <heapapi.h>
#include <mstcpip.h>
#include <memoryapi.h>
#include <algorithm>

#include "AllowedCallers.h"
#include "CaughtFailure.h"
#include "CertUtil.h"
#include "HttpServerImpl.h"
#include "PortChoice.h"
#include "RequestLog.h"
#include "ServiceLog.h"
#include "ThirdInterface.h"
#include "annotated_mutex.h"

namespace {
// Completion keys that tell the worker to end, and to close connections past
// the cap (never a connection's address).
constexpr ULONG_PTR kStopKey = 1;
constexpr ULONG_PTR kCapKey = 2;
// While requests wait incomplete, the worker looks for idle ones this often.
constexpr DWORD kIdleCheckMs = 1000;
// Completions the worker takes from its port in one wake-up.
constexpr ULONG kEntriesPerWake = 32;
// Descriptors the connections leave to the service's own files: the log,
// the registry, key libraries and tokens, the window socket, the programs
// it starts.
constexpr size_t kReservedDescriptors = 128;
// Other users whose refused connections are logged by name; those beyond
// are refused without a line.
constexpr size_t kLoggedOwners = 64;

// Enough for connections that come one after another and a few at once;
// more would only hold memory while the service is idle.
constexpr size_t kKeptBlocks = 2;
// The sizes a connection's blocks come in: the connection with its shared
// count, its entry in a table, its receive area.
constexpr size_t kBlockSizes = 4;
struct KeptBlocks {
  size_t size = 0;
  size_t count = 0;
  void* blocks[kKeptBlocks] = {};
};
kova::Mutex g_blocks_lock;
KeptBlocks g_kept[kBlockSizes] GUARDED_BY(g_blocks_lock);

bool is_area(size_t size) { return size >= solvara::kReceiveBytes; }
}  // namespace

namespace solvara {
void* TakeConnectionBlock(size_t size) {
  {
    kova::MutexLock g(g_blocks_lock);
    for (auto& k : g_kept)
      if (k.size == size && k.count > 0) return k.blocks[--k.count];
  }
  if (!is_area(size)) return ::operator new(size);
  void* area = VirtualAlloc(nullptr, size, MEM_COMMIT | MEM_RESERVE, PAGE_READWRITE);
  if (!area) throw std::bad_alloc();
  return area;
}

void GiveConnectionBlock(void* block, size_t size) {
  if (!block) return;
  {
    kova::MutexLock g(g_blocks_lock);
    for (auto& k : g_kept) {
      if (k.size != size && k.size != 0) continue;
      k.size = size;
      if (k.count == kKeptBlocks) break;
      k.blocks[k.count++] = block;
      return;
    }
  }
  if (is_area(size))
    VirtualFree(block, 0, MEM_RELEASE);
  else
    ::operator delete(block);
}

char* TakeReceiveArea() { return static_cast<char*>(TakeConnectionBlock(kReceiveBytes)); }

void ReturnReceiveArea::operator()(char* area) const { GiveConnectionBlock(area, kReceiveBytes); }
}  // namespace solvara

namespace {
// The replies the worker holds during one wake-up: its log lines go to the
// file in one write, then the replies go out, each after its own lines.
struct HeldReply {
  std::shared_ptr<solvara::Connection> connection;
  std::string bytes;
  bool close = false;
};
thread_local std::vector<HeldReply>* t_held_replies = nullptr;

// A reply that ends its connection shuts it down behind itself: the peer
// reads the reply and then the end, and the worker, whose receive ends
// with it, closes the socket.
bool send_reply(solvara::Connection& c, const std::string& bytes, bool close) {
  kova::MutexLock g(c.send_lock);
  if (!c.open) return false;
  const bool sent = send(c.sock, bytes.data(), static_cast<int>(bytes.size()), 0) == static_cast<int>(bytes.size());
  if (close || c.end_after_reply) shutdown(c.sock, SD_BOTH);
  return sent;
}

// What the worker holds of this wake-up goes out, after its log lines. Does
// nothing on other threads.
void send_held_replies() {
  if (!t_held_replies || t_held_replies->empty()) return;
  solvara::FlushLog();
  std::vector<HeldReply> held;
  held.swap(*t_held_replies);
  for (auto& r : held) send_reply(*r.connection, r.bytes, r.close);
  // The room stays for the next wake-up's replies.
  held.clear();
  held.swap(*t_held_replies);
}

// Lives for one wake-up of the worker; what it holds is sent when it ends.
// The room for the replies stays with the thread from one wake-up to the next.
class ReplyBatch {
 public:
  ReplyBatch() {
    thread_local std::vector<HeldReply> room;
    t_held_replies = &room;
  }
  ~ReplyBatch() {
    send_held_replies();
    t_held_replies = nullptr;
  }
  ReplyBatch(const ReplyBatch&) = delete;
  ReplyBatch& operator=(const ReplyBatch&) = delete;
};
}  // namespace

namespace {
// The current time as an HTTP date, in the thread's own text, made again
// only when the second changes.
const char* http_date(size_t* length) {
  static const char kDays[] = "SunMonTueWedThuFriSat";
  static const char kMonths[] = "JanFebMarAprMayJunJulAugSepOctNovDec";
  // "Sun, 06 Nov 1994 08:49:37 GMT", made again only when the second changes.
  thread_local char text[] = "Ddd, 00 Mmm 0000 00:00:00 GMT";
  thread_local ULONGLONG shown = ~0ULL;
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  const ULONGLONG second = ((static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime) / 10000000ULL;
  if (second != shown) {
    shown = second;
    SYSTEMTIME st;
    FileTimeToSystemTime(&ft, &st);
    auto two = [](char* p, unsigned v) {
      p[0] = static_cast<char>('0' + v / 10 % 10);
      p[1] = static_cast<char>('0' + v % 10);
    };
    std::memcpy(text, kDays + 3 * (st.wDayOfWeek % 7), 3);
    two(text + 5, st.wDay);
    std::memcpy(text + 8, kMonths + 3 * ((st.wMonth + 11) % 12), 3);
    two(text + 12, st.wYear / 100u);
    two(text + 14, st.wYear);
    two(text + 17, st.wHour);
    two(text + 20, st.wMinute);
    two(text + 23, st.wSecond);
  }
  *length = sizeof text - 1;
  return text;
}
}  // namespace

std::string FormatHttpDate() {
  size_t length = 0;
  const char* text = http_date(&length);
  return std::string(text, length);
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

CClientContext::CClientContext(std::shared_ptr<solvara::Connection> connection, CHttpServer* server, bool allow_origin,
                               std::string origin, bool close_after)
    : connection_(std::move(connection)),
      server_(server),
      allow_origin_(allow_origin),
      origin_(std::move(origin)),
      close_after_(close_after) {
  ++connection_->replies_owed;
}

CClientContext::~CClientContext() {
  // Not answered after all: its input still has its line.
  if (holds_input_) SvcLogInfo("The third interface input=%s", input_line_.c_str());
  --connection_->replies_owed;
}

void CClientContext::JoinInputLine(std::string shown) {
  input_line_ = std::move(shown);
  holds_input_ = true;
}

void CClientContext::LogReply(std::string shown) {
  if (!holds_input_) {
    SvcLogInfo("%s", shown.c_str());
    return;
  }
  holds_input_ = false;
  input_line_.reserve(input_line_.size() + 8 + shown.size());
  input_line_.append(" output=", 8);
  input_line_.append(shown);
  SvcLogInfo("The third interface input=%s", input_line_.c_str());
}

namespace {
const char kStatus[] =
    "HTTP/1.1 200 OK\r\n"
    "Server: Apache-Coyote/1.1\r\n";

// Which page may read the reply. A request without an Origin comes from a
// program of this machine, not a page, and keeps the header every reply
// has had. A page's request names its own origin in it, so that the
// reply can never serve a page of another origin.
void append_allow_origin(std::string* reply, bool allow, const std::string& origin) {
  if (!allow) return;
  if (origin.empty()) {
    reply->append("Access-Control-Allow-Origin: *\r\n");
    return;
  }
  reply->append("Access-Control-Allow-Origin: ");
  reply->append(origin);
  reply->append("\r\nVary: Origin\r\n");
}

void append_date_and_end(std::string* reply, bool close) {
  size_t length = 0;
  const char* date = http_date(&length);
  reply->append("\r\nDate: ", 8);
  reply->append(date, length);
  if (close) reply->append("\r\nConnection: close");
  reply->append("\r\n\r\n");
}
}  // namespace

namespace {
const char kJsonHead[] =
    "Content-Type: application/json;charset=UTF-8\r\n"
    "Content-Length: ";

// Writes pieces into room made once, and gives back what was not written.
class HeadWriter {
 public:
  HeadWriter(std::string* out, size_t most) : out_(out), start_(out->size()) {
    out->resize(start_ + most);
    at_ = &(*out)[start_];
  }
  ~HeadWriter() { out_->resize(static_cast<size_t>(at_ - out_->data())); }
  HeadWriter(const HeadWriter&) = delete;
  HeadWriter& operator=(const HeadWriter&) = delete;
  template <size_t N>
  void Put(const char (&text)[N]) {
    Put(text, N - 1);
  }
  void Put(const char* text, size_t n) {
    std::memcpy(at_, text, n);
    at_ += n;
  }
  void PutNumber(size_t v) {
    char digits[24];
    char* d = digits + sizeof digits;
    do {
      *--d = static_cast<char>('0' + v % 10);
      v /= 10;
    } while (v);
    Put(d, static_cast<size_t>(digits + sizeof digits - d));
  }

 private:
  std::string* const out_;
  const size_t start_;
  char* at_;
};

// The head of a JSON reply of `length` bytes, appended to `out`: what
// kStatus, append_allow_origin, kJsonHead with the length and
// append_date_and_end write, in one piece.
void append_json_head(std::string* out, bool allow, const std::string& origin, size_t length, bool close) {
  HeadWriter w(out, 256 + origin.size());
  w.Put(kStatus);
  if (allow && origin.empty()) w.Put("Access-Control-Allow-Origin: *\r\n");
  if (allow && !origin.empty()) {
    w.Put("Access-Control-Allow-Origin: ");
    w.Put(origin.data(), origin.size());
    w.Put("\r\nVary: Origin\r\n");
  }
  w.Put(kJsonHead);
  w.PutNumber(length);
  size_t date_length = 0;
  const char* date = http_date(&date_length);
  w.Put("\r\nDate: ");
  w.Put(date, date_length);
  if (close) w.Put("\r\nConnection: close");
  w.Put("\r\n\r\n");
}
}  // namespace

bool CClientContext::SendResponse(const std::string& body) {
  // ASCII is the same in both code pages: only other text is converted.
  std::string converted;
  const bool ascii = IsAscii(body.data(), body.size());
  if (!ascii) {
    converted = body;
    AnsiToUtf8(converted);
  }
  const std::string& utf8 = ascii ? body : converted;
  std::string reply;
  reply.reserve(256 + origin_.size() + utf8.size());
  append_json_head(&reply, allow_origin_, origin_, utf8.size(), close_after_);
  // Exactly the Content-Length bytes follow the head: a byte behind them
  // would be read as the start of the next reply, and an HTTP/1.1 client
  // drops the connection over it.
  reply += utf8;
  // Logged before the send, so that the line is in the file by the time the
  // caller has its answer.
  LogReply(solvara::BodyForLog(body));
  return Deliver(std::move(reply));
}

bool CClientContext::SendResponse(std::string&& body) {
  if (!IsAscii(body.data(), body.size())) return SendResponse(static_cast<const std::string&>(body));
  // The same bytes, the head put in front of the body in its own buffer: a
  // reply of megabytes copied behind a head would fault in as many fresh
  // pages again. Room the caller reserved for the head spares even the
  // buffer's growth.
  std::string head;
  append_json_head(&head, allow_origin_, origin_, body.size(), close_after_);
  LogReply(solvara::BodyForLog(body));
  body.insert(0, head);
  return Deliver(std::move(body));
}

namespace {
// The text a piece of a Base64 reply carries: a multiple of three (no
// padding inside), large enough that a piece costs one send, small enough
// to stay in the cache between its encoding and its send.
constexpr size_t kTextPiece = 192 * 1024;

// The two Base64 characters of every 12 bits: a group of three bytes is two
// look-ups, where a character at a time cost as much as the text's digest.
struct Base64Pairs {
  char pair[4096][2];
  Base64Pairs() {
    static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    for (unsigned v = 0; v < 4096; ++v) {
      pair[v][0] = kAlphabet[v >> 6];
      pair[v][1] = kAlphabet[v & 63];
    }
  }
};
const Base64Pairs g_base64;

// Writes the Base64 of `text` at `out` + `used`, which has room for it;
// gives the length of `out` written up to.
size_t encode_piece(char* out, size_t used, std::string_view text) {
  const auto* in = reinterpret_cast<const unsigned char*>(text.data());
  char* at = out + used;
  size_t left = text.size();
  for (; left >= 3; left -= 3, in += 3, at += 4) {
    const unsigned group = (unsigned{in[0]} << 16) | (unsigned{in[1]} << 8) | in[2];
    std::memcpy(at, g_base64.pair[group >> 12], 2);
    std::memcpy(at + 2, g_base64.pair[group & 4095], 2);
  }
  if (left > 0) {
    // The last one or two bytes, padded as the encoding ends.
    const unsigned group = (unsigned{in[0]} << 16) | (left == 2 ? unsigned{in[1]} << 8 : 0u);
    std::memcpy(at, g_base64.pair[group >> 12], 2);
    at[2] = left == 2 ? g_base64.pair[group & 4095][0] : '=';
    at[3] = '=';
    at += 4;
  }
  return static_cast<size_t>(at - out);
}

// Sends `head`, the Base64 of `text` and `after` as the one reply of the
// connection, its head in front of the first piece and `after` behind the
// last, so that no short piece goes alone.
bool send_base64_reply(solvara::Connection& c, const std::string& head, std::string_view text, std::string_view after,
                       bool close) {
  kova::MutexLock g(c.send_lock);
  if (!c.open) return false;
  // Room for the head, a piece's Base64 and what follows it.
  const size_t room = head.size() + kTextPiece / 3 * 4 + after.size();
  std::unique_ptr<char[]> piece(new char[room]);
  std::memcpy(piece.get(), head.data(), head.size());
  size_t used = head.size();
  bool sent = true;
  size_t at = 0;
  do {
    const size_t n = std::min(kTextPiece, text.size() - at);
    used = encode_piece(piece.get(), used, text.substr(at, n));
    at += n;
    if (at == text.size()) {
      std::memcpy(piece.get() + used, after.data(), after.size());
      used += after.size();
    }
    sent = send(c.sock, piece.get(), static_cast<int>(used), 0) == static_cast<int>(used);
    used = 0;
  } while (sent && at < text.size());
  if (close || c.end_after_reply) shutdown(c.sock, SD_BOTH);
  return sent;
}
}  // namespace

bool CClientContext::SendResponseWithBase64(std::string_view before, std::string_view text, std::string_view after) {
  const size_t length = before.size() + (text.size() + 2) / 3 * 4 + after.size();
  std::string head;
  head.reserve(256 + origin_.size() + before.size());
  append_json_head(&head, allow_origin_, origin_, length, close_after_);
  head.append(before);
  // The log line reads the body's first kLoggedHead bytes, as for a body sent whole.
  std::string first(before);
  const size_t shown = std::min(text.size(), (solvara::kLoggedHead / 4 + 1) * 3);
  const size_t at = first.size();
  first.resize(at + (shown + 2) / 3 * 4);
  first.resize(encode_piece(&first[0], at, text.substr(0, shown)));
  if (shown == text.size()) first.append(after);
  LogReply(solvara::BodyForLog(first, length));
  // What this wake-up holds goes first, and the log lines with it.
  send_held_replies();
  solvara::FlushLog();
  return send_base64_reply(*connection_, head, text, after, close_after_);
}

bool CClientContext::SendPreflight(bool allowed, bool private_network) {
  std::string reply;
  if (allowed) {
    reply.append(kStatus, sizeof kStatus - 1);
    append_allow_origin(&reply, true, origin_);
    // A page may post its JSON as application/json.
    reply.append("Access-Control-Allow-Methods: POST\r\nAccess-Control-Allow-Headers: Content-Type\r\n");
    // The authority's public pages reach the service on this machine's
    // loopback address only with the browser's leave, which it asks for.
    if (private_network) reply.append("Access-Control-Allow-Private-Network: true\r\n");
  } else {
    reply.append("HTTP/1.1 403 Forbidden\r\nServer: Apache-Coyote/1.1\r\n");
  }
  reply.append("Content-Length: 0");
  append_date_and_end(&reply, close_after_);
  if (allowed)
    SvcLogInfo("preflight of %s answered", origin_.c_str());
  else
    SvcLogError("preflight of %s refused", origin_.empty() ? "a request without an origin" : origin_.c_str());
  return Deliver(std::move(reply));
}

bool CClientContext::Deliver(std::string reply) {
  if (t_held_replies) {
    // The worker's wake-up sends it after writing its lines.
    t_held_replies->push_back({connection_, std::move(reply), close_after_});
    return true;
  }
  solvara::FlushLog();
  return send_reply(*connection_, reply, close_after_);
}

CHttpServer::CHttpServer(HWND owner, u_short port, CThirdInterface* dispatcher, solvara::ServerSettings settings)
    : owner_(owner),
      port_(port),
      impl_(std::make_unique<solvara::HttpServerImpl>(this, port, dispatcher, std::move(settings))) {}

CHttpServer::~CHttpServer() { Stop(); }

bool CHttpServer::Start() { return impl_->Start(); }

void CHttpServer::Stop() { impl_->Stop(); }

void CHttpServer::SendHeldReplies() { send_held_replies(); }

solvara::HttpServerImpl::HttpServerImpl(CHttpServer* server, u_short port, CThirdInterface* dispatcher,
                                        ServerSettings settings)
    : server_(server), port_(port), dispatcher_(dispatcher), settings_(std::move(settings)) {}

solvara::HttpServerImpl::~HttpServerImpl() { Stop(); }

bool solvara::HttpServerImpl::Start() {
  WSADATA wsa{};
  WSAStartup(MAKEWORD(2, 2), &wsa);
  // Connections stay below the descriptors the process may open, with room
  // for its own files: past that, accept would fail while connections wait.
  max_connections_ = settings_.max_connections;
  refuse_above_ = 0;
  if (wsa.iMaxSockets > kReservedDescriptors) {
    const size_t room = wsa.iMaxSockets - kReservedDescriptors;
    if (!max_connections_ || max_connections_ > room) {
      max_connections_ = room;
      SvcLogInfo("at most %zu connections (%u descriptors)", room, static_cast<unsigned>(wsa.iMaxSockets));
    }
    refuse_above_ = wsa.iMaxSockets - kReservedDescriptors / 2;
  }
  port_handle_ = CreateIoCompletionPort(INVALID_HANDLE_VALUE, nullptr, 0, 0);
  if (!port_handle_) return false;
  worker_thread_ = std::thread([this] { WorkerThread(); });
  listen_[0] = CreateListenSocket(port_, AF_INET);
  if (listen_[0] == INVALID_SOCKET) {
    SvcLogError("Could not create listening socket");
    Stop();
    return false;
  }
  listen_[1] = CreateListenSocket(port_, AF_INET6);
  if (listen_[1] == INVALID_SOCKET) {
    const int e = WSAGetLastError();
    // Without IPv6 on the machine no one can listen on [::1]; a port another
    // program holds there is not this service's.
    if (e != WSAEAFNOSUPPORT && e != WSAEADDRNOTAVAIL) {
      SvcLogError("Could not create listening socket on [::1]");
      Stop();
      return false;
    }
    SvcLogInfo("no IPv6 loopback, listening on 127.0.0.1 only");
  }
  try {
    for (int i = 0; i < kListeners; ++i) {
      const SOCKET l = listen_[i];
      if (l != INVALID_SOCKET) accept_threads_[i] = std::thread([this, l] { AcceptThread(l); });
    }
  } catch (...) {
    SvcLogError("Could not create listening thread");
    Stop();
    return false;
  }
  return true;
}

void solvara::HttpServerImpl::Stop() {
  {
    kova::MutexLock g(connections_lock_);
    if (stopping_) return;
    stopping_ = true;
  }
  // Shutting a listener down wakes its blocked accept.
  for (SOCKET l : listen_)
    if (l != INVALID_SOCKET) shutdown(l, SD_BOTH);
  for (auto& t : accept_threads_)
    if (t.joinable()) t.join();
  for (SOCKET& l : listen_) {
    if (l != INVALID_SOCKET) closesocket(l);
    l = INVALID_SOCKET;
  }
  if (port_handle_) PostQueuedCompletionStatus(port_handle_, 0, kStopKey, nullptr);
  if (worker_thread_.joinable()) worker_thread_.join();
  solvara::ConnectionMap left;
  {
    kova::MutexLock g(connections_lock_);
    left.swap(connections_);
    open_connections_ = 0;
  }
  for (auto& [raw, conn] : left) {
    kova::MutexLock g(conn->send_lock);
    conn->open = false;
    closesocket(conn->sock);
  }
  if (port_handle_) CloseHandle(port_handle_);
  port_handle_ = nullptr;
}

SOCKET solvara::HttpServerImpl::CreateListenSocket(u_short port, int family) {
  SOCKET s = WSASocketW(family, SOCK_STREAM, IPPROTO_TCP, nullptr, 0, WSA_FLAG_OVERLAPPED);
  if (s == INVALID_SOCKET) return INVALID_SOCKET;
  // Loopback only: every caller connects to this machine, and a listener on
  // all interfaces would hand the key to any machine on the network.
  sockaddr_in a{};
  sockaddr_in6 a6{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = htons(port);
  a6.sin6_family = AF_INET6;
  a6.sin6_addr.u.Byte[15] = 1;
  a6.sin6_port = htons(port);
  const bool v6 = family == AF_INET6;
  const int bound =
      v6 ? bind(s, reinterpret_cast<sockaddr*>(&a6), sizeof a6) : bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a);
  if (bound != 0) {
    const int e = WSAGetLastError();
    if (!v6 || e != WSAEADDRNOTAVAIL) SvcLogError("port %d bind Failed! WSAGetLastError=%d ", port, e);
    closesocket(s);
    WSASetLastError(e);
    return INVALID_SOCKET;
  }
  if (listen(s, 200) != 0) {
    const int e = WSAGetLastError();
    SvcLogError("listen Failed! WSAGetLastError=%d", e);
    closesocket(s);
    WSASetLastError(e);
    return INVALID_SOCKET;
  }
  return s;
}

bool solvara::HttpServerImpl::AcceptPeer(SOCKET s, const LoopbackAddress& self, const LoopbackAddress& peer) {
  BOOL same_user = FALSE;
  DWORD owner = 0;
  // The listener's address is the connection's own (it listens on one
  // address) and accept gave the peer's: the system is asked only whose
  // socket that is.
  const DWORD r = self.length > 0 && peer.length > 0
                      ? GetTcpPeerOwnerByAddress(&self.any, self.length, &peer.any, peer.length, &same_user, &owner)
                      : GetTcpPeerOwner(s, &same_user, &owner);
  if (r == NO_ERROR && same_user) return true;
  closesocket(s);
  kova::MutexLock g(refused_lock_);
  if (r == NO_ERROR) {
    // Once for each user: a program of another user might try again and again.
    bool known = false;
    for (DWORD o : refused_owners_) known = known || o == owner;
    if (!known && refused_owners_.size() < kLoggedOwners) {
      refused_owners_.push_back(owner);
      SvcLogError("connection of another user (%lu) refused", static_cast<unsigned long>(owner));
    }
  } else if (!refused_unknown_) {
    refused_unknown_ = true;
    SvcLogError("connection refused: its owner could not be told (%lu)", static_cast<unsigned long>(r));
  }
  return false;
}

void solvara::HttpServerImpl::AcceptThread(SOCKET listener) {
  RepeatedFailure no_memory;
  static const char kNoMemory[] = "connection refused, no memory for it";
  LoopbackAddress self{};
  self.length = sizeof self.v6;
  if (getsockname(listener, &self.any, &self.length) != 0) self.length = 0;
  for (;;) {
    LoopbackAddress peer{};
    peer.length = sizeof peer.v6;
    SOCKET s = accept(listener, &peer.any, &peer.length);
    if (s == INVALID_SOCKET) {
      {
        kova::MutexLock g(connections_lock_);
        if (stopping_) return;
      }
      // Out of descriptors, most likely: tried again a second later rather
      // than at once, where it would only fail again while connections wait.
      Sleep(kIdleCheckMs);
      continue;
    }
    // The service is its user's: another user's program gets nothing of it.
    if (!AcceptPeer(s, self, peer)) continue;
    std::shared_ptr<solvara::Connection> conn;
    bool over_cap = false;
    try {
      conn = std::allocate_shared<solvara::Connection>(solvara::ConnectionAllocator<solvara::Connection>());
      conn->sock = s;
      conn->last_activity = ++activity_;
      // Its time-outs run from here: a connection that never sends a byte is closed too.
      conn->first_receive = conn->last_receive = GetTickCount();
      kova::MutexLock g(connections_lock_);
      if (stopping_) {
        closesocket(s);
        return;
      }
      if (refuse_above_ && connections_.size() >= refuse_above_) {
        // The worker is held up and cannot close idle ones in time: the
        // descriptors left are the service's own.
        closesocket(s);
        continue;
      }
      connections_[conn.get()] = conn;
      open_connections_ = connections_.size();
      over_cap = max_connections_ && connections_.size() > max_connections_;
    } catch (...) {
      closesocket(s);
      no_memory.Caught(kNoMemory);
      continue;
    }
    no_memory.Passed(kNoMemory);
    // The worker closes the ones idle longest; one request for it at a time.
    if (over_cap && !cap_posted_.exchange(true)) PostQueuedCompletionStatus(port_handle_, 0, kCapKey, nullptr);
    CreateIoCompletionPort(reinterpret_cast<HANDLE>(s), port_handle_, reinterpret_cast<ULONG_PTR>(conn.get()), 0);
    if (!PostReceive(conn.get())) CloseConnection(conn.get());
  }
}

bool solvara::HttpServerImpl::PostReceive(solvara::Connection* c) {
  std::memset(&c->overlapped, 0, sizeof c->overlapped);
  c->buffer.buf = c->data.get();
  c->buffer.len = solvara::kReceiveBytes;
  DWORD flags = 0, got = 0;
  return WSARecv(c->sock, &c->buffer, 1, &got, &flags, &c->overlapped, nullptr) != SOCKET_ERROR ||
         WSAGetLastError() == WSA_IO_PENDING;
}

std::shared_ptr<solvara::Connection> solvara::HttpServerImpl::Find(solvara::Connection* c) {
  kova::MutexLock g(connections_lock_);
  auto it = connections_.find(c);
  return it == connections_.end() ? nullptr : it->second;
}

void solvara::HttpServerImpl::CloseConnection(solvara::Connection* c) {
  std::shared_ptr<solvara::Connection> keep;
  {
    kova::MutexLock g(connections_lock_);
    auto it = connections_.find(c);
    if (it == connections_.end()) return;
    keep = it->second;
    connections_.erase(it);
    open_connections_ = connections_.size();
  }
  kova::MutexLock g(keep->send_lock);
  keep->open = false;
  closesocket(keep->sock);
}

void solvara::HttpServerImpl::Drop(solvara::Connection* c, bool receive_posted) {
  std::shared_ptr<solvara::Connection> keep = Find(c);
  if (!keep) return;
  // A reply this wake-up holds for it still goes out before it closes.
  send_held_replies();
  pending_bytes_ -= c->request.size();
  std::string().swap(c->request);
  // Closing the socket ends its posted receive with ERROR_OPERATION_ABORTED
  // later on: the connection stays allocated until then, so that no new
  // connection can take its address and that completion with it.
  if (receive_posted) closing_[c] = keep;
  CloseConnection(c);
  // The allocator keeps what large requests freed for the next one; once
  // their connection is gone it goes back to the system.
  if (c->held_large) HeapCompact(GetProcessHeap(), 0);
}

void solvara::HttpServerImpl::WorkerThread() {
  // Completions taken in one wake-up: several connections' requests are
  // served in turn, and their log lines written together.
  OVERLAPPED_ENTRY entries[kEntriesPerWake];
  for (;;) {
    ULONG count = 0;
    // Open connections are watched for their time-outs; without any, there
    // is nothing to wait for but the next.
    const bool watched = (settings_.idle_timeout_ms || settings_.request_timeout_ms) && open_connections_ > 0;
    DWORD wait = watched ? kIdleCheckMs : INFINITE;
    BOOL ok = GetQueuedCompletionStatusEx(port_handle_, entries, kEntriesPerWake, &count, wait, FALSE);
    // What this wake-up logs is written at once, before the replies it holds
    // are sent (or before a request that may take long, see SendHeldReplies).
    solvara::LogBatch batch;
    ReplyBatch replies;
    if (!ok) {
      if (GetLastError() == WAIT_TIMEOUT_ERROR && wait != INFINITE) {
        LookForOverdue();
        continue;
      }
      SvcLogError("GetQueuedCompletionStatus failed!");
      return;
    }
    for (ULONG i = 0; i < count; ++i) {
      if (!Serve(entries[i])) return;
    }
    if (watched && GetTickCount() - last_idle_check_ >= kIdleCheckMs) {
      send_held_replies();
      LookForOverdue();
    }
  }
}

bool solvara::HttpServerImpl::Serve(const OVERLAPPED_ENTRY& entry) {
  const ULONG_PTR key = entry.lpCompletionKey;
  if (key == kStopKey) return false;
  if (key == kCapKey) {
    cap_posted_ = false;
    // Connections may close: the replies held for them go first.
    send_held_replies();
    // Without memory to look, the next connection past the cap asks again.
    static const char kCapFailed[] = "connections past the cap not closed";
    try {
      KeepConnectionsInBounds();
      cap_failure_.Passed(kCapFailed);
    } catch (...) {
      cap_failure_.Caught(kCapFailed);
    }
    return true;
  }
  auto* c = reinterpret_cast<solvara::Connection*>(key);
  if (closing_.erase(c)) return true;  // the last word of a connection closed here
  // Held while its requests are served, so that its address cannot pass to
  // a new connection meanwhile.
  const std::shared_ptr<solvara::Connection> keep = Find(c);
  if (!keep) return true;
  try {
    // A receive that failed: the connection was reset, or its socket closed.
    if (entry.lpOverlapped && entry.lpOverlapped->Internal != 0) {
      Drop(c, false);
      return true;
    }
    if (entry.dwNumberOfBytesTransferred == 0) {
      Drop(c, false);
      return true;
    }
    OnReceived(c, entry.dwNumberOfBytesTransferred, keep);
  } catch (...) {
    // Out of memory for a growing request: that connection goes, the service stays.
    LogCaught("connection dropped");
    Drop(c, false);
  }
  return true;
}

void solvara::HttpServerImpl::LookForOverdue() {
  // Without memory to look, the next tick looks again.
  static const char kFailed[] = "idle connections not looked for";
  try {
    CloseOverdue();
    overdue_failure_.Passed(kFailed);
  } catch (...) {
    overdue_failure_.Caught(kFailed);
  }
}

void solvara::HttpServerImpl::CloseOverdue() {
  const DWORD now = last_idle_check_ = GetTickCount();
  const DWORD idle_ms = settings_.idle_timeout_ms, total_ms = settings_.request_timeout_ms;
  if (!idle_ms && !total_ms) return;
  std::vector<solvara::Connection*> overdue;
  size_t idle = 0, stalled = 0, late = 0;
  {
    kova::MutexLock g(connections_lock_);
    for (auto& [raw, conn] : connections_) {
      // One whose request the dialog holds waits for the person, not for bytes.
      if (raw->replies_owed > 0) continue;
      if (idle_ms && now - raw->last_receive >= idle_ms) {
        overdue.push_back(raw);
        ++(raw->request.empty() ? idle : stalled);
      } else if (total_ms && raw->request_started && now - raw->first_receive >= total_ms) {
        overdue.push_back(raw);
        ++late;
      }
    }
  }
  // A line for each kind, not for each connection: thousands may go at once.
  if (stalled)
    SvcLogInfo("request incomplete for %lu ms, connection closed (%zu)", static_cast<unsigned long>(idle_ms), stalled);
  if (idle) SvcLogInfo("no request for %lu ms, connection closed (%zu)", static_cast<unsigned long>(idle_ms), idle);
  if (late)
    SvcLogInfo("request not complete %lu ms after its first byte, connection closed (%zu)",
               static_cast<unsigned long>(total_ms), late);
  for (solvara::Connection* c : overdue) Drop(c, true);
}

void solvara::HttpServerImpl::KeepConnectionsInBounds() {
  const size_t cap = max_connections_;
  size_t closed = 0;
  for (;;) {
    solvara::Connection* oldest = nullptr;
    {
      kova::MutexLock g(connections_lock_);
      if (!cap || connections_.size() <= cap) break;
      for (auto& [raw, conn] : connections_)
        if (raw->replies_owed == 0 && (!oldest || raw->last_activity < oldest->last_activity)) oldest = raw;
    }
    if (!oldest) break;  // every one of them waits for its reply
    Drop(oldest, true);
    ++closed;
  }
  if (closed) SvcLogInfo("more than %zu connections open, %zu idle longest closed", cap, closed);
}

bool solvara::HttpServerImpl::KeepPendingInBounds(solvara::Connection* c) {
  bool closed_self = false;
  while (settings_.pending_limit && pending_bytes_ > settings_.pending_limit) {
    solvara::Connection* largest = nullptr;
    {
      kova::MutexLock g(connections_lock_);
      for (auto& [raw, conn] : connections_)
        if (!largest || raw->request.size() > largest->request.size()) largest = raw;
    }
    if (!largest || largest->request.empty()) break;
    SvcLogError("pending requests above %zu bytes, the largest (%zu bytes) closed", settings_.pending_limit,
                largest->request.size());
    closed_self = closed_self || largest == c;
    Drop(largest, largest != c);
  }
  return !closed_self;
}

void solvara::HttpServerImpl::OnReceived(solvara::Connection* c, DWORD bytes,
                                         const std::shared_ptr<solvara::Connection>& keep) {
  const char* chunk = c->data.get();
  c->last_receive = GetTickCount();
  c->last_activity = ++activity_;
  if (c->closing) {
    // Its last request ends it: what comes behind that is not read.
    if (!PostReceive(c)) Drop(c, false);
    return;
  }
  // A new request's deadline runs from its first byte (the first one's
  // from the accept); a request that grows does not start it again.
  if (c->request.empty() && !c->request_started) {
    c->request_started = true;
    c->first_receive = c->last_receive;
  }
  // Looked at while it is in the cache, rather than all over again once a
  // large body is whole.
  const bool ascii = IsAscii(chunk, bytes);
  c->scan.ascii = c->request.empty() ? ascii : c->scan.ascii && ascii;
  // Bytes join the request under way wherever they come and whatever they
  // hold: inside a body they are body.
  pending_bytes_ -= c->request.size();
  c->request.append(chunk, bytes);
  pending_bytes_ += c->request.size();
  if (c->request.size() > solvara::kKeptRequestBytes) c->held_large = true;
  if (c->request.size() > solvara::kMaxRequestBytes) {
    SvcLogError("request larger than %zu bytes, connection closed", solvara::kMaxRequestBytes);
    Drop(c, false);
    return;
  }
  if (!KeepPendingInBounds(c)) return;
  if (!ServeWhole(c, keep)) return;
  if (!PostReceive(c)) Drop(c, false);
}

bool solvara::HttpServerImpl::ServeWhole(solvara::Connection* c, const std::shared_ptr<solvara::Connection>& keep) {
  for (;;) {
    if (c->scan.separator == solvara::RequestScan::npos) {
      // Line ends between requests (some clients end a body with one) are
      // passed over, as HTTP/1.1 lets a server do.
      size_t blank = 0;
      while (blank < c->request.size() && (c->request[blank] == '\r' || c->request[blank] == '\n')) ++blank;
      if (blank) {
        pending_bytes_ -= blank;
        c->request.erase(0, blank);
      }
      if (c->request.empty()) return true;
    }
    // Framed after every receive: a request that fills the receive area
    // exactly is complete too.
    const size_t before = c->request.size();
    int r = dispatcher_->ParseRequest(&c->request, &c->scan, settings_.allowed_hosts, port_);
    if (r == solvara::kFrameDiscard) {
      // Not a request to serve: its sender learns so by the connection's end
      // rather than waiting on it for a reply.
      Drop(c, false);
      return false;
    }
    if (r == solvara::kFrameIncomplete) {
      if (c->scan.separator != solvara::RequestScan::npos) {
        // Its length is known: the text grows once to its whole size instead
        // of being copied at every doubling. Only a length the connection may
        // reach is reserved.
        const unsigned long long whole = c->scan.separator + 4 + c->scan.length;
        if (whole <= solvara::kMaxRequestBytes && whole > c->request.capacity())
          c->request.reserve(static_cast<size_t>(whole));
      }
      return true;
    }
    // The request went to the dispatcher; the text holds what came behind it.
    pending_bytes_ -= before - c->request.size();
    solvara::RequestScan framed = std::move(c->scan);
    c->scan = solvara::RequestScan();
    c->scan.ascii = IsAscii(c->request.data(), c->request.size());
    c->request_started = !c->request.empty();
    c->first_receive = c->last_receive;
    if (c->replies_owed > 0) {
      // Behind a request the dialog still holds: its reply cannot go out in
      // its turn, so the connection ends with the held one's reply.
      SvcLogError("request behind one that waits for its reply, connection ends with that reply");
      {
        kova::MutexLock g(c->send_lock);
        c->end_after_reply = true;
      }
      c->closing = true;
    } else {
      ServeRequest(c, framed, keep);
    }
    if (Find(c) != keep) return false;
    if (c->closing) {
      pending_bytes_ -= c->request.size();
      std::string().swap(c->request);
      c->scan = solvara::RequestScan();
      return true;
    }
  }
}

void solvara::HttpServerImpl::ServeRequest(solvara::Connection* c, const solvara::RequestScan& framed,
                                           const std::shared_ptr<solvara::Connection>& keep) {
  const std::string* origin = framed.has_origin ? &framed.origin : nullptr;
  // A request without an Origin is a program's of this machine: the list of
  // pages is looked up only for a page's.
  const bool origin_ok = !origin || solvara::IsAllowedOriginValue(origin, AllowedOrigins());
  // Nothing on the connection is served behind a request that ends it.
  if (framed.closes) c->closing = true;
  // The one guard of a request: whatever a handler throws ends that request
  // with the envelope's error, never the service.
  try {
    // A refused page's reply names its origin too, so that the page reads
    // "origin not allowed" rather than a failed fetch; it runs nothing.
    auto* context = new CClientContext(keep, server_, true, framed.origin, framed.closes);
    if (framed.preflight) {
      std::unique_ptr<CClientContext> answered(context);
      context->SendPreflight(origin_ok && origin, framed.private_network);
    } else if (origin_ok) {
      dispatcher_->Dispatch(context);
    } else {
      dispatcher_->Refuse(context, "origin not allowed");
    }
  } catch (...) {
    LogCaught("request failed");
    dispatcher_->ReplyErrorIfPending("msg format error");
  }
  // Idle from its reply on (or, for a request the dialog holds, from when it
  // is answered).
  c->last_receive = GetTickCount();
}

const std::vector<std::string>& solvara::HttpServerImpl::AllowedOrigins() {
  if (settings_.config_ini.empty()) return settings_.allowed_origins;
  // Looked at no more than once a second, whatever the requests.
  std::string text = config_.Get(settings_.config_ini, "Common", "AllowedOrigins", "", 8192);
  if (origins_.empty() || text != origins_text_) {
    origins_ = solvara::OriginList(text, settings_.default_origins);
    if (text != origins_text_ && !origins_text_.empty()) SvcLogInfo("AllowedOrigins changed: %s", text.c_str());
    origins_text_.swap(text);
  }
  return origins_;
}

std::unique_ptr<CHttpServer> StartLocalServer(const std::string& config_ini, HWND owner, CThirdInterface* dispatcher) {
  int preferred = static_cast<int>(GetPrivateProfileIntA("Common", "LocalServerPort", 0, config_ini.c_str()));
  const solvara::ServerSettings settings = solvara::ReadServerSettings(config_ini);
  auto server = ChooseAndStartServer(preferred, [&](u_short port) {
    auto s = std::make_unique<CHttpServer>(owner, port, dispatcher, settings);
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
