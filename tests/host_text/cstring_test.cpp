// CString as the class library behaves: indexes, tokens, buffers, editing.
#include <gtest/gtest.h>

#include <map>

#include "atlstr.h"

TEST(CString, IndexesAreClampedAsTheClassLibraryDoes) {
  const CStringW s = L"abcdef";
  struct Case {
    int first, count;
    const wchar_t* mid;
  } mids[] = {{0, 3, L"abc"}, {-2, 3, L"abc"}, {4, 10, L"ef"}, {6, 1, L""}, {9, 2, L""}, {2, -1, L""}};
  for (const auto& c : mids) EXPECT_EQ(s.Mid(c.first, c.count), c.mid) << c.first << "," << c.count;
  EXPECT_EQ(s.Mid(-1), L"abcdef");
  EXPECT_EQ(s.Mid(4), L"ef");
  EXPECT_EQ(s.Mid(7), L"");
  EXPECT_EQ(s.Left(-1), L"");
  EXPECT_EQ(s.Left(99), L"abcdef");
  EXPECT_EQ(s.Right(2), L"ef");
  EXPECT_EQ(s.Right(99), L"abcdef");

  struct FindCase {
    const wchar_t* what;
    int start, expect;
  } finds[] = {{L"cd", 0, 2}, {L"cd", 3, -1}, {L"cd", -1, -1}, {L"", 6, 6}, {L"", 7, -1}, {L"f", 5, 5}};
  for (const auto& c : finds) EXPECT_EQ(s.Find(c.what, c.start), c.expect) << c.start;
  EXPECT_EQ(s.Find(L'a', 6), -1);
  EXPECT_EQ(s.Find(L'a', -1), -1);
  EXPECT_EQ(s.Find(L'f', 5), 5);
  EXPECT_EQ(CStringW(L"a.b.c").ReverseFind(L'.'), 3);
  EXPECT_EQ(s.FindOneOf(L"xfe"), 4);

  CStringW d = s;
  EXPECT_EQ(d.Delete(4, 10), 4);
  EXPECT_EQ(d, L"abcd");
  EXPECT_EQ(d.Delete(-3), 3);
  EXPECT_EQ(d, L"bcd");
  EXPECT_EQ(d.Delete(9), 3);
  EXPECT_EQ(d.Insert(-1, L'<'), 4);
  EXPECT_EQ(d.Insert(99, L">>"), 6);
  EXPECT_EQ(d, L"<bcd>>");
}

TEST(CString, TokenizeWalksTokensAndEndsWithMinusOne) {
  CStringW s = L",,a,bb,,c,";
  int pos = 0;
  std::vector<CStringW> got;
  for (CStringW t = s.Tokenize(L",", pos); pos != -1; t = s.Tokenize(L",", pos)) got.push_back(t);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], L"a");
  EXPECT_EQ(got[1], L"bb");
  EXPECT_EQ(got[2], L"c");
  pos = 99;
  EXPECT_EQ(s.Tokenize(L",", pos), L"");
  EXPECT_EQ(pos, -1);
  pos = 0;
  EXPECT_EQ(CStringW(L",,,").Tokenize(L",", pos), L"");
  EXPECT_EQ(pos, -1);
  EXPECT_EQ(CStringW(L"ab12x").SpanIncluding(L"abc"), L"ab");
  EXPECT_EQ(CStringW(L"ab12x").SpanExcluding(L"21"), L"ab");
}

TEST(CString, GetBufferAndReleaseBuffer) {
  CStringW s = L"old";
  wchar_t* p = s.GetBuffer(10);
  wcscpy(p, L"0123456789");
  s.ReleaseBuffer();
  EXPECT_EQ(s.GetLength(), 10);
  p = s.GetBuffer(20);
  p[3] = 0;
  s.ReleaseBuffer(-1);
  EXPECT_EQ(s, L"012");
  p = s.GetBuffer(0);
  EXPECT_EQ(p[3], L'\0');
  s.ReleaseBuffer(2);
  EXPECT_EQ(s, L"01");
  CStringA a;
  char* q = a.GetBufferSetLength(4);
  memcpy(q, "wxyz", 4);
  EXPECT_EQ(q[4], '\0');
  a.ReleaseBuffer();
  EXPECT_EQ(a, "wxyz");
}

TEST(CString, EditingTrimmingAndCase) {
  CStringW s = L"  a-b-a  ";
  EXPECT_EQ(s.Trim(), L"a-b-a");
  EXPECT_EQ(s.Replace(L"a", L"xy"), 2);
  EXPECT_EQ(s, L"xy-b-xy");
  EXPECT_EQ(s.Replace(L"", L"q"), 0);
  EXPECT_EQ(s.Remove(L'-'), 2);
  EXPECT_EQ(s, L"xybxy");
  EXPECT_EQ(s.Replace(L'x', L'z'), 2);
  EXPECT_EQ(CStringW(L"xxaxx").TrimLeft(L'x'), L"axx");
  EXPECT_EQ(CStringW(L"xyaxy").TrimRight(L"yx"), L"xya");
  EXPECT_EQ(CStringW(L"ÄbC").MakeLower(), L"äbc");
  EXPECT_EQ(CStringW(L"äbc").MakeUpper(), L"ÄBC");
  // A GBK trail byte in the range of ASCII capitals stays as it is.
  EXPECT_EQ(CStringA("\x81\x41" "AB").MakeLower(), CStringA("\x81\x41" "ab"));
  EXPECT_EQ(CStringA("\x81\x61" "ab").MakeUpper(), CStringA("\x81\x61" "AB"));
  EXPECT_EQ(CStringW(L"Abc").CompareNoCase(L"aBC"), 0);
  EXPECT_LT(CStringW(L"abc").Compare(L"abd"), 0);
  EXPECT_GT(CStringA("\xd6\xd0").Compare("a"), 0);  // bytes compare unsigned
  EXPECT_EQ(CStringW(L"abc").GetAt(1), L'b');
  CStringW t = L"ab";
  t.SetAt(1, L'c');
  t.SetAt(5, L'x');
  EXPECT_EQ(t, L"ac");
  EXPECT_EQ(t[static_cast<size_t>(0)], L'a');
}

TEST(CString, WidthsConvertThroughTheAnsiCodePage) {
  CStringW w("\xd6\xd0\xce\xc4");
  EXPECT_EQ(w, L"中文");
  CStringA a(w);
  EXPECT_EQ(a, "\xd6\xd0\xce\xc4");
  a = L"\u0e01中";  // a Thai letter is not in GBK: the default character
  EXPECT_EQ(a, "?\xd6\xd0");
  w += "\xce\xc4";
  EXPECT_EQ(w, L"中文文");
  CStringW made = CStringW(L"a") + L"b" + L'c' + CStringW(L"d");
  EXPECT_EQ(made, L"abcd");
  EXPECT_EQ(L"x" + made, L"xabcd");
  const wchar_t* raw = made;
  EXPECT_STREQ(raw, L"abcd");
  std::map<CStringW, int> m{{L"b", 2}, {L"a", 1}};
  EXPECT_EQ(m.begin()->second, 1);
  EXPECT_TRUE(CStringW().IsEmpty());
  const wchar_t* none = nullptr;
  EXPECT_TRUE(CStringW(none).IsEmpty());
}
