// CString::Format with Windows sizes and widths.
#include <gtest/gtest.h>

#include <cstdint>

#include "atlstr.h"

// GBK for 中文.
static const char kGbk[] = "\xd6\xd0\xce\xc4";

TEST(MsFormat, StringWidthFollowsTheFormatWidth) {
  CStringW w;
  w.Format(L"[%s|%S|%hs|%ls|%ws]", L"宽", kGbk, "n", L"l", L"w");
  EXPECT_EQ(w, L"[宽|中文|n|l|w]");
  CStringA a;
  a.Format("[%s|%S|%hs|%ls|%ws]", kGbk, L"宽", "n", L"中", L"w");
  EXPECT_EQ(a, CStringA("[\xd6\xd0\xce\xc4|\xbf\xed|n|\xd6\xd0|w]"));

  w.Format(L"%c%C%lc%hc", L'字', 'a', L'b', 'c');
  EXPECT_EQ(w, L"字abc");
  a.Format("%c%C%hc%lc", 'a', L'中', 'b', L'c');
  EXPECT_EQ(a, CStringA("a\xd6\xd0" "bc"));

  // Widths and precisions count characters of the output / the argument.
  w.Format(L"[%5s|%-5s|%.2s|%*s|%-*.*S]", L"ab", L"ab", L"abcd", 3, L"x", 4, 1, "yz");
  EXPECT_EQ(w, L"[   ab|ab   |ab|  x|y   ]");
  const wchar_t* null_text = nullptr;
  w.Format(L"%s", null_text);
  EXPECT_EQ(w, L"(null)");
}

TEST(MsFormat, IntegersUseWindowsSizes) {
  CStringA a;
  // "l" is 32 bits on Windows: a negative LONG passed as int still prints
  // as negative, and a DWORD with %lu stays unsigned 32-bit.
  LONG neg = -5;
  DWORD big = 0xFFFFFFFFu;
  a.Format("%ld %lu %lx %d %u", neg, big, big, -1, 3000000000u);
  EXPECT_EQ(a, "-5 4294967295 ffffffff -1 3000000000");
  a.Format("%I64d %I64u %lld %I64X %Id", static_cast<long long>(-9000000000LL),
           static_cast<unsigned long long>(18000000000ULL), 12345678901LL, 0xABCDEF0123ULL,
           static_cast<std::intptr_t>(-7));
  EXPECT_EQ(a, "-9000000000 18000000000 12345678901 ABCDEF0123 -7");
  a.Format("[%5d|%-5d|%05d|%+d|% d|%.3d|%#x|%#X|%#o|%x|%hd|%hhu|%.0d]", 42, 42, -42, 7, 7, 5, 255, 255, 8, 0,
           70000, 300, 0);
  EXPECT_EQ(a, "[   42|42   |-0042|+7| 7|005|0xff|0XFF|010|0|4464|44|]");
  a.Format("%08.3d|%I32d|%%|%q", 12, -3);
  EXPECT_EQ(a, "     012|-3|%|%q");
}

TEST(MsFormat, FloatsAndPointers) {
  CStringW w;
  w.Format(L"%f|%.2f|%8.3f|%-8.1f|%e|%g|%.3g|%lf", 1.5, 2.345, 3.14159, 2.0, 12345.678, 0.0001, 1234567.0, 0.25);
  EXPECT_EQ(w, L"1.500000|2.35|   3.142|2.0     |1.234568e+04|0.0001|1.23e+06|0.250000");
  CStringA a;
  a.Format("%p", reinterpret_cast<void*>(0xABCDEF));
  EXPECT_EQ(a, CStringA(sizeof(void*) == 8 ? "0000000000ABCDEF" : "00ABCDEF"));
}

TEST(MsFormat, FormatMayTakeItsOwnTextAndAppendFormatAdds) {
  CStringW w = L"abc";
  w.Format(L"<%s>", static_cast<const wchar_t*>(w));
  EXPECT_EQ(w, L"<abc>");
  w.AppendFormat(L"%d%s", 1, w.GetString());
  EXPECT_EQ(w, L"<abc>1<abc>");
  // Long output is not cut.
  CStringA big(std::string(5000, 'x').c_str());
  CStringA a;
  a.Format("%s!", big.GetString());
  EXPECT_EQ(a.GetLength(), 5001);
}
