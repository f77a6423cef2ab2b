#include "HttpsClient.h"

#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>

#include "annotated_mutex.h"

namespace {
kova::Mutex g_roots_lock;
std::string g_roots GUARDED_BY(g_roots_lock);

std::string roots() {
  kova::MutexLock g(g_roots_lock);
  return g_roots;
}

// Length of the reply once its head is complete: head plus body, or
// npos while it is open-ended (no Content-Length) or the head incomplete.
size_t expected_length(const std::string& reply) {
  size_t sep = reply.find("\r\n\r\n");
  if (sep == std::string::npos) return std::string::npos;
  std::string head = reply.substr(0, sep);
  for (auto& c : head) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  size_t cl = head.find("\r\ncontent-length:");
  if (cl == std::string::npos) return std::string::npos;
  return sep + 4 + std::strtoull(head.c_str() + cl + 17, nullptr, 10);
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
  if (m_socket == INVALID_SOCKET ||
      connect(m_socket, reinterpret_cast<const sockaddr*>(&m_addr), sizeof m_addr) != 0) {
    Close();
    return false;
  }
  m_ctx = SSL_CTX_new(TLS_client_method());
  if (!m_ctx) {
    Close();
    return false;
  }
  SSL_CTX_set_verify(m_ctx, SSL_VERIFY_PEER, nullptr);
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
  if (!m_ssl || SSL_set_fd(m_ssl, static_cast<int>(m_socket)) != 1) {
    Close();
    return false;
  }
  SSL_set_tlsext_host_name(m_ssl, host.c_str());
  // The name the server's certificate must carry: a DNS name or an address.
  X509_VERIFY_PARAM* param = SSL_get0_param(m_ssl);
  if (X509_VERIFY_PARAM_set1_ip_asc(param, host.c_str()) != 1) X509_VERIFY_PARAM_set1_host(param, host.c_str(), 0);
  if (SSL_connect(m_ssl) != 1 || SSL_get_verify_result(m_ssl) != X509_V_OK) {
    ERR_clear_error();
    Close();
    return false;
  }
  return true;
}

bool HttpsClient::Request(const std::string& path, const std::string& body) {
  if (!m_ssl) return false;
  const std::string target = m_strHost + ":" + std::to_string(m_nPort);
  std::string text = "POST https://" + target + "/camanager/" + path + " HTTP/1.1\r\n";
  text += "Content-Type: application/json\r\nContent-Encoding: UTF-8\r\nChunked: false\r\n";
  text += "Host: https://" + target + "\r\n";
  text += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n";
  text += body;
  if (SSL_write(m_ssl, text.data(), static_cast<int>(text.size())) != static_cast<int>(text.size())) {
    Close();
    return false;
  }
  // To the end of the reply: a short TLS record is not its end.
  char buf[1024];
  for (;;) {
    size_t want = expected_length(m_strReply);
    if (want != std::string::npos && m_strReply.size() >= want) break;
    int n = SSL_read(m_ssl, buf, sizeof buf);
    if (n <= 0) break;
    m_strReply.append(buf, static_cast<size_t>(n));
  }
  ERR_clear_error();
  Close();
  return !m_strReply.empty();
}
