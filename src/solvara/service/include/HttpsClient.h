// The small HTTPS client of the REST calls in SSL mode "RSA": one TCP
// connection per call, a verified TLS handshake, one POST of a fixed text
// form and the raw reply text (status line, headers, body).
#pragma once

#include <winsock2.h>

#include <cstddef>
#include <memory>
#include <string>

#include "RestHttp.h"

typedef struct ssl_ctx_st SSL_CTX;
typedef struct ssl_st SSL;
class SocketWatch;

class BaseClient {
 public:
  virtual ~BaseClient() = default;
  virtual bool Connect(const std::string& host, int port) = 0;
  virtual bool Reconnect() { return false; }  // not used by this service
  virtual int Idle() { return 0; }
  virtual bool Request(const std::string& path, const std::string& body) = 0;
};

class HttpsClient : public BaseClient {
 public:
  HttpsClient();
  ~HttpsClient() override;
  HttpsClient(const HttpsClient&) = delete;
  HttpsClient& operator=(const HttpsClient&) = delete;

  // Resolves the host (IPv4), connects and completes a TLS handshake whose
  // server chain is verified against the trusted roots and the host name.
  bool Connect(const std::string& host, int port) override;
  // Within the limits of solvara::CurrentRestLimits().
  // Sends the POST (with "Connection: close") and reads the reply to its
  // end: the length its head gives, else until the server closes. True when
  // written and a whole reply came back; a reply cut short by a limit, one
  // larger than the limit, or one whose Content-Length is not a plain decimal
  // number (or two that differ) gives false and an empty reply text. Bytes
  // after the length the head gives are not part of the reply. The connection
  // is closed afterwards.
  bool Request(const std::string& path, const std::string& body) override;

  const std::string& Reply() const { return m_strReply; }
  // Roots (PEM text) the handshake trusts besides the system's.
  static void SetTrustedRoots(const std::string& pem);

 private:
  void Close();
  std::string m_strReply;
  std::string m_strHost;
  int m_nPort = 0;
  sockaddr_in m_addr{};
  SOCKET m_socket = INVALID_SOCKET;
  SSL_CTX* m_ctx = nullptr;
  SSL* m_ssl = nullptr;
  // The limits of the connection in hand (solvara::RestLimits).
  std::unique_ptr<SocketWatch> m_watch;
  bool m_wsa = false;
};

// One REST call over HTTPS with a client of its own.
class HttpsExchange {
 public:
  HttpsExchange(std::string host, int port) : m_strHost(std::move(host)), m_nPort(port) {}
  bool Post(const std::string& path, const std::string& body) {
    return m_client.Connect(m_strHost, m_nPort) && m_client.Request(path, body);
  }
  const std::string& Reply() const { return m_client.Reply(); }

 private:
  std::string m_strHost;
  int m_nPort;
  HttpsClient m_client;
};
