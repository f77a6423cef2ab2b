#include "host/extras.h"
#include "host/crt.h"

#include <algorithm>
#include <climits>
#include <cwctype>
#include <mutex>
#include <string>

#include "host/codepage.h"
#include "host/msformat.h"
#include "host/winstr.h"

namespace {

template <class C>
size_t length(const C* s) {
  size_t n = 0;
  while (s[n]) ++n;
  return n;
}

template <class C>
errno_t copy_s(C* dst, size_t size, const C* src, size_t count) {
  if (!dst || size == 0) return EINVAL;
  if (!src) {
    dst[0] = 0;
    return EINVAL;
  }
  size_t n = 0;
  while (n < count && src[n]) ++n;
  if (n >= size) {
    if (count == _TRUNCATE) {
      std::char_traits<C>::copy(dst, src, size - 1);
      dst[size - 1] = 0;
      return STRUNCATE;
    }
    dst[0] = 0;
    return ERANGE;
  }
  std::char_traits<C>::copy(dst, src, n);
  dst[n] = 0;
  return 0;
}

template <class C>
errno_t cat_s(C* dst, size_t size, const C* src, size_t count) {
  if (!dst || size == 0) return EINVAL;
  size_t used = 0;
  while (used < size && dst[used]) ++used;
  if (used == size) {  // the destination is not terminated within its size
    dst[0] = 0;
    return EINVAL;
  }
  if (!src) {
    dst[0] = 0;
    return EINVAL;
  }
  errno_t r = copy_s(dst + used, size - used, src, count);
  if (r == ERANGE || r == EINVAL) dst[0] = 0;
  return r;
}

// Formats for a caller's buffer; false (destination emptied where there is
// one) for a bad argument.
template <class C>
bool format_for(std::basic_string<C>& out, C* dst, size_t size, const C* format, va_list args) {
  if (!dst || size == 0) {
    errno = EINVAL;
    return false;
  }
  if (!format || host::format_append(out, format, args) < 0) {
    dst[0] = 0;
    errno = EINVAL;
    return false;
  }
  return true;
}

template <class C>
int put_formatted(C* dst, const std::basic_string<C>& out, size_t n) {
  std::char_traits<C>::copy(dst, out.data(), n);
  dst[n] = 0;
  return static_cast<int>(n);
}

// All of the text, or an empty destination when it does not fit.
template <class C>
int format_whole(C* dst, size_t size, const C* format, va_list args) {
  std::basic_string<C> out;
  if (!format_for(out, dst, size, format, args)) return -1;
  if (out.size() < size) return put_formatted(dst, out, out.size());
  dst[0] = 0;
  errno = ERANGE;
  return -1;
}

// At most `count` units (or as many as fit, for _TRUNCATE); -1 when cut. A
// count beyond the buffer that the text needs is an error, as above.
template <class C>
int format_cut(C* dst, size_t size, size_t count, const C* format, va_list args) {
  std::basic_string<C> out;
  if (!format_for(out, dst, size, format, args)) return -1;
  size_t room = count < size ? count : size - 1;
  if (out.size() <= room) return put_formatted(dst, out, out.size());
  if (count != _TRUNCATE && count >= size) {
    dst[0] = 0;
    errno = ERANGE;
    return -1;
  }
  put_formatted(dst, out, room);
  return -1;
}

template <class C>
int fold_compare(const C* a, const C* b, size_t n) {
  for (size_t i = 0; i < n; ++i) {
    unsigned x = static_cast<unsigned>(sizeof(C) == 1 ? static_cast<unsigned char>(a[i]) : a[i]);
    unsigned y = static_cast<unsigned>(sizeof(C) == 1 ? static_cast<unsigned char>(b[i]) : b[i]);
    if (x >= 'A' && x <= 'Z') x += 32;
    if (y >= 'A' && y <= 'Z') y += 32;
    if (x != y) return x < y ? -1 : 1;
    if (!x) return 0;
  }
  return 0;
}

template <class C>
C* fold_ascii(C* s, bool lower) {
  if (!s) return s;
  for (C* p = s; *p; ++p) {
    if (lower && *p >= C('A') && *p <= C('Z')) *p = static_cast<C>(*p + 32);
    if (!lower && *p >= C('a') && *p <= C('z')) *p = static_cast<C>(*p - 32);
  }
  return s;
}

template <class C>
errno_t fold_s(C* s, size_t size, bool lower) {
  if (!s) return EINVAL;
  size_t n = 0;
  while (n < size && s[n]) ++n;
  if (n == size) {
    if (size) s[0] = 0;
    return EINVAL;
  }
  if (lower) host::lower_in_place(s, n);
  else host::upper_in_place(s, n);
  return 0;
}

template <class C>
errno_t to_text_s(unsigned long long magnitude, bool negative, C* dst, size_t size, int radix) {
  if (!dst || size == 0) return EINVAL;
  if (radix < 2 || radix > 36) {
    dst[0] = 0;
    return EINVAL;
  }
  char buf[72];
  int n = 0;
  do {
    int d = static_cast<int>(magnitude % radix);
    buf[n++] = static_cast<char>(d < 10 ? '0' + d : 'a' + d - 10);
    magnitude /= radix;
  } while (magnitude);
  if (negative) buf[n++] = '-';
  if (static_cast<size_t>(n) >= size) {
    dst[0] = 0;
    return ERANGE;
  }
  for (int i = 0; i < n; ++i) dst[i] = static_cast<C>(buf[n - 1 - i]);
  dst[n] = 0;
  return 0;
}

// Signed only in radix 10; other radixes show the two's complement of `bits`.
template <class C>
errno_t signed_to_text_s(long long value, int bits, C* dst, size_t size, int radix) {
  if (radix == 10 && value < 0)
    return to_text_s(0ULL - static_cast<unsigned long long>(value), true, dst, size, radix);
  unsigned long long u = static_cast<unsigned long long>(value);
  if (bits < 64) u &= (1ULL << bits) - 1;
  return to_text_s(u, false, dst, size, radix);
}

template <class C>
long long parse_decimal(const C* s, long long lo, long long hi) {
  if (!s) return 0;
  while (*s == C(' ') || (*s >= C('\t') && *s <= C('\r'))) ++s;
  bool neg = false;
  if (*s == C('+') || *s == C('-')) neg = *s++ == C('-');
  unsigned long long v = 0;
  bool over = false;
  for (; *s >= C('0') && *s <= C('9'); ++s) {
    if (v > (ULLONG_MAX - 9) / 10) over = true;
    if (!over) v = v * 10 + static_cast<unsigned>(*s - C('0'));
  }
  if (neg) {
    if (over || v > static_cast<unsigned long long>(hi) + 1ULL) return lo;
    return v == static_cast<unsigned long long>(hi) + 1ULL ? lo : -static_cast<long long>(v);
  }
  if (over || v > static_cast<unsigned long long>(hi)) return hi;
  return static_cast<long long>(v);
}

}  // namespace

