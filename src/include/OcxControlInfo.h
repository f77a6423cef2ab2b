// The record of one browser control of conf\controlConfig.xml, as the browser-control module checks,
// repairs and updates it. Texts are the file's bytes unchanged.
#pragma once

#include <string>

struct tagOCXControlInfo {
  std::string firstName;  // the first control's name, on every record after the first; only copied
  std::string id, name, edition, registerFlag, progID, appType, appName;
  int state = 1;
  std::string stateText;
  std::string url;
};
