// CStringT: the ATL/MFC string class for both character widths.
//
// Indexes are clamped the way the class library clamps them (Mid, Left,
// Right, Delete, Insert take out-of-range values without failing; Find with a
// start outside the string finds nothing). Text of the other width converts
// through CP_ACP. Formats follow the Microsoft printf rules (host/msformat.h).
//
// GetBuffer(n) hands out room for n units plus a terminator; until
// ReleaseBuffer the length is unspecified, as in the class library.
#pragma once

#include <cstdarg>
#include <cstring>
#include <cwchar>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>

#include "host/base.h"
#include "host/codepage.h"
#include "host/msformat.h"
#include "host/winstr.h"

template <class T>
class CStringT;

namespace host {
namespace cstring_detail {
template <class T>
struct Other;
template <>
struct Other<char> {
  using type = wchar_t;
};
template <>
struct Other<wchar_t> {
  using type = char;
};

inline std::string convert(const wchar_t* s, size_t n) { return host::detail::narrow(std::wstring(s, n)); }
inline std::wstring convert(const char* s, size_t n) { return host::detail::widen(std::string(s, n)); }

template <class C>
size_t length(const C* s) {
  return s ? std::char_traits<C>::length(s) : 0;
}

template <class C>
bool is_space(C c) {
  return c == C(' ') || (c >= C('\t') && c <= C('\r'));
}

template <class C>
bool in_set(C c, const C* set) {
  if (!set) return false;
  for (; *set; ++set)
    if (*set == c) return true;
  return false;
}
}  // namespace cstring_detail
}  // namespace host

template <class T>
class CStringT {
 public:
  using XCHAR = T;
  using YCHAR = typename host::cstring_detail::Other<T>::type;
  using PXSTR = T*;
  using PCXSTR = const T*;
  using PYSTR = YCHAR*;
  using PCYSTR = const YCHAR*;

  CStringT() = default;
  CStringT(const CStringT&) = default;
  CStringT(CStringT&&) noexcept = default;
  CStringT(PCXSTR s) : s_(s ? s : empty()) {}
  CStringT(PCYSTR s) { assign_other(s, host::cstring_detail::length(s)); }
  CStringT(PCXSTR s, int n) { SetString(s, n); }
  CStringT(PCYSTR s, int n) { assign_other(s, s && n > 0 ? static_cast<size_t>(n) : 0); }
  CStringT(const unsigned char* s) : CStringT(reinterpret_cast<const char*>(s)) {}
  explicit CStringT(T ch, int repeat = 1) : s_(repeat > 0 ? static_cast<size_t>(repeat) : 0, ch) {}
  CStringT(const CStringT<YCHAR>& other) { assign_other(other.GetString(), static_cast<size_t>(other.GetLength())); }

  CStringT& operator=(const CStringT&) = default;
  CStringT& operator=(CStringT&&) noexcept = default;
  CStringT& operator=(PCXSTR s) {
    s_ = s ? std::basic_string<T>(s) : std::basic_string<T>();
    return *this;
  }
  CStringT& operator=(PCYSTR s) {
    assign_other(s, host::cstring_detail::length(s));
    return *this;
  }
  CStringT& operator=(const CStringT<YCHAR>& other) {
    assign_other(other.GetString(), static_cast<size_t>(other.GetLength()));
    return *this;
  }
  CStringT& operator=(T ch) {
    s_.assign(1, ch);
    return *this;
  }

  CStringT& operator+=(const CStringT& s) {
    s_ += s.s_;
    return *this;
  }
  CStringT& operator+=(PCXSTR s) {
    if (s) s_ += s;
    return *this;
  }
  CStringT& operator+=(PCYSTR s) { return *this += CStringT(s); }
  CStringT& operator+=(const CStringT<YCHAR>& s) { return *this += CStringT(s); }
  CStringT& operator+=(T ch) {
    s_.push_back(ch);
    return *this;
  }

  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  PCXSTR GetString() const { return s_.c_str(); }
  operator PCXSTR() const { return s_.c_str(); }
  T GetAt(int i) const { return i >= 0 && i < GetLength() ? s_[static_cast<size_t>(i)] : T(0); }
  void SetAt(int i, T ch) {
    if (i >= 0 && i < GetLength()) s_[static_cast<size_t>(i)] = ch;
  }
  // Any integer type, so that s[i] never competes with the built-in
  // subscript of the pointer conversion.
  template <class I, class = std::enable_if_t<std::is_integral<I>::value>>
  T operator[](I i) const {
    return GetAt(static_cast<int>(i));
  }

