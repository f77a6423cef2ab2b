#include "DriveKeyConfig.h"

#include <cstdlib>
#include <cstring>

#include "xml_file.h"

int WideToAnsiAlloc(const wchar_t* text, char** out) {
  *out = nullptr;
  int n = WideCharToMultiByte(CP_ACP, 0, text, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return static_cast<int>(0xE0010026);
  char* work = static_cast<char*>(std::malloc(static_cast<size_t>(n)));
  char* result = static_cast<char*>(std::malloc(static_cast<size_t>(n)));
  if (!work || !result) {
    std::free(work);
    std::free(result);
    return static_cast<int>(0xE0010025);
  }
  int rc = 0;
  if (WideCharToMultiByte(CP_ACP, 0, text, -1, work, n, nullptr, nullptr) > 0) {
    std::memcpy(result, work, static_cast<size_t>(n));
    *out = result;
  } else {
    std::free(result);
    rc = static_cast<int>(0xE0010026);
  }
  std::free(work);
  return rc;
}

static bool find_node(TiXmlElement* e, const char* name, TiXmlElement** found) {
  if (std::strcmp(e->Value(), name) == 0) {
    *found = e;
    return true;
  }
  for (TiXmlElement* c = e->FirstChildElement(); c; c = c->NextSiblingElement())
    if (find_node(c, name, found)) return true;
  return false;
}

int FindXmlNode(TiXmlElement* element, CString name, TiXmlElement** found) {
  if (!element) return 0;
  char* n = nullptr;
  if (WideToAnsiAlloc(name.GetString(), &n) != 0 || !n) return 0;
  bool ok = find_node(element, n, found);
  std::free(n);
  return ok ? 1 : 0;
}

int ReadDriveKeyConfig(std::vector<TAG_KEY_DRV_INFO>* list, CString path) {
  if (!list) return 0;
  char* p = nullptr;
  if (WideToAnsiAlloc(path.GetString(), &p) != 0 || !p) return 0;
  TiXmlDocument doc;
  bool loaded = kova::load_xml(doc, p);
  std::free(p);
  if (!loaded) return 0;
  TiXmlElement* root = doc.RootElement();
  TiXmlElement* keys = nullptr;
  if (!root || !FindXmlNode(root, L"drivekeys", &keys)) return 0;
  TiXmlElement* header = keys->FirstChildElement();
  if (!header || !header->FirstAttribute()) return 0;
  CString header_value = header->FirstAttribute()->Value();
  for (TiXmlElement* model = header->NextSiblingElement(); model; model = model->NextSiblingElement()) {
    CString values[6];
    TiXmlElement* c = model->FirstChildElement();
    for (int i = 0; i < 6; ++i, c = c ? c->NextSiblingElement() : nullptr) {
      const TiXmlAttribute* second = c && c->FirstAttribute() ? c->FirstAttribute()->Next() : nullptr;
      if (!second) return 0;
      values[i] = second->Value();
    }
    TAG_KEY_DRV_INFO r;
    r.HeaderValue = header_value;
    r.DriverId = values[0];
    r.DriverName = values[1];
    r.CurrentVersion = values[2];
    r.PidVid = values[3] + L"&" + values[4];
    r.ProcessName = values[5];
    list->push_back(r);
  }
  return static_cast<int>(list->size());
}
