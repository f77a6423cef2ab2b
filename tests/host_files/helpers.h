// Small helpers of the files tests: Linux paths under the machine root.
#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "kova_test/support.h"

namespace files_test {
inline std::string drive_c(const std::string& rest = "") { return kova_test::root() + "/drive_c" + rest; }
inline void mkdirs(const std::string& p) { std::filesystem::create_directories(p); }
inline bool exists(const std::string& p) {
  struct stat st{};
  return ::lstat(p.c_str(), &st) == 0;
}
}  // namespace files_test
