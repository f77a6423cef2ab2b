// SetServer and the fourteen operations the authority's server performs: the
// "SOF_" names go to its SOF web service over SOAP, the plain names to its
// REST interface, both behind one gate and one frame.
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "Base64.h"
#include "CUser.h"
#include "CertUtil.h"
#include "RestClient.h"
#include "ServiceLog.h"
#include "ThirdInterface.h"
#include "sof/soapSender.h"

namespace {
// A JSON integer without fraction or exponent in the 32-bit signed range.
bool is_int_member(const Json::Value& v) {
  return (v.type() == Json::intValue || v.type() == Json::uintValue) && v.isInt();
}

// The SOAP operations take their texts wide: CUser's ANSI conversion, the
// one every part of the service uses.
std::wstring wide(const std::string& ansi) { return CUser().StrToWStr(ansi); }

std::string printf_text(const char* fmt, int code, const std::string& text) {
  std::vector<char> buf(text.size() + std::strlen(fmt) + 32);
  std::snprintf(buf.data(), buf.size(), fmt, code, text.c_str());
  return buf.data();
}

std::string printf_codes(const char* fmt, int a, int b) {
  char buf[200];
  std::snprintf(buf, sizeof buf, fmt, a, b);
  return buf;
}

// The leading decimal number of a text (blanks skipped, optional sign), 0 without digits.
long long leading_number(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }
}  // namespace

namespace solvara {
int UnwrapRest(std::string* reply, const char* status, const char* success, const char* data, int unreadable) {
  std::string body = *reply;
  if (GetJsonStringMember(status, reply) != 0) return unreadable;
  if (*reply != success) return 1;
  if (!data) return 0;
  const int rc = GetJsonStringMember(data, &body);
  if (rc == 0) *reply = body;
  return rc;
}
}  // namespace solvara

bool CThirdInterface::ServerGate() {
  if (m_bServerSet) return true;
  SvcLogInfo("%s", "Please set the server address first ");
  ReplyError("Please set the server address first ");
  return false;
}

bool CThirdInterface::IntMember(const char* name, int* out) {
  const Json::Value& v = RequestMember(name);
  if (!is_int_member(v)) {
    ReplyError("interface format is error");
    return false;
  }
  *out = v.asInt();
  return true;
}

bool CThirdInterface::TextMember(const char* name, std::string* out) {
  const Json::Value& v = RequestMember(name);
  if (v.isNull()) {
    out->clear();
  } else if (v.isString()) {
    *out = v.asString();
  } else if (v.isBool()) {
    *out = v.asBool() ? "true" : "false";
  } else {
    ReplyError("interface format is error");
    return false;
  }
  return true;
}

bool CThirdInterface::ByRest(const char* plain) const { return m_strMethod == plain; }

int CThirdInterface::Rest(const char* path, std::string* reply) {
  return RestPost(WholeRequest(), m_strServer, m_nPort, path, reply);
}

int CThirdInterface::ReplyWith(const char* name, const Json::Value& value) {
  Json::Value reply(Json::objectValue);
  if (name) reply[name] = value;
  reply["resultCode"] = "0";
  return SendReply(StyledJson(reply)) ? 0 : -1;
}

int CThirdInterface::FailDetailed(const std::string& text) {
  SvcLogError("%s", text.c_str());
  ReplyError(text);
  return -1;
}

int CThirdInterface::OnSetServer() {
  const Json::Value& port = RequestMember("nPort");
  const Json::Value& server = RequestMember("sServer");
  if (!is_int_member(port) || server.isNumeric() || server.isArray() || server.isObject()) {
    ReplyError("interface format is error");
    return -1;
  }
  m_bServerSet = 1;
  const int nPort = port.asInt();
  const std::string sServer = server.isNull() ? std::string() : server.asString();
  soapSender::SetServer(sServer, nPort);
  SvcLogInfo("SetServer done, server IP=%s, port=%d", sServer.c_str(), nPort);
  m_nPort = static_cast<unsigned short>(nPort & 0xFFFF);
  m_strServer = sServer;
  return ReplyWith(nullptr, Json::Value());
}

