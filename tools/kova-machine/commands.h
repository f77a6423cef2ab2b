// Sub-commands of kova-machine; each lives in a source file of its own.
#pragma once

#include "host/extras.h"
#include <filesystem>
#include <string>
#include <vector>

namespace kova_machine {
using Args = std::vector<std::string>;
// init ROOT: lays out a machine root (folders, registry, host tools in System32)
// and prints what it holds.
int cmd_init(const Args& args);
// plug VID PID SERIAL / unplug VID PID SERIAL / devices: virtual USB devices of $KOVA_ROOT.
int cmd_plug(const Args& args);
int cmd_unplug(const Args& args);
int cmd_devices(const Args& args);
// windows MAJOR.MINOR[.BUILD] [SP] [workstation|server|dc]: the Windows $KOVA_ROOT declares.
int cmd_windows(const Args& args);
// Part of init: the declared Windows (7 SP1 unless one is declared), the
// processor keys from /proc and the firewall manager.
bool lay_out_windows(const std::filesystem::path& root);
// The folder of the Windows-named host tools: the one kova-machine runs from,
// in the build (build/tools) as in an installed suite.
std::filesystem::path tools_dir();
}  // namespace kova_machine
