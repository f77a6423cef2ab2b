#include "entry_guard.h"
#include "PackageVersionInfo.h"

#include <json/json.h>

#include <cmath>
#include <memory>

#include "CUser.h"
#include "JsonText.h"

int PackageVersionInfo::Parse(const std::string& text) {
  Reset();
  Json::Value root;
  if (!kova::parse_json(text, &root)) return -1;
  if (!root.isObject()) return 0;
  const Json::Value& data = root["data"];
  if (!data.isArray()) return 0;
  const Json::Value& first = data.size() > 0 ? data[0u] : Json::Value(Json::objectValue);
  if (!first.isObject()) return 0;
  CUser user;
  auto str = [&](const char* key) {
    const Json::Value& v = first[key];
    return v.isString() ? user.StrToWStr(v.asString()) : std::wstring();
  };
  auto integer = [&](const char* key) {
    const Json::Value& v = first[key];
    if (v.isInt()) return v.asInt();
    if (v.isString()) {
      try {
        return std::stoi(v.asString());
      } catch (...) {
        kova::ReportCaught("reading a version number");
        return 0;
      }
    }
    return 0;
  };
  ownerCode = str("ownerCode");
  verSha256 = str("verSha256");
  verContent = str("verContent");
  verContentType = integer("verContentType");
  verOprType = integer("verOprType");
  verName = str("verName");
  const Json::Value& size = first["verSize"];
  verSize = size.isNumeric() && std::isfinite(size.asDouble()) ? size.asDouble() : 0;
  verUrl = str("verUrl");
  verVersion = str("verVersion");
  return 0;
}

bool IsPlainName(const std::wstring& name) {
  if (name.empty() || name == L"." || name == L"..") return false;
  return name.find_first_of(L"\\/:") == std::wstring::npos && name.find(L"..") == std::wstring::npos;
}
