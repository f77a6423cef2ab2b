#include "XmlDocFile.h"

#include <tinyxml.h>

#include "ScrambledConfig.h"
#include "xml_file.h"

XmlDocFile::XmlDocFile() : doc_(new TiXmlDocument) {}
XmlDocFile::~XmlDocFile() = default;

bool XmlDocFile::Load(const std::string& path) {
  path_ = path;
  doc_.reset(new TiXmlDocument);
  return kova::load_xml(*doc_, path);
}

bool XmlDocFile::LoadScrambled(const std::string& path) {
  PlainTempCopy plain(path);
  doc_.reset(new TiXmlDocument);
  path_ = plain.path();
  if (plain.path().empty()) return false;
  return kova::load_xml(*doc_, plain.path());
}

bool XmlDocFile::Save() { return !path_.empty() && kova::save_xml(*doc_, path_); }

TiXmlElement* XmlDocFile::Root() { return doc_->RootElement(); }

TiXmlElement* XmlDocFile::NextSibling(TiXmlElement* e) { return e ? e->NextSiblingElement() : nullptr; }

TiXmlElement* XmlDocFile::FindChild(TiXmlElement* e, const char* name) {
  return e && name ? e->FirstChildElement(name) : nullptr;
}

const char* XmlDocFile::GetText(TiXmlElement* e) { return e ? e->GetText() : nullptr; }

const char* XmlDocFile::GetAttribute(TiXmlElement* e, const char* name) {
  return e && name ? e->Attribute(name) : nullptr;
}

TiXmlElement* XmlDocFile::AddChild(TiXmlElement* parent, const char* name, const char* text) {
  if (!parent || !name) return nullptr;
  TiXmlElement* child = new TiXmlElement(name);
  if (text) child->LinkEndChild(new TiXmlText(text));
  parent->LinkEndChild(child);
  return child;
}

void XmlDocFile::SetAttribute(TiXmlElement* e, const char* name, const char* value) {
  if (e && name && value) e->SetAttribute(name, value);
}

void XmlDocFile::SetText(TiXmlElement* e, const char* text) {
  if (!e || !text) return;
  for (TiXmlNode* n = e->FirstChild(); n; n = n->NextSibling()) {
    if (TiXmlText* t = n->ToText()) {
      t->SetValue(text);
      return;
    }
  }
  e->LinkEndChild(new TiXmlText(text));
}
