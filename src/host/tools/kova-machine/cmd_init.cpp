#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "commands.h"
#include "host/base.h"

namespace fs = std::filesystem;

namespace kova_machine {
int cmd_init(const Args& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: kova-machine init ROOT\n");
    return 2;
  }
  fs::path root = fs::absolute(args[0]);
  setenv("KOVA_ROOT", root.c_str(), 1);
  std::error_code ec;
  const std::string user = host::user_name();
  for (const char* sub : {"drive_c/Windows/System32", "drive_c/Windows/SysWOW64", "drive_c/Program Files",
                          "usb", "tokens"}) {
    fs::create_directories(root / sub, ec);
    if (ec) {
      std::fprintf(stderr, "kova-machine: cannot create %s: %s\n", (root / sub).c_str(), ec.message().c_str());
      return 1;
    }
  }
  for (const char* sub : {"AppData/Roaming", "AppData/Local/Temp", "Desktop"}) fs::create_directories(root / "users" / user / sub, ec);
  host::run_dir();
  // The Windows-named host tools run from System32 as they would on Windows.
  fs::path tools = KOVA_TOOLS_DIR;
  for (auto& e : fs::directory_iterator(tools, ec)) {
    if (e.path().extension() == ".exe") {
      fs::path dst = root / "drive_c/Windows/System32" / e.path().filename();
      fs::remove(dst, ec);
      fs::create_symlink(e.path(), dst, ec);
    }
  }
  std::printf("machine root %s\n", root.c_str());
  for (auto it = fs::recursive_directory_iterator(root, ec); it != fs::recursive_directory_iterator(); it.increment(ec)) {
    const auto& e = *it;
    if (it.depth() > 3) continue;
    if (ec) break;
    std::printf("  %s%s\n", fs::relative(e.path(), root).c_str(), e.is_directory() ? "/" : "");
  }
  return 0;
}
}  // namespace kova_machine
