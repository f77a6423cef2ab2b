// The local version record: which version of the suite is installed, read
// from conf/version.ini beside the running program.
#pragma once

#include <string>

struct tagVersionIni {
  std::string MajorVersion;
  std::string MinorVersion;
  std::string Build;
  std::string PrivateNumber;
};

// Reads section "versioninfo" of conf/version.ini in the running program's
// folder (a module gets its host program's). 0 when the file was read (a
// missing key leaves its text empty); -1 when it is missing or broken, and the
// record is left as it was.
int ReadLocalVersion(tagVersionIni& record);
// Reads the version record of the file at `path` (an ANSI Windows path).
int ReadVersionFile(const std::string& path, tagVersionIni& record);
// "%s.%s.%s.%s" of the four texts, the form the suite shows, reports and compares.
std::string VersionText(const tagVersionIni& record);
