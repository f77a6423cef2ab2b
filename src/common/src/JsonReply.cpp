#include "JsonReply.h"

#include <json/json.h>

#include "CUser.h"
#include "JsonText.h"

namespace {

bool parse(const std::string& text, Json::Value* root) { return kova::parse_json(text, root); }

// A record text: missing or null is empty, booleans read "true"/"false";
// a value of another kind is taken as empty rather than failing the reply.
std::string narrow(const Json::Value& obj, const char* key) {
  const Json::Value& v = obj[key];
  if (v.isString()) return v.asString();
  if (v.isBool()) return v.asBool() ? "true" : "false";
  return std::string();
}

std::wstring wide(const Json::Value& obj, const char* key) {
  CUser u;
  return u.StrToWStr(narrow(obj, key));
}

std::wstring wide_text(const Json::Value& v) {
  CUser u;
  return u.StrToWStr(v.asString());
}

DiShuiResponseData dishui_of(const Json::Value& v) {
  DiShuiResponseData d;
  if (!v.isObject()) return d;
  d.nsrmc = wide(v, "nsrmc");
  d.shxydm = wide(v, "shxydm");
  d.djxh = wide(v, "djxh");
  d.zgswjg = wide(v, "zgswjg");
  d.swglm = wide(v, "swglm");
  d.nsfwjg = wide(v, "nsfwjg");
  return d;
}

CertChangeInfo change_of(const Json::Value& v) {
  CertChangeInfo c;
  if (!v.isObject()) return c;
  c.message = wide(v, "message");
  c.reCreditcode = wide(v, "reCreditcode");
  c.reOrgName = wide(v, "reOrgName");
  c.reCount = wide(v, "reCount");
  c.reId = wide(v, "reId");
  c.reCode = wide(v, "reCode");
  return c;
}

PopMsgInfo pop_of(const Json::Value& v) {
  PopMsgInfo p;
  p.msgId = narrow(v, "msgid");
  p.msgTitle = narrow(v, "msgtitle");
  p.msgContent = narrow(v, "msgContent");
  p.msgUrl = narrow(v, "msgUrl");
  return p;
}

// A top level that is not an object is a reply without members.
const Json::Value* member(const Json::Value& root, const char* key) {
  if (!root.isObject() || !root.isMember(key)) return nullptr;
  return &root[key];
}

}  // namespace

std::string GetJsonValue(std::string text, const std::string& key) {
  Json::Value root;
  if (!parse(text, &root)) return std::string();
  const Json::Value* v = member(root, key.c_str());
  if (!v) return std::string();
  if (v->isString()) return v->asString();
  if (v->isObject() || v->isNull()) return Json::StyledWriter().write(*v);
  return std::string();
}

int ParseDiShuiResponse(std::string text, DiShuiReply* out) {
  Json::Value root;
  if (!parse(text, &root)) return -1;
  if (const Json::Value* m = member(root, "msg"))
    if (m->isString()) out->msg = wide_text(*m);
  if (const Json::Value* d = member(root, "data")) {
    if (d->isArray() || d->isNull()) {
      for (Json::ArrayIndex i = 0; i < d->size(); ++i) out->data.push_back(dishui_of((*d)[i]));
    } else {
      out->data.push_back(dishui_of(*d));
    }
  }
  return 1;
}

int ParseCertChangeReply(std::string text, CertChangeReply* out) {
  Json::Value root;
  if (!parse(text, &root)) return -1;
  if (const Json::Value* s = member(root, "success"))
    if (s->isBool()) out->success = s->asBool();
  if (const Json::Value* m = member(root, "msg")) {
    if (m->isArray() || m->isNull()) {
      for (Json::ArrayIndex i = 0; i < m->size(); ++i) out->entries.push_back(change_of((*m)[i]));
    } else {
      Json::Value inner;
      if (m->isString() && parse(m->asString(), &inner)) out->entries.push_back(change_of(inner));
      else out->entries.push_back(CertChangeInfo());
    }
  }
  return 1;
}

int ParseRevokeReply(std::string text, RevokeReply* out) {
  Json::Value root;
  if (!parse(text, &root)) return -1;
  if (const Json::Value* r = member(root, "isRevoked"))
    if (r->isBool()) out->isRevoked = r->asBool();
  if (const Json::Value* d = member(root, "description"))
    if (d->isString()) out->description = wide_text(*d);
  return 1;
}

int ParseStatusReply(std::string text, std::wstring* out) {
  Json::Value root;
  if (!parse(text, &root)) return -1;
  if (const Json::Value* s = member(root, "status"))
    if (s->isString()) *out = wide_text(*s);
  return 1;
}

int ParseMsgIdList(std::string text, std::vector<std::string>* out) {
  Json::Value root;
  if (!parse(text, &root)) return -1;
  if (const Json::Value* m = member(root, "mids")) {
    if (m->isArray() || m->isNull())
      for (Json::ArrayIndex i = 0; i < m->size(); ++i)
        if ((*m)[i].isObject()) out->push_back(narrow((*m)[i], "mid"));
    if (m->isObject() || m->isNull()) out->push_back(m->isObject() ? narrow(*m, "mid") : std::string());
  }
  return 1;
}

int ParsePopMsgList(std::string text, std::vector<PopMsgInfo>* out) {
  Json::Value root;
  if (!parse(text, &root)) return -1;
  if (const Json::Value* m = member(root, "msg")) {
    if (m->isArray() || m->isNull()) {
      for (Json::ArrayIndex i = 0; i < m->size(); ++i)
        if ((*m)[i].isObject()) out->push_back(pop_of((*m)[i]));
    } else if (m->isObject()) {
      out->push_back(pop_of(*m));
    }
  }
  return 1;
}
