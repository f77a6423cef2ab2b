#include "HttpsClient.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <cctype>
#include <chrono>
#include <cstring>
#include <thread>

#include "CaughtFailure.h"
#include "annotated_mutex.h"

namespace {
kova::Mutex g_roots_lock;
std::string g_roots GUARDED_BY(g_roots_lock);

std::string roots() {
  kova::MutexLock g(g_roots_lock);
  return g_roots;
}

}  // namespace

// Watches one connection in real time (the work of a handshake does not
// shrink with the test clock): a blocking connect, handshake, write or read
// that outlives the limit of its phase, or one wait for the server's bytes
// that lasts longer than the receive limit, is ended by shutting the socket
// down from a thread of its own, which the blocked call sees as an aborted
// connection. Stopped (and joined) before the socket is closed.
class SocketWatch {
 public:
  SocketWatch(SOCKET socket, unsigned long wait_ms) : m_socket(socket), m_wait(wait_ms) {
    m_thread = std::thread([this] { Run(); });
  }
  ~SocketWatch() {
    {
      kova::MutexLock g(m_mu);
      m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
  }
  SocketWatch(const SocketWatch&) = delete;
  SocketWatch& operator=(const SocketWatch&) = delete;

  SOCKET socket() const { return m_socket; }
  // A phase of the exchange: it ends within `ms` from now.
  void Phase(unsigned long ms) {
    {
      kova::MutexLock g(m_mu);
      m_end = Clock::now() + std::chrono::milliseconds(ms);
    }
    m_wake.notify_all();
  }
  // Around each blocking send or receive.
  void BeginWait() {
    {
      kova::MutexLock g(m_mu);
      m_waiting = true;
      m_since = Clock::now();
    }
    m_wake.notify_all();
  }
  void EndWait() {
    kova::MutexLock g(m_mu);
    m_waiting = false;
  }
  bool Expired() const { return m_expired; }

 private:
  using Clock = std::chrono::steady_clock;
  void Run() {
    kova::MutexLock l(m_mu);
    while (!m_stop) {
      Clock::time_point end = m_end;
      if (m_waiting && m_since + m_wait < end) end = m_since + m_wait;
      if (Clock::now() >= end) {
        m_expired = true;
        shutdown(m_socket, SD_BOTH);
        return;
      }
      if (end == Clock::time_point::max())
        m_wake.wait(l);
      else
        m_wake.wait_until(l, end);
    }
  }

  const SOCKET m_socket;
  const std::chrono::milliseconds m_wait;
  kova::Mutex m_mu;
  kova::CondVar m_wake;
  Clock::time_point m_end GUARDED_BY(m_mu) = Clock::time_point::max();
  Clock::time_point m_since GUARDED_BY(m_mu);
  bool m_waiting GUARDED_BY(m_mu) = false;
  bool m_stop GUARDED_BY(m_mu) = false;
  std::atomic<bool> m_expired{false};
  std::thread m_thread;
};

namespace {
// TLS over the socket's own send and recv, so that the watch sees every byte
// and a write to a server that has gone fails instead of ending the process.
int bio_write(BIO* bio, const char* data, int size) {
  auto* watch = static_cast<SocketWatch*>(BIO_get_data(bio));
  watch->BeginWait();
  const int n = send(watch->socket(), data, size, 0);
  watch->EndWait();
  return n == SOCKET_ERROR ? -1 : n;
}

int bio_read(BIO* bio, char* data, int size) {
  auto* watch = static_cast<SocketWatch*>(BIO_get_data(bio));
  watch->BeginWait();
  const int n = recv(watch->socket(), data, size, 0);
  watch->EndWait();
  // The server's close, which TLS tells from a failed read.
  if (n == 0) BIO_set_flags(bio, BIO_FLAGS_IN_EOF);
  return n == SOCKET_ERROR ? -1 : n;
}

long bio_ctrl(BIO* bio, int cmd, long, void*) {
  if (cmd == BIO_CTRL_FLUSH) return 1;
  if (cmd == BIO_CTRL_EOF) return BIO_test_flags(bio, BIO_FLAGS_IN_EOF) != 0;
  return 0;
}

int bio_create(BIO* bio) {
  BIO_set_init(bio, 1);
  return 1;
}

const BIO_METHOD* socket_method() {
  static BIO_METHOD* method = [] {
    BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "winsock");
    if (m) {
      BIO_meth_set_write(m, bio_write);
      BIO_meth_set_read(m, bio_read);
      BIO_meth_set_ctrl(m, bio_ctrl);
      BIO_meth_set_create(m, bio_create);
    }
    return m;
  }();
  return method;
}

bool equals_lower(const char* text, size_t size, const char* lower) {
  const size_t n = std::strlen(lower);
  if (size != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::tolower(static_cast<unsigned char>(text[i])) != lower[i]) return false;
  return true;
}

// How the reply's end is known, once its head is complete.
struct ReplyFrame {
  bool valid = true;
  bool has_length = false;
  size_t total = 0;  // head, blank line and body, with a length
};

// Reads the head (`head_end` bytes, the blank line included). A
// Content-Length is decimal digits only (solvara::ParseContentLength), at most
// one value (repeated fields must agree), and never beside a
// Transfer-Encoding; the whole reply it announces must fit in `max`. Without one the reply ends when the server
// closes.
ReplyFrame frame_of(const std::string& reply, size_t head_end, size_t max) {
  ReplyFrame f;
  bool chunked = false;
  size_t at = reply.find("\r\n");
  while (at != std::string::npos && at + 2 < head_end) {
    const size_t line = at + 2;
    const size_t end = reply.find("\r\n", line);
    at = end;
    const void* found = std::memchr(reply.data() + line, ':', end - line);
    if (!found) continue;
    const size_t colon = static_cast<size_t>(static_cast<const char*>(found) - reply.data());
    if (equals_lower(reply.data() + line, colon - line, "transfer-encoding")) {
      chunked = true;
      continue;
    }
    if (!equals_lower(reply.data() + line, colon - line, "content-length")) continue;
    unsigned long long length = 0;
    if (!solvara::ParseContentLength(reply.data() + colon + 1, end - colon - 1, &length))
      return ReplyFrame{false, false, 0};
    if (length > max || head_end > max - length) return ReplyFrame{false, false, 0};
    const size_t total = head_end + static_cast<size_t>(length);
    if (f.has_length && f.total != total) return ReplyFrame{false, false, 0};
    f.has_length = true;
    f.total = total;
  }
  if (chunked && f.has_length) return ReplyFrame{false, false, 0};
  return f;
}
}  // namespace