errno_t strcpy_s(char* dst, size_t size, const char* src) { return copy_s(dst, size, src, SIZE_MAX - 1); }
errno_t wcscpy_s(wchar_t* dst, size_t size, const wchar_t* src) { return copy_s(dst, size, src, SIZE_MAX - 1); }
errno_t strncpy_s(char* dst, size_t size, const char* src, size_t count) { return copy_s(dst, size, src, count); }
errno_t wcsncpy_s(wchar_t* dst, size_t size, const wchar_t* src, size_t count) {
  return copy_s(dst, size, src, count);
}
errno_t strcat_s(char* dst, size_t size, const char* src) { return cat_s(dst, size, src, SIZE_MAX - 1); }
errno_t wcscat_s(wchar_t* dst, size_t size, const wchar_t* src) { return cat_s(dst, size, src, SIZE_MAX - 1); }
errno_t strncat_s(char* dst, size_t size, const char* src, size_t count) { return cat_s(dst, size, src, count); }
errno_t wcsncat_s(wchar_t* dst, size_t size, const wchar_t* src, size_t count) {
  return cat_s(dst, size, src, count);
}

int vsprintf_s(char* dst, size_t size, const char* format, va_list args) {
  return format_whole(dst, size, format, args);
}
int vswprintf_s(wchar_t* dst, size_t size, const wchar_t* format, va_list args) {
  return format_whole(dst, size, format, args);
}
int _vsnprintf_s(char* dst, size_t size, size_t count, const char* format, va_list args) {
  return format_cut(dst, size, count, format, args);
}
int _vsnwprintf_s(wchar_t* dst, size_t size, size_t count, const wchar_t* format, va_list args) {
  return format_cut(dst, size, count, format, args);
}

