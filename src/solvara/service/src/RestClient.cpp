#include "RestClient.h"

#include <windows.h>

#include <memory>

#include "annotated_mutex.h"

#include "CUser.h"
#include "CertUtil.h"
#include "HttpsClient.h"
#include "RestHttp.h"
#include "ServiceLog.h"
#include "ThirdInterface.h"

std::string g_strSSL;

namespace {
kova::Mutex g_dir_lock;
std::string g_program_dir GUARDED_BY(g_dir_lock);

std::string program_dir() {
  kova::MutexLock g(g_dir_lock);
  return g_program_dir;
}

Json::Value copied(const Json::Value& request, const char* name) {
  return request.isObject() && request.isMember(name) ? request[name] : Json::Value();
}

}  // namespace

namespace solvara {
std::string JoinReplyLines(const std::string& body) {
  std::string out;
  out.reserve(body.size());
  bool in_text = false, escaped = false;
  for (char c : body) {
    if (in_text) {
      if (escaped)
        escaped = false;
      else if (c == '\\')
        escaped = true;
      else if (c == '"')
        in_text = false;
      out += c;
      continue;
    }
    if (c == '\r' || c == '\n') continue;
    if (c == '"') in_text = true;
    out += c;
  }
  return out;
}

int SplitHttpsResponse(const std::string& response, std::string* reply) {
  *reply = response;
  if (response.find("HTTP/1.1 200 OK") == std::string::npos) return -1;
  std::string text = response;
  Utf8ToAnsi(text);
  const size_t sep = text.find("\r\n\r\n");
  *reply = sep == std::string::npos ? text : text.substr(sep + 4);
  return 0;
}
}  // namespace solvara

namespace {

int plain_post(const std::string& server, unsigned short port, const std::string& path, const std::string& body,
               std::string* reply) {
  if (!solvara::IsHostText(server)) {
    SvcLogInfo("%s", "server address is not a host name or address");
    return -1;
  }
  const bool v6 = server.find(':') != std::string::npos;
  const std::string url = "http://" + (v6 ? "[" + server + "]" : server) + ":" + std::to_string(port) +
                          "/camanager/" + path;
  std::string received, error;
  long status = 0;
  if (!solvara::HttpPostJson(url, body, &received, &status, &error)) {
    if (error.size() > 200) error.resize(200);
    SvcLogInfo("%s", error.c_str());
    return -1;
  }
  if (status != 200) {
    SvcLogInfo("server return error,error code=%d", static_cast<int>(status));
    return 0;
  }
  std::string text = solvara::JoinReplyLines(received);
  Utf8ToAnsi(text);
  SvcLogInfo("%s", text.c_str());
  *reply = std::move(text);
  return 0;
}
}  // namespace

namespace solvara {
bool IsHostText(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  for (unsigned char c : host)
    if (!std::isalnum(c) && c != '.' && c != '-' && c != ':') return false;
  return true;
}

void SetRestProgramDir(const std::string& dir) {
  kova::MutexLock g(g_dir_lock);
  g_program_dir = dir;
}
}  // namespace solvara