void HttpsClient::SetTrustedRoots(const std::string& pem) {
  kova::MutexLock g(g_roots_lock);
  g_roots = pem;
}

HttpsClient::HttpsClient() {
  OPENSSL_init_ssl(OPENSSL_INIT_LOAD_SSL_STRINGS | OPENSSL_INIT_LOAD_CRYPTO_STRINGS, nullptr);
}

HttpsClient::~HttpsClient() { Close(); }

void HttpsClient::Close() {
  if (m_ssl) {
    SSL_shutdown(m_ssl);
    SSL_free(m_ssl);
    m_ssl = nullptr;
  }
  if (m_ctx) {
    SSL_CTX_free(m_ctx);
    m_ctx = nullptr;
  }
  m_watch.reset();
  if (m_socket != INVALID_SOCKET) {
    closesocket(m_socket);
    m_socket = INVALID_SOCKET;
  }
  if (m_wsa) {
    WSACleanup();
    m_wsa = false;
  }
}

bool HttpsClient::Connect(const std::string& host, int port) {
  Close();
  m_strHost = host;
  m_nPort = port;
  WSADATA data;
  if (WSAStartup(MAKEWORD(2, 2), &data) != 0) return false;
  m_wsa = true;
  if (LOBYTE(data.wVersion) != 2 || HIBYTE(data.wVersion) != 2) {
    Close();
    return false;
  }
  hostent* he = gethostbyname(host.c_str());
  if (!he || he->h_addrtype != AF_INET || !he->h_addr_list || !he->h_addr_list[0]) {
    Close();
    return false;
  }
  m_addr = sockaddr_in{};
  m_addr.sin_family = AF_INET;
  std::memcpy(&m_addr.sin_addr, he->h_addr_list[0], sizeof m_addr.sin_addr);
  m_addr.sin_port = htons(static_cast<u_short>(port));
  m_socket = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (m_socket == INVALID_SOCKET) {
    Close();
    return false;
  }
  const solvara::RestLimits limits = solvara::CurrentRestLimits();
  // The connection and the handshake within the connect limit, every wait
  // for the server within the receive limit.
  try {
    m_watch.reset(new SocketWatch(m_socket, limits.receive_ms));
  } catch (...) {
    // Without its watch the connection is not begun.
    solvara::LogCaught("HTTPS connection not begun, its watch did not start");
  }
  if (!m_watch) {
    Close();
    return false;
  }
  m_watch->Phase(limits.connect_ms);
  if (connect(m_socket, reinterpret_cast<const sockaddr*>(&m_addr), sizeof m_addr) != 0 || m_watch->Expired()) {
    Close();
    return false;
  }
  m_ctx = SSL_CTX_new(TLS_client_method());
  if (!m_ctx) {
    Close();
    return false;
  }
  SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
  // A server that closes without TLS's closing message ends a reply of no
  // stated length as one that sends it does (the deadline's shutdown is told
  // apart by the deadline).
  SSL_CTX_set_options(m_ctx, SSL_OP_IGNORE_UNEXPECTED_EOF);
  SSL_CTX_set_default_verify_paths(m_ctx);
  const std::string pem = roots();
  if (!pem.empty()) {
    BIO* bio = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    X509_STORE* store = SSL_CTX_get_cert_store(m_ctx);
    while (X509* x = bio ? PEM_read_bio_X509(bio, nullptr, nullptr, nullptr) : nullptr) {
      X509_STORE_add_cert(store, x);
      X509_free(x);
    }
    BIO_free(bio);
    ERR_clear_error();
  }
  m_ssl = SSL_new(m_ctx);
  BIO* bio = m_ssl && socket_method() ? BIO_new(socket_method()) : nullptr;
  if (!bio) {
    Close();
    return false;
  }
  BIO_set_data(bio, m_watch.get());
  SSL_set_bio(m_ssl, bio, bio);
  SSL_set_tlsext_host_name(m_ssl, host.c_str());
  // The name the server's certificate must carry: a DNS name or an address.
  X509_VERIFY_PARAM* param = SSL_get0_param(m_ssl);
  if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
  if (SSL_connect(m_ssl) != 1 || SSL_get_verify_result(m_ssl) != X509_V_OK || m_watch->Expired()) {
    ERR_clear_error();
    Close();
    return false;
  }
  return true;
}

