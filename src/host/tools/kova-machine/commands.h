// Sub-commands of kova-machine; each lives in a source file of its own.
#pragma once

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
}  // namespace kova_machine
