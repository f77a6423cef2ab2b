#include "UrlService.h"

#include <cstring>

#include "CUser.h"
#include "ScrambledConfig.h"
#include "xml_file.h"

namespace {
std::string text_of(const TiXmlElement* e) {
  const char* t = e->GetText();
  if (!t) return std::string();
  CUser u;
  return u.Utf8ToAnsi(t);
}
}  // namespace

int LoadUrlService(const std::string& path, std::map<std::string, UrlServiceInfo>& services) {
  TiXmlDocument doc;
  if (!kova::load_xml(doc, path)) return -1;
  const TiXmlElement* root = doc.RootElement();
  if (!root) return -1;
  for (const TiXmlElement* s = root->FirstChildElement(); s; s = s->NextSiblingElement()) {
    // A service without any attribute has no name: skipped.
    const TiXmlAttribute* name = s->FirstAttribute();
    if (!name) continue;
    UrlServiceInfo info;
    for (const TiXmlElement* c = s->FirstChildElement(); c; c = c->NextSiblingElement()) {
      const std::string tag = c->Value();
      std::string* field = tag == "url" ? &info.url
                           : tag == "type" ? &info.type
                           : tag == "exdata" ? &info.exdata
                           : tag == "retdata" ? &info.retdata
                           : tag == "desc" ? &info.desc
                                           : nullptr;
      if (field) *field = text_of(c);
    }
    services.insert({name->Value(), info});
  }
  return 0;
}

int LoadUrlServiceScrambled(const std::string& path, std::map<std::string, UrlServiceInfo>& services) {
  PlainTempCopy plain(path);
  if (plain.path().empty()) return -1;
  return LoadUrlService(plain.path(), services);
}

int LoadUiStrings(const std::string& path, UiStrings& s) {
  TiXmlDocument doc;
  if (!kova::load_xml(doc, path)) return -1;
  const TiXmlElement* root = doc.RootElement();
  if (!root) return -1;
  struct Field {
    const char* name;
    std::string UiStrings::*member;
  };
  static const Field fields[] = {
      {"cert_btn_check", &UiStrings::cert_btn_check},
      {"cert_btn_recheck", &UiStrings::cert_btn_recheck},
      {"cert_type_sign", &UiStrings::cert_type_sign},
      {"cert_type_crypt", &UiStrings::cert_type_crypt},
      {"cert_pwd_change", &UiStrings::cert_pwd_change},
      {"cert_info_detail", &UiStrings::cert_info_detail},
      {"cert_check_timer", &UiStrings::cert_check_timer},
      {"cert_check_resulut_text", &UiStrings::cert_check_resulut_text},
      {"ctrl_btn_check", &UiStrings::ctrl_btn_check},
      {"ctrl_prompt_check_init", &UiStrings::ctrl_prompt_check_init},
      {"ctrl_prompt_checking", &UiStrings::ctrl_prompt_checking},
      {"ctrl_prompt_check_result", &UiStrings::ctrl_prompt_check_result},
      {"ctrl_prompt_check_fail", &UiStrings::ctrl_prompt_check_fail},
      {"ctrl_prompt_set_failed", &UiStrings::ctrl_prompt_set_failed},
      {"ctrl_prompt_set_success", &UiStrings::ctrl_prompt_set_success},
      {"ctrl_prompt_update_failed", &UiStrings::ctrl_prompt_update_failed},
      {"ctrl_prompt_update_success", &UiStrings::ctrl_prompt_update_success},
      {"update_found_new_version", &UiStrings::update_found_new_version},
      {"update_current_version", &UiStrings::update_current_version},
      {"about_inner_version", &UiStrings::about_inner_version},
      {"about_outer_version", &UiStrings::about_outer_version},
  };
  for (const TiXmlElement* c = root->FirstChildElement(); c; c = c->NextSiblingElement())
    for (const Field& f : fields)
      if (std::strcmp(c->Value(), f.name) == 0) s.*f.member = text_of(c);
  return 0;
}
