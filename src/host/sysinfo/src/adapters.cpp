// GetAdaptersAddresses: the interfaces laid out in the caller's buffer as
// Windows lays them out, records and the texts they point to in one block.
#include "host/extras.h"
#include <cstring>
#include <string>
#include <vector>

#include "host/codepage.h"
#include "interfaces.h"
#include "iphlpapi.h"

namespace {

size_t align8(size_t n) { return (n + 7) & ~size_t{7}; }

struct Layout {
  size_t size = 0;
  size_t take(size_t n) {
    size_t at = size;
    size = align8(size + n);
    return at;
  }
};

size_t wide_bytes(const std::wstring& s) { return (s.size() + 1) * sizeof(wchar_t); }

}  // namespace

ULONG GetAdaptersAddresses(ULONG family, ULONG flags, PVOID, PIP_ADAPTER_ADDRESSES addresses, PULONG size) {
  if (!size || (family != AF_UNSPEC && family != AF_INET && family != AF_INET6)) return ERROR_INVALID_PARAMETER;
  const std::vector<host::sysinfo::Interface> list =
      family == AF_INET6 ? std::vector<host::sysinfo::Interface>() : host::sysinfo::ipv4_interfaces();
  if (list.empty()) return ERROR_NO_DATA;
  const bool unicast = !(flags & GAA_FLAG_SKIP_UNICAST);

  // First pass: where everything goes; second: write it.
  struct Place {
    size_t record, unicast, name, friendly, description, suffix;
    std::wstring wname;
  };
  std::vector<Place> places;
  Layout layout;
  for (const auto& i : list) {
    Place p;
    p.wname = host::from_utf8(i.name);
    p.record = layout.take(sizeof(IP_ADAPTER_ADDRESSES));
    p.unicast = unicast ? layout.take(i.ipv4.size() * (sizeof(IP_ADAPTER_UNICAST_ADDRESS) + sizeof(sockaddr_in))) : 0;
    p.name = layout.take(i.name.size() + 1);
    p.friendly = layout.take(flags & GAA_FLAG_SKIP_FRIENDLY_NAME ? sizeof(wchar_t) : wide_bytes(p.wname));
    p.description = layout.take(wide_bytes(p.wname));
    p.suffix = layout.take(sizeof(wchar_t));
    places.push_back(p);
  }
  if (!addresses || *size < layout.size) {
    *size = static_cast<ULONG>(layout.size);
    return ERROR_BUFFER_OVERFLOW;
  }
  auto* base = reinterpret_cast<BYTE*>(addresses);
  std::memset(base, 0, layout.size);
  for (size_t n = 0; n < list.size(); ++n) {
    const auto& i = list[n];
    const Place& p = places[n];
    auto* a = reinterpret_cast<IP_ADAPTER_ADDRESSES*>(base + p.record);
    a->u.s.Length = sizeof(IP_ADAPTER_ADDRESSES);
    a->u.s.IfIndex = i.index;
    a->Next = n + 1 < list.size() ? reinterpret_cast<IP_ADAPTER_ADDRESSES*>(base + places[n + 1].record) : nullptr;
    a->AdapterName = reinterpret_cast<char*>(base + p.name);
    std::memcpy(a->AdapterName, i.name.c_str(), i.name.size() + 1);
    a->FriendlyName = reinterpret_cast<WCHAR*>(base + p.friendly);
    if (!(flags & GAA_FLAG_SKIP_FRIENDLY_NAME)) std::wmemcpy(a->FriendlyName, p.wname.c_str(), p.wname.size() + 1);
    a->Description = reinterpret_cast<WCHAR*>(base + p.description);
    std::wmemcpy(a->Description, p.wname.c_str(), p.wname.size() + 1);
    a->DnsSuffix = reinterpret_cast<WCHAR*>(base + p.suffix);
    std::memcpy(a->PhysicalAddress, i.mac.data(), i.mac_length);
    a->PhysicalAddressLength = i.mac_length;
    a->Mtu = i.mtu;
    a->IfType = i.loopback          ? IF_TYPE_SOFTWARE_LOOPBACK
                : i.wireless        ? IF_TYPE_IEEE80211
                : i.mac_length == 6 ? IF_TYPE_ETHERNET_CSMACD
                                    : IF_TYPE_OTHER;
    a->OperStatus = i.up ? IfOperStatusUp : IfOperStatusDown;
    if (!unicast) continue;
    BYTE* at = base + p.unicast;
    IP_ADAPTER_UNICAST_ADDRESS* prev = nullptr;
    for (const auto& ip : i.ipv4) {
      auto* u = reinterpret_cast<IP_ADAPTER_UNICAST_ADDRESS*>(at);
      auto* sa = reinterpret_cast<sockaddr_in*>(at + sizeof(IP_ADAPTER_UNICAST_ADDRESS));
      at += sizeof(IP_ADAPTER_UNICAST_ADDRESS) + sizeof(sockaddr_in);
      u->u.s.Length = sizeof(IP_ADAPTER_UNICAST_ADDRESS);
      sa->sin_family = AF_INET;
      std::memcpy(&sa->sin_addr, ip.data(), 4);
      u->Address.lpSockaddr = reinterpret_cast<LPSOCKADDR>(sa);
      u->Address.iSockaddrLength = sizeof(sockaddr_in);
      u->PrefixOrigin = IpPrefixOriginManual;
      u->SuffixOrigin = IpSuffixOriginManual;
      u->DadState = IpDadStatePreferred;
      u->ValidLifetime = u->PreferredLifetime = u->LeaseLifetime = 0xFFFFFFFFu;
      if (prev)
        prev->Next = u;
      else
        a->FirstUnicastAddress = u;
      prev = u;
    }
  }
  *size = static_cast<ULONG>(layout.size);
  return ERROR_SUCCESS;
}
