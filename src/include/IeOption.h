// The record of one Internet Explorer option the authority's pages need, as the host information module
// checks and sets it. Texts are the option list's bytes unchanged.
#pragma once

#include <string>

struct OptionInfo {
  std::string group, root, key, valueName, kind, type, description, stateText;
  int state = 0;  // 0: in place; any other value: needs repair (set by HostProbe's check)
};
using tagIeOpt = OptionInfo;
