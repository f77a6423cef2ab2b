// ATL's CTime (seconds since 1970-01-01 UTC, 64 bits, shown in local time)
// and CTimeSpan.
//
// Constructing a CTime from parts that give no time in the range the class
// accepts (1970-01-01 UTC to 3000-12-31) throws CAtlException(E_INVALIDARG),
// as ATL does; a SYSTEMTIME before 1900 gives the time 0.
#pragma once

#include <ctime>

#include <windows.h>

#include "host/cstring.h"

#ifndef _ATL_CATLEXCEPTION_DEFINED
#define _ATL_CATLEXCEPTION_DEFINED
class CAtlException {
 public:
  explicit CAtlException(HRESULT hr = E_FAIL) : m_hr(hr) {}
  operator HRESULT() const { return m_hr; }
  HRESULT m_hr;
};
[[noreturn]] inline void AtlThrow(HRESULT hr) { throw CAtlException(hr); }
#endif



class CTimeSpan {
 public:
  CTimeSpan() = default;
  CTimeSpan(LONGLONG seconds) : t_(seconds) {}
  CTimeSpan(LONG days, int hours, int minutes, int seconds)
      : t_(seconds + 60 * (minutes + 60 * (hours + 24LL * days))) {}

  LONGLONG GetDays() const { return t_ / 86400; }
  LONGLONG GetTotalHours() const { return t_ / 3600; }
  LONG GetHours() const { return static_cast<LONG>(GetTotalHours() - GetDays() * 24); }
  LONGLONG GetTotalMinutes() const { return t_ / 60; }
  LONG GetMinutes() const { return static_cast<LONG>(GetTotalMinutes() - GetTotalHours() * 60); }
  LONGLONG GetTotalSeconds() const { return t_; }
  LONG GetSeconds() const { return static_cast<LONG>(GetTotalSeconds() - GetTotalMinutes() * 60); }
  LONGLONG GetTimeSpan() const { return t_; }

  // %D total days, %H hours, %M minutes, %S seconds (two digits), %% a percent sign.
  CStringA Format(const char* format) const;
  CStringW Format(const wchar_t* format) const;

  CTimeSpan operator+(CTimeSpan o) const { return CTimeSpan(t_ + o.t_); }
  CTimeSpan operator-(CTimeSpan o) const { return CTimeSpan(t_ - o.t_); }
  CTimeSpan& operator+=(CTimeSpan o) {
    t_ += o.t_;
    return *this;
  }
  CTimeSpan& operator-=(CTimeSpan o) {
    t_ -= o.t_;
    return *this;
  }
  bool operator==(CTimeSpan o) const { return t_ == o.t_; }
  bool operator!=(CTimeSpan o) const { return t_ != o.t_; }
  bool operator<(CTimeSpan o) const { return t_ < o.t_; }
  bool operator>(CTimeSpan o) const { return t_ > o.t_; }
  bool operator<=(CTimeSpan o) const { return t_ <= o.t_; }
  bool operator>=(CTimeSpan o) const { return t_ >= o.t_; }

 private:
  LONGLONG t_ = 0;
};

class CTime {
 public:
  static CTime GetCurrentTime();
  static bool IsValidFILETIME(const FILETIME& ft);

  CTime() = default;
  CTime(LONGLONG t) : t_(t) {}
  // Local time; dst -1 lets the system decide whether daylight saving applies.
  CTime(int year, int month, int day, int hour, int minute, int second, int dst = -1);
  CTime(const SYSTEMTIME& st, int dst = -1);
  // A UTC file time, shown in local time.
  CTime(const FILETIME& ft, int dst = -1);

  LONGLONG GetTime() const { return t_; }
  int GetYear() const;
  int GetMonth() const;
  int GetDay() const;
  int GetHour() const;
  int GetMinute() const;
  int GetSecond() const;
  int GetDayOfWeek() const;  // 1 = Sunday
  struct tm* GetLocalTm(struct tm* out) const;
  struct tm* GetGmtTm(struct tm* out) const;
  bool GetAsSystemTime(SYSTEMTIME& st) const;

  // strftime codes with the runtime's "#" flag (no leading zeros); %c, %x
  // and %X in the runtime's default form (03/05/24 14:07:09).
  CStringA Format(const char* format) const;
  CStringW Format(const wchar_t* format) const;
  CStringA FormatGmt(const char* format) const;
  CStringW FormatGmt(const wchar_t* format) const;

  CTimeSpan operator-(CTime o) const { return CTimeSpan(t_ - o.t_); }
  CTime operator-(CTimeSpan s) const { return CTime(t_ - s.GetTimeSpan()); }
  CTime operator+(CTimeSpan s) const { return CTime(t_ + s.GetTimeSpan()); }
  CTime& operator+=(CTimeSpan s) {
    t_ += s.GetTimeSpan();
    return *this;
  }
  CTime& operator-=(CTimeSpan s) {
    t_ -= s.GetTimeSpan();
    return *this;
  }
  bool operator==(CTime o) const { return t_ == o.t_; }
  bool operator!=(CTime o) const { return t_ != o.t_; }
  bool operator<(CTime o) const { return t_ < o.t_; }
  bool operator>(CTime o) const { return t_ > o.t_; }
  bool operator<=(CTime o) const { return t_ <= o.t_; }
  bool operator>=(CTime o) const { return t_ >= o.t_; }

 private:
  LONGLONG t_ = 0;
};

namespace ATL {
using ::CTime;
using ::CTimeSpan;
using ::CAtlException;
}  // namespace ATL