// SetSignMethod and SetEncryptMethod.
int CThirdInterface::SetMethod(bool sign) {
  if (!ServerGate()) return -1;
  const char* member = sign ? "SignMethod" : "EncryptMethod";
  int value = 0;
  if (!IntMember(member, &value)) return -1;
  // Kept whether or not the server accepts it: the local encryption uses it from now on.
  (sign ? m_nSignMethod : m_nEncryptMethod) = value;
  int rc;
  std::string resp;
  if (ByRest(sign ? "SetSignMethod" : "SetEncryptMethod")) {
    rc = Rest(sign ? "standard/setSignMethod" : "standard/setEncryptMethod", &resp);
    if (rc == 0) rc = GetJsonStringMember("result", &resp);
  } else if (sign) {
    SvcLogInfo("SOF_SetSignMethod:sofRequest.signMethod=%d", value);
    WS1__SOF_USCORESetSignMethod rq;
    rq.signMethod = value;
    rc = soapSender::SOF_SetSignMethod(&rq, resp);
  } else {
    SvcLogInfo("SOF_SetEncryptMethod:sofRequest.encryptMethod=%d", value);
    WS1__SOF_USCORESetEncryptMethod rq;
    rq.encryptMethod = value;
    rc = soapSender::SOF_SetEncryptMethod(&rq, resp);
  }
  if (rc == 0) return ReplyWith(nullptr, Json::Value());
  return FailDetailed(printf_text(
      sign ? "SOF_SetSignMethod failed! nReturn_=%d,szResp=%s" : "SOF_SetEncryptMethod failed! nReturn_=%d,szResp=%s",
      rc, resp));
}

// GetSignMethod and GetEncryptMethod.
int CThirdInterface::GetMethod(bool sign) {
  if (!ServerGate()) return -1;
  SvcLogInfo("%s", sign ? "SOF_GetSignMethod" : "SOF_GetEncryptMethod");
  int rc;
  std::string resp;
  if (ByRest(sign ? "GetSignMethod" : "GetEncryptMethod")) {
    rc = Rest(sign ? "standard/getSignMethod" : "standard/getEncryptMethod", &resp);
    if (rc == 0) rc = GetJsonStringMember("algo", &resp);
  } else if (sign) {
    WS1__SOF_USCOREGetSignMethod rq;
    rc = soapSender::SOF_GetSignMethod(&rq, resp);
  } else {
    WS1__SOF_USCOREGetEncryptMethod rq;
    rc = soapSender::SOF_GetEncryptMethod(&rq, resp);
  }
  if (rc == 0) {
    const long long n = leading_number(resp);
    if (n > 0 && n <= INT32_MAX) return ReplyWith(sign ? "SignMethod" : "EncryptMethod", Json::Value(static_cast<int>(n)));
  }
  return FailDetailed(printf_text(
      sign ? "SOF_GetSignMethod failed! nReturn_=%d,szResp=%s" : "SOF_GetEncryptMethod failed! nReturn_=%d,szResp=%s",
      rc, resp));
}

int CThirdInterface::OnSetSignMethod() { return SetMethod(true); }
int CThirdInterface::OnGetSignMethod() { return GetMethod(true); }
int CThirdInterface::OnSetEncryptMethod() { return SetMethod(false); }
int CThirdInterface::OnGetEncryptMethod() { return GetMethod(false); }

int CThirdInterface::OnGenRandom() {
  if (!ServerGate()) return -1;
  int len = 0;
  if (!IntMember("len", &len)) return -1;
  int rc;
  std::string resp;
  if (ByRest("GenRandom")) {
    rc = Rest("standard/genRandom", &resp);
    if (rc == 0) rc = solvara::UnwrapRest(&resp, "resultMsg", "success", "randombase64", 1);
  } else {
    SvcLogInfo("SOF_USCOREGenRandom:len=%d", len);
    WS1__SOF_USCOREGenRandom rq;
    rq.len = len;
    rc = soapSender::SOF_GenRandom(&rq, resp);
  }
  if (rc == 0) return ReplyWith("Base64Random", resp);
  SvcLogError("SOF_USCOREGenRandom failed! nReturn_=%d,szResp=%s", rc, resp.c_str());
  ReplyError("GenRandom data failed");
  return -1;
}

int CThirdInterface::OnGetInstance() {
  if (!ServerGate()) return -1;
  std::string app;
  if (!TextMember("appName", &app)) return -1;
  int rc;
  std::string resp;
  if (ByRest("GetInstance")) {
    rc = Rest("standard/getInstance", &resp);
    if (rc == 0) rc = GetJsonStringMember("webAPPName", &resp);
  } else {
    SvcLogInfo("SOF_USCOREGetInstance:AppName=%s", app.c_str());
    std::wstring w = wide(app);
    WS1__SOF_USCOREGetInstance rq;
    rq.appName = &w;
    rc = soapSender::SOF_GetInstance(&rq, resp);
  }
  if (rc == 0) return ReplyWith(nullptr, Json::Value());
  return FailDetailed(printf_text("SOF_USCOREGetInstance failed from server! nReturn_=%d,szResp=%s", rc, resp));
}

