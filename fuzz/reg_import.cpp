// The platform layer's .reg import (both versions of the format) into the
// run's registry, which is emptied before each input. What an input leaves
// in the registry must survive its own export: the export, imported into an
// empty registry, exports again to the same text (a name, value or type
// that the export writes and the import reads otherwise is lost on the way).
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "fuzz_support.h"
#include "host/extras.h"

namespace {
struct Root {
  HKEY key;
  const wchar_t* name;
};
const Root kRoots[] = {{HKEY_LOCAL_MACHINE, L"HKEY_LOCAL_MACHINE"}, {HKEY_CURRENT_USER, L"HKEY_CURRENT_USER"}};

void empty_registry() {
  for (const Root& r : kRoots) RegDeleteTreeW(r.key, nullptr);
}

std::vector<std::wstring> sub_keys(HKEY key) {
  std::vector<std::wstring> out;
  for (DWORD i = 0;; ++i) {
    wchar_t name[512];
    DWORD size = 512;
    if (RegEnumKeyExW(key, i, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    out.emplace_back(name, size);
  }
  return out;
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream s;
  s << in.rdbuf();
  return s.str();
}

// The export of every top-level key, one file each, as their bytes in order.
std::vector<std::string> export_all() {
  static const std::string unix_path = kova_fuzz::root() + "/out.reg";
  static const std::wstring path = kova_fuzz::windows_path(unix_path);
  std::vector<std::string> files;
  for (const Root& r : kRoots) {
    for (const std::wstring& k : sub_keys(r.key)) {
      if (host::reg_export_file(path, std::wstring(r.name) + L"\\" + k) != ERROR_SUCCESS) std::abort();
      files.push_back(read_file(unix_path));
    }
  }
  return files;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  empty_registry();
  host::reg_import_bytes(std::string(reinterpret_cast<const char*>(data), size));
  const std::vector<std::string> first = export_all();
  empty_registry();
  for (const std::string& f : first)
    if (host::reg_import_bytes(f) != ERROR_SUCCESS) std::abort();
  if (export_all() != first) std::abort();
  return 0;
}
