// The build and tools folders when the test runner did not pass them: the
// test program lives in <build>/tests.
#include <unistd.h>

#include <cstdlib>
#include <string>

namespace {
const bool g_env = [] {
  char buf[4096];
  ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return false;
  std::string exe(buf, static_cast<size_t>(n));
  std::string build = exe.substr(0, exe.rfind('/'));
  build = build.substr(0, build.rfind('/'));
  setenv("KOVA_BUILD", build.c_str(), 0);
  setenv("KOVA_TOOLS", (build + "/tools").c_str(), 0);
  setenv("KOVA_STAGE", (build + "/stage").c_str(), 0);
  return true;
}();
}  // namespace
