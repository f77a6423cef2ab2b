// The SOF web service for the tests: requests checked against the wire form, answers from fixtures.
#include "sof_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <tinyxml.h>

#include <chrono>
#include <cstring>
#include <map>

namespace sof_peer {

const char* const kNamespace = "http://webservice.camanager.kova.cn/";

namespace {

const char* const kEnv = "http://schemas.xmlsoap.org/soap/envelope/";
const char* const kEnc = "http://schemas.xmlsoap.org/soap/encoding/";
const char* const kXsi = "http://www.w3.org/2001/XMLSchema-instance";
const char* const kXsd = "http://www.w3.org/2001/XMLSchema";

// The service's message schema, written down here on its own so that the
// client is checked against it rather than against itself.
struct Operation {
  const char* name;
  std::vector<std::string> members;  // in order; "#name" marks an int or short member (always sent)
  char result;                       // 's' string, 'b' boolean, 'i' int, 'd' complex
};

const std::vector<Operation>& operations() {
  static const std::vector<Operation> ops = {
      {"SOF_VerifySignedData", {"base64EncodeCert", "inData", "signValue"}, 'b'},
      {"SOF_QueryCertTrustList", {"fCtlAltname"}, 's'},
      {"SOF_VerifySignedDataByP7", {"pkcs7SignData"}, 'b'},
      {"SOF_SetCertTrustList", {"fCtlAltname", "fCtlContent", "#fCtlContentLen"}, 's'},
      {"SOF_GetP7SignDataInfo", {"pkcs7SignData", "#type"}, 's'},
      {"SOF_VerifyTimeStamp", {"content", "tsResponseData"}, 'b'},
      {"SOF_PubKeyEncrypt", {"base64EncodeCert", "inData"}, 's'},
      {"SOF_VerifySignedFile", {"base64EncodeCert", "inFile", "signValue"}, 'b'},
      {"SOF_GetServerCertificate", {"#certUsage"}, 's'},
      {"SOF_GetCertInfoByOid", {"base64EncodeCert", "oid"}, 's'},
      {"SOF_DelCertTrustList", {"fCtlAltname"}, 's'},
      {"SOF_GetXMLSignatureInfo", {"XMLSignedData", "#type"}, 's'},
      {"SOF_VerifySignedDataXML", {"inData"}, 'b'},
      {"SOF_SignData", {"inData"}, 's'},
      {"SOF_SignFile", {"inFile"}, 's'},
      {"SOF_GetInstance", {"appName"}, 'd'},
      {"SOF_PriKeyDecrypt", {"inData"}, 's'},
      {"SOF_GenRandom", {"#len"}, 's'},
      {"SOF_SetWebAppName", {"webAppName"}, 's'},
      {"SOF_GetSignMethod", {}, 's'},
      {"SOF_SetEncryptMethod", {"#encryptMethod"}, 's'},
      {"SOF_CreateTimeStampRequest", {"inData"}, 's'},
      {"SOF_GetEncryptMethod", {}, 's'},
      {"SOF_CreateTimeStampResponse", {"inData"}, 's'},
      {"SOF_ValidateCert", {"base64EncodeCert"}, 'i'},
      {"SOF_DecryptFile", {"key", "inFile", "outFile"}, 'b'},
      {"SOF_SetSignMethod", {"#signMethod"}, 's'},
      {"SOF_GetTimeStampInfo", {"tsResponseData", "#type"}, 's'},
      {"SOF_SignDataByP7", {"inData"}, 's'},
      {"SOF_EncryptFile", {"key", "inFile", "outFile"}, 'b'},
      {"SOF_SignDataXML", {"inData"}, 's'},
      {"SOF_DecryptData", {"key", "inData"}, 's'},
      {"SOF_QueryCertTrustListAltNames", {}, 's'},
      {"SOF_GetCertInfo", {"base64EncodeCert", "#type"}, 's'},
      {"SOF_EncryptData", {"key", "inData"}, 's'},
  };
  return ops;
}

const Operation* find_operation(const std::string& name) {
  for (const auto& op : operations())
    if (name == op.name) return &op;
  return nullptr;
}

bool send_all(int fd, const std::string& bytes) {
  size_t off = 0;
  while (off < bytes.size()) {
    ssize_t n = ::send(fd, bytes.data() + off, bytes.size() - off, MSG_NOSIGNAL);
    if (n <= 0) return false;
    off += static_cast<size_t>(n);
  }
  return true;
}

// Reads one request (head and Content-Length body); false on a closed or
// silent connection.
bool read_request(int fd, std::string* head, std::string* body) {
  std::string data;
  char buf[4096];
  size_t need = std::string::npos;
  for (;;) {
    size_t end = data.find("\r\n\r\n");
    if (end != std::string::npos && need == std::string::npos) {
      *head = data.substr(0, end + 2);
      size_t cl = head->find("Content-Length: ");
      size_t len = cl == std::string::npos ? 0 : std::stoul(head->substr(cl + 16));
      need = end + 4 + len;
    }
    if (need != std::string::npos && data.size() >= need) {
      *body = data.substr(head->size() + 2, need - head->size() - 2);
      return true;
    }
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 5000) <= 0) return false;
    ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return false;
    data.append(buf, static_cast<size_t>(n));
  }
}

