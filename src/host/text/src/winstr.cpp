#include "host/extras.h"
#include "host/winstr.h"

#include <clocale>
#include <cstring>
#include <cwchar>
#include <cwctype>
#include <locale.h>

#include <string>

#include "host/codepage.h"
#include "host/msformat.h"

namespace {

// Unicode case tables come from the C library's UTF-8 locale, so that the
// result does not depend on the locale the process happens to run in.
locale_t unicode_locale() {
  static const locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_CTYPE_MASK, "en_US.UTF-8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }
char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 32) : c; }

template <char (*Map)(char)>
void map_narrow(char* s, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    if (IsDBCSLeadByte(static_cast<BYTE>(s[i])) && i + 1 < n && s[i + 1]) {
      ++i;  // the trail byte of a double-byte character may look like a letter
      continue;
    }
    s[i] = Map(s[i]);
  }
}

bool is_single_char(const void* p) { return (reinterpret_cast<std::uintptr_t>(p) >> 16) == 0; }

template <class C>
int bounded_printf(C* dst, const C* format, va_list args) {
  if (!dst || !format) return 0;
  std::basic_string<C> out;
  host::format_append(out, format, args);
  if (out.size() > 1023) out.resize(1023);
  std::memcpy(dst, out.c_str(), (out.size() + 1) * sizeof(C));
  return static_cast<int>(out.size());
}

}  // namespace

namespace host {

wchar_t lower_char(wchar_t c) {
  locale_t l = unicode_locale();
  if (!l) return c >= L'A' && c <= L'Z' ? c + 32 : c;
  return static_cast<wchar_t>(towlower_l(static_cast<wint_t>(c), l));
}

wchar_t upper_char(wchar_t c) {
  locale_t l = unicode_locale();
  if (!l) return c >= L'a' && c <= L'z' ? c - 32 : c;
  return static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), l));
}

void lower_in_place(wchar_t* s, size_t n) {
  for (size_t i = 0; i < n; ++i) s[i] = lower_char(s[i]);
}
void upper_in_place(wchar_t* s, size_t n) {
  for (size_t i = 0; i < n; ++i) s[i] = upper_char(s[i]);
}
void lower_in_place(char* s, size_t n) { map_narrow<ascii_lower>(s, n); }
void upper_in_place(char* s, size_t n) { map_narrow<ascii_upper>(s, n); }

int compare_no_case(const wchar_t* a, const wchar_t* b) {
  for (;; ++a, ++b) {
    wchar_t x = lower_char(*a), y = lower_char(*b);
    if (x != y || !x) return x < y ? -1 : (x > y ? 1 : 0);
  }
}

int compare_no_case(const char* a, const char* b) {
  const auto* x = reinterpret_cast<const unsigned char*>(a);
  const auto* y = reinterpret_cast<const unsigned char*>(b);
  for (bool trail = false;; ++x, ++y) {
    unsigned cx = *x, cy = *y;
    if (!trail) {
      cx = static_cast<unsigned char>(ascii_lower(static_cast<char>(cx)));
      cy = static_cast<unsigned char>(ascii_lower(static_cast<char>(cy)));
    }
    if (cx != cy || !cx) return cx < cy ? -1 : (cx > cy ? 1 : 0);
    trail = !trail && IsDBCSLeadByte(static_cast<BYTE>(*x));
  }
}

}  // namespace host

BOOL IsDBCSLeadByte(BYTE b) {
  switch (GetACP()) {
    case 936:
    case 949:
    case 950:
      return b >= 0x81 && b <= 0xFE;
    case 932:
      return (b >= 0x81 && b <= 0x9F) || (b >= 0xE0 && b <= 0xFC);
    default:
      return FALSE;
  }
}

int lstrlenA(LPCSTR s) { return s ? static_cast<int>(std::strlen(s)) : 0; }
int lstrlenW(LPCWSTR s) { return s ? static_cast<int>(std::wcslen(s)) : 0; }

LPSTR lstrcpyA(LPSTR dst, LPCSTR src) {
  if (!dst || !src) return nullptr;
  return std::strcpy(dst, src);
}
LPWSTR lstrcpyW(LPWSTR dst, LPCWSTR src) {
  if (!dst || !src) return nullptr;
  return std::wcscpy(dst, src);
}

template <class C>
static C* copy_n_terminated(C* dst, const C* src, int max_units) {
  if (!dst || !src || max_units <= 0) return max_units == 0 ? dst : nullptr;
  int i = 0;
  for (; i < max_units - 1 && src[i]; ++i) dst[i] = src[i];
  dst[i] = 0;
  return dst;
}
LPSTR lstrcpynA(LPSTR dst, LPCSTR src, int max_units) { return copy_n_terminated(dst, src, max_units); }
LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int max_units) { return copy_n_terminated(dst, src, max_units); }

