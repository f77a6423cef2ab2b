// What the Windows-named host tools share: the record of every run (one line
// per run in run/tools.log of the machine root: the tool's name and its
// arguments, separated by tabs) and the registry paths of their packages.
#pragma once

#include <windows.h>

#include <objbase.h>

#include <cstdio>
#include <string>
#include <vector>

#include "host/extras.h"

namespace host_tool {

inline void record_run(const char* tool, int argc, char** argv) {
  std::string line = tool;
  for (int i = 1; i < argc; ++i) line += std::string("\t") + argv[i];
  line += "\n";
  if (FILE* f = std::fopen((host::run_dir() + "/tools.log").c_str(), "a")) {
    std::fputs(line.c_str(), f);
    std::fclose(f);
  }
}

// "HKCU\Software\X" or "HKEY_CURRENT_USER\Software\X": the root and the rest.
inline bool split_root(const std::wstring& path, HKEY* root, std::wstring* sub) {
  const size_t slash = path.find(L'\\');
  const std::wstring r = path.substr(0, slash);
  *sub = slash == std::wstring::npos ? std::wstring() : path.substr(slash + 1);
  if (r == L"HKCU" || r == L"HKEY_CURRENT_USER") *root = HKEY_CURRENT_USER;
  else if (r == L"HKLM" || r == L"HKEY_LOCAL_MACHINE") *root = HKEY_LOCAL_MACHINE;
  else if (r == L"HKCR" || r == L"HKEY_CLASSES_ROOT") *root = HKEY_CLASSES_ROOT;
  else return false;
  return true;
}

// Creates the key and, when `name` is given, sets its string value.
inline bool write_key(HKEY root, const std::wstring& sub, const std::wstring* name, const std::wstring& value) {
  HKEY k = nullptr;
  if (RegCreateKeyExW(root, sub.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return false;
  LONG rc = ERROR_SUCCESS;
  if (name)
    rc = RegSetValueExW(k, name->c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                        static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
  return rc == ERROR_SUCCESS;
}

// DllRegisterServer of an in-process server, as regsvr32 calls it.
inline bool register_server(const std::wstring& library) {
  HMODULE mod = LoadLibraryW(library.c_str());
  if (!mod) return false;
  auto fn = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(mod, "DllRegisterServer"));
  const bool ok = fn && SUCCEEDED(fn());
  FreeLibrary(mod);
  return ok;
}

// The lines of a text file given by its Windows path, without line ends.
inline bool read_lines(const std::wstring& path, std::vector<std::wstring>* lines) {
  FILE* f = std::fopen(host::unix_path(path).c_str(), "rb");
  if (!f) return false;
  std::string bytes;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, f)) > 0;) bytes.append(buf, n);
  std::fclose(f);
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  size_t start = 0;
  while (start <= bytes.size()) {
    size_t end = bytes.find('\n', start);
    std::string l = bytes.substr(start, end == std::string::npos ? std::string::npos : end - start);
    if (!l.empty() && l.back() == '\r') l.pop_back();
    lines->push_back(host::from_utf8(l));
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return true;
}

inline std::wstring trim(std::wstring s) {
  while (!s.empty() && (s.back() == L' ' || s.back() == L'\t')) s.pop_back();
  size_t i = 0;
  while (i < s.size() && (s[i] == L' ' || s[i] == L'\t')) ++i;
  return s.substr(i);
}

inline std::wstring folder_of(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  return slash == std::wstring::npos ? std::wstring(L".") : path.substr(0, slash);
}

}  // namespace host_tool
