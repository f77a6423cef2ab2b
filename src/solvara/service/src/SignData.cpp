// SOF_SignData: the text signed where it lies in the request, and its Base64
// written straight into the reply. A page signs texts of many megabytes; each
// whole copy of one (into the parsed request, the signer's buffer, a JSON
// value, the writer's text) cost as much as the digest itself.
#include <openssl/evp.h>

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
// More than the reply's HTTP head takes, its origin aside.
constexpr size_t kHeadRoom = 512;

// Appends the Base64 of `text` a block at a time, each written where it
// lands in `out`, so the reply is the one buffer the text's Base64 passes through.
void append_base64(std::string* out, std::string_view text) {
  constexpr size_t kBlock = 48 * 1024;  // a multiple of three: no padding inside
  out->reserve(out->size() + (text.size() + 2) / 3 * 4);
  for (size_t at = 0; at < text.size(); at += kBlock) {
    const size_t n = std::min(kBlock, text.size() - at);
    const size_t start = out->size();
    out->resize(start + (n + 2) / 3 * 4 + 1);  // EVP_EncodeBlock ends in a NUL
    const int written = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&(*out)[start]),
                                        reinterpret_cast<const unsigned char*>(text.data() + at), static_cast<int>(n));
    out->resize(start + static_cast<size_t>(written));
  }
}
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
    // Room for the HTTP head too, which goes in front of the reply in this
    // buffer: no second buffer of the reply's size is faulted in for it.
    std::string body;
    body.reserve(kHeadRoom + RequestOrigin().size() + shape.size() + (text.size() + 2) / 3 * 4);
    body.append(shape, 0, slot);
    append_base64(&body, text);
    body.append(shape, slot, std::string::npos);
    if (!m_pClientContext) return -1;
    std::unique_ptr<CClientContext> context(m_pClientContext);
    m_pClientContext = nullptr;
    context->SendResponse(std::move(body));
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
