// The string functions of the Microsoft C runtime the suite calls.
//
// The secure forms keep their documented contract: on a destination that is
// too small the destination becomes the empty string and the call returns
// ERANGE (or -1 for the formatters) — no overrun and no abort. _TRUNCATE asks
// for truncation instead, reported as STRUNCATE (or -1).
//
// The case-insensitive comparisons fold ASCII letters only, as the runtime
// does in its default "C" locale.
#pragma once

#include <cerrno>
#include <clocale>
#include <cstdarg>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <cwchar>

using errno_t = int;
#ifndef _TRUNCATE
#define _TRUNCATE (static_cast<size_t>(-1))
#endif
#ifndef STRUNCATE
#define STRUNCATE 80
#endif
#define _MAX_PATH 260

errno_t strcpy_s(char* dst, size_t size, const char* src);
errno_t wcscpy_s(wchar_t* dst, size_t size, const wchar_t* src);
errno_t strncpy_s(char* dst, size_t size, const char* src, size_t count);
errno_t wcsncpy_s(wchar_t* dst, size_t size, const wchar_t* src, size_t count);
errno_t strcat_s(char* dst, size_t size, const char* src);
errno_t wcscat_s(wchar_t* dst, size_t size, const wchar_t* src);
errno_t strncat_s(char* dst, size_t size, const char* src, size_t count);
errno_t wcsncat_s(wchar_t* dst, size_t size, const wchar_t* src, size_t count);

// Return the length written, or -1 (destination emptied) when it does not fit.
int sprintf_s(char* dst, size_t size, const char* format, ...);
int swprintf_s(wchar_t* dst, size_t size, const wchar_t* format, ...);
int vsprintf_s(char* dst, size_t size, const char* format, va_list args);
int vswprintf_s(wchar_t* dst, size_t size, const wchar_t* format, va_list args);
// count: most units to write (or _TRUNCATE); -1 when the text was cut.
int _snprintf_s(char* dst, size_t size, size_t count, const char* format, ...);
int _snwprintf_s(wchar_t* dst, size_t size, size_t count, const wchar_t* format, ...);
int _vsnprintf_s(char* dst, size_t size, size_t count, const char* format, va_list args);
int _vsnwprintf_s(wchar_t* dst, size_t size, size_t count, const wchar_t* format, va_list args);
// Length the text would have, without writing (the Microsoft formats).
int _scprintf(const char* format, ...);
int _scwprintf(const wchar_t* format, ...);

int _stricmp(const char* a, const char* b);
int _wcsicmp(const wchar_t* a, const wchar_t* b);
int _strnicmp(const char* a, const char* b, size_t n);
int _wcsnicmp(const wchar_t* a, const wchar_t* b, size_t n);
char* _strlwr(char* s);
char* _strupr(char* s);
wchar_t* _wcslwr(wchar_t* s);
wchar_t* _wcsupr(wchar_t* s);
errno_t _strlwr_s(char* s, size_t size);
errno_t _strupr_s(char* s, size_t size);
errno_t _wcslwr_s(wchar_t* s, size_t size);
errno_t _wcsupr_s(wchar_t* s, size_t size);

// radix 2..36; a negative value is signed only in radix 10, as in the runtime.
errno_t _itoa_s(int value, char* dst, size_t size, int radix);
errno_t _itow_s(int value, wchar_t* dst, size_t size, int radix);
errno_t _i64toa_s(long long value, char* dst, size_t size, int radix);
errno_t _i64tow_s(long long value, wchar_t* dst, size_t size, int radix);
char* _itoa(int value, char* dst, int radix);
wchar_t* _itow(int value, wchar_t* dst, int radix);
char* _ltoa(long value, char* dst, int radix);
wchar_t* _ltow(long value, wchar_t* dst, int radix);
// Leading decimal number after white space and a sign; 0 when there is none.
// Out-of-range values saturate as the runtime's do ("long" is 32 bits there).
int _wtoi(const wchar_t* s);
long _wtol(const wchar_t* s);
long long _wtoi64(const wchar_t* s);
long long _atoi64(const char* s);

// The runtime's process-wide locale, as names of the Windows forms: "C",
// "" (the user's default), ".<code page>", ".ACP", ".OCP", or the user's
// default "Language_Country" with a code page; another name gives null and
// changes nothing. Null as the name asks what is set (for LC_ALL, one name
// or "LC_COLLATE=...;LC_CTYPE=...;..." when the categories differ). The text
// given back is the calling thread's until its next call. The text functions
// here convert through the ANSI code page whatever this says, and the C
// library's own locale is left as it is, so the display's toolkit and the
// terminal keep theirs.
wchar_t* _wsetlocale(int category, const wchar_t* locale);

// The C++ forms that take the destination's size from its array type.
template <size_t N>
errno_t strcpy_s(char (&dst)[N], const char* src) { return strcpy_s(dst, N, src); }
template <size_t N>
errno_t wcscpy_s(wchar_t (&dst)[N], const wchar_t* src) { return wcscpy_s(dst, N, src); }
template <size_t N>
errno_t strncpy_s(char (&dst)[N], const char* src, size_t count) { return strncpy_s(dst, N, src, count); }
template <size_t N>
errno_t wcsncpy_s(wchar_t (&dst)[N], const wchar_t* src, size_t count) { return wcsncpy_s(dst, N, src, count); }
template <size_t N>
errno_t strcat_s(char (&dst)[N], const char* src) { return strcat_s(dst, N, src); }
template <size_t N>
errno_t wcscat_s(wchar_t (&dst)[N], const wchar_t* src) { return wcscat_s(dst, N, src); }
template <size_t N>
int sprintf_s(char (&dst)[N], const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = vsprintf_s(dst, N, format, ap);
  va_end(ap);
  return r;
}
template <size_t N>
int swprintf_s(wchar_t (&dst)[N], const wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = vswprintf_s(dst, N, format, ap);
  va_end(ap);
  return r;
}
template <size_t N>
int _snprintf_s(char (&dst)[N], size_t count, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = _vsnprintf_s(dst, N, count, format, ap);
  va_end(ap);
  return r;
}
template <size_t N>
int _snwprintf_s(wchar_t (&dst)[N], size_t count, const wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = _vsnwprintf_s(dst, N, count, format, ap);
  va_end(ap);
  return r;
}
template <size_t N>
errno_t _itoa_s(int value, char (&dst)[N], int radix) { return _itoa_s(value, dst, N, radix); }
template <size_t N>
errno_t _itow_s(int value, wchar_t (&dst)[N], int radix) { return _itow_s(value, dst, N, radix); }
