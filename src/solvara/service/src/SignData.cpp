// SOF_SignData: the text signed where it lies in the request, and its Base64
// written into the reply as the reply is sent. A page signs texts of many
// megabytes; each whole copy of one (into the parsed request, the signer's
// buffer, a JSON value, the writer's text, the reply) cost as much as the
// digest itself.
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "CertUtil.h"
#include "HttpServer.h"
#include "SignComponent.h"
#include "ThirdInterface.h"

namespace {
// Where the signed text's Base64 goes in the reply's shape: Base64 holds no
// quote, so the empty member is found in no other value.
constexpr std::string_view kTextSlot = "\"Text\" : \"";
constexpr std::string_view kEmptyText = "\"Text\" : \"\"";
}  // namespace

std::string_view CThirdInterface::MemberInPlace(const char* name) const {
  if (!m_jsonRequest.isObject()) return {};
  const Json::Value* v = m_jsonRequest.find(name, name + std::strlen(name));
  if (!v) return {};
  std::string_view text;
  if (solvara::LiftedView(*v, Body(), m_lifted, &text)) return text;
  const char* begin = nullptr;
  const char* end = nullptr;
  if (!v->isString() || !v->getString(&begin, &end)) return {};
  return std::string_view(begin, static_cast<size_t>(end - begin));
}

int CThirdInterface::OnSignData() {
  g_strSignText.clear();
  g_strSignCert.clear();
  std::string signature;
  const std::string cert = Member("Cert");
  const std::string serial = Member("CertID");
  std::string_view text = MemberInPlace("InData");
  std::string utf8;
  if (cert.empty() && !serial.empty()) {
    // ASCII reads the same in both code pages and is signed as it came.
    if (!IsAscii(text.data(), text.size())) {
      utf8.assign(text);
      AnsiToUtf8(utf8);
      text = utf8;
    }
    KeySignature k;
    if (SignUtf8WithKey(serial, text, &k) != 0) return -1;
    Json::Value reply(Json::objectValue);
    reply["resultCode"] = "0";
    reply["SignData"] = k.signature;
    if (text.empty()) return SendReply(StyledJson(reply)) ? 0 : -1;
    reply["Cert"] = g_strSignCert;
    reply["Text"] = "";
    const std::string shape = StyledJson(reply);
    const size_t slot = shape.find(kEmptyText) + kTextSlot.size();
    if (!m_pClientContext) return -1;
    std::unique_ptr<CClientContext> context(m_pClientContext);
    m_pClientContext = nullptr;
    // The text's Base64 is written into the reply as it is sent: the reply
    // is never whole in memory.
    const std::string_view whole(shape);
    context->SendResponseWithBase64(whole.substr(0, slot), text, whole.substr(slot));
    return 0;
  }
  // The signing component chooses the certificate, or signs with the one named.
  if (SignWithComponentCert(cert, std::string(text), &signature) != 0) return -1;
  Json::Value reply(Json::objectValue);
  reply["resultCode"] = "0";
  reply["SignData"] = signature;
  if (!g_strSignText.empty()) {
    // The text's Base64 is as large as the text: it moves into the reply
    // rather than staying behind after it.
    reply["Text"] = std::move(g_strSignText);
    std::string().swap(g_strSignText);
    reply["Cert"] = g_strSignCert;
  }
  return SendReply(StyledJson(reply)) ? 0 : -1;
}
