// Readers of the JSON replies of the server and of the outside tax-service
// program. Each returns 1 when the text was JSON (whatever it held) and -1
// when it was not; outputs are appended to or overwritten only for the keys found.
#pragma once

#include <string>
#include <vector>

struct DiShuiResponseData {
  std::wstring nsrmc, shxydm, djxh, zgswjg, swglm, nsfwjg;
};

struct DiShuiReply {
  std::wstring msg;
  std::vector<DiShuiResponseData> data;
};

struct CertChangeInfo {
  std::wstring message, reCreditcode, reOrgName, reCount, reId, reCode;
};

struct CertChangeReply {
  bool success;
  std::vector<CertChangeInfo> entries;
};

struct RevokeReply {
  bool isRevoked;
  std::wstring description;
};

struct PopMsgInfo {
  std::string msgPopTime, msgId, msgTitle, msgContent, msgUrl, msgReadTime;
  int state = 0;
};

std::string GetJsonValue(std::string text, const std::string& key);
int ParseDiShuiResponse(std::string text, DiShuiReply* out);
int ParseCertChangeReply(std::string text, CertChangeReply* out);
int ParseRevokeReply(std::string text, RevokeReply* out);
int ParseStatusReply(std::string text, std::wstring* out);
int ParseMsgIdList(std::string text, std::vector<std::string>* out);
int ParsePopMsgList(std::string text, std::vector<PopMsgInfo>* out);
