#include "VersionInfo.h"

#include <windows.h>

#include <algorithm>
#include <cstdio>
#include <memory>

#include "CUser.h"
#include "JsonText.h"
#include "KovaLogging.h"

namespace {

std::wstring text_of(const Json::Value& v) {
  // Only strings, booleans and null are texts; this jsoncpp would also print numbers.
  if (!v.isString() && !v.isBool() && !v.isNull()) throw Json::LogicError("Type is not convertible to string");
  std::string bytes = v.asString();
  bytes = bytes.substr(0, bytes.find('\0'));
  CUser u;
  return u.StrToWStr(bytes);
}

}  // namespace

VersionInfo JsonToVersionInfo(const Json::Value& value) {
  // A value that is not an object reads as null members.
  static const Json::Value null_value;
  auto at = [&](const char* key) -> const Json::Value& {
    return value.isObject() ? value[key] : null_value;
  };
  VersionInfo r;
  r.ownerCode = text_of(at("ownerCode"));
  r.ownerId = at("ownerId").asInt();
  r.pidvid = text_of(at("pidvid"));
  r.verCrtOpr = text_of(at("verCrtOpr"));
  r.verCrtTm = text_of(at("verCrtTm"));
  r.verEnable = at("verEnable").asInt();
  r.verId = at("verId").asInt();
  r.verMain = at("verMain").asInt();
  r.verName = text_of(at("verName"));
  r.verPatch = at("verPatch").asInt();
  r.verPublishTm = text_of(at("verPublishTm"));
  r.verSeconday = at("verSeconday").asInt();
  r.verType = at("verType").asInt();
  r.verUpdOpr = text_of(at("verUpdOpr"));
  r.verVersion = text_of(at("verVersion"));
  r.verUpdTm = text_of(at("verUpdTm"));
  r.verUrl = text_of(at("verUrl"));
  r.verSha256 = text_of(at("verSha256"));
  return r;
}

std::vector<VersionInfo> JsonToVersionList(const Json::Value& root) {
  std::vector<VersionInfo> out;
  // The server's answers are objects whose members are arrays; anything else holds no list.
  if (!root.isObject()) return out;
  std::vector<std::string> names = root.getMemberNames();
  std::sort(names.begin(), names.end());
  for (const std::string& name : names) {
    const Json::Value& member = root[name];
    if (!member.isArray()) continue;
    for (Json::ArrayIndex i = 0; i < member.size(); ++i) {
      const Json::Value& e = member[i];
      if (e.isObject() || e.isNull()) out.push_back(JsonToVersionInfo(e));
    }
  }
  return out;
}

std::string ReadWholeFile(const char* path) {
  FILE* f = nullptr;
  if (!path || fopen_s(&f, path, "rb") != 0 || !f) return std::string();
  std::unique_ptr<FILE, int (*)(FILE*)> closer(f, fclose);
  if (fseek(f, 0, SEEK_END) != 0) return std::string();
  long size = ftell(f);
  if (size < 0 || fseek(f, 0, SEEK_SET) != 0) return std::string();
  std::string buf(static_cast<size_t>(size) + 1, '\0');
  size_t got = fread(&buf[0], 1, static_cast<size_t>(size), f);
  if (got != static_cast<size_t>(size)) return std::string();
  return std::string(buf.c_str());
}

int ParseJSON(const wchar_t* path, std::vector<VersionInfo>* list) {
  CUser u;
  std::string ansi_path = path ? u.WideToAnsi(path) : "";
  std::string text = ReadWholeFile(ansi_path);
  if (text.empty()) {
    LOG(ERROR) << "Failed to read file: " << ansi_path;
    return -1;
  }
  Json::Value root;
  std::string errors;
  if (!kova::parse_json(text, &root, &errors)) {
    LOG(ERROR) << "Failed to parse file: " << errors;
    return -1;
  }
  // A member of the wrong kind fails the whole list, like any other unreadable list.
  std::vector<VersionInfo> records;
  try {
    records = JsonToVersionList(root);
  } catch (const std::exception& e) {
    LOG(ERROR) << "Failed to parse file: " << e.what();
    return -1;
  }
  if (list) list->insert(list->end(), records.begin(), records.end());
  return 0;
}
