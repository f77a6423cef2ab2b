// A program folder of the test case's own: the module driver copied in (so
// that it is the running program there) and the modules of the stage beside it.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include "kova_test/support.h"

namespace net_test {
inline std::string make_program_folder(const std::vector<std::string>& modules) {
  namespace fs = std::filesystem;
  std::string dir = kova_test::root() + "/prog";
  fs::create_directories(dir + "/conf");
  fs::copy_file(MODULE_DRIVER, dir + "/Kestrovane.exe");
  for (const std::string& m : modules) fs::create_symlink(kova_test::stage_dir() + "/" + m, dir + "/" + m);
  return dir;
}

// Runs the driver in the folder with `args`; returns its output.
inline std::string drive(const std::string& dir, std::vector<std::string> args) {
  args.insert(args.begin(), dir + "/Kestrovane.exe");
  std::string out;
  std::filesystem::current_path(kova_test::root());
  kova_test::run(args, &out);
  return out;
}
}  // namespace net_test
