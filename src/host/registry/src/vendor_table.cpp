// The key vendors' libraries of this computer, as their Windows installers
// would have registered them. On Linux a vendor's package puts its SKF library
// somewhere under /opt or /usr/lib and describes it in one file of the system
// table (/etc/kova/keys.d, or $KOVA_KEYS_D):
//
//   [CSP]
//   Name=Longmai mToken GM3000 for KOVA CSP V1.1
//   Library=/opt/longmai/lib/libgm3000.so
//   Vendor=Longmai
//   Package=longmai-gm3000
//   DeviceIds=vid_055c&pid_e618
//
// The registry presents each as the provider key the programs read, in both
// views: "SKFImage Path" (the library in Windows form, so that a program can
// test it exists and load it), "Type", and "Vendor", "Package" and
// "DeviceIds" for a page that tells which vendor package a key is missing.
// A provider that left the table leaves the registry at the next start.
#include "host/extras.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "host/codepage.h"
#include "host/registry.h"
#include "registry_internal.h"

namespace host::reg {
namespace {

constexpr wchar_t kProviders[] = L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\";
// Which provider keys the table made, so that only those are taken away.
constexpr wchar_t kMade[] = L"SOFTWARE\\KOVA\\Vendor Libraries";
constexpr DWORD kProvRsaFull = 1;

struct Entry {
  std::string file, name, library, vendor, package, device_ids;
};

std::string trim(const std::string& s) {
  const size_t b = s.find_first_not_of(" \t\r\n");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t\r\n") - b + 1);
}

bool iequal(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
         });
}

// A package manager's left-overs and editors' copies are not entries.
bool is_entry_file(const std::string& name) {
  if (name.empty() || name[0] == '.' || name.back() == '~') return false;
  for (const char* junk : {".dpkg-", ".ucf-", ".rpmnew", ".rpmsave", ".swp"})
    if (name.find(junk) != std::string::npos) return false;
  return true;
}

bool read_entry(const std::string& path, Entry* e) {
  std::ifstream in(path);
  if (!in) return false;
  std::string line;
  bool in_csp = false;
  while (std::getline(in, line)) {
    line = trim(line);
    if (line.empty() || line[0] == ';' || line[0] == '#') continue;
    if (line.front() == '[') {
      in_csp = iequal(line, "[CSP]");
      continue;
    }
    const size_t eq = line.find('=');
    if (!in_csp || eq == std::string::npos) continue;
    const std::string key = trim(line.substr(0, eq)), value = trim(line.substr(eq + 1));
    if (iequal(key, "Name"))
      e->name = value;
    else if (iequal(key, "Library"))
      e->library = value;
    else if (iequal(key, "Vendor"))
      e->vendor = value;
    else if (iequal(key, "Package"))
      e->package = value;
    else if (iequal(key, "DeviceIds"))
      e->device_ids = value;
  }
  // A provider's name is one key name; the library is where the package put it.
  if (e->name.empty() || e->name.find('\\') != std::string::npos || e->library.empty() || e->library[0] != '/')
    return false;
  e->file = path;
  return true;
}

std::string table_dir() {
  if (const char* d = std::getenv("KOVA_KEYS_D")) return d;  // empty: no table
  return "/etc/kova/keys.d";
}

std::vector<Entry> read_table() {
  std::vector<Entry> out;
  const std::string dir = table_dir();
  if (dir.empty()) return out;
  std::vector<std::string> names;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* de = ::readdir(d))
      if (is_entry_file(de->d_name)) names.push_back(de->d_name);
    ::closedir(d);
  }
  // In name order, so that of two files naming one provider the later wins
  // the same way on every start.
  std::sort(names.begin(), names.end());
  for (const auto& n : names) {
    const std::string path = dir + "/" + n;
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
    Entry e;
    if (read_entry(path, &e)) out.push_back(e);
  }
  return out;
}

struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
};

// Writes a value only when it differs, so that the programs' starts do not
// each write the registry.
void put_text(HKEY k, const wchar_t* name, const std::wstring& value) {
  std::vector<wchar_t> buf(value.size() + 2, L'\0');
  DWORD type = 0, size = static_cast<DWORD>(buf.size() * sizeof(wchar_t));
  if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf.data()), &size) == ERROR_SUCCESS &&
      type == REG_SZ && size == (value.size() + 1) * sizeof(wchar_t) && value == buf.data())
    return;
  RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

void put_dword(HKEY k, const wchar_t* name, DWORD value) {
  DWORD type = 0, now = 0, size = sizeof now;
  if (RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(&now), &size) == ERROR_SUCCESS &&
      type == REG_DWORD && now == value)
    return;
  RegSetValueExW(k, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
}

const REGSAM kViews[] = {KEY_WOW64_32KEY, KEY_WOW64_64KEY};

void present(const Entry& e) {
  const std::wstring key = kProviders + from_utf8(e.name);
  for (REGSAM view : kViews) {
    Key k;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS | view, nullptr, &k.h,
                        nullptr) != ERROR_SUCCESS)
      continue;
    put_text(k.h, L"SKFImage Path", windows_path(e.library));
    put_dword(k.h, L"Type", kProvRsaFull);
    put_text(k.h, L"Vendor", from_utf8(e.vendor));
    put_text(k.h, L"Package", from_utf8(e.package));
    put_text(k.h, L"DeviceIds", from_utf8(e.device_ids));
  }
}

// The providers the table made before, by name.
std::map<std::wstring, std::wstring> made_before(HKEY made) {
  std::map<std::wstring, std::wstring> out;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD cch = 256, type = 0, size = 0;
    if (RegEnumValueW(made, i, name, &cch, nullptr, &type, nullptr, &size) != ERROR_SUCCESS) break;
    out[fold(name)] = name;
  }
  return out;
}

}  // namespace

void sync_vendor_table() {
  const std::vector<Entry> table = read_table();
  Key made;
  // Nothing to present and nothing presented before: the common case of a
  // computer without the table reads one key.
  if (table.empty() &&
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, kMade, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, &made.h) != ERROR_SUCCESS)
    return;
  if (!made.h && RegCreateKeyExW(HKEY_LOCAL_MACHINE, kMade, 0, nullptr, 0, KEY_ALL_ACCESS | KEY_WOW64_64KEY, nullptr,
                                 &made.h, nullptr) != ERROR_SUCCESS)
    return;
  std::map<std::wstring, std::wstring> before = made_before(made.h);
  for (const Entry& e : table) {
    present(e);
    const std::wstring name = from_utf8(e.name);
    before.erase(fold(name));
    put_text(made.h, name.c_str(), from_utf8(e.file));
  }
  // A vendor's package removed: its provider goes, as its uninstaller takes
  // it on Windows.
  for (const auto& gone : before) {
    const std::wstring key = kProviders + gone.second;
    for (REGSAM view : kViews) {
      Key k;
      if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_ALL_ACCESS | view, &k.h) == ERROR_SUCCESS) {
        RegDeleteTreeW(k.h, nullptr);
        RegCloseKey(k.h);
        k.h = nullptr;
        RegDeleteKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), view, 0);
      }
    }
    RegDeleteValueW(made.h, gone.second.c_str());
  }
}

}  // namespace host::reg
