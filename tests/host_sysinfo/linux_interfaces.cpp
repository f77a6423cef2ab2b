// The machine's network interfaces as Linux lists them, to compare the host's answers with.
#include "linux_interfaces.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <map>

namespace sysinfo_test {
std::vector<LinuxInterface> ipv4_interfaces() {
  std::map<std::string, LinuxInterface> found;
  ifaddrs* list = nullptr;
  if (getifaddrs(&list) != 0) return {};
  for (ifaddrs* a = list; a; a = a->ifa_next) {
    if (!a->ifa_addr || a->ifa_addr->sa_family != AF_INET) continue;
    LinuxInterface& i = found[a->ifa_name];
    i.name = a->ifa_name;
    char text[INET_ADDRSTRLEN];
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(a->ifa_addr)->sin_addr, text, sizeof text);
    i.ipv4.push_back(text);
    i.loopback = a->ifa_flags & IFF_LOOPBACK;
    i.running = (a->ifa_flags & IFF_UP) && (a->ifa_flags & IFF_RUNNING);
  }
  freeifaddrs(list);
  std::vector<LinuxInterface> out;
  for (auto& [name, i] : found) out.push_back(i);
  return out;
}
}  // namespace sysinfo_test
