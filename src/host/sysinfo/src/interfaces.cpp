#include "host/extras.h"
#include "interfaces.h"

#include <ifaddrs.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <map>

namespace host::sysinfo {

namespace {
unsigned read_mtu(const std::string& name) {
  std::ifstream in("/sys/class/net/" + name + "/mtu");
  unsigned v = 0;
  return in >> v ? v : 0;
}
}  // namespace

std::vector<Interface> ipv4_interfaces() {
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  std::map<std::string, Interface> by_name;
  std::map<std::string, bool> has_ipv4;
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_name) continue;
    Interface& i = by_name[a->ifa_name];
    i.name = a->ifa_name;
    i.up = (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING);
    i.loopback = (a->ifa_flags & IFF_LOOPBACK) != 0;
    if (!a->ifa_addr) continue;
    if (a->ifa_addr->sa_family == AF_INET) {
      std::array<unsigned char, 4> ip;
      std::memcpy(ip.data(), &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, 4);
      i.ipv4.push_back(ip);
      has_ipv4[i.name] = true;
    } else if (a->ifa_addr->sa_family == AF_PACKET) {
      auto* ll = reinterpret_cast<sockaddr_ll*>(a->ifa_addr);
      i.mac_length = std::min<unsigned>(ll->sll_halen, 8);
      std::memcpy(i.mac.data(), ll->sll_addr, i.mac_length);
    }
  }
  freeifaddrs(list);
  std::vector<Interface> out;
  for (auto& [name, i] : by_name) {
    if (!has_ipv4[name]) continue;
    i.index = if_nametoindex(name.c_str());
    i.mtu = read_mtu(name);
    i.wireless = ::access(("/sys/class/net/" + name + "/wireless").c_str(), F_OK) == 0;
    // Windows gives its loopback pseudo-interface no hardware address.
    if (i.loopback) {
      i.mac_length = 0;
      i.mac.fill(0);
    }
    out.push_back(i);
  }
  std::sort(out.begin(), out.end(), [](const Interface& a, const Interface& b) { return a.index < b.index; });
  return out;
}

}  // namespace host::sysinfo
