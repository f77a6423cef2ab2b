// CTime and CTimeSpan: local time, file times, range and daylight saving.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>

#include "atltime.h"
#include "host/extras.h"

namespace {
// Zones written as POSIX rules, so that no zone database is needed.
void use_zone(const char* tz) {
  setenv("TZ", tz, 1);
  tzset();
}
}  // namespace

TEST(CTime, PartsRoundTripInLocalTime) {
  use_zone("CST-8");
  CTime t(2024, 3, 5, 14, 7, 9);
  EXPECT_EQ(t.GetTime(), 1709618829);  // 2024-03-05 06:07:09 UTC
  EXPECT_EQ(t.GetYear(), 2024);
  EXPECT_EQ(t.GetMonth(), 3);
  EXPECT_EQ(t.GetDay(), 5);
  EXPECT_EQ(t.GetHour(), 14);
  EXPECT_EQ(t.GetMinute(), 7);
  EXPECT_EQ(t.GetSecond(), 9);
  EXPECT_EQ(t.GetDayOfWeek(), 3);  // Tuesday
  EXPECT_EQ(t.Format(L"%Y-%m-%d %H:%M:%S"), L"2024-03-05 14:07:09");
  EXPECT_EQ(t.Format(L"%Y年%#m月%#d日 %A"), L"2024年3月5日 Tuesday");
  EXPECT_EQ(t.Format("%c|%x|%X|%%|%j"), "03/05/24 14:07:09|03/05/24|14:07:09|%|065");
  EXPECT_EQ(t.FormatGmt(L"%H"), L"06");
  SYSTEMTIME st{};
  ASSERT_TRUE(t.GetAsSystemTime(st));
  EXPECT_EQ(CTime(st), t);
  // Parts out of range are carried over, as the runtime's mktime does.
  EXPECT_EQ(CTime(2024, 2, 30, 0, 0, 0).GetDay(), 1);
}

TEST(CTime, FileTimeIsUtcAndShownLocally) {
  use_zone("CST-8");
  FILETIME ft;
  ULONGLONG v = host::filetime_from_unix(1709618829);
  ft.dwLowDateTime = static_cast<DWORD>(v);
  ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
  CTime t(ft);
  EXPECT_EQ(t.GetTime(), 1709618829);
  EXPECT_EQ(t.GetHour(), 14);
}

TEST(CTime, RangeAndDaylightSaving) {
  use_zone("CST-8");
  // Before 1970-01-01 UTC is outside the class's range.
  EXPECT_THROW(CTime(1970, 1, 1, 0, 0, 0), CAtlException);
  EXPECT_THROW(CTime(3001, 6, 1, 0, 0, 0), CAtlException);
  EXPECT_NO_THROW(CTime(1970, 1, 1, 8, 0, 0));
  SYSTEMTIME old{};
  old.wYear = 1899;
  old.wMonth = 1;
  old.wDay = 1;
  EXPECT_EQ(CTime(old).GetTime(), 0);
  use_zone("EST5EDT,M3.2.0,M11.1.0");
  // Noon in July is daylight time: 16:00 UTC.
  EXPECT_EQ(CTime(2024, 7, 1, 12, 0, 0).GetTime() % 86400, 16 * 3600);
  EXPECT_EQ(CTime(2024, 1, 1, 12, 0, 0).GetTime() % 86400, 17 * 3600);
}

TEST(CTimeSpan, ArithmeticAndParts) {
  CTime a(1700000000);
  CTime b = a + CTimeSpan(1, 2, 3, 4);
  CTimeSpan d = b - a;
  EXPECT_EQ(d.GetTotalSeconds(), 93784);
  EXPECT_EQ(d.GetDays(), 1);
  EXPECT_EQ(d.GetHours(), 2);
  EXPECT_EQ(d.GetMinutes(), 3);
  EXPECT_EQ(d.GetSeconds(), 4);
  EXPECT_EQ(d.GetTotalHours(), 26);
  EXPECT_EQ(d.GetTotalMinutes(), 1563);
  EXPECT_EQ(d.Format(L"%D %H:%M:%S %%"), L"1 02:03:04 %");
  // Truncation toward zero, as callers counting days to expiry rely on.
  CTimeSpan back = a - b;
  EXPECT_EQ(back.GetDays(), -1);
  EXPECT_EQ((a - (a + CTimeSpan(-86399))).GetDays(), 0);
  EXPECT_LT(a, b);
  b -= CTimeSpan(93784);
  EXPECT_EQ(a, b);
  CTime now = CTime::GetCurrentTime();
  EXPECT_GT(now.GetTime(), 1700000000);
}