// GetCertInfo (by type number) and GetCertInfoByOid.
int CThirdInterface::CertInfoFromServer(bool by_oid) {
  if (!ServerGate()) return -1;
  int type = 0;
  std::string cert, oid;
  if (!by_oid && !IntMember("Type", &type)) return -1;
  if (!TextMember("Cert", &cert)) return -1;
  if (by_oid && !TextMember("Oid", &oid)) return -1;
  int rc;
  std::string resp;
  if (ByRest(by_oid ? "GetCertInfoByOid" : "GetCertInfo")) {
    rc = Rest(by_oid ? "standard/getCertInfoByOid" : "standard/getCertInfo", &resp);
    if (rc == 0) rc = solvara::UnwrapRest(&resp, "resultCode", "0", "resultData");
  } else {
    std::wstring wcert = wide(cert), woid = wide(oid);
    if (by_oid) {
      SvcLogInfo("SOF_GetCertInfoByOid:sofRequest.base64EncodeCert=%s,\r\nsofRequest.oid=%s", cert.c_str(),
                 oid.c_str());
      WS1__SOF_USCOREGetCertInfoByOid rq;
      rq.base64EncodeCert = &wcert;
      rq.oid = &woid;
      rc = soapSender::SOF_GetCertInfoByOid(&rq, resp);
    } else {
      SvcLogInfo("SOF_GetCertInfo:sofRequest.base64EncodeCert=%s,\r\nsofRequest.type=%d", cert.c_str(), type);
      WS1__SOF_USCOREGetCertInfo rq;
      rq.base64EncodeCert = &wcert;
      rq.type = type;
      rc = soapSender::SOF_GetCertInfo(&rq, resp);
      if (rc == 0) {
        // The server sends the item as Base64 of UTF-8 text.
        resp = Base64Decode(resp);
        Utf8ToAnsi(resp);
      }
    }
  }
  if (rc == 0) return ReplyWith("UserCertInfo", resp);
  return FailDetailed(printf_text(by_oid ? "SOF_GetCertInfoByOid failed from server! nReturn_=%d,szResp=%s"
                                         : "SOF_GetCertInfo failed from server! nReturn_=%d,szResp=%s",
                                  rc, resp));
}

int CThirdInterface::OnGetCertInfo() { return CertInfoFromServer(false); }
int CThirdInterface::OnGetCertInfoByOid() { return CertInfoFromServer(true); }

int CThirdInterface::OnValidateCert() {
  if (!ServerGate()) return -1;
  std::string cert;
  if (!TextMember("Cert", &cert)) return -1;
  int rc, verdict = 0;
  if (ByRest("ValidateCert")) {
    std::string resp;
    rc = Rest("standard/validateCert", &resp);
    if (rc == 0) {
      std::string copy = resp;
      if (solvara::UnwrapRest(&resp, "resultCode", "0", nullptr) == 0) return ReplyWith(nullptr, Json::Value());
      GetJsonStringMember("resultMsg", &copy);
      ReplyError(copy);
      return -1;
    }
  } else {
    SvcLogInfo("SOF_ValidateCert:sofRequest.base64EncodeCert=%s", cert.c_str());
    std::wstring w = wide(cert);
    WS1__SOF_USCOREValidateCert rq;
    rq.base64EncodeCert = &w;
    rc = soapSender::SOF_ValidateCert(&rq, verdict);
    if (verdict == 1) return ReplyWith(nullptr, Json::Value());
  }
  const std::string text = printf_codes("SOF_ValidateCert failed from server! nReturn_=%d,nResp=%d", rc, verdict);
  SvcLogError("%s", text.c_str());
  switch (verdict) {
    case -1: ReplyError(CUser().WStrToStr(L"证书无效，不是所信任的根")); break;
    case -2: ReplyError(CUser().WStrToStr(L"证书无效，超过有效期")); break;
    case -3: ReplyError(CUser().WStrToStr(L"证书无效，为作废证书")); break;
    case -4: ReplyError(CUser().WStrToStr(L"证书无效，已加入黑名单")); break;
    default: ReplyError(text);
  }
  return -1;
}

int CThirdInterface::OnVerifySignedData() {
  if (!ServerGate()) return -1;
  std::string cert, in, sig;
  if (!TextMember("Cert", &cert) || !TextMember("InData", &in) || !TextMember("SignValue", &sig)) return -1;
  bool good = false;
  if (ByRest("VerifySignedData")) {
    std::string resp;
    good = Rest("standard/verifySignedData", &resp) == 0 && GetJsonStringMember("result", &resp) == 0 && resp == "0";
  } else {
    SvcLogInfo("%s", "soapSender::SOF_VerifySignedData");
    std::wstring wc = wide(cert), wi = wide(in), ws = wide(sig);
    WS1__SOF_USCOREVerifySignedData rq;
    rq.base64EncodeCert = &wc;
    rq.inData = &wi;
    rq.signValue = &ws;
    int out = 0;
    soapSender::SOF_VerifySignedData(&rq, out);
    good = out != 0;
  }
  if (good) return ReplyWith(nullptr, Json::Value());
  ReplyError("Verify signedData failed");
  return -1;
}

