#include "host/extras.h"
#include <sys/stat.h>

#include <cstdio>
#include <cstring>

#include "commands.h"

namespace {
struct Command {
  const char* name;
  const char* usage;
  int (*run)(const kova_machine::Args&);
};
const Command kCommands[] = {
    {"init", "init ROOT", kova_machine::cmd_init},
    {"plug", "plug VID PID SERIAL", kova_machine::cmd_plug},
    {"unplug", "unplug VID PID SERIAL", kova_machine::cmd_unplug},
    {"devices", "devices", kova_machine::cmd_devices},
    {"windows", "windows MAJOR.MINOR[.BUILD] [SERVICE-PACK] [workstation|server|dc]", kova_machine::cmd_windows},
};

int usage() {
  std::fprintf(stderr, "usage: kova-machine COMMAND ...\n");
  for (const auto& c : kCommands) std::fprintf(stderr, "  kova-machine %s\n", c.usage);
  std::fprintf(stderr, "The machine root is $KOVA_ROOT (plug, unplug, devices, windows) or ROOT (init).\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  // What the tool makes in a machine root is the user's alone, as the root is.
  ::umask(077);
  if (argc < 2) return usage();
  for (const auto& c : kCommands) {
    if (std::strcmp(argv[1], c.name) == 0) return c.run(kova_machine::Args(argv + 2, argv + argc));
  }
  return usage();
}
