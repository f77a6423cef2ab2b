#include "ProgramFolder.h"

#include <windows.h>

#include <vector>

namespace {
// The longest path the system hands out (the \\?\ form).
constexpr DWORD kLongestPath = 32768;
}  // namespace

std::wstring ProgramFolder() {
  std::vector<wchar_t> path(MAX_PATH + 1);
  for (;;) {
    const DWORD size = static_cast<DWORD>(path.size());
    const DWORD n = GetModuleFileNameW(nullptr, path.data(), size);
    if (n == 0) return std::wstring();
    if (n < size) {
      const std::wstring file(path.data(), n);
      const size_t cut = file.find_last_of(L'\\');
      return cut == std::wstring::npos ? std::wstring() : file.substr(0, cut + 1);
    }
    // Cut short: a folder taken from the cut text would name another one.
    if (size >= kLongestPath) return std::wstring();
    path.resize(size * 2 > kLongestPath ? kLongestPath : size * 2);
  }
}

std::string ProgramFolderA() {
  const std::wstring wide = ProgramFolder();
  if (wide.empty()) return std::string();
  const int n = WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0, nullptr,
                                    nullptr);
  if (n <= 0) return std::string();
  std::string narrow(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, wide.c_str(), static_cast<int>(wide.size()), &narrow[0], n, nullptr, nullptr);
  return narrow;
}
