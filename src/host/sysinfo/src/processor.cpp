// The processor keys Windows builds at start-up, from /proc/cpuinfo.
#include "host/extras.h"
#include <fstream>
#include <string>
#include <vector>

#include "host/codepage.h"
#include "host/registry.h"
#include "host/sysinfo.h"

namespace {

struct Cpu {
  std::string name, vendor, family, model, stepping, mhz;
};

std::string trim(const std::string& s) {
  size_t b = s.find_first_not_of(" \t"), e = s.find_last_not_of(" \t");
  return b == std::string::npos ? std::string() : s.substr(b, e - b + 1);
}

LSTATUS set_text(HKEY key, const wchar_t* name, const std::string& utf8) {
  const std::wstring w = host::from_utf8(utf8);
  return RegSetValueExW(key, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(w.c_str()),
                        static_cast<DWORD>((w.size() + 1) * sizeof(wchar_t)));
}

}  // namespace

namespace host {

bool write_processor_keys() {
  std::ifstream in(proc_dir() + "/cpuinfo");
  if (!in) return false;
  std::vector<Cpu> cpus;
  std::string line;
  while (std::getline(in, line)) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    const std::string key = trim(line.substr(0, colon)), value = trim(line.substr(colon + 1));
    if (key == "processor") cpus.emplace_back();
    if (cpus.empty()) continue;
    Cpu& c = cpus.back();
    if (key == "model name")
      c.name = value;
    else if (key == "vendor_id")
      c.vendor = value;
    else if (key == "cpu family")
      c.family = value;
    else if (key == "model")
      c.model = value;
    else if (key == "stepping")
      c.stepping = value;
    else if (key == "cpu MHz")
      c.mhz = value;
  }
  if (cpus.empty()) return false;
  for (size_t i = 0; i < cpus.size(); ++i) {
    const Cpu& c = cpus[i];
    const std::wstring path = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\" + std::to_wstring(i);
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                        &key, nullptr) != ERROR_SUCCESS)
      return false;
    LSTATUS rc = set_text(key, L"ProcessorNameString", c.name);
    if (rc == ERROR_SUCCESS) rc = set_text(key, L"VendorIdentifier", c.vendor);
    if (rc == ERROR_SUCCESS)
      rc = set_text(key, L"Identifier", "x86 Family " + c.family + " Model " + c.model + " Stepping " + c.stepping);
    const DWORD mhz = static_cast<DWORD>(std::atof(c.mhz.c_str()) + 0.5);
    if (rc == ERROR_SUCCESS)
      rc = RegSetValueExW(key, L"~MHz", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&mhz), sizeof mhz);
    RegCloseKey(key);
    if (rc != ERROR_SUCCESS) return false;
  }
  return true;
}

}  // namespace host
