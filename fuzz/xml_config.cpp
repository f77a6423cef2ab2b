// The XML configuration readers: the suite's one loader and the base
// library's lists over it (browser controls, units, browser options, service
// addresses, interface texts, key drivers), a control's attribute rewritten
// in place, and the same text parsed as Solvara parses a request's XML.
#include <windows.h>

#include <map>

#include "DriveKeyConfig.h"
#include "UrlService.h"
#include "XmlConfig.h"
#include "fuzz_support.h"
#include "xml_file.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string path = kova_fuzz::root() + "/in.xml";
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (TiXmlEncoding e : {TIXML_DEFAULT_ENCODING, TIXML_ENCODING_UTF8, TIXML_ENCODING_LEGACY}) {
    TiXmlDocument doc;
    kova::parse_xml(doc, text, e);
  }
  kova_fuzz::put_file("in.xml", data, size);
  XmlConfig config;
  config.LoadControls(path);
  config.LoadOus(path);
  config.LoadOptions(path);
  tagOCXControlInfo rec;
  if (config.GetControl(path, "ctl", &rec)) config.UpdateControl(path.c_str(), &rec, "edition");
  config.SetElementAttr(path.c_str(), "control", "name", "ctl", "state", "0");
  std::map<std::string, UrlServiceInfo> services;
  LoadUrlService(path, services);
  UiStrings strings;
  LoadUiStrings(path, strings);
  std::vector<TAG_KEY_DRV_INFO> drivers;
  ReadDriveKeyConfig(&drivers, CString(std::wstring(path.begin(), path.end()).c_str()));
  return 0;
}
