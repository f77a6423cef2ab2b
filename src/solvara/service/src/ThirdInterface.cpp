#include "ThirdInterface.h"

#include <cstdlib>
#include <memory>
#include <sstream>

#include "HttpServer.h"
#include "ServiceLog.h"

int g_nDialogFlow = 0;

namespace {
constexpr size_t kLoggedHead = 4096;

bool starts_with(const std::string& s, const char* prefix) { return s.compare(0, std::strlen(prefix), prefix) == 0; }

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n");
  return s.substr(b, e - b + 1);
}

std::string utf8_to_ansi(const std::string& utf8) {
  if (utf8.empty()) return {};
  return host::to_bytes(host::to_wide(utf8, CP_UTF8), CP_ACP);
}
}  // namespace

std::string StyledJson(const Json::Value& value) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "   ";
  b["emitUTF8"] = true;  // bytes above 127 unchanged, never \u escapes
  b["enableYAMLCompatibility"] = false;
  b["dropNullPlaceholders"] = false;
  b["commentStyle"] = "None";
  return Json::writeString(b, value) + "\n";
}

const std::vector<CThirdInterface::Operation>& CThirdInterface::Operations() {
  using T = CThirdInterface;
  static const std::vector<Operation> kOperations = {
      {"SOF_SetServer", &T::OnUnavailable},
      {"SetServer", &T::OnUnavailable},
      {"login", &T::OnUnavailable},
      {"loginWithSign", &T::OnUnavailable},
      {"loginbyServer", &T::OnUnavailable},
      {"SelectCert", &T::OnSelectCert},
      {"SOF_GetVersion", &T::OnGetVersion},
      {"GetVersion", &T::OnGetVersion},
      {"SOF_SetSignMethod", &T::OnUnavailable},
      {"SetSignMethod", &T::OnUnavailable},
      {"SOF_GetSignMethod", &T::OnUnavailable},
      {"GetSignMethod", &T::OnUnavailable},
      {"SOF_SetEncryptMethod", &T::OnUnavailable},
      {"SetEncryptMethod", &T::OnUnavailable},
      {"SOF_GetEncryptMethod", &T::OnUnavailable},
      {"GetEncryptMethod", &T::OnUnavailable},
      {"SOF_GetUserList", &T::OnUnavailable},
      {"GetUserList", &T::OnUnavailable},
      {"SOF_ExportUserCert", &T::OnUnavailable},
      {"ExportUserCert", &T::OnUnavailable},
      {"SOF_Login", &T::OnUnavailable},
      {"LoginSD", &T::OnUnavailable},
      {"SOF_ChangePassWd", &T::OnUnavailable},
      {"ChangePassWd", &T::OnUnavailable},
      {"SOF_ExportExChangeUserCert", &T::OnUnavailable},
      {"ExportExChangeUserCert", &T::OnUnavailable},
      {"SOF_GetCertInfo", &T::OnUnavailable},
      {"GetCertInfo", &T::OnUnavailable},
      {"SOF_GetCertInfoByOid", &T::OnUnavailable},
      {"GetCertInfoByOid", &T::OnUnavailable},
      {"SOF_GetUserInfo", &T::OnUnavailable},
      {"GetUserInfo", &T::OnUnavailable},
      {"SOF_GetCertInfoLoc", &T::OnUnavailable},
      {"GetCertInfoLoc", &T::OnUnavailable},
      {"SOF_ValidateCert", &T::OnUnavailable},
      {"ValidateCert", &T::OnUnavailable},
      {"SOF_SignData", &T::OnUnavailable},
      {"SignData", &T::OnUnavailable},
      {"SOF_VerifySignedData", &T::OnUnavailable},
      {"VerifySignedData", &T::OnUnavailable},
      {"SOF_SignFile", &T::OnUnavailable},
      {"SignFile", &T::OnUnavailable},
      {"SOF_VerifySignedFile", &T::OnUnavailable},
      {"VerifySignedFile", &T::OnUnavailable},
      {"SOF_EncryptData", &T::OnUnavailable},
      {"EncryptData", &T::OnUnavailable},
      {"SOF_DecryptData", &T::OnUnavailable},
      {"DecryptData", &T::OnUnavailable},
      {"SOF_EncryptFile", &T::OnUnavailable},
      {"EncryptFile", &T::OnUnavailable},
      {"SOF_DecryptFile", &T::OnUnavailable},
      {"DecryptFile", &T::OnUnavailable},
      {"SOF_PubKeyEncrypt", &T::OnUnavailable},
      {"PubKeyEncrypt", &T::OnUnavailable},
      {"SOF_PriKeyDecrypt", &T::OnUnavailable},
      {"PriKeyDecrypt", &T::OnUnavailable},
      {"SOF_SignDataByP7", &T::OnUnavailable},
      {"SignDataByP7", &T::OnUnavailable},
      {"SOF_VerifySignedDataByP7", &T::OnUnavailable},
      {"VerifySignedDataByP7", &T::OnUnavailable},
      {"SOF_GetP7SignDataInfo", &T::OnUnavailable},
      {"GetP7SignDataInfo", &T::OnUnavailable},
      {"SOF_SignDataXML", &T::OnUnavailable},
      {"SignDataXML", &T::OnUnavailable},
      {"SOF_VerifySignedDataXML", &T::OnUnavailable},
      {"VerifySignedDataXML", &T::OnUnavailable},
      {"SOF_GetXMLSignatureInfo", &T::OnUnavailable},
      {"GetXMLSignatureInfo", &T::OnUnavailable},
      {"SOF_CheckSupport", &T::OnUnavailable},
      {"CheckSupport", &T::OnUnavailable},
      {"SOF_GenRandom", &T::OnUnavailable},
      {"GenRandom", &T::OnUnavailable},
      {"SOF_GetInstance", &T::OnUnavailable},
      {"GetInstance", &T::OnUnavailable},
      {"GetDeviceIDList", &T::OnUnavailable},
  };
  return kOperations;
}

