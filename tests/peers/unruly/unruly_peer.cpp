// The scripted server of the limit tests: reads one request per connection,
// then lets the test's script answer it.
#include "unruly_peer.h"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>

namespace unruly {

std::string head(const std::string& fields) { return "HTTP/1.1 200 OK\r\n" + fields + "\r\n"; }

namespace {
// A P-256 key and a self-signed certificate for 127.0.0.1, valid a day.
void make_identity(SSL_CTX* ctx, std::string* pem) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  ASN1_INTEGER_set(X509_get_serialNumber(x), 7);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("unruly"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
  for (auto [nid, value] : {std::pair<int, const char*>{NID_subject_alt_name, "IP:127.0.0.1"},
                            {NID_basic_constraints, "critical,CA:TRUE"}}) {
    X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &v3, nid, value);
    X509_add_ext(x, e, -1);
    X509_EXTENSION_free(e);
  }
  X509_sign(x, key, EVP_sha256());
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  char* data = nullptr;
  const long n = BIO_get_mem_data(b, &data);
  pem->assign(data, static_cast<size_t>(n));
  BIO_free(b);
  SSL_CTX_use_certificate(ctx, x);
  SSL_CTX_use_PrivateKey(ctx, key);
  X509_free(x);
  EVP_PKEY_free(key);
}

// Head and body by the request's Content-Length; npos while the head is open.
size_t request_length(const std::string& buf) {
  const size_t sep = buf.find("\r\n\r\n");
  if (sep == std::string::npos) return std::string::npos;
  std::string h = buf.substr(0, sep);
  for (auto& c : h) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const size_t cl = h.find("content-length:");
  return sep + 4 + (cl == std::string::npos ? 0 : std::strtoul(h.c_str() + cl + 15, nullptr, 10));
}
}  // namespace

bool Connection::send(const std::string& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    if (*stopping_) return false;
    pollfd p{fd_, POLLOUT, 0};
    if (::poll(&p, 1, 100) <= 0) continue;
    if (p.revents & (POLLERR | POLLHUP)) return false;
    const size_t want = bytes.size() - done;
    int n;
    if (ssl_) {
      n = SSL_write(static_cast<SSL*>(ssl_), bytes.data() + done, static_cast<int>(want));
    } else {
      n = static_cast<int>(::send(fd_, bytes.data() + done, want, MSG_NOSIGNAL | MSG_DONTWAIT));
      if (n < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    }
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
    *sent_ += static_cast<unsigned long long>(n);
  }
  return true;
}

bool Connection::client_closed_within(int ms) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  char b[4096];
  for (;;) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
    if (left.count() <= 0 || *stopping_) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(std::min<long long>(left.count(), 100))) <= 0) continue;
    // What the client still says (its TLS close) is read and dropped.
    const ssize_t n = ::recv(fd_, b, sizeof b, MSG_DONTWAIT);
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) return true;
  }
}

Peer::Peer(bool tls) : tls_(tls) {
  // A client that is gone makes a TLS write fail, not end the test.
  std::signal(SIGPIPE, SIG_IGN);
  if (tls_) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    make_identity(ctx, &cert_pem_);
    ctx_ = ctx;
  }
  server_.start([this](int fd) { handle(fd); });
}

Peer::~Peer() {
  stopping_ = true;
  server_.stop();
  if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void Peer::script(std::function<void(Connection&)> answer) {
  std::lock_guard<std::mutex> g(lock_);
  answer_ = std::move(answer);
}

int Peer::finished() {
  std::lock_guard<std::mutex> g(lock_);
  return finished_;
}

bool Peer::wait_finished(int n, int ms) {
  std::unique_lock<std::mutex> g(lock_);
  return ended_.wait_for(g, std::chrono::milliseconds(ms), [&] { return finished_ >= n; });
}

void Peer::handle(int fd) {
  SSL* ssl = nullptr;
  if (tls_) {
    ssl = SSL_new(static_cast<SSL_CTX*>(ctx_));
    SSL_set_fd(ssl, fd);
    if (SSL_accept(ssl) != 1) {
      SSL_free(ssl);
      return;
    }
  }
  Connection c;
  c.fd_ = fd;
  c.ssl_ = ssl;
  c.stopping_ = &stopping_;
  c.sent_ = &sent_;
  char tmp[16384];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (c.request_.size() < request_length(c.request_) && std::chrono::steady_clock::now() < deadline) {
    if (!ssl || SSL_pending(ssl) == 0) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
    }
    const int n = ssl ? SSL_read(ssl, tmp, sizeof tmp) : static_cast<int>(::recv(fd, tmp, sizeof tmp, 0));
    if (n <= 0) break;
    c.request_.append(tmp, static_cast<size_t>(n));
  }
  std::function<void(Connection&)> answer;
  {
    std::lock_guard<std::mutex> g(lock_);
    answer = answer_;
  }
  if (answer) answer(c);
  if (ssl) SSL_free(ssl);
  std::lock_guard<std::mutex> g(lock_);
  ++finished_;
  ended_.notify_all();
}

FullListener::FullListener() {
  listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(listener_, reinterpret_cast<sockaddr*>(&a), sizeof a);
  // A queue of none holds one connection; the ones after it wait for ever.
  ::listen(listener_, 0);
  socklen_t len = sizeof a;
  ::getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len);
  port_ = ntohs(a.sin_port);
  for (int i = 0; i < 2; ++i) {
    const int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers_.push_back(f);
  }
}

FullListener::~FullListener() {
  for (int f : fillers_) ::close(f);
  ::close(listener_);
}

}  // namespace unruly
