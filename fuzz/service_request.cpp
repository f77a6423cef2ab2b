// The local service's request path as a connection's bytes take it: the
// framing of a request text that grows receive by receive, the Host and
// Origin checks on its head, the JSON reading of its body, and the masking
// that the log lines get.
#include <json/json.h>

#include <string>
#include <vector>

#include "AllowedCallers.h"
#include "HttpServer.h"
#include "RequestFraming.h"
#include "RequestJson.h"
#include "RequestLog.h"
#include "ThirdInterface.h"

namespace {
constexpr u_short kPort = 32000;

void read_body(const std::string& text, const solvara::RequestScan& scan, const solvara::ServerSettings& settings) {
  const std::string head = text.substr(0, scan.separator);
  solvara::IsAllowedOrigin(head, settings.allowed_origins);
  const std::string body = text.substr(scan.separator + 4);
  Json::Value request;
  if (solvara::ParseRequestJson(body, 64, &request) && request.isObject()) {
    for (const std::string& name : request.getMemberNames()) {
      const Json::Value& v = request[name];
      if (v.isString()) v.asString();
    }
  }
  solvara::BodyForLog(body);
  solvara::UnparsedBodyForLog(body);
}
}  // namespace

// The first byte chooses how many bytes each receive brings; the rest is
// what the connection sends, possibly several requests one after another.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const solvara::ServerSettings settings;
  if (size < 1) return 0;
  const size_t step = data[0] % 97 + 1;
  const std::string input(reinterpret_cast<const char*>(data + 1), size - 1);
  CThirdInterface dispatcher;
  std::string text;
  solvara::RequestScan scan;
  for (size_t at = 0; at < input.size();) {
    const size_t n = std::min(step, input.size() - at);
    text.append(input, at, n);
    at += n;
    // The dispatcher takes a complete request's body out of the text it frames.
    std::string framed = text;
    const int r = dispatcher.ParseRequest(&framed, &scan, settings.allowed_hosts, kPort);
    if (r == solvara::kFrameIncomplete) continue;
    if (r == solvara::kFrameComplete) read_body(text, scan, settings);
    solvara::RequestForLog(text, scan.separator);
    solvara::MaskSecrets(text, solvara::kLoggedHead);
    text.clear();
    scan = solvara::RequestScan();
  }
  if (!text.empty()) solvara::RequestForLog(text, scan.separator);
  return 0;
}