// VerifySignedDataByP7 and VerifySignedDataXML.
int CThirdInterface::VerifyOnServer(bool xml) {
  if (!ServerGate()) return -1;
  std::string in;
  if (!TextMember(xml ? "InData" : "P7Data", &in)) return -1;
  int rc = 0, out = 0;
  if (ByRest(xml ? "VerifySignedDataXML" : "VerifySignedDataByP7")) {
    std::string resp;
    rc = Rest(xml ? "standard/verifySignedDataXML" : "standard/verifySignedDataByP7", &resp);
    if (rc == 0) {
      rc = GetJsonStringMember("result", &resp);
      out = rc == 0 && resp == "0";
    }
  } else {
    std::wstring w = wide(in);
    if (xml) {
      SvcLogInfo("SOF_VerifySignedDataXML:sofRequest.inData=%s", in.c_str());
      WS1__SOF_USCOREVerifySignedDataXML rq;
      rq.inData = &w;
      rc = soapSender::SOF_VerifySignedDataXML(&rq, out);
    } else {
      SvcLogInfo("SOF_VerifySignedDataByP7:sofRequest.pkcs7SignData=%s", in.c_str());
      WS1__SOF_USCOREVerifySignedDataByP7 rq;
      rq.pkcs7SignData = &w;
      rc = soapSender::SOF_VerifySignedDataByP7(&rq, out);
    }
  }
  if (out) return ReplyWith(nullptr, Json::Value());
  SvcLogError(xml ? "SOF_VerifySignedDataXML failed! nReturn_=%d,bResp=%d"
                  : "SOF_VerifySignedDataByP7 failed! nReturn_=%d,bResp=%d",
              rc, 0);
  ReplyError(xml ? "VerifySignedDataXML data failed" : "VerifySignedDataByP7 data failed");
  return -1;
}

int CThirdInterface::OnVerifySignedDataByP7() { return VerifyOnServer(false); }
int CThirdInterface::OnVerifySignedDataXML() { return VerifyOnServer(true); }

// GetP7SignDataInfo and GetXMLSignatureInfo.
int CThirdInterface::SignatureInfoFromServer(bool xml) {
  if (!ServerGate()) return -1;
  int type = 0;
  std::string in;
  if (!IntMember("type", &type)) return -1;
  if (!TextMember(xml ? "XMLSignedData" : "P7Data", &in)) return -1;
  int rc;
  std::string resp;
  if (ByRest(xml ? "GetXMLSignatureInfo" : "GetP7SignDataInfo")) {
    rc = Rest(xml ? "standard/getXMLSignatureInfo" : "standard/getP7SignDataInfo", &resp);
    if (rc == 0) rc = solvara::UnwrapRest(&resp, "resultCode", "0", "resultData");
  } else {
    std::wstring w = wide(in);
    if (xml) {
      const short t16 = static_cast<short>(type & 0xFFFF);
      SvcLogInfo("SOF_GetXMLSignatureInfo:sofRequest.XMLSignedData=%s,sofRequest.type=%d", in.c_str(), t16);
      WS1__SOF_USCOREGetXMLSignatureInfo rq;
      rq.XMLSignedData = &w;
      rq.type = t16;
      rc = soapSender::SOF_GetXMLSignatureInfo(&rq, resp);
    } else {
      SvcLogInfo("SOF_GetP7SignDataInfo:sofRequest.pkcs7SignData=%s,sofRequest.type=%d", in.c_str(), type);
      WS1__SOF_USCOREGetP7SignDataInfo rq;
      rq.pkcs7SignData = &w;
      rq.type = type;
      rc = soapSender::SOF_GetP7SignDataInfo(&rq, resp);
    }
  }
  if (rc == 0) return ReplyWith("Data", resp);
  SvcLogError(xml ? "SOF_GetXMLSignatureInfo failed! nReturn_=%d,szResp=%s"
                  : "SOF_GetP7SignDataInfo failed! nReturn_=%d,szResp=%s",
              rc, resp.c_str());
  ReplyError(xml ? "GetXMLSignatureInfo data failed" : "GetP7SignDataInfo data failed");
  return -1;
}

int CThirdInterface::OnGetP7SignDataInfo() { return SignatureInfoFromServer(false); }
int CThirdInterface::OnGetXMLSignatureInfo() { return SignatureInfoFromServer(true); }
