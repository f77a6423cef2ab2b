#include "VersionRecord.h"

#include <windows.h>

#include "IniFile.h"
#include "ProgramFolder.h"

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
  return ReadVersionFile(ProgramFolderA() + "conf/version.ini", record);
}

std::string VersionText(const tagVersionIni& record) {
  return record.MajorVersion + "." + record.MinorVersion + "." + record.Build + "." + record.PrivateNumber;
}