void check_request(Request* r, int port) {
  auto problem = [r](const std::string& p) { r->problems.push_back(p); };
  size_t sp1 = r->head.find(' ');
  size_t sp2 = r->head.find(' ', sp1 + 1);
  std::string method = r->head.substr(0, sp1);
  std::string path = r->head.substr(sp1 + 1, sp2 - sp1 - 1);
  const std::string prefix = "/camanager/webservice/sOF_";
  if (method != "POST") problem("method " + method);
  if (path.compare(0, prefix.size(), prefix) != 0) problem("path " + path);
  else r->operation = "SOF_" + path.substr(prefix.size());
  std::string expected_head = "POST " + path + " HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(port) +
                              "\r\nUser-Agent: gSOAP/2.7\r\nContent-Type: text/xml; charset=utf-8\r\n"
                              "Content-Length: " + std::to_string(r->body.size()) +
                              "\r\nConnection: close\r\nSOAPAction: \"\"\r\n";
  if (r->head != expected_head) problem("head:\n" + r->head);

  std::string expected_start = std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope") +
                               " xmlns:SOAP-ENV=\"" + kEnv + "\" xmlns:SOAP-ENC=\"" + kEnc + "\" xmlns:xsi=\"" +
                               kXsi + "\" xmlns:xsd=\"" + kXsd + "\" xmlns:WS1=\"" + kNamespace +
                               "\"><SOAP-ENV:Body>";
  if (r->body.compare(0, expected_start.size(), expected_start) != 0) problem("envelope start:\n" + r->body);
  if (r->body.find("encodingStyle") != std::string::npos) problem("encodingStyle");
  if (r->body.find("xsi:type") != std::string::npos) problem("xsi:type");

  TiXmlDocument doc;
  doc.Parse(r->body.c_str(), nullptr, TIXML_ENCODING_UTF8);
  if (doc.Error()) {
    problem(std::string("not XML: ") + doc.ErrorDesc());
    return;
  }
  TiXmlElement* env = doc.RootElement();
  TiXmlElement* body = env ? env->FirstChildElement() : nullptr;
  if (!body || std::string(body->Value()) != "SOAP-ENV:Body" || body->NextSiblingElement()) {
    problem("the Envelope must hold the Body alone");
    return;
  }
  TiXmlElement* req = body->FirstChildElement();
  if (!req || req->NextSiblingElement()) {
    problem("the Body must hold one element");
    return;
  }
  if (req->Value() != "WS1:" + r->operation) problem(std::string("request element ") + req->Value());
  if (req->FirstAttribute()) problem("attributes on the request element");
  const Operation* op = find_operation(r->operation);
  if (!op) {
    problem("unknown operation " + r->operation);
    return;
  }
  size_t next = 0;
  for (TiXmlElement* c = req->FirstChildElement(); c; c = c->NextSiblingElement()) {
    std::string name = c->Value();
    while (next < op->members.size() && op->members[next] != name && op->members[next] != "#" + name) {
      if (op->members[next][0] == '#') problem("missing " + op->members[next]);
      ++next;
    }
    if (next == op->members.size()) {
      problem("unexpected or misplaced child " + name);
      break;
    }
    ++next;
    for (const TiXmlAttribute* a = c->FirstAttribute(); a; a = a->Next())
      if (std::string(a->Name()) != "id" && std::string(a->Name()) != "href") problem("attribute on " + name);
    r->children.emplace_back(name, c->GetText() ? c->GetText() : "");
  }
  for (; next < op->members.size(); ++next)
    if (op->members[next][0] == '#') problem("missing " + op->members[next]);
}

