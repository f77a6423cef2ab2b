// Readers of the small XML lists of conf\: browser controls, units, and
// Internet Explorer options; a control's attribute is rewritten in place.
// Texts are the file's bytes unchanged.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "IeOption.h"
#include "OcxControlInfo.h"

class TiXmlDocument;
class TiXmlElement;
class TiXmlNode;

struct OuInfo {
  std::string listName, value1, value2, value3, value4;
};

class XmlConfig {
 public:
  XmlConfig();
  ~XmlConfig();

  bool LoadControls(const std::string& path);
  bool LoadOus(const std::string& path);
  bool LoadOptions(const std::string& path);
  bool GetControl(const std::string& path, const std::string& name, tagOCXControlInfo* rec);
  bool UpdateControl(const char* path, const tagOCXControlInfo* rec, const std::string& attribute);
  int SetElementAttr(const char* path, const std::string& element, const std::string& match_attr,
                     const std::string& match_value, const std::string& attr, const std::string& value);

  static TiXmlElement* FindElement(TiXmlNode* start, const std::string& element, const std::string& attr,
                                   const std::string& value);
  static TiXmlElement* FindElementEx(TiXmlElement* parent, const std::string& element, const std::string& attr,
                                     const std::string& value);
  // The document holding the result is returned in *doc; the caller deletes it.
  static TiXmlElement* FindElementWithAttr(const std::string& path, const std::string& element,
                                           const std::string& attr, const std::string& value, TiXmlDocument** doc);
  static bool FindElementByName(TiXmlElement* start, const std::string& name, TiXmlElement** found);
  static bool ReadControlElement(const TiXmlElement* control, tagOCXControlInfo* rec);

  std::vector<tagOCXControlInfo> GetControlList() const { return controls_; }
  std::vector<OuInfo> GetOuList() const { return ous_; }
  std::vector<OptionInfo> GetOptionList() const { return options_; }

 private:
  bool LoadList(const std::string& path, const char* list, int values, const std::function<void(const std::string&, const std::vector<std::string>&)>& add);

  std::vector<tagOCXControlInfo> controls_;
  std::vector<OuInfo> ous_;
  std::vector<OptionInfo> options_;
};