LPSTR lstrcatA(LPSTR dst, LPCSTR src) {
  if (!dst || !src) return nullptr;
  return std::strcat(dst, src);
}
LPWSTR lstrcatW(LPWSTR dst, LPCWSTR src) {
  if (!dst || !src) return nullptr;
  return std::wcscat(dst, src);
}

// A null string sorts before every other, as in Windows.
int lstrcmpA(LPCSTR a, LPCSTR b) {
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  int r = std::strcmp(a, b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}
int lstrcmpW(LPCWSTR a, LPCWSTR b) {
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  int r = std::wcscmp(a, b);
  return r < 0 ? -1 : (r > 0 ? 1 : 0);
}
int lstrcmpiA(LPCSTR a, LPCSTR b) {
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  return host::compare_no_case(a, b);
}
int lstrcmpiW(LPCWSTR a, LPCWSTR b) {
  if (!a || !b) return a == b ? 0 : (a ? 1 : -1);
  return host::compare_no_case(a, b);
}

// A pointer whose high word is zero carries one character to map instead of
// a string.
template <class C, class OneMap, class StringMap>
C* char_case(C* s, OneMap one, StringMap string) {
  if (is_single_char(s)) {
    auto c = static_cast<C>(reinterpret_cast<std::uintptr_t>(s));
    return reinterpret_cast<C*>(static_cast<std::uintptr_t>(static_cast<WORD>(one(c)) & (sizeof(C) == 1 ? 0xFF : 0xFFFF)));
  }
  string(s, std::char_traits<C>::length(s));
  return s;
}

LPWSTR CharLowerW(LPWSTR s) {
  return char_case(s, host::lower_char, [](wchar_t* p, size_t n) { host::lower_in_place(p, n); });
}
LPWSTR CharUpperW(LPWSTR s) {
  return char_case(s, host::upper_char, [](wchar_t* p, size_t n) { host::upper_in_place(p, n); });
}
LPSTR CharLowerA(LPSTR s) {
  return char_case(s, ascii_lower, [](char* p, size_t n) { host::lower_in_place(p, n); });
}
LPSTR CharUpperA(LPSTR s) {
  return char_case(s, ascii_upper, [](char* p, size_t n) { host::upper_in_place(p, n); });
}

int wvsprintfA(LPSTR dst, LPCSTR format, va_list args) { return bounded_printf(dst, format, args); }
int wvsprintfW(LPWSTR dst, LPCWSTR format, va_list args) { return bounded_printf(dst, format, args); }
int wsprintfA(LPSTR dst, LPCSTR format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = bounded_printf(dst, format, ap);
  va_end(ap);
  return r;
}
int wsprintfW(LPWSTR dst, LPCWSTR format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = bounded_printf(dst, format, ap);
  va_end(ap);
  return r;
}

// shlwapi
static const wchar_t* find_no_case(const wchar_t* hay, const wchar_t* needle) {
  if (!hay || !needle) return nullptr;
  if (!*needle) return hay;
  for (; *hay; ++hay) {
    const wchar_t* h = hay;
    const wchar_t* n = needle;
    while (*h && *n && host::lower_char(*h) == host::lower_char(*n)) ++h, ++n;
    if (!*n) return hay;
  }
  return nullptr;
}

LPWSTR StrStrIW(LPCWSTR haystack, LPCWSTR needle) { return const_cast<LPWSTR>(find_no_case(haystack, needle)); }
LPWSTR StrStrW(LPCWSTR haystack, LPCWSTR needle) {
  if (!haystack || !needle) return nullptr;
  return const_cast<LPWSTR>(std::wcsstr(haystack, needle));
}
int StrCmpIW(LPCWSTR a, LPCWSTR b) { return lstrcmpiW(a, b); }

// Matches start only on character boundaries of the ANSI code page.
LPSTR StrStrIA(LPCSTR haystack, LPCSTR needle) {
  if (!haystack || !needle) return nullptr;
  size_t n = std::strlen(needle);
  for (const char* h = haystack;; ++h) {
    size_t i = 0;
    while (i < n && h[i] && ascii_lower(h[i]) == ascii_lower(needle[i])) ++i;
    if (i == n) return const_cast<LPSTR>(h);
    if (!*h) return nullptr;
    if (IsDBCSLeadByte(static_cast<BYTE>(*h)) && h[1]) ++h;
  }
}