std::string BuildRestRequest(const Json::Value& request, const std::string& path) {
  Json::Value body(Json::objectValue);
  const std::string op = path.compare(0, 9, "standard/") == 0 ? path.substr(9) : path;
  if (op == "setSignMethod" || op == "getSignMethod") {
    body["signMethod"] = copied(request, "SignMethod");
  } else if (op == "setEncryptMethod" || op == "getEncryptMethod") {
    body["encryptMethod"] = copied(request, "EncryptMethod");
  } else if (op == "getCertInfo") {
    body["base64EncodeCert"] = copied(request, "Cert");
    const Json::Value t = copied(request, "Type");
    body["type"] = t.isIntegral() ? std::to_string(t.asLargestInt()) : std::string();
  } else if (op == "getCertInfoByOid") {
    body["base64EncodeCert"] = copied(request, "Cert");
    const Json::Value oid = copied(request, "Oid");
    body["oid"] = oid.isString() ? oid.asString() : std::string();
  } else if (op == "validateCert") {
    body["base64EncodeCert"] = copied(request, "Cert");
  } else if (op == "verifySignedData") {
    body["base64EncodeCert"] = copied(request, "Cert");
    body["inData"] = copied(request, "InData");
    body["signValue"] = copied(request, "SignValue");
  } else if (op == "verifySignedDataByP7") {
    body["pkcs7SignData"] = copied(request, "P7Data");
  } else if (op == "getP7SignDataInfo") {
    body["pkcs7SignData"] = copied(request, "P7Data");
    body["type"] = copied(request, "type");
  } else if (op == "verifySignedDataXML") {
    body["inData"] = copied(request, "InData");
  } else if (op == "getXMLSignatureInfo") {
    body["XMLSignedData"] = copied(request, "XMLSignedData");
    body["type"] = copied(request, "type");
  } else if (op == "genRandom") {
    body["len"] = copied(request, "len");
  } else if (op == "getInstance") {
    body["appName"] = copied(request, "appName");
  }
  return StyledJson(body);
}

int GetJsonStringMember(const char* name, std::string* text) {
  Json::CharReaderBuilder rb;
  rb["stackLimit"] = 64;
  std::unique_ptr<Json::CharReader> reader(rb.newCharReader());
  Json::Value root;
  try {
    if (!reader->parse(text->data(), text->data() + text->size(), &root, nullptr)) return -1;
  } catch (const std::exception&) {
    return -1;
  }
  if (!root.isObject() || !root.isMember(name) || !root[name].isString()) return -1;
  *text = root[name].asString();
  return 0;
}

int HttpsPost(const std::string& server, unsigned short port, const std::string& path, const std::string& body,
              std::string* response) {
  if (!solvara::IsHostText(server)) return -1;
  HttpsExchange exchange(server, port);
  if (!exchange.Post(path, body)) return -1;
  *response = exchange.Reply();
  return 0;
}

bool RunGmsslClient(const std::string& dir, const std::string& server, unsigned short port) {
  if (!solvara::IsHostText(server) || port == 0) {
    SvcLogError("%s", "GmSSL client not started: the server is not a host name or address with a port");
    return false;
  }
  const std::string program = dir + "\\gmssl\\gmssl.exe";
  // One argument each, quoted where a folder name has blanks; no shell.
  const std::string line = "\"" + program + "\" s_client -connect " + server + ":" + std::to_string(port) +
                           " -cert \"" + dir + "\\gmssl\\key\\myclient-cert.pem\" -key \"" + dir +
                           "\\gmssl\\key\\myclient-key.pem\"  -msg -state -debug";
  CUser text;
  std::wstring wline = text.StrToWStr(line);
  const std::wstring wprogram = text.StrToWStr(program);
  if (wline.empty() || wprogram.empty()) return false;
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  if (!CreateProcessW(wprogram.c_str(), &wline[0], nullptr, nullptr, FALSE, CREATE_NO_WINDOW, nullptr, nullptr, &si,
                      &pi)) {
    SvcLogError("start GmSSL client failed, error=%lu", static_cast<unsigned long>(GetLastError()));
    return false;
  }
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return true;
}

int RestPost(const Json::Value& request, const std::string& server, unsigned short port, const std::string& path,
             std::string* reply) {
  std::string body = BuildRestRequest(request, path);
  AnsiToUtf8(body);
  if (g_strSSL == "RSA") {
    std::string response;
    if (HttpsPost(server, port, path, body, &response) != 0) return -1;
    return solvara::SplitHttpsResponse(response, reply);
  }
  if (g_strSSL == "SM2") RunGmsslClient(program_dir(), server, port);
  return plain_post(server, port, path, body, reply);
}
