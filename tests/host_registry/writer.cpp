// Child process of the registry tests: writes values until done or killed.
//   writer fill TAG COUNT     writes COUNT values, then prints "done"
//   writer forever TAG        writes until killed, printing each count
//   writer set KEY NAME TEXT  sets a string value of HKLM\KEY (the key made when missing)
//   writer unset KEY NAME     deletes the value
//   writer drop KEY           deletes the key with all below it
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "host/extras.h"

namespace {
std::string pattern(const std::string& tag, int i) {
  std::string s(4096, '\0');
  for (size_t j = 0; j < s.size(); ++j) s[j] = static_cast<char>((j * 31 + static_cast<size_t>(i) * 7 + tag.size()) & 0xff);
  s.replace(0, tag.size(), tag);
  return s;
}

bool write_one(HKEY own, HKEY shared, const std::string& tag, int i) {
  const std::wstring name = L"v" + std::to_wstring(i);
  const std::string blob = pattern(tag, i);
  if (RegSetValueExW(own, name.c_str(), 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob.data()),
                     static_cast<DWORD>(blob.size())) != ERROR_SUCCESS)
    return false;
  const std::wstring shared_name = host::from_utf8(tag) + L"-" + std::to_wstring(i);
  DWORD v = static_cast<DWORD>(i);
  if (RegSetValueExW(shared, shared_name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4) != ERROR_SUCCESS)
    return false;
  // A deep key made and removed again: transactions of several rows.
  HKEY deep;
  const std::wstring path = L"Deep\\" + std::to_wstring(i) + L"\\a\\b\\c\\d\\e\\f\\g\\h";
  if (RegCreateKeyExW(own, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &deep, nullptr) != ERROR_SUCCESS)
    return false;
  RegCloseKey(deep);
  return RegDeleteTreeW(own, L"Deep") == ERROR_SUCCESS;
}

// One change of a machine key, for a reader in another process to see.
int change(const std::string& mode, const std::wstring& key, int argc, char** argv) {
  if (mode == "drop") return RegDeleteTreeW(HKEY_LOCAL_MACHINE, key.c_str()) == ERROR_SUCCESS ? 0 : 1;
  if (argc < 4) return 2;
  const std::wstring name = host::from_utf8(argv[3]);
  HKEY k;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr)) return 3;
  LONG rc;
  if (mode == "unset") {
    rc = RegDeleteValueW(k, name.c_str());
  } else {
    const std::wstring text = argc > 4 ? host::from_utf8(argv[4]) : L"";
    rc = RegSetValueExW(k, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  }
  RegCloseKey(k);
  return rc == ERROR_SUCCESS ? 0 : 1;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  const std::string mode = argv[1], tag = argv[2];
  if (mode == "set" || mode == "unset" || mode == "drop") return change(mode, host::from_utf8(tag), argc, argv);
  const int count = argc > 3 ? std::atoi(argv[3]) : -1;
  HKEY own, shared;
  const std::wstring own_path = L"Software\\Conc\\" + host::from_utf8(tag);
  if (RegCreateKeyExW(HKEY_CURRENT_USER, own_path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &own, nullptr) ||
      RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\Conc\\Shared", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &shared,
                      nullptr))
    return 3;
  for (int i = 0; mode == "forever" || i < count; ++i) {
    if (!write_one(own, shared, tag, i)) {
      std::fprintf(stderr, "write %d failed\n", i);
      return 1;
    }
    if (mode == "forever") {
      std::printf("%d\n", i);
      std::fflush(stdout);
    }
  }
  std::printf("done\n");
  RegCloseKey(own);
  RegCloseKey(shared);
  return 0;
}
