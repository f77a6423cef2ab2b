// The INI readers: the platform layer's profile strings (the null forms
// that list sections and keys, values, numbers, a write into the file as
// read, which must read back) and the base library's IniFile with the version record over it.
#include <windows.h>

#include <cstdlib>
#include <cwchar>
#include <string>
#include <vector>

#include "IniFile.h"
#include "VersionRecord.h"
#include "fuzz_support.h"

namespace {
// The texts of a double-terminated list.
std::vector<std::wstring> list_of(const std::vector<wchar_t>& buf) {
  std::vector<std::wstring> out;
  for (const wchar_t* p = buf.data(); *p; p += std::wcslen(p) + 1) out.push_back(p);
  return out;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string unix_path = kova_fuzz::root() + "/in.ini";
  static const std::wstring path = kova_fuzz::windows_path(unix_path);
  static const std::string ansi_path(path.begin(), path.end());
  kova_fuzz::put_file("in.ini", data, size);

  std::vector<wchar_t> buf(4096);
  GetPrivateProfileSectionNamesW(buf.data(), static_cast<DWORD>(buf.size()), path.c_str());
  const std::vector<std::wstring> sections = list_of(buf);
  // A few of each: every call reads the file again, as the Windows calls do.
  for (size_t i = 0; i < sections.size() && i < 3; ++i) {
    const wchar_t* s = sections[i].c_str();
    GetPrivateProfileSectionW(s, buf.data(), static_cast<DWORD>(buf.size()), path.c_str());
    GetPrivateProfileStringW(s, nullptr, L"", buf.data(), static_cast<DWORD>(buf.size()), path.c_str());
    const std::vector<std::wstring> keys = list_of(buf);
    for (size_t k = 0; k < keys.size() && k < 3; ++k) {
      wchar_t small[8];
      GetPrivateProfileStringW(s, keys[k].c_str(), L"d", small, 8, path.c_str());
      GetPrivateProfileIntW(s, keys[k].c_str(), 7, path.c_str());
      char narrow[64];
      const std::string ansi_section(sections[i].begin(), sections[i].end());
      const std::string ansi_key(keys[k].begin(), keys[k].end());
      GetPrivateProfileStringA(ansi_section.c_str(), ansi_key.c_str(), "", narrow, sizeof narrow, ansi_path.c_str());
    }
  }
  if (!sections.empty() && !sections[0].empty()) {
    // What a write puts into a section of the file as read reads back, and
    // the section's removal takes it away again.
    const wchar_t* s = sections[0].c_str();
    if (WritePrivateProfileStringW(s, L"written", L"1", path.c_str())) {
      wchar_t back[8];
      GetPrivateProfileStringW(s, L"written", L"", back, 8, path.c_str());
      if (std::wcscmp(back, L"1") != 0) std::abort();
    }
    WritePrivateProfileStringW(s, nullptr, nullptr, path.c_str());
  }

  kova_fuzz::put_file("in.ini", data, size);
  IniFile ini;
  ini.Load(unix_path);
  int rc = 0;
  ini.GetStringValue("versioninfo", "MajorVersion", &rc);
  ini.GetSection("");
  tagVersionIni record;
  ReadVersionFile(ansi_path, record);
  return 0;
}
