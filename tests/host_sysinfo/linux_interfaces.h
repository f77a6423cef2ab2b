// What Linux itself says about the interfaces, for comparison (kept apart
// from the Windows socket declarations).
#pragma once

#include <string>
#include <vector>

namespace sysinfo_test {
struct LinuxInterface {
  std::string name;
  std::vector<std::string> ipv4;  // dotted
  bool loopback = false;
  bool running = false;
};
std::vector<LinuxInterface> ipv4_interfaces();
}  // namespace sysinfo_test
