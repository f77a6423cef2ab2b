#include "DeviceTables.h"

#include <tinyxml.h>
#include <windows.h>

#include "xml_file.h"

namespace solvara {

std::unique_ptr<TiXmlDocument> LoadXmlDocument(const std::string& path) {
  auto doc = std::make_unique<TiXmlDocument>();
  if (!kova::load_xml(*doc, path) || !doc->RootElement()) return nullptr;
  return doc;
}

TiXmlElement* FindElement(TiXmlNode* start, const char* name, bool recursive) {
  if (!start) return nullptr;
  for (TiXmlNode* child = start->FirstChild(); child; child = child->NextSibling()) {
    TiXmlElement* e = child->ToElement();
    if (e && e->ValueStr() == name) return e;
    if (recursive) {
      if (TiXmlElement* inner = FindElement(child, name, true)) return inner;
    }
  }
  return nullptr;
}

std::string LeafText(const TiXmlNode* node) {
  if (!node) return {};
  std::string text;
  for (const TiXmlNode* child = node->FirstChild(); child; child = child->NextSibling()) {
    if (child->ToElement()) return {};
    if (const TiXmlText* t = child->ToText()) text += t->ValueStr();
  }
  return text;
}

bool GetAttribute(const TiXmlElement* element, const char* name, std::string* value) {
  if (!element) return false;
  const char* v = element->Attribute(name);
  if (!v) return false;
  if (value) *value = v;
  return true;
}

}  // namespace solvara

namespace {
std::vector<TiXmlElement*> element_children(TiXmlElement* parent) {
  std::vector<TiXmlElement*> out;
  for (TiXmlElement* e = parent->FirstChildElement(); e; e = e->NextSiblingElement()) out.push_back(e);
  return out;
}
}  // namespace

int ReadRegwinXml(const std::string& path, std::vector<RegwinEntry>& list) {
  auto doc = solvara::LoadXmlDocument(path);
  if (!doc) return 0;
  TiXmlElement* root = doc->RootElement();
  TiXmlElement* pid = solvara::FindElement(root, "PID", true);
  TiXmlElement* vid = solvara::FindElement(root, "VID", true);
  TiXmlElement* csp = solvara::FindElement(root, "CspName", true);
  if (!pid || !vid || !csp) return 0;
  auto pids = element_children(pid), vids = element_children(vid), csps = element_children(csp);
  if (pids.size() != vids.size() || pids.size() != csps.size()) return 0;
  for (size_t i = 0; i < pids.size(); ++i) {
    RegwinEntry e;
    e.vid = solvara::LeafText(vids[i]);
    e.pid = solvara::LeafText(pids[i]);
    e.csp_name = solvara::LeafText(csps[i]);
    solvara::GetAttribute(csps[i], "path", &e.value_name);
    list.push_back(e);
  }
  return 1;
}

int ReadKovaDllXml(const std::string& path, std::vector<KovaDllEntry>& list) {
  auto doc = solvara::LoadXmlDocument(path);
  if (!doc) return 0;
  TiXmlElement* info = solvara::FindElement(doc->RootElement(), "DEVICEINFO", true);
  if (!info) return 0;
  for (TiXmlElement* child : element_children(info)) {
    KovaDllEntry e;
    e.vid = solvara::LeafText(child);
    solvara::GetAttribute(child, "pid", &e.pid);
    solvara::GetAttribute(child, "devicename", &e.device_name);
    if (e.device_name.empty()) continue;
    solvara::GetAttribute(child, "dll", &e.dll);
    if (e.dll.empty()) continue;
    list.push_back(e);
  }
  return 1;
}
