// One library, many file names: the suite loads a vendor's SKF library by the
// vendor's file name, and each such file serves only the USB ids of that
// vendor's keys, so that two vendors' keys plugged together are each listed
// once. A file name not in the table serves every token.
#include <dlfcn.h>
#include <strings.h>

#include <string>
#include <vector>

#include "internal.h"

namespace skf {
namespace {
struct Vendor {
  const char* file;
  std::vector<std::pair<std::uint16_t, std::uint16_t>> ids;
};
const std::vector<Vendor>& vendors() {
  static const std::vector<Vendor> v = {
      {"mtoken_gm3000_kova.dll", {{0x055c, 0xe618}}},
      {"mtoken_gm3000.dll", {{0x055c, 0xdb08}}},
      {"ShuttleCsp11_3000GM.dll", {{0x096e, 0x0308}, {0x096e, 0x0309}}},
      {"DMSKF_KOVA.dll", {{0x8829, 0x4001}}},
      {"SKFAPI20003.dll", {{0x5448, 0x0403}}},
      {"SKFAPI20438.dll", {{0x5448, 0x0405}}},
      {"KeyGDBApi.dll", {{0xabcd, 0x1000}}},
      {"SKF_IB.dll", {{0x04b4, 0x0823}}},
      {"EsecuSKF.dll", {{0x1ea8, 0xc002}}},
      {"MH.dll", {{0x02e3, 0x0702}}},
      {"XA.dll", {{0x2734, 0x3301}}},
      {"SmartCTCAPIHID.dll", {{0x465a, 0x0601}}},
      {"HSTOSKF.dll", {{0x1d99, 0x0001}, {0x1d99, 0x0013}}},
      {"GmCsp.dll", {{0x096e, 0x080d}}},
  };
  return v;
}

const Vendor* this_vendor() {
  static const Vendor* mine = [] {
    Dl_info info{};
    if (!dladdr(reinterpret_cast<void*>(&vendors), &info) || !info.dli_fname) return static_cast<const Vendor*>(nullptr);
    std::string file = info.dli_fname;
    file = file.substr(file.find_last_of('/') + 1);
    for (const auto& v : vendors())
      if (strcasecmp(v.file, file.c_str()) == 0) return &v;
    return static_cast<const Vendor*>(nullptr);
  }();
  return mine;
}
}  // namespace

bool serves(std::uint16_t vid, std::uint16_t pid) {
  const Vendor* v = this_vendor();
  if (!v) return true;
  for (const auto& id : v->ids)
    if (id.first == vid && id.second == pid) return true;
  return false;
}
}  // namespace skf
