// The secure C runtime and the Windows string functions: copies, formatters, numbers, comparisons.
#include <gtest/gtest.h>

#include <climits>
#include <clocale>
#include <cstring>
#include <string>

#include <windows.h>
#include <tchar.h>

#include "host/extras.h"

namespace {
// A destination of `size` units followed by guard units that must survive.
template <class C>
struct Guarded {
  C buf[16];
  explicit Guarded() { std::fill(std::begin(buf), std::end(buf), C('#')); }
  bool guard_intact(size_t size) const {
    for (size_t i = size; i < 16; ++i)
      if (buf[i] != C('#')) return false;
    return true;
  }
};
}  // namespace

TEST(SecureCrt, CopiesAndConcatenationsEmptyTheDestinationWhenTooSmall) {
  struct Case {
    const char* what;
    errno_t (*run)(char*, size_t);
    size_t size;
    errno_t expect;
    const char* text;
  } cases[] = {
      {"strcpy fits", [](char* d, size_t n) { return strcpy_s(d, n, "abcd"); }, 5, 0, "abcd"},
      {"strcpy short", [](char* d, size_t n) { return strcpy_s(d, n, "abcd"); }, 4, ERANGE, ""},
      {"strcpy null src", [](char* d, size_t n) { return strcpy_s(d, n, nullptr); }, 4, EINVAL, ""},
      {"strncpy count", [](char* d, size_t n) { return strncpy_s(d, n, "abcdef", 3); }, 4, 0, "abc"},
      {"strncpy short", [](char* d, size_t n) { return strncpy_s(d, n, "abcdef", 5); }, 4, ERANGE, ""},
      {"strncpy truncate", [](char* d, size_t n) { return strncpy_s(d, n, "abcdef", _TRUNCATE); }, 4, STRUNCATE,
       "abc"},
      {"strcat fits", [](char* d, size_t n) { strcpy_s(d, n, "ab"); return strcat_s(d, n, "cd"); }, 5, 0, "abcd"},
      {"strcat short", [](char* d, size_t n) { strcpy_s(d, n, "ab"); return strcat_s(d, n, "cde"); }, 5, ERANGE,
       ""},
      {"strcat unterminated", [](char* d, size_t n) { std::memset(d, 'x', n); return strcat_s(d, n, "a"); }, 4,
       EINVAL, ""},
  };
  for (const auto& c : cases) {
    Guarded<char> g;
    EXPECT_EQ(c.run(g.buf, c.size), c.expect) << c.what;
    EXPECT_STREQ(g.buf, c.text) << c.what;
    EXPECT_TRUE(g.guard_intact(c.size)) << c.what;
  }
  Guarded<wchar_t> w;
  EXPECT_EQ(wcscpy_s(w.buf, 3, L"abc"), ERANGE);
  EXPECT_STREQ(w.buf, L"");
  EXPECT_EQ(wcsncpy_s(w.buf, 3, L"abc", _TRUNCATE), STRUNCATE);
  EXPECT_STREQ(w.buf, L"ab");
  EXPECT_EQ(wcscat_s(w.buf, 4, L"c"), 0);
  EXPECT_EQ(wcscat_s(w.buf, 4, L"d"), ERANGE);
  EXPECT_STREQ(w.buf, L"");
  EXPECT_TRUE(w.guard_intact(4));
  char arr[4];
  EXPECT_EQ(strcpy_s(arr, "abcd"), ERANGE);  // the array form knows its size
  EXPECT_STREQ(arr, "");
}

TEST(SecureCrt, FormattersFailOrCutWithoutOverrun) {
  Guarded<char> g;
  EXPECT_EQ(sprintf_s(g.buf, 8, "%s-%d", "ab", 12), 5);
  EXPECT_STREQ(g.buf, "ab-12");
  Guarded<char> small;
  EXPECT_EQ(sprintf_s(small.buf, 5, "%s-%d", "ab", 12), -1);
  EXPECT_STREQ(small.buf, "");
  EXPECT_TRUE(small.guard_intact(1));
  EXPECT_EQ(_snprintf_s(g.buf, 5, _TRUNCATE, "%s", "abcdef"), -1);
  EXPECT_STREQ(g.buf, "abcd");
  EXPECT_EQ(_snprintf_s(g.buf, 8, 3, "%s", "abcdef"), -1);  // cut at count
  EXPECT_STREQ(g.buf, "abc");
  EXPECT_EQ(_snprintf_s(g.buf, 4, 6, "%s", "abcdef"), -1);  // count beyond the buffer: fails
  EXPECT_STREQ(g.buf, "");
  EXPECT_TRUE(g.guard_intact(8));
  Guarded<wchar_t> w;
  EXPECT_EQ(swprintf_s(w.buf, 6, L"%s%S", L"ab", "cd"), 4);
  EXPECT_STREQ(w.buf, L"abcd");
  EXPECT_EQ(swprintf_s(w.buf, 4, L"%s%S", L"ab", "cd"), -1);
  EXPECT_STREQ(w.buf, L"");
  EXPECT_EQ(_snwprintf_s(w.buf, 4, _TRUNCATE, L"%d", 123456), -1);
  EXPECT_STREQ(w.buf, L"123");
  EXPECT_TRUE(w.guard_intact(6));
  EXPECT_EQ(_scprintf("%05d", 3), 5);
}

