// RegisterWindowMessageW: the number is derived from the name itself, so
// every program of the session agrees on it without a shared table.
#include <cwctype>

#include "host/window.h"

UINT RegisterWindowMessageW(LPCWSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // FNV-1a over the case-folded name, folded into the range Windows uses.
  unsigned long long hash = 1469598103934665603ull;
  for (const wchar_t* p = name; *p; ++p) {
    hash ^= static_cast<unsigned long long>(std::towlower(*p));
    hash *= 1099511628211ull;
  }
  return 0xC000u + static_cast<UINT>(hash % 0x4000u);
}
