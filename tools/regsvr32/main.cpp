// regsvr32.exe: "regsvr32 [/s] [/u] library" loads the library and calls its
// DllRegisterServer (DllUnregisterServer with /u). Exit status as Windows'
// tool gives it: 0 done, 1 bad arguments, 3 the library did not load, 4 no
// such entry point, 5 the entry point failed. There is no window here, so the
// result text goes to the error stream unless /s asks for silence.
#include "host/extras.h"
#include <windows.h>

#include <objbase.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {
bool is_switch(const std::wstring& a, wchar_t letter) {
  return a.size() == 2 && (a[0] == L'/' || a[0] == L'-') && (a[1] == letter || a[1] == letter - 32);
}

void say(bool silent, const std::wstring& text) {
  if (!silent) std::fprintf(stderr, "%s\n", host::utf8(text).c_str());
}

std::wstring hex(HRESULT hr) {
  wchar_t buf[16];
  std::swprintf(buf, 16, L"0x%08x", static_cast<unsigned>(hr));
  return buf;
}
}  // namespace

int main(int argc, char** argv) {
  bool silent = false, unregister = false;
  std::vector<std::wstring> files;
  for (int i = 1; i < argc; ++i) {
    std::wstring a = host::from_utf8(argv[i]);
    if (is_switch(a, L's')) silent = true;
    else if (is_switch(a, L'u')) unregister = true;
    else if (!a.empty() && (a[0] == L'/' && a.size() == 2)) {
      say(silent, L"Unrecognized flag: " + a);
      return 1;
    } else files.push_back(a);
  }
  if (files.empty()) {
    say(silent, L"Usage: regsvr32 [/u] [/s] dllname");
    return 1;
  }
  const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
  const std::wstring wentry = unregister ? L"DllUnregisterServer" : L"DllRegisterServer";
  CoInitialize(nullptr);
  int status = 0;
  for (const auto& f : files) {
    HMODULE mod = LoadLibraryW(f.c_str());
    if (!mod) {
      say(silent, L"The module \"" + f + L"\" failed to load.");
      status = 3;
      break;
    }
    auto fn = reinterpret_cast<LPFNREGISTERSERVER>(GetProcAddress(mod, entry));
    if (!fn) {
      say(silent, L"The module \"" + f + L"\" was loaded but the entry-point " + wentry + L" was not found.");
      FreeLibrary(mod);
      status = 4;
      break;
    }
    HRESULT hr = fn();
    FreeLibrary(mod);
    if (FAILED(hr)) {
      say(silent, L"The module \"" + f + L"\" was loaded but the call to " + wentry +
                      L" failed with error code " + hex(hr) + L".");
      status = 5;
      break;
    }
    say(silent, wentry + L" in " + f + L" succeeded.");
  }
  CoUninitialize();
  return status;
}