bool HttpsClient::Request(const std::string& path, const std::string& body) {
  if (!m_ssl || !m_watch) return false;
  const solvara::RestLimits limits = solvara::CurrentRestLimits();
  const std::string target = m_strHost + ":" + std::to_string(m_nPort);
  std::string text = "POST https://" + target + "/camanager/" + path + " HTTP/1.1\r\n";
  text += "Content-Type: application/json\r\nContent-Encoding: UTF-8\r\nChunked: false\r\n";
  text += "Host: https://" + target + "\r\n";
  // The reply then ends with the connection, also where the server gives no length.
  text += "Connection: close\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  text += body;
  bool whole = false;
  {
    m_watch->Phase(limits.reply_ms);
    if (SSL_write(m_ssl, text.data(), static_cast<int>(text.size())) != static_cast<int>(text.size())) {
      ERR_clear_error();
      Close();
      return false;
    }
    // To the end of the reply: a short TLS record is not its end.
    char buf[16384];
    size_t head_end = std::string::npos, searched = 0;
    ReplyFrame frame;
    for (;;) {
      if (head_end == std::string::npos) {
        // Only the new bytes (and the three before them) are searched.
        const size_t from = searched > 3 ? searched - 3 : 0;
        const size_t sep = m_strReply.find("\r\n\r\n", from);
        searched = m_strReply.size();
        if (sep != std::string::npos) {
          head_end = sep + 4;
          frame = frame_of(m_strReply, head_end, limits.max_reply);
          if (!frame.valid) break;
        }
      }
      if (frame.has_length && m_strReply.size() >= frame.total) {
        m_strReply.resize(frame.total);
        whole = true;
        break;
      }
      if (m_strReply.size() > limits.max_reply) break;
      const int n = SSL_read(m_ssl, buf, sizeof buf);
      if (n <= 0) {
        // Without a length only the server's own close ends the reply whole.
        whole = !frame.has_length && SSL_get_error(m_ssl, n) == SSL_ERROR_ZERO_RETURN && !m_watch->Expired();
        break;
      }
      m_strReply.append(buf, static_cast<size_t>(n));
    }
    if (m_watch->Expired()) whole = false;
  }
  ERR_clear_error();
  Close();
  if (!whole) {
    m_strReply.clear();
    m_strReply.shrink_to_fit();
  }
  return !m_strReply.empty();
}
