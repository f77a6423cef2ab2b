// The network interfaces as Linux reports them, in plain types (the Linux
// socket headers and the Windows ones cannot meet in one source).
#pragma once

#include "host/extras.h"
#include <array>
#include <string>
#include <vector>

namespace host::sysinfo {
struct Interface {
  std::string name;
  unsigned index = 0;
  std::array<unsigned char, 8> mac{};
  unsigned mac_length = 0;
  bool up = false;
  bool loopback = false;
  bool wireless = false;
  unsigned mtu = 0;
  std::vector<std::array<unsigned char, 4>> ipv4;  // network byte order
};
// Interfaces with at least one IPv4 address, by interface index.
std::vector<Interface> ipv4_interfaces();
}  // namespace host::sysinfo