int sprintf_s(char* dst, size_t size, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = vsprintf_s(dst, size, format, ap);
  va_end(ap);
  return r;
}
int swprintf_s(wchar_t* dst, size_t size, const wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = vswprintf_s(dst, size, format, ap);
  va_end(ap);
  return r;
}
int _snprintf_s(char* dst, size_t size, size_t count, const char* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = _vsnprintf_s(dst, size, count, format, ap);
  va_end(ap);
  return r;
}
int _snwprintf_s(wchar_t* dst, size_t size, size_t count, const wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  int r = _vsnwprintf_s(dst, size, count, format, ap);
  va_end(ap);
  return r;
}
int _scprintf(const char* format, ...) {
  std::string out;
  va_list ap;
  va_start(ap, format);
  int r = host::format_append(out, format, ap);
  va_end(ap);
  return r;
}
int _scwprintf(const wchar_t* format, ...) {
  std::wstring out;
  va_list ap;
  va_start(ap, format);
  int r = host::format_append(out, format, ap);
  va_end(ap);
  return r;
}

int _stricmp(const char* a, const char* b) { return fold_compare(a, b, SIZE_MAX); }
int _wcsicmp(const wchar_t* a, const wchar_t* b) { return fold_compare(a, b, SIZE_MAX); }
int _strnicmp(const char* a, const char* b, size_t n) { return fold_compare(a, b, n); }
int _wcsnicmp(const wchar_t* a, const wchar_t* b, size_t n) { return fold_compare(a, b, n); }
char* _strlwr(char* s) { return fold_ascii(s, true); }
char* _strupr(char* s) { return fold_ascii(s, false); }
wchar_t* _wcslwr(wchar_t* s) { return fold_ascii(s, true); }
wchar_t* _wcsupr(wchar_t* s) { return fold_ascii(s, false); }
errno_t _strlwr_s(char* s, size_t size) { return fold_s(s, size, true); }
errno_t _strupr_s(char* s, size_t size) { return fold_s(s, size, false); }
errno_t _wcslwr_s(wchar_t* s, size_t size) { return fold_s(s, size, true); }
errno_t _wcsupr_s(wchar_t* s, size_t size) { return fold_s(s, size, false); }

errno_t _itoa_s(int value, char* dst, size_t size, int radix) { return signed_to_text_s(value, 32, dst, size, radix); }
errno_t _itow_s(int value, wchar_t* dst, size_t size, int radix) {
  return signed_to_text_s(value, 32, dst, size, radix);
}
errno_t _i64toa_s(long long value, char* dst, size_t size, int radix) {
  return signed_to_text_s(value, 64, dst, size, radix);
}
errno_t _i64tow_s(long long value, wchar_t* dst, size_t size, int radix) {
  return signed_to_text_s(value, 64, dst, size, radix);
}
// The unchecked forms: the caller's buffer holds at least 33 units, as the
// runtime requires.
char* _itoa(int value, char* dst, int radix) {
  signed_to_text_s(value, 32, dst, 33, radix);
  return dst;
}
wchar_t* _itow(int value, wchar_t* dst, int radix) {
  signed_to_text_s(value, 32, dst, 33, radix);
  return dst;
}
char* _ltoa(long value, char* dst, int radix) { return _itoa(static_cast<int>(value), dst, radix); }
wchar_t* _ltow(long value, wchar_t* dst, int radix) { return _itow(static_cast<int>(value), dst, radix); }

