#include "host/extras.h"
#include "host/msformat.h"

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <cwchar>
#include <string>

#include "host/codepage.h"

// One parser serves both widths; only the meaning of "%s"/"%c" without a size
// depends on the width of the format. Floating point goes through the C
// library, whose %e/%f/%g/%a agree with the Microsoft runtime; everything
// whose meaning differs (strings, characters, sizes, %p) is done here.

namespace {

enum class Size { kDefault, kChar, kShort, kLong32, k64, kPtr, kLongDouble, kNarrow, kWide };

struct Spec {
  bool left = false, plus = false, space = false, alt = false, zero = false;
  int width = 0;
  int precision = -1;
  Size size = Size::kDefault;
};

template <class C>
void put_padded(std::basic_string<C>& out, const std::basic_string<C>& body, const Spec& s, C pad = C(' ')) {
  size_t fill = s.width > 0 && static_cast<size_t>(s.width) > body.size() ? s.width - body.size() : 0;
  if (s.left) {
    out += body;
    out.append(fill, C(' '));
  } else {
    out.append(fill, pad);
    out += body;
  }
}

template <class C>
std::basic_string<C> widen_ascii(const char* s, size_t n) {
  std::basic_string<C> r;
  r.reserve(n);
  for (size_t i = 0; i < n; ++i) r.push_back(static_cast<C>(static_cast<unsigned char>(s[i])));
  return r;
}

// Text of the other width, converted through the ANSI code page.
std::string convert_text(const wchar_t* s, size_t n, char) { return host::to_bytes(std::wstring(s, n)); }
std::wstring convert_text(const char* s, size_t n, wchar_t) { return host::to_wide(std::string(s, n)); }
std::string convert_text(const char* s, size_t n, char) { return std::string(s, n); }
std::wstring convert_text(const wchar_t* s, size_t n, wchar_t) { return std::wstring(s, n); }

size_t bounded_len(const char* s, int precision) {
  if (precision < 0) return std::strlen(s);
  const void* z = std::memchr(s, 0, static_cast<size_t>(precision));
  return z ? static_cast<const char*>(z) - s : static_cast<size_t>(precision);
}
size_t bounded_len(const wchar_t* s, int precision) {
  if (precision < 0) return std::wcslen(s);
  size_t n = 0;
  while (n < static_cast<size_t>(precision) && s[n]) ++n;
  return n;
}

template <class C>
void put_integer(std::basic_string<C>& out, const Spec& s, char conv, std::uint64_t magnitude, bool negative) {
  unsigned base = 10;
  const char* digits = "0123456789abcdef";
  if (conv == 'x') base = 16;
  if (conv == 'X') base = 16, digits = "0123456789ABCDEF";
  if (conv == 'o') base = 8;
  char buf[72];
  int n = 0;
  for (std::uint64_t v = magnitude; v; v /= base) buf[n++] = digits[v % base];
  int min_digits = s.precision < 0 ? 1 : s.precision;
  std::string body;
  if (negative) {
    body = "-";
  } else if ((conv == 'd' || conv == 'i') && s.plus) {
    body = "+";
  } else if ((conv == 'd' || conv == 'i') && s.space) {
    body = " ";
  }
  if (s.alt && magnitude && base == 16) body += conv == 'X' ? "0X" : "0x";
  if (s.alt && base == 8 && n >= min_digits) min_digits = n + 1;  // octal '#' forces a leading zero
  size_t prefix = body.size();
  int zeros = min_digits > n ? min_digits - n : 0;
  if (s.zero && !s.left && s.precision < 0 && s.width > static_cast<int>(prefix) + n + zeros)
    zeros = s.width - static_cast<int>(prefix) - n;
  body.append(static_cast<size_t>(zeros), '0');
  while (n) body.push_back(buf[--n]);
  put_padded(out, widen_ascii<C>(body.data(), body.size()), s);
}

template <class C>
void put_float(std::basic_string<C>& out, const Spec& s, char conv, va_list* ap) {
  char fmt[32];
  char* p = fmt;
  *p++ = '%';
  if (s.left) *p++ = '-';
  if (s.plus) *p++ = '+';
  if (s.space) *p++ = ' ';
  if (s.alt) *p++ = '#';
  if (s.zero) *p++ = '0';
  *p++ = '*';
  *p++ = '.';
  *p++ = '*';
  if (s.size == Size::kLongDouble) *p++ = 'L';
  *p++ = conv;
  *p = 0;
  int prec = s.precision < 0 ? 6 : s.precision;
  if (s.precision < 0 && (conv == 'a' || conv == 'A')) prec = -1;  // shortest exact form
  char small[128];
  int n;
  std::string big;
  if (s.size == Size::kLongDouble) {
    long double v = va_arg(*ap, long double);
    n = std::snprintf(small, sizeof small, fmt, s.width, prec, v);
    if (n >= static_cast<int>(sizeof small)) {
      big.resize(static_cast<size_t>(n) + 1);
      std::snprintf(&big[0], big.size(), fmt, s.width, prec, v);
    }
  } else {
    double v = va_arg(*ap, double);
    n = std::snprintf(small, sizeof small, fmt, s.width, prec, v);
    if (n >= static_cast<int>(sizeof small)) {
      big.resize(static_cast<size_t>(n) + 1);
      std::snprintf(&big[0], big.size(), fmt, s.width, prec, v);
    }
  }
  if (n < 0) return;
  const char* text = big.empty() ? small : big.c_str();
  out += widen_ascii<C>(text, static_cast<size_t>(n));
}

// Whether a string/character conversion reads the narrow type.
template <class C>
bool reads_narrow(char conv, Size size) {
  if (size == Size::kNarrow) return true;
  if (size == Size::kWide || size == Size::kLong32) return false;
  bool upper = conv == 'S' || conv == 'C';
  bool wide_format = sizeof(C) != 1;
  return wide_format == upper;
}

template <class C>
int format_impl(std::basic_string<C>& out, const C* f, va_list* ap) {
  size_t start = out.size();
  while (*f) {
    if (*f != C('%')) {
      const C* q = f;
      while (*q && *q != C('%')) ++q;
      out.append(f, static_cast<size_t>(q - f));
      f = q;
      continue;
    }
    const C* spec_begin = f++;
    Spec s;
    for (;; ++f) {
      if (*f == C('-')) s.left = true;
      else if (*f == C('+')) s.plus = true;
      else if (*f == C(' ')) s.space = true;
      else if (*f == C('#')) s.alt = true;
      else if (*f == C('0')) s.zero = true;
      else break;
    }
    if (*f == C('*')) {
      s.width = va_arg(*ap, int);
      if (s.width < 0) s.left = true, s.width = -s.width;
      ++f;
    } else {
      while (*f >= C('0') && *f <= C('9')) s.width = s.width * 10 + (*f++ - C('0'));
    }
    if (*f == C('.')) {
      ++f;
      s.precision = 0;
      if (*f == C('*')) {
        s.precision = va_arg(*ap, int);
        if (s.precision < 0) s.precision = -1;
        ++f;
      } else {
        while (*f >= C('0') && *f <= C('9')) s.precision = s.precision * 10 + (*f++ - C('0'));
      }
    }
    switch (*f) {
      case C('h'):
        ++f;
        if (*f == C('h')) ++f, s.size = Size::kChar;
        else s.size = Size::kShort;
        break;
      case C('l'):
        ++f;
        if (*f == C('l')) ++f, s.size = Size::k64;
        else s.size = Size::kLong32;
        break;
      case C('w'):
        ++f, s.size = Size::kWide;
        break;
      case C('L'):
        ++f, s.size = Size::kLongDouble;
        break;
      case C('q'):
        ++f, s.size = Size::k64;
        break;
      case C('z'):
      case C('j'):
      case C('t'):
        ++f, s.size = Size::kPtr;
        break;
      case C('I'):
        if (f[1] == C('6') && f[2] == C('4')) f += 3, s.size = Size::k64;
        else if (f[1] == C('3') && f[2] == C('2')) f += 3, s.size = Size::kDefault;
        else ++f, s.size = Size::kPtr;
        break;
      default:
        break;
    }
    C conv_c = *f;
    if (!conv_c) {
      out.append(spec_begin, static_cast<size_t>(f - spec_begin));
      break;
    }
    ++f;
    char conv = conv_c < 0x80 ? static_cast<char>(conv_c) : '?';
    // "%hs"/"%hc" mean narrow; in the character sense 'h' is not "short".
    Size text_size = s.size == Size::kShort ? Size::kNarrow : s.size;
    switch (conv) {
      case '%':
        out.push_back(C('%'));
        break;
      case 'd':
      case 'i': {
        std::int64_t v;
        switch (s.size) {
          case Size::kChar: v = static_cast<signed char>(va_arg(*ap, int)); break;
          case Size::kShort: v = static_cast<short>(va_arg(*ap, int)); break;
          case Size::kLong32: v = static_cast<std::int32_t>(va_arg(*ap, long)); break;
          case Size::k64:
          case Size::kLongDouble: v = va_arg(*ap, long long); break;
          case Size::kPtr: v = va_arg(*ap, std::intptr_t); break;
          default: v = va_arg(*ap, int); break;
        }
        std::uint64_t mag = v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
        put_integer(out, s, 'd', mag, v < 0);
        break;
      }
      case 'u':
      case 'x':
      case 'X':
      case 'o': {
        std::uint64_t v;
        switch (s.size) {
          case Size::kChar: v = static_cast<unsigned char>(va_arg(*ap, unsigned)); break;
          case Size::kShort: v = static_cast<unsigned short>(va_arg(*ap, unsigned)); break;
          case Size::kLong32: v = static_cast<std::uint32_t>(va_arg(*ap, unsigned long)); break;
          case Size::k64:
          case Size::kLongDouble: v = va_arg(*ap, unsigned long long); break;
          case Size::kPtr: v = va_arg(*ap, std::uintptr_t); break;
          default: v = va_arg(*ap, unsigned); break;
        }
        put_integer(out, s, conv, v, false);
        break;
      }
      case 'p': {
        auto v = reinterpret_cast<std::uintptr_t>(va_arg(*ap, void*));
        Spec ps = s;
        ps.precision = static_cast<int>(2 * sizeof(void*));
        ps.alt = false;
        put_integer(out, ps, 'X', v, false);
        break;
      }
      case 'e':
      case 'E':
      case 'f':
      case 'F':
      case 'g':
      case 'G':
      case 'a':
      case 'A':
        put_float(out, s, conv, ap);
        break;
      case 'c':
      case 'C': {
        std::basic_string<C> body;
        if (reads_narrow<C>(conv, text_size)) {
          char ch = static_cast<char>(va_arg(*ap, int));
          body = convert_text(&ch, 1, C());
        } else {
          wchar_t ch = static_cast<wchar_t>(va_arg(*ap, unsigned));
          body = convert_text(&ch, 1, C());
        }
        put_padded(out, body, s);
        break;
      }
      case 's':
      case 'S': {
        std::basic_string<C> body;
        if (reads_narrow<C>(conv, text_size)) {
          const char* p = va_arg(*ap, const char*);
          if (!p) p = "(null)";
          body = convert_text(p, bounded_len(p, s.precision), C());
        } else {
          const wchar_t* p = va_arg(*ap, const wchar_t*);
          if (!p) p = L"(null)";
          body = convert_text(p, bounded_len(p, s.precision), C());
        }
        put_padded(out, body, s);
        break;
      }
      case 'n':
        // Disabled in the Microsoft runtime by default; never writes.
        (void)va_arg(*ap, void*);
        break;
      default:
        out.append(spec_begin, static_cast<size_t>(f - spec_begin));
        break;
    }
  }
  return static_cast<int>(out.size() - start);
}

template <class C>
int format_checked(std::basic_string<C>& out, const C* format, va_list args) {
  if (!format) return -1;
  va_list ap;
  va_copy(ap, args);
  int n = format_impl(out, format, &ap);
  va_end(ap);
  return n;
}

}  // namespace

namespace host {

int format_append(std::string& out, const char* format, va_list args) { return format_checked(out, format, args); }

int format_append(std::wstring& out, const wchar_t* format, va_list args) {
  return format_checked(out, format, args);
}

}  // namespace host
