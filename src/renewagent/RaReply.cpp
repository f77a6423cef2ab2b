// Reading the registration server's answer (see RaReply.h).
#include "RaReply.h"

#include <cstdio>
#include <cstring>

#include "Base64.h"
#include "CUser.h"
#include "IRenewAgent.h"

namespace renewagent {

std::optional<std::string> XmlElementText(const char* doc, const char* name) {
  if (!doc || !name) return std::nullopt;
  char open[256], close[256];
  if (std::snprintf(open, sizeof open, "<%s>", name) >= static_cast<int>(sizeof open)) return std::nullopt;
  if (std::snprintf(close, sizeof close, "</%s>", name) >= static_cast<int>(sizeof close)) return std::nullopt;
  const std::string text = doc;
  const size_t begin = text.find(open);
  if (begin == std::string::npos) return std::nullopt;
  const size_t end = text.find(close, begin);
  if (end == std::string::npos) return std::nullopt;
  const size_t from = begin + std::strlen(open);
  if (end < from) return std::nullopt;
  return text.substr(from, end - from);
}

std::string RaReplyText(const std::string& body, bool base64) {
  CUser user;
  return user.Utf8ToAnsi(base64 ? Base64Decode(body) : body);
}

int ReadRaReply(const std::wstring& reply, bool wants_key_pair, RaReply* out, int* failure) {
  auto fail = [&](int code, bool final) {
    *failure = code;
    return final ? -1 : 0;
  };
  *failure = 0;
  // The refusals: the text alone, or the server's message after some lead-in.
  auto says = [&](const wchar_t* text) {
    const size_t at = reply.find(text);
    return at != std::wstring::npos && (at > 0 || reply == text);
  };
  if (reply == L"-1") return fail(AUTODELAY_E_RA_MINUS1, true);
  if (reply == L"1002") return fail(AUTODELAY_E_RA_1002, true);
  if (reply == L"当天密钥超限") return fail(AUTODELAY_E_KEY_LIMIT, true);
  if (reply == L"__JAVA_EXCEPTION__") return fail(AUTODELAY_E_JAVA_EXCEPTION, true);
  if (says(L"证书签发失败")) return fail(AUTODELAY_E_ISSUE_FAILED, true);
  if (reply.empty()) return fail(AUTODELAY_E_NO_OLD_RECORD, false);
  if (says(L"更新证书找不到以前的旧证书信息")) return fail(AUTODELAY_E_NO_OLD_RECORD, true);
  CUser user;
  const std::string doc = user.WStrToStr(reply);
  // An element that is there but empty counts as missing.
  auto read = [&](const char* name, std::optional<std::string>* into) {
    *into = XmlElementText(doc.c_str(), name);
    return *into && !(*into)->empty();
  };
  if (!read("transactionID", &out->transaction)) return fail(AUTODELAY_E_NO_TRANSACTION, false);
  if (!read("signCert", &out->sign_cert)) return fail(AUTODELAY_E_NO_SIGN_CERT, false);
  if (!read("encCert", &out->enc_cert)) return fail(AUTODELAY_E_NO_ENC_CERT, false);
  if (wants_key_pair && !read("encCertPrivKey", &out->key_pair)) return fail(AUTODELAY_E_NO_PRIVATE_KEY, false);
  return 1;
}

}  // namespace renewagent
