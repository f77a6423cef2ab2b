// Which processes belong to this machine: a machine root stands for one
// Windows machine, so a program sees only the processes started on its own
// root. A root is its user's alone, so another user's process is on another
// machine, whatever its environment says (one that cannot be read is
// another user's, unless root reads it).
#include "host/extras.h"
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>
#include <string>

#include "host/base.h"

namespace host {

bool on_this_machine(int pid) {
  if (pid == ::getpid()) return true;
  struct stat st {};
  if (::stat(("/proc/" + std::to_string(pid)).c_str(), &st) != 0 || st.st_uid != ::geteuid()) return false;
  std::ifstream f("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
  if (!f) return true;
  std::string env((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  if (env.empty()) return true;  // a kernel thread, or one not readable
  std::string root, home;
  for (size_t at = 0; at < env.size();) {
    size_t end = env.find('\0', at);
    if (end == std::string::npos) end = env.size();
    std::string item = env.substr(at, end - at);
    if (item.rfind("KOVA_ROOT=", 0) == 0) root = item.substr(10);
    if (item.rfind("HOME=", 0) == 0) home = item.substr(5);
    at = end + 1;
  }
  if (root.empty()) root = (home.empty() ? std::string("/tmp") : home) + "/.local/share/kova/machine";
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root == machine_root();
}

}  // namespace host
