#include "host/extras.h"
#include <sys/stat.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <iterator>
#include <string>
#include <vector>

#include "commands.h"
#include "host/base.h"
#include "host/codepage.h"
#include "host/registry.h"

namespace fs = std::filesystem;

namespace kova_machine {
namespace {
// Keys every Windows machine has, so that programs reading them find them.
const wchar_t* const kMachineKeys[] = {
    L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
    L"SOFTWARE\\Classes",
    L"SYSTEM\\CurrentControlSet\\Control",
};
const wchar_t* const kUserKeys[] = {
    L"Software\\Microsoft\\Windows\\CurrentVersion\\Run",
};

bool make_dir(const fs::path& p) {
  std::error_code ec;
  fs::create_directories(p, ec);
  if (ec) std::fprintf(stderr, "kova-machine: cannot create %s: %s\n", p.c_str(), ec.message().c_str());
  return !ec;
}

bool make_keys(HKEY root, const wchar_t* const* keys, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    HKEY k = nullptr;
    LSTATUS rc = RegCreateKeyExW(root, keys[i], 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr);
    if (rc != ERROR_SUCCESS) {
      std::fprintf(stderr, "kova-machine: cannot create registry key %s: error %d\n", host::utf8(keys[i]).c_str(), rc);
      return false;
    }
    RegCloseKey(k);
  }
  return true;
}

// The software providers every Windows has registered; programs pick them by
// name for session keys and enveloped messages.
const wchar_t* const kSoftwareProviders[] = {
    L"Microsoft Base Cryptographic Provider v1.0",
    L"Microsoft Enhanced Cryptographic Provider v1.0",
    L"Microsoft Strong Cryptographic Provider",
};

bool register_software_providers() {
  const std::wstring path = L"C:\\Windows\\System32\\rsaenh.dll";
  const DWORD type = 1;  // PROV_RSA_FULL
  for (const wchar_t* name : kSoftwareProviders) {
    const std::wstring key = std::wstring(L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\") + name;
    for (REGSAM view : {static_cast<REGSAM>(KEY_WOW64_32KEY), static_cast<REGSAM>(KEY_WOW64_64KEY)}) {
      HKEY k = nullptr;
      if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &k, nullptr) !=
          ERROR_SUCCESS)
        return false;
      const bool ok = RegSetValueExW(k, L"Image Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(path.c_str()),
                                     static_cast<DWORD>((path.size() + 1) * sizeof(wchar_t))) == ERROR_SUCCESS &&
                      RegSetValueExW(k, L"Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof type) ==
                          ERROR_SUCCESS;
      RegCloseKey(k);
      if (!ok) return false;
    }
  }
  return true;
}

size_t count_entries(const fs::path& dir) {
  size_t n = 0;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec)) ++n;
  return n;
}

std::string names_in(const fs::path& dir) {
  std::vector<std::string> names;
  std::error_code ec;
  for (auto it = fs::directory_iterator(dir, ec); !ec && it != fs::directory_iterator(); it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  std::string out;
  for (const auto& n : names) out += (out.empty() ? "" : ", ") + n;
  return out.empty() ? "(none)" : out;
}
}  // namespace

std::filesystem::path tools_dir() {
  std::error_code ec;
  const fs::path self = fs::read_symlink("/proc/self/exe", ec);
  return ec ? fs::path(KOVA_TOOLS_DIR) : self.parent_path();
}

int cmd_init(const Args& args) {
  if (args.size() != 1) {
    std::fprintf(stderr, "usage: kova-machine init ROOT\n");
    return 2;
  }
  fs::path root = fs::absolute(args[0]).lexically_normal();
  if (!root.has_filename()) root = root.parent_path();  // "ROOT/" names the same folder
  setenv("KOVA_ROOT", root.c_str(), 1);
  const std::string user = host::user_name();
  const fs::path profile = root / "users" / user;
  const fs::path system32 = root / "drive_c/Windows/System32";

  for (const fs::path& p :
       {system32, root / "drive_c/Windows/SysWOW64", root / "drive_c/Program Files", root / "drive_c/ProgramData",
        profile / "AppData/Roaming", profile / "AppData/Local/Temp", profile / "Desktop", profile / "Documents",
        root / "usb", root / "tokens"}) {
    if (!make_dir(p)) return 1;
  }
  host::run_dir();  // 0700: named objects and window endpoints of this user only
  // The root holds the user's registry, certificates and keys; one an older
  // version laid out open is closed up.
  ::chmod(root.c_str(), 0700);

  // The Windows-named host tools run from System32, as they would on Windows.
  std::error_code ec;
  for (auto& e : fs::directory_iterator(tools_dir(), ec)) {
    if (e.path().extension() != ".exe") continue;
    fs::path dst = system32 / e.path().filename();
    fs::remove(dst, ec);
    fs::create_symlink(e.path(), dst, ec);
    if (ec) {
      std::fprintf(stderr, "kova-machine: cannot place %s: %s\n", dst.c_str(), ec.message().c_str());
      return 1;
    }
  }

  if (!make_keys(HKEY_LOCAL_MACHINE, kMachineKeys, std::size(kMachineKeys)) ||
      !make_keys(HKEY_CURRENT_USER, kUserKeys, std::size(kUserKeys)))
    return 1;
  if (!register_software_providers()) {
    std::fprintf(stderr, "kova-machine: cannot register the software providers\n");
    return 1;
  }
  if (!lay_out_windows(root)) {
    std::fprintf(stderr, "kova-machine: cannot declare the Windows of the machine\n");
    return 1;
  }

  struct stat run{};
  ::stat((root / "run").c_str(), &run);
  std::printf("machine root %s\n", root.c_str());
  std::printf("  registry.db          the registry (%ju bytes)\n",
              static_cast<std::uintmax_t>(fs::file_size(root / "registry.db", ec)));
  std::printf("  drive_c/             C:\\ (Windows, Program Files, ProgramData)\n");
  std::printf("  drive_c/Windows/System32/  host tools: %s\n", names_in(system32).c_str());
  std::printf("  users/%s/  C:\\Users\\%s: AppData\\Roaming, AppData\\Local\\Temp, Desktop, Documents\n",
              user.c_str(), user.c_str());
  std::printf("  usb/                 %zu virtual USB devices\n", count_entries(root / "usb"));
  std::printf("  tokens/              %zu software tokens\n", count_entries(root / "tokens"));
  std::printf("  run/                 runtime of this session (mode %03o)\n", run.st_mode & 0777);
  return 0;
}
}  // namespace kova_machine
