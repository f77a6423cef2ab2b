#include "host/extras.h"
#include "atltime.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

// Local time is the C library's (TZ); the machine's zone is the process's.

namespace {

// The range of the runtime's 64-bit time functions.
constexpr long long kMaxTime = 32535215999LL;  // 3000-12-31 23:59:59 UTC

bool local_tm(long long t, struct tm* out) {
  time_t tt = static_cast<time_t>(t);
  return localtime_r(&tt, out) != nullptr;
}

struct tm local_or_zero(long long t) {
  struct tm tm;
  if (!local_tm(t, &tm)) std::memset(&tm, 0, sizeof tm);
  return tm;
}

bool is_numeric_code(char c) { return std::strchr("dHIjmMSUwWyY", c) != nullptr; }

template <class C>
std::basic_string<C> widen(const std::string& s) {
  if constexpr (sizeof(C) == 1) {
    return s;
  } else {
    return host::to_wide(s, CP_UTF8);
  }
}

template <class C>
std::basic_string<C> format_tm(const C* format, const struct tm& tm) {
  std::basic_string<C> out;
  if (!format) return out;
  for (const C* f = format; *f; ++f) {
    if (*f != C('%')) {
      out.push_back(*f);
      continue;
    }
    const C* start = f;
    bool alt = false;
    if (f[1] == C('#')) alt = true, ++f;
    C code = f[1];
    if (!code) {
      out.append(start, static_cast<size_t>(f + 1 - start));
      break;
    }
    ++f;
    char c = code < 0x80 ? static_cast<char>(code) : 0;
    const char* pattern = nullptr;
    char one[3] = {'%', c, 0};
    switch (c) {
      case 'c': pattern = "%m/%d/%y %H:%M:%S"; break;
      case 'x': pattern = "%m/%d/%y"; break;
      case 'X': pattern = "%H:%M:%S"; break;
      case 'z': pattern = "%Z"; break;
      case 'a': case 'A': case 'b': case 'B': case 'd': case 'H': case 'I': case 'j': case 'm':
      case 'M': case 'p': case 'S': case 'U': case 'w': case 'W': case 'y': case 'Y': case 'Z': case '%':
        pattern = one;
        break;
      default:
        break;
    }
    if (!pattern) {
      out.append(start, static_cast<size_t>(f + 1 - start));
      continue;
    }
    char buf[128];
    size_t n = std::strftime(buf, sizeof buf, pattern, &tm);
    std::string piece(buf, n);
    if (alt && is_numeric_code(c)) {
      size_t z = 0;
      while (z + 1 < piece.size() && piece[z] == '0') ++z;
      piece.erase(0, z);
    }
    out += widen<C>(piece);
  }
  return out;
}

template <class C>
std::basic_string<C> format_span(const C* format, long long t) {
  std::basic_string<C> out;
  if (!format) return out;
  CTimeSpan s(t);
  for (const C* f = format; *f; ++f) {
    if (*f != C('%') || !f[1]) {
      out.push_back(*f);
      continue;
    }
    char buf[32];
    switch (*++f) {
      case C('D'): std::snprintf(buf, sizeof buf, "%lld", static_cast<long long>(s.GetDays())); break;
      case C('H'): std::snprintf(buf, sizeof buf, "%02d", static_cast<int>(s.GetHours())); break;
      case C('M'): std::snprintf(buf, sizeof buf, "%02d", static_cast<int>(s.GetMinutes())); break;
      case C('S'): std::snprintf(buf, sizeof buf, "%02d", static_cast<int>(s.GetSeconds())); break;
      case C('%'): std::strcpy(buf, "%"); break;
      default:
        out.push_back(C('%'));
        out.push_back(*f);
        continue;
    }
    out += widen<C>(buf);
  }
  return out;
}

}  // namespace

CTime CTime::GetCurrentTime() { return CTime(static_cast<LONGLONG>(::time(nullptr))); }

