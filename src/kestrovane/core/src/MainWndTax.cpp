// The outside program's "getuserinfo": the taxpayer data that the tax data
// service holds for a tax administration code or a social credit code.
// Runs on the bridge's request worker, one POST per request.
#include "CaughtText.h"
#include "CUser.h"
#include "HttpClient.h"
#include "JsonReply.h"
#include "KestrovaneNet.h"
#include "KovaLogging.h"
#include "MainWnd.h"
#include "TaxpayerLookup.h"
#include "TongheBridge.h"

std::string CMainWnd::TongheQueryUserinfo(const std::string& type, const std::string& content) {
  CUser user;
  LogEx(L"TongheQueryUserinfo: " + user.StrToWStr(content));
  const std::string serial = GetJsonValue(content, "serialnumber");
  const std::string swglm = GetJsonValue(content, "swglm");
  const std::string shxydm = GetJsonValue(content, "shxydm");
  const std::string error = kova::UserinfoRequestError(serial, swglm, shxydm);
  if (!error.empty()) {
    LogEx(serial.empty() ? L"serialNum is empty" : L"swglm && shxydm  is empty");
    return BuildTongheErrorReply(type, serial, error);
  }
  std::string reply;
  GetUserInfoFromDS(type, user.StrToWStr(serial), swglm, shxydm, reply);
  return reply;
}

bool CMainWnd::GetUserInfoFromDS(const std::string& type, const std::wstring& serial, const std::string& swglm,
                                 const std::string& shxydm, std::string& reply) {
  CUser user;
  LogEx(L"GetUserInfoFromDS:" + user.StrToWStr(swglm) + L"," + user.StrToWStr(shxydm));
  reply.clear();
  if (shxydm.empty() && swglm.empty()) {
    LogEx(L"shxydm & swglm is empty");
    return false;
  }
  // The codes come from the outside program: each stays one value of the query.
  const std::string key = kova::TaxQueryKey(swglm, shxydm);
  const std::string base = GetQueryCodeUrl();
  // The taxpayer's codes go to the log only when the detailed log is on.
  LogEx(L"start getData from Ds: PostForGetDataFromDshui(), strReq =" + user.StrToWStr(key));
  DiShuiResponseData record;
  // Without a configured service there is nothing to ask: the request fails as a transfer would.
  const std::string code = base.empty() ? std::string("-20015") : PostQueryRequestDS(base + key, "", "", record);
  reply = BuildUserInfoReply(type, serial, user.StrToWStr(swglm), user.StrToWStr(shxydm), user.StrToWStr(code),
                             record);
  return true;
}

std::string CMainWnd::PostQueryRequestDS(const std::string& url, const std::string& body, const std::string& cookie,
                                         DiShuiResponseData& record) {
  try {
    HttpClient http;
    std::string answer;
    const int rc = http.Post(url, body, cookie, &answer);
    const std::string transfer = kova::TaxTransferCode(rc, answer);
    if (!transfer.empty()) return transfer;
    DiShuiReply parsed;
    try {
      CUser user;
      const std::string text = user.Utf8ToAnsi(answer);
      LogEx(L"ThreeOnlyCode DS response=" + user.StrToWStr(text));
      ParseDiShuiResponse(text, &parsed);
    } catch (...) {
      LOG(ERROR) << "tax reply unreadable: " << kova::CaughtText();
      return "-20020";
    }
    const std::string code = kova::TaxAnswerCode(parsed);
    if (code == "S_OK") record = parsed.data[0];
    return code;
  } catch (...) {
    LOG(ERROR) << "tax lookup failed: " << kova::CaughtText();
    return "-20022";
  }
}

std::string CMainWnd::BuildUserInfoReply(const std::string& type, const std::wstring& serial,
                                         const std::wstring& swglm, const std::wstring& shxydm,
                                         const std::wstring& code, const DiShuiResponseData& record) {
  using tonghe::Utf8;
  CUser user;
  const bool ok = code == L"S_OK";
  const std::string utf8_type = user.AnsiToUtf8(type);
  std::string utf8;
  if (ok) {
    const std::string content = tonghe::ReplyObject({{"shxydm", Utf8(record.shxydm)},
                                                     {"nsfwjg", Utf8(record.nsfwjg)},
                                                     {"djxh", Utf8(record.djxh)},
                                                     {"nsrmc", Utf8(record.nsrmc)},
                                                     {"swglm", Utf8(record.swglm)},
                                                     {"zgswjg", Utf8(record.zgswjg)}});
    utf8 = tonghe::ReplyObject({{"success", "Y"},
                                {"type", utf8_type},
                                {"serialnumber", Utf8(serial)},
                                {"swglm", Utf8(swglm)},
                                {"shxydm", Utf8(shxydm)},
                                {"content", content, true}});
  } else {
    utf8 = tonghe::ReplyObject({{"success", "N"},
                                {"type", utf8_type},
                                {"serialnumber", Utf8(serial)},
                                {"swglm", Utf8(swglm)},
                                {"shxydm", Utf8(shxydm)},
                                {"reason", Utf8(code)}});
  }
  return user.Utf8ToAnsi(utf8);
}