// What the fixtures answer: strings name the operation and the members it
// got; booleans are false for a member "bad"; ValidateCert gives -3 for
// the certificate "revoked".
std::string fixture_answer(const Request& r) {
  const Operation* op = find_operation(r.operation);
  std::string out = "<WS1:" + r.operation + "Response>";
  switch (op ? op->result : 's') {
    case 'b': {
      bool bad = false;
      for (const auto& c : r.children) bad = bad || c.second == "bad";
      out += std::string("<return>") + (bad ? "false" : "true") + "</return>";
      break;
    }
    case 'i': {
      bool revoked = !r.children.empty() && r.children[0].second == "revoked";
      out += std::string("<return>") + (revoked ? "-3" : "0") + "</return>";
      break;
    }
    case 'd':
      out += "<return><alias>a</alias><webAppName>" +
             xml_text(r.children.empty() ? "" : "app:" + r.children[0].second) + "</webAppName></return>";
      break;
    default: {
      std::string text = r.operation;
      for (const auto& c : r.children) text += "|" + c.first + "=" + c.second;
      out += "<return>" + xml_text(text) + "</return>";
    }
  }
  return out + "</WS1:" + r.operation + "Response>";
}

}  // namespace

std::string xml_text(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '&') out += "&amp;";
    else if (c == '<') out += "&lt;";
    else if (c == '>') out += "&gt;";
    else out += c;
  }
  return out;
}

std::string envelope(const std::string& content) {
  return std::string("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"") + kEnv +
         "\" xmlns:xsi=\"" + kXsi + "\" xmlns:xsd=\"" + kXsd + "\" xmlns:WS1=\"" + kNamespace +
         "\"><SOAP-ENV:Body>" + content + "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
}

std::string http_reply(const std::string& body, int status, const std::string& content_type) {
  return "HTTP/1.1 " + std::to_string(status) + " Status\r\nContent-Type: " + content_type +
         "\r\nContent-Length: " + std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
}

Peer::Peer() {
  server_.start([this](int fd) {
    ++connections_;
    handle(fd);
  });
}

Peer::~Peer() { server_.stop(); }

void Peer::reply_raw(std::string bytes) {
  std::lock_guard<std::mutex> l(lock_);
  scripts_.push_back({Script::kRaw, std::move(bytes)});
}

void Peer::reply_envelope(std::string content, int status) { reply_raw(http_reply(envelope(content), status)); }

void Peer::reply_silent() {
  std::lock_guard<std::mutex> l(lock_);
  scripts_.push_back({Script::kSilent, {}});
}

void Peer::reply_close() {
  std::lock_guard<std::mutex> l(lock_);
  scripts_.push_back({Script::kClose, {}});
}

std::vector<Request> Peer::requests() {
  std::lock_guard<std::mutex> l(lock_);
  return requests_;
}

void Peer::handle(int fd) {
  Script script{Script::kRaw, {}};
  bool scripted = false;
  {
    std::lock_guard<std::mutex> l(lock_);
    if (!scripts_.empty()) {
      script = scripts_.front();
      scripts_.pop_front();
      scripted = true;
    }
  }
  if (scripted && script.kind == Script::kClose) return;
  Request r;
  if (!read_request(fd, &r.head, &r.body)) return;
  check_request(&r, port());
  {
    std::lock_guard<std::mutex> l(lock_);
    requests_.push_back(r);
  }
  if (scripted && script.kind == Script::kSilent) {
    // Hold the connection until the client gives up (or the peer stops).
    char c;
    while (!server_.stopping()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0 && ::recv(fd, &c, 1, 0) <= 0) break;
    }
    return;
  }
  send_all(fd, scripted ? script.bytes : http_reply(envelope(fixture_answer(r))));
  ::shutdown(fd, SHUT_WR);
}

}  // namespace sof_peer
