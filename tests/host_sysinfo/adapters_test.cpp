// GetAdaptersAddresses over the machine's interfaces, compared with what
// Linux reports.
#include <gtest/gtest.h>
#include <host/extras.h>
#include <iphlpapi.h>

#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

#include "linux_interfaces.h"

namespace {

std::string mac_of(const std::string& name) {
  std::ifstream in("/sys/class/net/" + name + "/address");
  std::string mac;
  in >> mac;
  return mac;
}

std::string dotted(const sockaddr* sa) {
  const auto* in = reinterpret_cast<const sockaddr_in*>(sa);
  const auto* b = reinterpret_cast<const unsigned char*>(&in->sin_addr);
  char text[16];
  std::snprintf(text, sizeof text, "%u.%u.%u.%u", b[0], b[1], b[2], b[3]);
  return text;
}

}  // namespace

TEST(Adapters, TheIpv4InterfacesWithTheirAddressesAndState) {
  ULONG size = 0;
  ASSERT_EQ(GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST, nullptr, nullptr, &size),
            static_cast<ULONG>(ERROR_BUFFER_OVERFLOW));
  ASSERT_GT(size, sizeof(IP_ADAPTER_ADDRESSES));
  std::vector<BYTE> small(size - 1);
  ULONG small_size = size - 1;
  EXPECT_EQ(
      GetAdaptersAddresses(AF_INET, 0, nullptr, reinterpret_cast<PIP_ADAPTER_ADDRESSES>(small.data()), &small_size),
      static_cast<ULONG>(ERROR_BUFFER_OVERFLOW));
  EXPECT_EQ(small_size, size);
  std::vector<BYTE> buf(size);
  ASSERT_EQ(GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_ANYCAST, nullptr,
                                 reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buf.data()), &size),
            static_cast<ULONG>(ERROR_SUCCESS));

  const auto linux_list = sysinfo_test::ipv4_interfaces();
  size_t n = 0;
  for (auto* a = reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buf.data()); a; a = a->Next, ++n) {
    const std::string name = a->AdapterName;
    EXPECT_EQ(a->u.s.Length, sizeof(IP_ADAPTER_ADDRESSES));
    EXPECT_EQ(host::utf8(a->FriendlyName), name);
    const sysinfo_test::LinuxInterface* l = nullptr;
    for (const auto& i : linux_list)
      if (i.name == name) l = &i;
    ASSERT_NE(l, nullptr) << name;
    EXPECT_EQ(a->OperStatus, l->running ? IfOperStatusUp : IfOperStatusDown) << name;
    if (l->loopback) {
      EXPECT_EQ(a->IfType, static_cast<DWORD>(IF_TYPE_SOFTWARE_LOOPBACK));
      EXPECT_EQ(a->PhysicalAddressLength, 0u);
    } else if (a->PhysicalAddressLength == 6) {
      char mac[18];
      const BYTE* m = a->PhysicalAddress;
      std::snprintf(mac, sizeof mac, "%02x:%02x:%02x:%02x:%02x:%02x", m[0], m[1], m[2], m[3], m[4], m[5]);
      EXPECT_EQ(mac, mac_of(name)) << name;
    }
    std::vector<std::string> addresses;
    for (auto* u = a->FirstUnicastAddress; u; u = u->Next) {
      ASSERT_EQ(u->Address.iSockaddrLength, static_cast<INT>(sizeof(sockaddr_in)));
      EXPECT_EQ(u->Address.lpSockaddr->sa_family, AF_INET);
      addresses.push_back(dotted(u->Address.lpSockaddr));
    }
    EXPECT_EQ(addresses, l->ipv4) << name;
  }
  EXPECT_EQ(n, linux_list.size());

  // Without unicast addresses the records are the same.
  size = static_cast<ULONG>(buf.size());
  ASSERT_EQ(GetAdaptersAddresses(AF_INET, GAA_FLAG_SKIP_UNICAST, nullptr,
                                 reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buf.data()), &size),
            static_cast<ULONG>(ERROR_SUCCESS));
  EXPECT_EQ(reinterpret_cast<PIP_ADAPTER_ADDRESSES>(buf.data())->FirstUnicastAddress, nullptr);
}

TEST(Adapters, FamiliesAndArguments) {
  ULONG size = 0;
  EXPECT_EQ(GetAdaptersAddresses(AF_INET6, 0, nullptr, nullptr, &size), static_cast<ULONG>(ERROR_NO_DATA));
  EXPECT_EQ(GetAdaptersAddresses(AF_UNSPEC, 0, nullptr, nullptr, &size), static_cast<ULONG>(ERROR_BUFFER_OVERFLOW));
  EXPECT_EQ(GetAdaptersAddresses(99, 0, nullptr, nullptr, &size), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(GetAdaptersAddresses(AF_INET, 0, nullptr, nullptr, nullptr), static_cast<ULONG>(ERROR_INVALID_PARAMETER));
}
