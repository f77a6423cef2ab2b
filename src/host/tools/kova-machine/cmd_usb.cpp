#include <cstdio>

#include "commands.h"

// Virtual USB devices come with the setupapi area.
namespace kova_machine {
static int not_yet() {
  std::fprintf(stderr, "kova-machine: virtual USB devices are not available in this build\n");
  return 1;
}
int cmd_plug(const Args&) { return not_yet(); }
int cmd_unplug(const Args&) { return not_yet(); }
int cmd_devices(const Args&) { return not_yet(); }
}  // namespace kova_machine
