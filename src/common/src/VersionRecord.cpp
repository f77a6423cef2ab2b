#include "VersionRecord.h"

#include <windows.h>

#include "IniFile.h"

int ReadVersionFile(const std::string& path, tagVersionIni& record) {
  IniFile ini;
  if (ini.Load(path) != 0) return -1;
  int ret = 0;
  record.MajorVersion = ini.GetStringValue("versioninfo", "MajorVersion", &ret);
  record.MinorVersion = ini.GetStringValue("versioninfo", "MinorVersion", &ret);
  record.Build = ini.GetStringValue("versioninfo", "Build", &ret);
  record.PrivateNumber = ini.GetStringValue("versioninfo", "PrivateNumber", &ret);
  return 0;
}

int ReadLocalVersion(tagVersionIni& record) {
  char path[MAX_PATH] = {};
  GetModuleFileNameA(nullptr, path, MAX_PATH);
  std::string p = path;
  size_t bs = p.find_last_of('\\');
  p = (bs == std::string::npos ? std::string() : p.substr(0, bs + 1)) + "conf/version.ini";
  return ReadVersionFile(p, record);
}

std::string VersionText(const tagVersionIni& record) {
  return record.MajorVersion + "." + record.MinorVersion + "." + record.Build + "." + record.PrivateNumber;
}