  void SetString(PCXSTR s, int n) {
    if (!s || n <= 0) {
      s_.clear();
      return;
    }
    s_.assign(s, static_cast<size_t>(n));
  }
  void SetString(PCXSTR s) { *this = s; }
  void Append(PCXSTR s) { *this += s; }
  void Append(PCXSTR s, int n) {
    if (s && n > 0) s_.append(s, static_cast<size_t>(n));
  }
  void Append(const CStringT& s) { *this += s; }
  void AppendChar(T ch) { s_.push_back(ch); }

  void Format(PCXSTR format, ...) {
    va_list ap;
    va_start(ap, format);
    FormatV(format, ap);
    va_end(ap);
  }
  void AppendFormat(PCXSTR format, ...) {
    va_list ap;
    va_start(ap, format);
    AppendFormatV(format, ap);
    va_end(ap);
  }
  // Formats into a new text first: an argument may be this string itself.
  void FormatV(PCXSTR format, va_list args) {
    std::basic_string<T> out;
    host::format_append(out, format, args);
    s_.swap(out);
  }
  void AppendFormatV(PCXSTR format, va_list args) {
    std::basic_string<T> out;
    host::format_append(out, format, args);
    s_ += out;
  }

  int Find(T ch, int start = 0) const {
    if (start < 0 || start >= GetLength()) return -1;
    size_t p = s_.find(ch, static_cast<size_t>(start));
    return p == npos ? -1 : static_cast<int>(p);
  }
  int Find(PCXSTR sub, int start = 0) const {
    if (!sub || start < 0 || start > GetLength()) return -1;
    // C-string semantics: the search ends at the first terminator.
    PCXSTR base = s_.c_str();
    size_t limit = std::char_traits<T>::length(base);
    if (static_cast<size_t>(start) > limit) return -1;
    std::basic_string_view<T> view(base, limit);
    size_t p = view.find(sub, static_cast<size_t>(start));
    return p == npos ? -1 : static_cast<int>(p);
  }
  int ReverseFind(T ch) const {
    size_t limit = std::char_traits<T>::length(s_.c_str());
    size_t p = std::basic_string_view<T>(s_.c_str(), limit).rfind(ch);
    return p == npos ? -1 : static_cast<int>(p);
  }
  int FindOneOf(PCXSTR set) const {
    if (!set || !*set) return -1;
    for (size_t i = 0; i < s_.size() && s_[i]; ++i)
      if (host::cstring_detail::in_set(s_[i], set)) return static_cast<int>(i);
    return -1;
  }

  CStringT Mid(int first, int count) const {
    if (first < 0) first = 0;
    if (count < 0) count = 0;
    int len = GetLength();
    if (first > len) return CStringT();
    if (count > len - first) count = len - first;
    return CStringT(s_.substr(static_cast<size_t>(first), static_cast<size_t>(count)));
  }
  CStringT Mid(int first) const { return Mid(first, GetLength() - (first < 0 ? 0 : first)); }
  CStringT Left(int count) const {
    if (count < 0) count = 0;
    if (count >= GetLength()) return *this;
    return CStringT(s_.substr(0, static_cast<size_t>(count)));
  }
  CStringT Right(int count) const {
    if (count < 0) count = 0;
    if (count >= GetLength()) return *this;
    return CStringT(s_.substr(s_.size() - static_cast<size_t>(count)));
  }
  CStringT SpanIncluding(PCXSTR set) const {
    size_t i = 0;
    while (i < s_.size() && s_[i] && host::cstring_detail::in_set(s_[i], set)) ++i;
    return Left(static_cast<int>(i));
  }
  CStringT SpanExcluding(PCXSTR set) const {
    size_t i = 0;
    while (i < s_.size() && s_[i] && !host::cstring_detail::in_set(s_[i], set)) ++i;
    return Left(static_cast<int>(i));
  }
  // Skips leading delimiters; returns the next token and moves `start` past
  // the delimiter behind it; at the end returns empty and sets `start` to -1.
  CStringT Tokenize(PCXSTR tokens, int& start) const {
    int len = GetLength();
    if (start >= 0 && start < len) {
      if (!tokens || !*tokens) return Mid(start);
      int i = start;
      while (i < len && host::cstring_detail::in_set(s_[static_cast<size_t>(i)], tokens)) ++i;
      if (i < len) {
        int j = i;
        while (j < len && !host::cstring_detail::in_set(s_[static_cast<size_t>(j)], tokens)) ++j;
        start = j + 1;
        return Mid(i, j - i);
      }
    }
    start = -1;
    return CStringT();
  }

