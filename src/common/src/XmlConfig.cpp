#include "XmlConfig.h"

#include <memory>

#include "xml_file.h"

XmlConfig::XmlConfig() {}
XmlConfig::~XmlConfig() {
  controls_.clear();
  ous_.clear();
  options_.clear();
}

bool XmlConfig::FindElementByName(TiXmlElement* start, const std::string& name, TiXmlElement** found) {
  if (!start) return false;
  if (name == start->Value()) {
    *found = start;
    return true;
  }
  for (TiXmlElement* c = start->FirstChildElement(); c; c = c->NextSiblingElement())
    if (FindElementByName(c, name, found)) return true;
  return false;
}

TiXmlElement* XmlConfig::FindElement(TiXmlNode* start, const std::string& element, const std::string& attr,
                                     const std::string& value) {
  TiXmlElement* e = start ? start->ToElement() : nullptr;
  if (!e) return nullptr;
  if (element == e->Value()) {
    if (attr.empty() || value.empty()) return e;
    for (const TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next())
      if (attr == a->Name() && value == a->Value()) return e;
    return nullptr;
  }
  for (TiXmlNode* c = e->FirstChild(); c; c = c->NextSibling())
    if (TiXmlElement* hit = FindElement(c, element, attr, value)) return hit;
  return nullptr;
}

TiXmlElement* XmlConfig::FindElementEx(TiXmlElement* parent, const std::string& element, const std::string& attr,
                                       const std::string& value) {
  if (!parent) return nullptr;
  for (TiXmlElement* c = parent->FirstChildElement(); c; c = c->NextSiblingElement())
    if (TiXmlElement* hit = FindElement(c, element, attr, value)) return hit;
  return nullptr;
}

TiXmlElement* XmlConfig::FindElementWithAttr(const std::string& path, const std::string& element,
                                             const std::string& attr, const std::string& value,
                                             TiXmlDocument** doc) {
  auto* d = new TiXmlDocument;
  *doc = d;
  if (!kova::load_xml(*d, path)) return nullptr;
  return FindElementEx(d->RootElement(), element, attr, value);
}

bool XmlConfig::ReadControlElement(const TiXmlElement* control, tagOCXControlInfo* rec) {
  if (!control || !rec) return false;
  for (const TiXmlElement* c = control->FirstChildElement(); c; c = c->NextSiblingElement()) {
    for (const TiXmlAttribute* a = c->FirstAttribute(); a; a = a->Next()) {
      const std::string n = a->Name();
      std::string* field = n == "id" ? &rec->id
                           : n == "edition" ? &rec->edition
                           : n == "registerFlag" ? &rec->registerFlag
                           : n == "progID" ? &rec->progID
                           : n == "appType" ? &rec->appType
                           : n == "appName" ? &rec->appName
                           : n == "url" ? &rec->url
                                        : nullptr;
      if (field) *field = a->Value();
    }
  }
  return true;
}

bool XmlConfig::LoadControls(const std::string& path) {
  controls_.clear();
  TiXmlDocument doc;
  if (!kova::load_xml(doc, path)) return false;
  TiXmlElement* list = nullptr;
  if (!FindElementByName(doc.RootElement(), "controls", &list)) return false;
  TiXmlElement* first = list->FirstChildElement();
  if (!first || !first->FirstAttribute()) return false;
  std::string first_name = first->FirstAttribute()->Value();
  for (TiXmlElement* c = first; c; c = c->NextSiblingElement()) {
    // A control without a name cannot be looked up or updated: skipped.
    if (!c->FirstAttribute()) continue;
    tagOCXControlInfo rec;
    if (c != first) rec.firstName = first_name;
    rec.name = c->FirstAttribute()->Value();
    ReadControlElement(c, &rec);
    controls_.push_back(rec);
  }
  return true;
}

bool XmlConfig::LoadList(const std::string& path, const char* name, int values,
                         const std::function<void(const std::string&, const std::vector<std::string>&)>& add) {
  TiXmlDocument doc;
  if (!kova::load_xml(doc, path)) return false;
  TiXmlElement* list = nullptr;
  if (!FindElementByName(doc.RootElement(), name, &list)) return false;
  TiXmlElement* header = list->FirstChildElement();
  if (!header || !header->FirstAttribute()) return false;
  std::string list_name = header->FirstAttribute()->Value();
  for (TiXmlElement* entry = header->NextSiblingElement(); entry; entry = entry->NextSiblingElement()) {
    std::vector<std::string> v;
    TiXmlElement* c = entry->FirstChildElement();
    for (int i = 0; i < values; ++i, c = c ? c->NextSiblingElement() : nullptr) {
      const TiXmlAttribute* second = c && c->FirstAttribute() ? c->FirstAttribute()->Next() : nullptr;
      if (!second) return false;
      v.push_back(second->Value());
    }
    add(list_name, v);
  }
  return true;
}

bool XmlConfig::LoadOus(const std::string& path) {
  return LoadList(path, "ous", 4, [this](const std::string& n, const std::vector<std::string>& v) {
    ous_.push_back(OuInfo{n, v[0], v[1], v[2], v[3]});
  });
}

bool XmlConfig::LoadOptions(const std::string& path) {
  return LoadList(path, "options", 6, [this](const std::string& n, const std::vector<std::string>& v) {
    OptionInfo o;
    o.group = n;
    o.root = v[0];
    o.key = v[1];
    o.kind = v[2];
    o.valueName = v[3];
    o.type = v[4];
    o.description = v[5];
    options_.push_back(o);
  });
}

bool XmlConfig::GetControl(const std::string& path, const std::string& name, tagOCXControlInfo* rec) {
  if (!rec) return false;
  TiXmlDocument* doc = nullptr;
  TiXmlElement* e = FindElementWithAttr(path, "control", "name", name, &doc);
  std::unique_ptr<TiXmlDocument> owner(doc);
  if (!e) return false;
  ReadControlElement(e, rec);
  rec->name = name;
  return true;
}

bool XmlConfig::UpdateControl(const char* path, const tagOCXControlInfo* rec, const std::string& attribute) {
  if (!path || !rec) return false;
  std::string value = attribute == "edition" ? rec->edition : attribute == "id" ? rec->id : std::string();
  return SetElementAttr(path, "control", "name", rec->name, attribute, value) == 1;
}

int XmlConfig::SetElementAttr(const char* path, const std::string& element, const std::string& match_attr,
                              const std::string& match_value, const std::string& attr, const std::string& value) {
  if (!path || !*path || element.empty() || match_attr.empty() || match_value.empty() || attr.empty() ||
      value.empty())
    return 0;
  TiXmlDocument doc;
  kova::load_xml(doc, path);
  TiXmlElement* e = FindElementEx(doc.RootElement(), element, match_attr, match_value);
  if (!e) return 0;
  for (TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
    for (TiXmlAttribute* a = c->FirstAttribute(); a; a = a->Next())
      if (attr == a->Name()) {
        a->SetValue(value.c_str());
        break;
      }
  return kova::save_xml(doc, path) ? 1 : 0;
}
