#include "VersionOperateFile.h"

#include <shlobj.h>
#include <tinyxml.h>
#include <windows.h>

#include <cstring>

namespace {
const char* const kFields[] = {"Version_No", "Version_Type", "Operate_Time", "Status", "Update_Content", "Last_Time"};
}  // namespace

std::string VersionOperateFile::DefaultPath() {
  wchar_t appdata[MAX_PATH + 1] = {0};
  if (FAILED(SHGetFolderPathW(nullptr, CSIDL_LOCAL_APPDATA, nullptr, 0, appdata))) return {};
  wchar_t shortened[MAX_PATH + 1] = {0};
  DWORD n = GetShortPathNameW(appdata, shortened, MAX_PATH);
  std::wstring folder = (n > 0 && n < MAX_PATH) ? shortened : appdata;
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  folder += L"KestrovaneUpdate";
  CreateDirectoryW(folder.c_str(), nullptr);
  CUser user;
  return user.WStrToStr(folder + L"\\VersionOperate.xml");
}

VersionOperateFile::VersionOperateFile() { Open(DefaultPath()); }
VersionOperateFile::VersionOperateFile(const std::string& path) { Open(path); }

void VersionOperateFile::Open(const std::string& path) {
  FILE* probe = nullptr;
  bool exists = fopen_s(&probe, path.c_str(), "rb") == 0 && probe;
  if (probe) fclose(probe);
  if (!exists && !path.empty()) {
    XmlDocFile fresh;
    fresh.SetPath(path);
    fresh.Document()->LinkEndChild(new TiXmlDeclaration("1.0", "utf-8", "yes"));
    fresh.Document()->LinkEndChild(new TiXmlElement("VersionSetting"));
    fresh.Save();
  }
  doc_.Load(path);
}

TiXmlElement* VersionOperateFile::FindElement(const std::string& version) {
  for (TiXmlElement* e = XmlDocFile::FindChild(doc_.Root(), "Version"); e; e = e->NextSiblingElement("Version")) {
    const char* no = e->Attribute("no");
    if (no && version == no) return e;
  }
  return nullptr;
}

int VersionOperateFile::Find(const std::string& version) {
  ResetRecord();
  TiXmlElement* e = FindElement(version);
  if (!e) return -1;
  std::wstring* out[] = {&record_.Version_No, &record_.Version_Type, &record_.Operate_Time,
                         &record_.Status,     &record_.Update_Content, &record_.Last_Time};
  for (size_t i = 0; i < 6; ++i) {
    const char* text = XmlDocFile::GetText(XmlDocFile::FindChild(e, kFields[i]));
    std::string ansi = text ? text : "";
    if (i == 4) ansi = user_.Utf8ToAnsi(ansi);
    *out[i] = user_.StrToWStr(ansi);
  }
  return 0;
}

int VersionOperateFile::Save() {
  TiXmlElement* root = doc_.Root();
  if (!root) return -1;
  TiXmlElement* e = XmlDocFile::AddChild(root, "Version", nullptr);
  const std::string no = user_.WStrToStr(record_.Version_No);
  XmlDocFile::SetAttribute(e, "no", no.c_str());
  const std::wstring* in[] = {&record_.Version_No, &record_.Version_Type, &record_.Operate_Time,
                              &record_.Status,     &record_.Update_Content, &record_.Last_Time};
  for (size_t i = 0; i < 6; ++i) {
    std::string text = user_.WStrToStr(*in[i]);
    if (i == 4) text = user_.AnsiToUtf8(text);
    XmlDocFile::AddChild(e, kFields[i], text.c_str());
  }
  return doc_.Save() ? 0 : -1;
}

int VersionOperateFile::UpdateField(const std::string& version, const std::string& field, const std::string& value) {
  TiXmlElement* e = FindElement(version);
  if (!e) return -1;
  int rc = 0;
  for (TiXmlElement* c = e->FirstChildElement(field.c_str()); c; c = c->NextSiblingElement(field.c_str())) {
    XmlDocFile::SetText(c, value.c_str());
    if (!doc_.Save()) rc = -1;
  }
  return rc;
}

int VersionOperateFile::ClearAll() {
  if (TiXmlElement* root = doc_.Root()) {
    root->Clear();
    doc_.Save();
  }
  return 0;
}