  int Replace(T from, T to) {
    int n = 0;
    for (auto& c : s_) {
      if (c == from && from != to) {
        c = to;
        ++n;
      }
    }
    return n;
  }
  int Replace(PCXSTR from, PCXSTR to) {
    size_t from_len = host::cstring_detail::length(from);
    if (!from_len) return 0;
    if (!to) to = empty();
    std::basic_string<T> out;
    int n = 0;
    size_t pos = 0;
    for (size_t hit; (hit = s_.find(from, pos, from_len)) != npos; pos = hit + from_len, ++n) {
      out.append(s_, pos, hit - pos);
      out += to;
    }
    if (n) {
      out.append(s_, pos, npos);
      s_.swap(out);
    }
    return n;
  }
  int Remove(T ch) {
    size_t before = s_.size();
    size_t w = 0;
    for (size_t r = 0; r < s_.size(); ++r)
      if (s_[r] != ch) s_[w++] = s_[r];
    s_.resize(w);
    return static_cast<int>(before - w);
  }
  int Insert(int index, T ch) {
    index = clamp_index(index);
    s_.insert(static_cast<size_t>(index), 1, ch);
    return GetLength();
  }
  int Insert(int index, PCXSTR s) {
    index = clamp_index(index);
    if (s) s_.insert(static_cast<size_t>(index), s);
    return GetLength();
  }
  int Delete(int index, int count = 1) {
    if (index < 0) index = 0;
    if (count < 0) count = 0;
    int len = GetLength();
    if (count > len - index) count = len - index;
    if (count > 0) s_.erase(static_cast<size_t>(index), static_cast<size_t>(count));
    return GetLength();
  }
  void Truncate(int length) {
    if (length >= 0 && length < GetLength()) s_.resize(static_cast<size_t>(length));
  }

  CStringT& TrimLeft() { return trim_left([](T c) { return host::cstring_detail::is_space(c); }); }
  CStringT& TrimLeft(T ch) { return trim_left([ch](T c) { return c == ch; }); }
  CStringT& TrimLeft(PCXSTR set) { return trim_left([set](T c) { return host::cstring_detail::in_set(c, set); }); }
  CStringT& TrimRight() { return trim_right([](T c) { return host::cstring_detail::is_space(c); }); }
  CStringT& TrimRight(T ch) { return trim_right([ch](T c) { return c == ch; }); }
  CStringT& TrimRight(PCXSTR set) { return trim_right([set](T c) { return host::cstring_detail::in_set(c, set); }); }
  CStringT& Trim() { return TrimRight().TrimLeft(); }
  CStringT& Trim(T ch) { return TrimRight(ch).TrimLeft(ch); }
  CStringT& Trim(PCXSTR set) { return TrimRight(set).TrimLeft(set); }

  CStringT& MakeLower() {
    if (!s_.empty()) host::lower_in_place(&s_[0], s_.size());
    return *this;
  }
  CStringT& MakeUpper() {
    if (!s_.empty()) host::upper_in_place(&s_[0], s_.size());
    return *this;
  }
  CStringT& MakeReverse() {
    std::basic_string<T> r(s_.rbegin(), s_.rend());
    s_.swap(r);
    return *this;
  }

  // <0, 0, >0; ordinal (unsigned units), or after case folding.
  int Compare(PCXSTR other) const {
    PCXSTR a = s_.c_str();
    PCXSTR b = other ? other : empty();
    size_t la = std::char_traits<T>::length(a), lb = std::char_traits<T>::length(b);
    int r = std::char_traits<T>::compare(a, b, la < lb ? la : lb);
    if (r) return r < 0 ? -1 : 1;
    return la < lb ? -1 : (la > lb ? 1 : 0);
  }
  int CompareNoCase(PCXSTR other) const { return host::compare_no_case(s_.c_str(), other ? other : empty()); }

