#include "sof/sof_text.h"

#include <windows.h>

#include <vector>

std::wstring AnsiToWString(const std::string& text) {
  int n = MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, nullptr, 0);
  if (n <= 0) return std::wstring();
  std::vector<wchar_t> buf(static_cast<size_t>(n));
  if (MultiByteToWideChar(CP_ACP, 0, text.c_str(), -1, buf.data(), n) <= 0) return std::wstring();
  return std::wstring(buf.data());
}

std::string WStringToAnsi(const std::wstring& text) {
  int n = WideCharToMultiByte(CP_OEMCP, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::vector<char> buf(static_cast<size_t>(n));
  if (WideCharToMultiByte(CP_OEMCP, 0, text.c_str(), -1, buf.data(), n, nullptr, nullptr) <= 0) return std::string();
  return std::string(buf.data());
}
