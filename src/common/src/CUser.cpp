#include "CUser.h"

#include <windows.h>

#include <cstring>
#include <cwchar>
#include <memory>
#include <string>

namespace {

// The result is held in a buffer of count + 1 units. Every code page gives
// at most one wide unit per byte, and GBK at most two bytes per unit, so a
// buffer of that bound is tried first and the counting pass is only needed
// when the bound does not hold (other code pages).
char* to_narrow_buffer(UINT cp, const wchar_t* text, size_t len) {
  if (!len) return new char[1]{};
  char* out = new char[2 * len + 1];
  int n = WideCharToMultiByte(cp, 0, text, static_cast<int>(len), out, static_cast<int>(2 * len), nullptr, nullptr);
  if (n <= 0 && GetLastError() == ERROR_INSUFFICIENT_BUFFER) {
    delete[] out;
    n = WideCharToMultiByte(cp, 0, text, static_cast<int>(len), nullptr, 0, nullptr, nullptr);
    out = new char[static_cast<size_t>(n) + 1];
    if (n) n = WideCharToMultiByte(cp, 0, text, static_cast<int>(len), out, n, nullptr, nullptr);
  }
  out[n > 0 ? n : 0] = 0;
  return out;
}

wchar_t* to_wide_buffer(UINT cp, const char* text, size_t len) {
  if (!len) return new wchar_t[1]{};
  wchar_t* out = new wchar_t[len + 1];
  int n = MultiByteToWideChar(cp, 0, text, static_cast<int>(len), out, static_cast<int>(len));
  out[n > 0 ? n : 0] = 0;
  return out;
}

// Text in one code page to another through UTF-16, ending at the input's
// first zero byte.
std::string recode(const std::string& text, UINT from, UINT to) {
  size_t len = std::strlen(text.c_str());
  if (!len) return std::string();
  std::wstring wide(len, L'\0');
  int units = MultiByteToWideChar(from, 0, text.data(), static_cast<int>(len), &wide[0], static_cast<int>(len));
  if (units <= 0) return std::string();
  // Four bytes per unit hold any code page's form of a character.
  std::string out(static_cast<size_t>(units) * 4, '\0');
  int bytes = WideCharToMultiByte(to, 0, wide.data(), units, &out[0], static_cast<int>(out.size()), nullptr, nullptr);
  if (bytes <= 0) return std::string();
  out.resize(static_cast<size_t>(bytes));
  return out;
}

}  // namespace

CUser::CUser() = default;

CUser::~CUser() { FreeBuffers(); }

void CUser::FreeBuffers() {
  delete[] narrow_;
  narrow_ = nullptr;
  delete[] wide_;
  wide_ = nullptr;
}

char* CUser::WideToAnsi(const wchar_t* text) {
  FreeBuffers();
  narrow_ = to_narrow_buffer(CP_ACP, text, text ? std::wcslen(text) : 0);
  return narrow_;
}

wchar_t* CUser::AnsiToWide(const char* text) {
  FreeBuffers();
  wide_ = to_wide_buffer(CP_ACP, text, text ? std::strlen(text) : 0);
  return wide_;
}

char* CUser::WStrToAnsi(const std::wstring& text) { return WideToAnsi(text.c_str()); }

wchar_t* CUser::StrToWide(const std::string& text) { return AnsiToWide(text.c_str()); }

std::string CUser::WStrToStr(const std::wstring& text) { return std::string(WStrToAnsi(text)); }

std::wstring CUser::StrToWStr(const std::string& text) { return std::wstring(StrToWide(text)); }

std::string CUser::AnsiToUtf8(const std::string& text) { return recode(text, CP_ACP, CP_UTF8); }

std::string CUser::Utf8ToAnsi(const std::string& text) { return recode(text, CP_UTF8, CP_ACP); }

std::string CUser::WStrToUtf8(const std::wstring& text) {
  const int len = static_cast<int>(text.size());
  const int n = len ? WideCharToMultiByte(CP_UTF8, 0, text.data(), len, nullptr, 0, nullptr, nullptr) : 0;
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, text.data(), len, &out[0], n, nullptr, nullptr);
  return out;
}

std::wstring CUser::Utf8ToWStr(const std::string& text) {
  const int len = static_cast<int>(text.size());
  const int n = len ? MultiByteToWideChar(CP_UTF8, 0, text.data(), len, nullptr, 0) : 0;
  std::wstring out(n > 0 ? static_cast<size_t>(n) : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, text.data(), len, &out[0], n);
  return out;
}

const char* CUser::StrToAnsi(const std::string& text) { return text.c_str(); }

int CUser::GetFileLength(std::wstring path) {
  HANDLE file = CreateFileW(path.c_str(), FILE_READ_EA, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 0;
  DWORD size = GetFileSize(file, nullptr);
  CloseHandle(file);
  return size == INVALID_FILE_SIZE ? 0 : static_cast<int>(size);
}

int FormatText(char* dest, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = vsprintf_s(dest, 256, format, ap);
  va_end(ap);
  return n;
}

int FormatTextW(wchar_t* dest, size_t dest_size, const wchar_t* format, va_list args) {
  return vswprintf_s(dest, dest_size, format, args);
}
