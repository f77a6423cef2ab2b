// One published version of the server's version lists, and the reader of a
// stored list (jsoncpp).
#pragma once

#include <json/json.h>

#include <string>
#include <vector>

struct VersionInfo {
  std::wstring ownerCode;
  int ownerId = 0;
  std::wstring pidvid;
  std::wstring verCrtOpr;
  std::wstring verCrtTm;
  int verEnable = 0;
  int verId = -1;
  int verMain = -1;
  std::wstring verName;
  int verPatch = -1;
  std::wstring verPublishTm;
  int verSeconday = -1;  // spelled as the server spells it
  int verType = -1;
  std::wstring verUpdOpr;
  std::wstring verVersion;
  std::wstring verUpdTm;
  std::wstring verUrl;
  std::wstring verSha256;  // SHA-256 of the file (64 hex digits) where the server's list gives it
};

// Throws Json::LogicError when a member has a kind that does not convert.
VersionInfo JsonToVersionInfo(const Json::Value& value);
// The records of every array member, members by sorted name; throws as above.
std::vector<VersionInfo> JsonToVersionList(const Json::Value& root);
// The file's bytes up to its first zero byte; empty when it cannot be read.
std::string ReadWholeFile(const char* path);
inline std::string ReadWholeFile(const std::string& path) { return ReadWholeFile(path.c_str()); }
// Appends the records of a stored list: 0, or -1 with a log line.
int ParseJSON(const wchar_t* path, std::vector<VersionInfo>* list);