TEST(SecureCrt, NumbersToAndFromText) {
  char a[8];
  EXPECT_EQ(_itoa_s(-123, a, sizeof a, 10), 0);
  EXPECT_STREQ(a, "-123");
  EXPECT_EQ(_itoa_s(-1, a, sizeof a, 16), ERANGE);  // ffffffff needs 9 units
  EXPECT_STREQ(a, "");
  EXPECT_EQ(_itoa_s(255, a, sizeof a, 1), EINVAL);
  char b[40];
  EXPECT_STREQ(_itoa(-1, b, 16), "ffffffff");
  EXPECT_STREQ(_ltoa(-42, b, 10), "-42");
  wchar_t w[8];
  EXPECT_EQ(_itow_s(77, w, 8, 2), 0);
  EXPECT_STREQ(w, L"1001101");
  EXPECT_EQ(_wtoi(L"  -12ab"), -12);
  EXPECT_EQ(_wtoi(L"x1"), 0);
  EXPECT_EQ(_wtoi(L"99999999999"), INT_MAX);
  EXPECT_EQ(_wtol(L"-99999999999"), static_cast<long>(INT32_MIN));
  EXPECT_EQ(_atoi64("+9000000000"), 9000000000LL);
  EXPECT_EQ(_ttoi(_T("42")), 42);
}

TEST(WinStrings, ComparisonsCopiesAndSearch) {
  // The runtime folds to lower case before comparing: '_' (0x5F) sorts
  // before 'b', though after 'B'.
  EXPECT_LT(_stricmp("a_", "AB"), 0);
  EXPECT_EQ(_wcsicmp(L"ABC", L"abc"), 0);
  EXPECT_EQ(_strnicmp("ABCx", "abcy", 3), 0);
  EXPECT_NE(_wcsnicmp(L"ABCx", L"abcy", 4), 0);
  EXPECT_EQ(lstrcmpiW(L"Ärger", L"äRGER"), 0);
  EXPECT_LT(lstrcmpW(L"a", L"b"), 0);
  EXPECT_LT(lstrcmpW(nullptr, L""), 0);
  EXPECT_EQ(lstrlenW(nullptr), 0);
  wchar_t buf[4];
  EXPECT_STREQ(lstrcpynW(buf, L"abcdef", 4), L"abc");
  wchar_t low[] = L"ÀB";
  CharLowerW(low);
  EXPECT_STREQ(low, L"àb");
  wchar_t wbig[1100];
  EXPECT_EQ(wsprintfW(wbig, L"%s=%d", L"k", 5), 3);
  EXPECT_STREQ(wbig, L"k=5");
  std::wstring long_text(2000, L'x');
  EXPECT_EQ(wsprintfW(wbig, L"%s", long_text.c_str()), 1023);
  const wchar_t* hay = L"Hello World";
  EXPECT_EQ(StrStrIW(hay, L"WORLD"), hay + 6);
  EXPECT_EQ(StrStrIW(hay, L"xyz"), nullptr);
  EXPECT_EQ(StrStrIW(hay, L""), hay);
  // A match may not start on the trail byte of a double-byte character.
  EXPECT_EQ(StrStrIA("\x81\x41", "A"), nullptr);
  EXPECT_TRUE(IsDBCSLeadByte(0xD6));
}

// The runtime's locale by the names Windows programs give it, one setting for
// the whole process.
TEST(SecureCrt, RuntimeLocaleTakesTheWindowsNames) {
  auto now = [](int category) {
    const wchar_t* n = _wsetlocale(category, nullptr);
    return n ? std::wstring(n) : std::wstring(L"(null)");
  };
  auto set = [](int category, const wchar_t* name) {
    const wchar_t* n = _wsetlocale(category, name);
    return n ? std::wstring(n) : std::wstring(L"(null)");
  };
  const std::wstring chinese = L"Chinese (Simplified)_China.936";
  struct Case {
    int category;
    const wchar_t* name;
    std::wstring result;  // what the call gives back
    std::wstring all;     // LC_ALL afterwards
  } cases[] = {
      {LC_ALL, L"C", L"C", L"C"},
      {LC_ALL, L".936", chinese, chinese},
      {LC_ALL, L"C", L"C", L"C"},
      {LC_ALL, L"", chinese, chinese},
      {LC_ALL, L"C", L"C", L"C"},
      {LC_ALL, L".ACP", chinese, chinese},
      {LC_ALL, L"Chinese (Simplified)_China.65001", L"Chinese (Simplified)_China.65001",
       L"Chinese (Simplified)_China.65001"},
      // Names this machine does not have change nothing.
      {LC_ALL, L".99999", L"(null)", L"Chinese (Simplified)_China.65001"},
      {LC_ALL, L"German_Germany.1252", L"(null)", L"Chinese (Simplified)_China.65001"},
      {LC_ALL, L"zh_CN.UTF-8", L"(null)", L"Chinese (Simplified)_China.65001"},
      {LC_MESSAGES, L"C", L"(null)", L"Chinese (Simplified)_China.65001"},
      {LC_ALL, L"C", L"C", L"C"},
      // One category on its own: LC_ALL then names each.
      {LC_CTYPE, L".936", chinese, L"LC_COLLATE=C;LC_CTYPE=" + chinese + L";LC_MONETARY=C;LC_NUMERIC=C;LC_TIME=C"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.category << " " << host::utf8(c.name));
    EXPECT_EQ(set(c.category, c.name), c.result);
    EXPECT_EQ(now(LC_ALL), c.all);
  }
  EXPECT_EQ(now(LC_CTYPE), chinese);
  EXPECT_EQ(now(LC_NUMERIC), L"C");
  // The C library's own locale is not this one.
  const std::string c_library = std::setlocale(LC_ALL, nullptr);
  EXPECT_EQ(set(LC_ALL, L".936"), chinese);
  EXPECT_EQ(std::setlocale(LC_ALL, nullptr), c_library);
  EXPECT_EQ(set(LC_ALL, L"C"), L"C");
}
