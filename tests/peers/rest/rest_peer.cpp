// The certificate authority's REST server for the tests, plain HTTP or TLS, recording what it received.
#include "rest_peer.h"

#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <thread>

namespace rest_peer {

const char* const kDefaultBody =
    "{\"algo\":\"3\",\"randombase64\":\"UkFORE9N\",\"result\":\"0\",\"resultCode\":\"0\","
    "\"resultData\":\"data\",\"resultMsg\":\"success\",\"webAPPName\":\"app\"}";

std::string http_reply(const std::string& body, int status, const std::string& reason) {
  return "HTTP/1.1 " + std::to_string(status) + " " + reason +
         "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

namespace {
// A P-256 key and a certificate for 127.0.0.1 and localhost, valid a day.
bool make_identity(SSL_CTX* ctx, std::string* pem) {
  EVP_PKEY* key = EVP_EC_gen("P-256");
  X509* x = X509_new();
  if (!key || !x) return false;
  ASN1_INTEGER_set(X509_get_serialNumber(x), 1);
  X509_gmtime_adj(X509_getm_notBefore(x), -3600);
  X509_gmtime_adj(X509_getm_notAfter(x), 86400);
  X509_set_pubkey(x, key);
  X509_NAME* name = X509_get_subject_name(x);
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("localhost"), -1, -1, 0);
  X509_set_issuer_name(x, name);
  X509V3_CTX v3;
  X509V3_set_ctx_nodb(&v3);
  X509V3_set_ctx(&v3, x, x, nullptr, nullptr, 0);
  X509_EXTENSION* san = X509V3_EXT_conf_nid(nullptr, &v3, NID_subject_alt_name, "IP:127.0.0.1,DNS:localhost");
  X509_EXTENSION* bc = X509V3_EXT_conf_nid(nullptr, &v3, NID_basic_constraints, "critical,CA:TRUE");
  X509_add_ext(x, san, -1);
  X509_add_ext(x, bc, -1);
  X509_EXTENSION_free(san);
  X509_EXTENSION_free(bc);
  X509_sign(x, key, EVP_sha256());
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  char* data = nullptr;
  long n = BIO_get_mem_data(b, &data);
  pem->assign(data, static_cast<size_t>(n));
  BIO_free(b);
  bool ok = SSL_CTX_use_certificate(ctx, x) == 1 && SSL_CTX_use_PrivateKey(ctx, key) == 1;
  X509_free(x);
  EVP_PKEY_free(key);
  return ok;
}

size_t complete_length(const std::string& buf) {
  size_t sep = buf.find("\r\n\r\n");
  if (sep == std::string::npos) return std::string::npos;
  std::string head = buf.substr(0, sep);
  for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t cl = head.find("content-length:");
  size_t len = cl == std::string::npos ? 0 : std::strtoul(head.c_str() + cl + 15, nullptr, 10);
  return sep + 4 + len;
}
}  // namespace

Peer::Peer(bool tls) : tls_(tls) {
  if (tls_) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
    make_identity(ctx, &cert_pem_);
    ctx_ = ctx;
  }
  server_.start([this](int fd) { handle(fd); });
}

Peer::~Peer() {
  server_.stop();
  if (ctx_) SSL_CTX_free(static_cast<SSL_CTX*>(ctx_));
}

void Peer::reply(std::string bytes) { reply_pieces({std::move(bytes)}); }

void Peer::reply_pieces(std::vector<std::string> pieces) {
  std::lock_guard<std::mutex> g(lock_);
  scripts_.push_back(std::move(pieces));
}

void Peer::reply_silent_close() { reply_pieces({}); }

std::vector<Request> Peer::requests() {
  std::lock_guard<std::mutex> g(lock_);
  return requests_;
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
  auto read_some = [&](char* b, int n) { return ssl ? SSL_read(ssl, b, n) : static_cast<int>(::recv(fd, b, n, 0)); };
  auto write_all = [&](const std::string& s) {
    if (ssl)
      SSL_write(ssl, s.data(), static_cast<int>(s.size()));
    else
      ::send(fd, s.data(), s.size(), MSG_NOSIGNAL);
  };
  std::string buf;
  char tmp[16384];
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (buf.size() < complete_length(buf) && std::chrono::steady_clock::now() < deadline) {
    if (!ssl || SSL_pending(ssl) == 0) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 50) <= 0) continue;
    }
    int n = read_some(tmp, sizeof tmp);
    if (n <= 0) break;
    buf.append(tmp, static_cast<size_t>(n));
  }
  Request r;
  r.raw = buf;
  size_t sep = buf.find("\r\n\r\n");
  r.head = buf.substr(0, sep);
  r.body = sep == std::string::npos ? std::string() : buf.substr(sep + 4);
  size_t sp = buf.find(' ');
  size_t sp2 = buf.find(' ', sp + 1);
  if (sp != std::string::npos && sp2 != std::string::npos) r.path = buf.substr(sp + 1, sp2 - sp - 1);
  std::vector<std::string> pieces{http_reply(kDefaultBody)};
  {
    std::lock_guard<std::mutex> g(lock_);
    requests_.push_back(r);
    if (!scripts_.empty()) {
      pieces = std::move(scripts_.front());
      scripts_.pop_front();
    }
  }
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) std::this_thread::sleep_for(std::chrono::milliseconds(30));
    write_all(pieces[i]);
  }
  if (ssl) {
    SSL_shutdown(ssl);
    SSL_free(ssl);
  }
}

}  // namespace rest_peer
