#include "StartVisible.h"

#include <shellapi.h>
#include <windows.h>

#include <cwctype>
#include <string>

bool IsStartVisible() {
  int count = 0;
  LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!argv) return true;
  bool visible = true;
  if (count == 2) {
    std::wstring arg = argv[1];
    for (auto& c : arg) c = static_cast<wchar_t>(towupper(c));
    // Warden and the upgrader pass " NOTIFYTRAY" with its leading blank.
    size_t start = arg.find_first_not_of(L' ');
    visible = (start == std::wstring::npos ? arg : arg.substr(start)) != L"NOTIFYTRAY";
  }
  LocalFree(argv);
  return visible;
}
