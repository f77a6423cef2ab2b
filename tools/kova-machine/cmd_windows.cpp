// What the machine root declares about its Windows: the version and product
// type (in the registry values Windows keeps them in), the processor keys
// built from /proc at set-up, and the firewall manager with its switch.
#include "host/extras.h"
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "commands.h"
#include "host/base.h"
#include "host/codepage.h"
#include "host/com.h"
#include "host/module.h"
#include "host/registry.h"
#include "host/sysinfo.h"

namespace fs = std::filesystem;

namespace kova_machine {
namespace {
const wchar_t kVersionKey[] = L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
const wchar_t kProductKey[] = L"SYSTEM\\CurrentControlSet\\Control\\ProductOptions";
const wchar_t kFirewallKey[] = L"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\";

struct RegKey {
  HKEY h = nullptr;
  ~RegKey() {
    if (h) RegCloseKey(h);
  }
  bool create(const std::wstring& path) {
    return RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                           &h, nullptr) == ERROR_SUCCESS;
  }
  bool text(const wchar_t* name, const std::wstring& v) {
    return RegSetValueExW(h, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                          static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS;
  }
  bool dword(const wchar_t* name, DWORD v) {
    return RegSetValueExW(h, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v) == ERROR_SUCCESS;
  }
  bool has(const wchar_t* name) {
    return RegQueryValueExW(h, name, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
  }
};

bool declare(DWORD major, DWORD minor, DWORD build, DWORD sp, const wchar_t* product) {
  RegKey v, p;
  if (!v.create(kVersionKey) || !p.create(kProductKey)) return false;
  bool ok = v.text(L"CurrentVersion", std::to_wstring(major) + L"." + std::to_wstring(minor)) &&
            v.text(L"CurrentBuildNumber", std::to_wstring(build)) && v.text(L"CurrentBuild", std::to_wstring(build)) &&
            p.text(L"ProductType", product);
  // Windows 10 and later keep the true numbers beside the compatible text.
  if (major >= 10) {
    ok = ok && v.dword(L"CurrentMajorVersionNumber", major) && v.dword(L"CurrentMinorVersionNumber", minor);
  } else {
    RegDeleteValueW(v.h, L"CurrentMajorVersionNumber");
    RegDeleteValueW(v.h, L"CurrentMinorVersionNumber");
  }
  if (sp > 0)
    ok = ok && v.text(L"CSDVersion", L"Service Pack " + std::to_wstring(sp));
  else
    RegDeleteValueW(v.h, L"CSDVersion");
  return ok;
}

bool parse_number(const std::string& s, DWORD* out) {
  if (s.empty() || s.find_first_not_of("0123456789") != std::string::npos || s.size() > 6) return false;
  *out = static_cast<DWORD>(std::strtoul(s.c_str(), nullptr, 10));
  return true;
}

// The firewall manager ships with Windows: placed into System32 and registered.
bool install_firewall(const fs::path& system32) {
  const fs::path from = tools_dir() / "hnetcfg.dll";
  std::error_code ec;
  if (!fs::exists(from, ec)) return true;  // not built: the machine has no firewall manager
  const fs::path to = system32 / "hnetcfg.dll";
  fs::remove(to, ec);
  fs::create_symlink(from, to, ec);
  if (ec) return false;
  HMODULE lib = LoadLibraryW(host::windows_path(to.string()).c_str());
  if (!lib) return false;
  auto reg = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(lib, "DllRegisterServer"));
  const bool ok = reg && SUCCEEDED(reg());
  FreeLibrary(lib);
  for (const wchar_t* profile : {L"StandardProfile", L"DomainProfile"}) {
    RegKey k;
    if (!k.create(std::wstring(kFirewallKey) + profile)) return false;
    if (!k.has(L"EnableFirewall") && !k.dword(L"EnableFirewall", 1)) return false;
  }
  return ok;
}
}  // namespace

bool lay_out_windows(const fs::path& root) {
  RegKey v;
  if (!v.create(kVersionKey)) return false;
  // A root laid out again keeps the Windows it declares.
  if (!v.has(L"CurrentVersion") && !declare(6, 1, 7601, 1, L"WinNT")) return false;
  if (!host::write_processor_keys()) std::fprintf(stderr, "kova-machine: no processor information in /proc\n");
  // A machine without its firewall manager still works; programs asking read the firewall as off.
  if (!install_firewall(root / "drive_c/Windows/System32"))
    std::fprintf(stderr, "kova-machine: cannot register the firewall manager\n");
  return true;
}

int cmd_windows(const Args& args) {
  // windows MAJOR.MINOR[.BUILD] [SP] [workstation|server|dc]
  const char* usage = "usage: kova-machine windows MAJOR.MINOR[.BUILD] [SERVICE-PACK] [workstation|server|dc]\n";
  if (args.empty() || args.size() > 3) {
    std::fprintf(stderr, "%s", usage);
    return 2;
  }
  DWORD parts[3] = {0, 0, 0};
  size_t n = 0, start = 0;
  const std::string& version = args[0];
  while (n < 3) {
    size_t dot = version.find('.', start);
    if (!parse_number(version.substr(start, dot == std::string::npos ? std::string::npos : dot - start), &parts[n++])) {
      std::fprintf(stderr, "%s", usage);
      return 2;
    }
    if (dot == std::string::npos) break;
    start = dot + 1;
  }
  if (n < 2) {
    std::fprintf(stderr, "%s", usage);
    return 2;
  }
  DWORD sp = 0;
  const wchar_t* product = L"WinNT";
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == "workstation")
      product = L"WinNT";
    else if (args[i] == "server")
      product = L"ServerNT";
    else if (args[i] == "dc")
      product = L"LanmanNT";
    else if (!parse_number(args[i], &sp)) {
      std::fprintf(stderr, "%s", usage);
      return 2;
    }
  }
  if (n < 3) parts[2] = parts[0] == 6 && parts[1] == 1 ? 7600 + (sp ? 1 : 0) : 0;
  if (!declare(parts[0], parts[1], parts[2], sp, product)) {
    std::fprintf(stderr, "kova-machine: cannot write the Windows version\n");
    return 1;
  }
  return 0;
}
}  // namespace kova_machine