  PXSTR GetBuffer() { return &s_[0]; }
  PXSTR GetBuffer(int min_length) {
    if (min_length > GetLength()) s_.resize(static_cast<size_t>(min_length));
    return &s_[0];
  }
  PXSTR GetBufferSetLength(int length) {
    s_.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return &s_[0];
  }
  // -1: the text ends at its first terminator.
  void ReleaseBuffer(int new_length = -1) {
    size_t n;
    if (new_length < 0) {
      n = std::char_traits<T>::length(s_.c_str());
    } else {
      n = static_cast<size_t>(new_length) < s_.size() ? static_cast<size_t>(new_length) : s_.size();
    }
    s_.resize(n);
  }
  void ReleaseBufferSetLength(int length) { ReleaseBuffer(length < 0 ? 0 : length); }
  void Preallocate(int length) {
    if (length > 0) s_.reserve(static_cast<size_t>(length));
  }

  friend CStringT operator+(const CStringT& a, const CStringT& b) { return CStringT(a.s_ + b.s_); }
  friend CStringT operator+(const CStringT& a, PCXSTR b) {
    CStringT r(a);
    r += b;
    return r;
  }
  friend CStringT operator+(PCXSTR a, const CStringT& b) {
    CStringT r(a);
    r += b;
    return r;
  }
  friend CStringT operator+(const CStringT& a, T ch) {
    CStringT r(a);
    r += ch;
    return r;
  }
  friend CStringT operator+(T ch, const CStringT& b) {
    CStringT r(ch);
    r += b;
    return r;
  }

  friend bool operator==(const CStringT& a, const CStringT& b) { return a.Compare(b.GetString()) == 0; }
  friend bool operator==(const CStringT& a, PCXSTR b) { return a.Compare(b) == 0; }
  friend bool operator==(PCXSTR a, const CStringT& b) { return b.Compare(a) == 0; }
  friend bool operator==(const CStringT& a, T ch) { return a.GetLength() == 1 && a.s_[0] == ch; }
  friend bool operator!=(const CStringT& a, const CStringT& b) { return !(a == b); }
  friend bool operator!=(const CStringT& a, PCXSTR b) { return !(a == b); }
  friend bool operator!=(PCXSTR a, const CStringT& b) { return !(a == b); }
  friend bool operator!=(const CStringT& a, T ch) { return !(a == ch); }
  friend bool operator<(const CStringT& a, const CStringT& b) { return a.Compare(b.GetString()) < 0; }
  friend bool operator<(const CStringT& a, PCXSTR b) { return a.Compare(b) < 0; }
  friend bool operator<(PCXSTR a, const CStringT& b) { return b.Compare(a) > 0; }
  friend bool operator>(const CStringT& a, const CStringT& b) { return a.Compare(b.GetString()) > 0; }
  friend bool operator>(const CStringT& a, PCXSTR b) { return a.Compare(b) > 0; }
  friend bool operator>(PCXSTR a, const CStringT& b) { return b.Compare(a) < 0; }
  friend bool operator<=(const CStringT& a, const CStringT& b) { return !(a > b); }
  friend bool operator<=(const CStringT& a, PCXSTR b) { return !(a > b); }
  friend bool operator>=(const CStringT& a, const CStringT& b) { return !(a < b); }
  friend bool operator>=(const CStringT& a, PCXSTR b) { return !(a < b); }

 private:
  static constexpr size_t npos = std::basic_string<T>::npos;
  static PCXSTR empty() {
    static const T z[1] = {T(0)};
    return z;
  }
  explicit CStringT(std::basic_string<T>&& s) : s_(std::move(s)) {}
  void assign_other(PCYSTR s, size_t n) {
    if (!s || !n) {
      s_.clear();
      return;
    }
    s_ = host::cstring_detail::convert(s, n);
  }
  int clamp_index(int index) const {
    if (index < 0) return 0;
    return index > GetLength() ? GetLength() : index;
  }
  template <class Pred>
  CStringT& trim_left(Pred p) {
    size_t i = 0;
    while (i < s_.size() && p(s_[i])) ++i;
    s_.erase(0, i);
    return *this;
  }
  template <class Pred>
  CStringT& trim_right(Pred p) {
    size_t n = s_.size();
    while (n && p(s_[n - 1])) --n;
    s_.resize(n);
    return *this;
  }

  std::basic_string<T> s_;
};

using CStringW = CStringT<wchar_t>;
using CStringA = CStringT<char>;
using CString = CStringT<TCHAR>;

namespace ATL {
using ::CString;
using ::CStringA;
using ::CStringT;
using ::CStringW;
}  // namespace ATL