CThirdInterface::CThirdInterface() = default;

int CThirdInterface::ParseRequest(const std::string& text, const std::vector<std::string>& allowed_hosts,
                                  u_short port) {
  if (!starts_with(text, "POST /caclient")) {
    SvcLogError("Get msg type error,msg=%s", solvara::MaskSecrets(text.substr(0, kLoggedHead)).c_str());
    return -2;
  }
  size_t cl = text.find("Content-Length:");
  if (cl == std::string::npos) {
    SvcLogError("Get msg type error,msg=%s", solvara::MaskSecrets(text.substr(0, kLoggedHead)).c_str());
    return -2;
  }
  size_t value_start = cl + 15;
  size_t eol = text.find('\n', value_start);
  std::string value = trim(text.substr(value_start, eol == std::string::npos ? std::string::npos : eol - value_start));
  unsigned long long length = std::strtoull(value.c_str(), nullptr, 10);
  size_t sep = text.find("\r\n\r\n");
  if (sep == std::string::npos || length > text.size() || text.size() != sep + 4 + length) {
    // A large request arrives in many receives; its head tells enough.
    SvcLogInfo("msg is not all,msg=%s", solvara::MaskSecrets(text.substr(0, kLoggedHead)).c_str());
    return -1;
  }
  if (!solvara::IsAllowedHost(text, allowed_hosts, port)) {
    SvcLogError("Host not allowed, msg=%s", solvara::MaskSecrets(text.substr(0, sep)).c_str());
    return -2;
  }
  m_strBody = utf8_to_ansi(text.substr(text.size() - length));
  return 0;
}

int CThirdInterface::Dispatch(CClientContext* context) {
  m_pClientContext = context;
  SvcLogInfo("The third interface input=%s", solvara::MaskSecrets(m_strBody).c_str());
  Json::CharReaderBuilder rb;
  rb["collectComments"] = false;
  std::unique_ptr<Json::CharReader> reader(rb.newCharReader());
  Json::Value parsed;
  std::string errors;
  const char* begin = m_strBody.data();
  bool ok = reader->parse(begin, begin + m_strBody.size(), &parsed, &errors);
  if (!ok || parsed.isNull() || !parsed.isObject()) {
    SvcLogInfo("input json format is invalid，strBody=%s", solvara::MaskSecrets(m_strBody).c_str());
    m_jsonRequest = Json::Value();
    ReplyError("msg format error");
    return 0;
  }
  m_jsonRequest = parsed;
  const Json::Value& url = m_jsonRequest["url"];
  m_strMethod = url.isString() ? url.asString() : std::string();
  for (const auto& op : Operations()) {
    if (m_strMethod == op.name) return (this->*op.handler)();
  }
  ReplyError("msg format unknown");
  return 0;
}

void CThirdInterface::ReplyError(const std::string& text) {
  Json::Value reply(Json::objectValue);
  reply["resultCode"] = "1";
  reply["resultMsg"] = text;
  SendReply(StyledJson(reply));
}

int CThirdInterface::SendReply(const std::string& json) {
  if (!m_pClientContext) return 0;
  std::unique_ptr<CClientContext> context(m_pClientContext);
  m_pClientContext = nullptr;
  context->SendResponse(json);
  return 1;
}

std::string CThirdInterface::Member(const char* name) const {
  if (!m_jsonRequest.isObject()) return {};
  const Json::Value& v = m_jsonRequest[name];
  return v.isString() ? v.asString() : std::string();
}

int CThirdInterface::OnGetVersion() {
  char version[100] = {};
  GetPrivateProfileStringA("Common", "version", "", version, sizeof version, ConfigPath().c_str());
  Json::Value reply(Json::objectValue);
  reply["puiVersion"] = version;
  reply["resultCode"] = "0";
  return SendReply(StyledJson(reply)) ? 0 : -1;
}

int CThirdInterface::OnSelectCert() {
  g_nDialogFlow = 2;
  CClientContext* context = m_pClientContext;
  // The dialog owns the request from here on and answers it from its thread.
  m_pClientContext = nullptr;
  SendMessageW(context->Server()->Owner(), WM_SOLVARA_SELECT_CERT, reinterpret_cast<WPARAM>(context), 0);
  return 0;
}

int CThirdInterface::OnUnavailable() {
  ReplyError("msg format unknown");
  return -1;
}
