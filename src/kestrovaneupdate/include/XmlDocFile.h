// A TinyXML document with the path it came from, for VersionOperate.xml, the
// scrambled URL list and a package's VersionFileList.xml. Every operation
// takes a null element and then does nothing.
#pragma once

#include <memory>
#include <string>

class TiXmlDocument;
class TiXmlElement;

class XmlDocFile {
 public:
  XmlDocFile();
  ~XmlDocFile();
  XmlDocFile(const XmlDocFile&) = delete;
  XmlDocFile& operator=(const XmlDocFile&) = delete;

  // Paths are ANSI (GBK) texts.
  bool Load(const std::string& path);
  // Parses the plain form of a scrambled file; the plain copy does not stay.
  bool LoadScrambled(const std::string& path);
  bool Save();
  TiXmlDocument* Document() { return doc_.get(); }
  const std::string& Path() const { return path_; }
  void SetPath(const std::string& path) { path_ = path; }

  TiXmlElement* Root();
  static TiXmlElement* NextSibling(TiXmlElement* element);
  static TiXmlElement* FindChild(TiXmlElement* element, const char* name);
  static const char* GetText(TiXmlElement* element);
  static const char* GetAttribute(TiXmlElement* element, const char* name);
  static TiXmlElement* AddChild(TiXmlElement* parent, const char* name, const char* text);
  static void SetAttribute(TiXmlElement* element, const char* name, const char* value);
  static void SetText(TiXmlElement* element, const char* text);

 private:
  std::string path_;
  std::unique_ptr<TiXmlDocument> doc_;
};