CTime::CTime(int year, int month, int day, int hour, int minute, int second, int dst) {
  struct tm tm;
  std::memset(&tm, 0, sizeof tm);
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  tm.tm_sec = second;
  tm.tm_isdst = dst;
  errno = 0;
  time_t t = mktime(&tm);
  if ((t == static_cast<time_t>(-1) && errno) || t < 0 || t > kMaxTime) AtlThrow(E_INVALIDARG);
  t_ = static_cast<LONGLONG>(t);
}

CTime::CTime(const SYSTEMTIME& st, int dst) {
  if (st.wYear < 1900) {
    t_ = 0;
    return;
  }
  *this = CTime(st.wYear, st.wMonth, st.wDay, st.wHour, st.wMinute, st.wSecond, dst);
}

CTime::CTime(const FILETIME& ft, int dst) {
  FILETIME local;
  SYSTEMTIME st;
  if (!FileTimeToLocalFileTime(&ft, &local) || !FileTimeToSystemTime(&local, &st)) AtlThrow(E_INVALIDARG);
  *this = CTime(st, dst);
}

bool CTime::IsValidFILETIME(const FILETIME& ft) {
  FILETIME local;
  SYSTEMTIME st;
  if (!FileTimeToLocalFileTime(&ft, &local) || !FileTimeToSystemTime(&local, &st)) return false;
  return st.wYear >= 1970 && st.wYear <= 3000;
}

int CTime::GetYear() const { return local_or_zero(t_).tm_year + 1900; }
int CTime::GetMonth() const { return local_or_zero(t_).tm_mon + 1; }
int CTime::GetDay() const { return local_or_zero(t_).tm_mday; }
int CTime::GetHour() const { return local_or_zero(t_).tm_hour; }
int CTime::GetMinute() const { return local_or_zero(t_).tm_min; }
int CTime::GetSecond() const { return local_or_zero(t_).tm_sec; }
int CTime::GetDayOfWeek() const { return local_or_zero(t_).tm_wday + 1; }

struct tm* CTime::GetLocalTm(struct tm* out) const {
  if (!out) return nullptr;
  return local_tm(t_, out) ? out : nullptr;
}

struct tm* CTime::GetGmtTm(struct tm* out) const {
  if (!out) return nullptr;
  time_t tt = static_cast<time_t>(t_);
  return gmtime_r(&tt, out);
}

bool CTime::GetAsSystemTime(SYSTEMTIME& st) const {
  struct tm tm;
  if (!local_tm(t_, &tm)) return false;
  st.wYear = static_cast<WORD>(tm.tm_year + 1900);
  st.wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st.wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  st.wDay = static_cast<WORD>(tm.tm_mday);
  st.wHour = static_cast<WORD>(tm.tm_hour);
  st.wMinute = static_cast<WORD>(tm.tm_min);
  st.wSecond = static_cast<WORD>(tm.tm_sec);
  st.wMilliseconds = 0;
  return true;
}

CStringA CTime::Format(const char* format) const { return CStringA(format_tm(format, local_or_zero(t_)).c_str()); }
CStringW CTime::Format(const wchar_t* format) const {
  return CStringW(format_tm(format, local_or_zero(t_)).c_str());
}
CStringA CTime::FormatGmt(const char* format) const {
  struct tm tm;
  return CStringA(format_tm(format, GetGmtTm(&tm) ? tm : local_or_zero(0)).c_str());
}
CStringW CTime::FormatGmt(const wchar_t* format) const {
  struct tm tm;
  return CStringW(format_tm(format, GetGmtTm(&tm) ? tm : local_or_zero(0)).c_str());
}

CStringA CTimeSpan::Format(const char* format) const { return CStringA(format_span(format, t_).c_str()); }
CStringW CTimeSpan::Format(const wchar_t* format) const { return CStringW(format_span(format, t_).c_str()); }