int _wtoi(const wchar_t* s) { return static_cast<int>(parse_decimal(s, INT_MIN, INT_MAX)); }
long _wtol(const wchar_t* s) { return static_cast<long>(parse_decimal(s, INT32_MIN, INT32_MAX)); }
long long _wtoi64(const wchar_t* s) { return parse_decimal(s, LLONG_MIN, LLONG_MAX); }
long long _atoi64(const char* s) { return parse_decimal(s, LLONG_MIN, LLONG_MAX); }

// ---- the runtime's locale ---------------------------------------------------

namespace {
// The machines' language and country: what "" and ".<code page>" name.
constexpr wchar_t kUserLanguageCountry[] = L"Chinese (Simplified)_China";

struct RuntimeLocale {
  std::mutex mu;
  // LC_COLLATE, LC_CTYPE, LC_MONETARY, LC_NUMERIC, LC_TIME, as the runtime lists them.
  std::wstring names[5] = {L"C", L"C", L"C", L"C", L"C"};
};
RuntimeLocale& runtime_locale() {
  static RuntimeLocale l;
  return l;
}
constexpr int kCategories[5] = {LC_COLLATE, LC_CTYPE, LC_MONETARY, LC_NUMERIC, LC_TIME};
constexpr const wchar_t* kCategoryNames[5] = {L"LC_COLLATE", L"LC_CTYPE", L"LC_MONETARY", L"LC_NUMERIC", L"LC_TIME"};

bool code_page_known(UINT cp) { return MultiByteToWideChar(cp, 0, "a", 1, nullptr, 0) > 0; }

// The full name a requested one stands for, or empty when there is none.
std::wstring full_locale_name(const std::wstring& asked) {
  if (asked == L"C") return asked;
  if (asked.empty()) return std::wstring(kUserLanguageCountry) + L"." + std::to_wstring(GetACP());
  size_t dot = asked.rfind(L'.');
  if (dot == std::wstring::npos) return std::wstring();
  std::wstring place = asked.substr(0, dot), page = asked.substr(dot + 1);
  if (!place.empty() && _wcsicmp(place.c_str(), kUserLanguageCountry) != 0) return std::wstring();
  UINT cp = 0;
  if (_wcsicmp(page.c_str(), L"ACP") == 0) {
    cp = GetACP();
  } else if (_wcsicmp(page.c_str(), L"OCP") == 0) {
    cp = GetOEMCP();
  } else {
    if (page.empty() || page.size() > 5 || page.find_first_not_of(L"0123456789") != std::wstring::npos)
      return std::wstring();
    cp = static_cast<UINT>(std::stoul(page));
  }
  if (!code_page_known(cp)) return std::wstring();
  return std::wstring(kUserLanguageCountry) + L"." + std::to_wstring(cp);
}
}  // namespace

wchar_t* _wsetlocale(int category, const wchar_t* locale) {
  int index = -1;
  for (int i = 0; i < 5; ++i)
    if (kCategories[i] == category) index = i;
  if (index < 0 && category != LC_ALL) return nullptr;
  thread_local std::wstring answer;
  RuntimeLocale& l = runtime_locale();
  std::lock_guard<std::mutex> g(l.mu);
  if (locale) {
    std::wstring full = full_locale_name(locale);
    if (full.empty()) return nullptr;
    for (int i = 0; i < 5; ++i)
      if (index < 0 || i == index) l.names[i] = full;
  }
  if (index >= 0) {
    answer = l.names[index];
  } else if (std::all_of(std::begin(l.names), std::end(l.names),
                         [&](const std::wstring& n) { return n == l.names[0]; })) {
    answer = l.names[0];
  } else {
    answer.clear();
    for (int i = 0; i < 5; ++i) answer += (i ? L";" : L"") + std::wstring(kCategoryNames[i]) + L"=" + l.names[i];
  }
  return answer.data();
}
