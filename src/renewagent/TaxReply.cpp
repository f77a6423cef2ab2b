// Reading the tax service's answer (see TaxReply.h).
#include "TaxReply.h"

#include <json/json.h>

#include <memory>
#include <stdexcept>

#include "CUser.h"

namespace renewagent {
namespace {

// A taxpayer member as text: missing or null empty, booleans by name; a
// number, array or object throws as the JSON library does.
std::wstring member_text(const Json::Value& o, const char* name, CUser& user) {
  const Json::Value& v = o[name];
  if (v.isNull()) return L"";
  if (v.isBool()) return v.asBool() ? L"true" : L"false";
  if (!v.isString()) throw std::runtime_error("taxpayer member is not a text");
  return user.StrToWStr(v.asString());
}

TaxpayerInfo record_of(const Json::Value& v, CUser& user) {
  TaxpayerInfo r;
  if (!v.isObject()) return r;
  r.djxh = member_text(v, "djxh", user);
  r.nsfwjg = member_text(v, "nsfwjg", user);
  r.nsrmc = member_text(v, "nsrmc", user);
  r.shxydm = member_text(v, "shxydm", user);
  r.swglm = member_text(v, "swglm", user);
  r.zgswjg = member_text(v, "zgswjg", user);
  return r;
}

}  // namespace

void ParseTaxReply(std::string text, TaxReply* reply) {
  Json::CharReaderBuilder builder;
  Json::Value root;
  std::string errors;
  std::unique_ptr<Json::CharReader> reader(builder.newCharReader());
  if (!reader->parse(text.data(), text.data() + text.size(), &root, &errors)) return;
  if (!root.isObject()) return;
  CUser user;
  if (root.isMember("msg") && root["msg"].isString()) reply->msg = user.StrToWStr(root["msg"].asString());
  if (!root.isMember("data")) return;
  const Json::Value& data = root["data"];
  if (data.isNull()) return;
  if (data.isArray()) {
    for (const auto& v : data) reply->records.push_back(record_of(v, user));
  } else {
    reply->records.push_back(record_of(data, user));
  }
}

}  // namespace renewagent
