// CUser's code-page conversions, the lifetime of their results, and file lengths.
#include <gtest/gtest.h>

#include <cstdarg>
#include <cstring>
#include <string>

#include <windows.h>

#include "CUser.h"
#include "host/extras.h"
#include "kova_test/support.h"

namespace {
const char kGbk[] = "\xd6\xd0\xce\xc4";               // 中文 in GBK
const char kUtf8[] = "\xe4\xb8\xad\xe6\x96\x87";      // 中文 in UTF-8

int format_w(wchar_t* dest, size_t size, const wchar_t* format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = FormatTextW(dest, size, format, ap);
  va_end(ap);
  return n;
}
}  // namespace

TEST(CUser, ConversionsAndEmptyTexts) {
  CUser u;
  EXPECT_STREQ(u.WideToAnsi(L"中文a"), "\xd6\xd0\xce\xc4" "a");
  EXPECT_STREQ(u.AnsiToWide(kGbk), L"中文");
  char* empty_narrow = u.WideToAnsi(L"");
  ASSERT_NE(empty_narrow, nullptr);
  EXPECT_EQ(empty_narrow[0], '\0');
  wchar_t* empty_wide = u.AnsiToWide("");
  ASSERT_NE(empty_wide, nullptr);
  EXPECT_EQ(empty_wide[0], L'\0');
  EXPECT_STREQ(u.WideToAnsi(nullptr), "");
  // A character that GBK lacks becomes the default character.
  EXPECT_STREQ(u.WideToAnsi(L"a\u0e01b"), "a?b");
  EXPECT_EQ(u.WStrToStr(L"中"), "\xd6\xd0");
  EXPECT_EQ(u.StrToWStr(kGbk), L"中文");
  std::string s = "as is";
  EXPECT_EQ(u.StrToAnsi(s), s.c_str());
}

TEST(CUser, HeldResultsLiveUntilTheNextConversion) {
  CUser u;
  // The copy of WStrToStr survives the next conversion on the same object.
  std::string copy = u.WStrToStr(L"第一");
  wchar_t* wide = u.AnsiToWide("second");
  EXPECT_EQ(copy, "\xb5\xda\xd2\xbb");
  EXPECT_STREQ(wide, L"second");
  // The UTF-8 conversions leave the held result alone.
  EXPECT_EQ(u.AnsiToUtf8(kGbk), kUtf8);
  EXPECT_STREQ(wide, L"second");
  // A second WideToAnsi releases the first result (ASan would flag a use).
  char* first = u.WideToAnsi(L"one");
  char* second = u.WideToAnsi(L"two");
  EXPECT_STREQ(second, "two");
  (void)first;
  CUser other;
  EXPECT_STREQ(other.WideToAnsi(L"x"), "x");
}

TEST(CUser, Utf8RoundTripEndsAtTheFirstZero) {
  CUser u;
  EXPECT_EQ(u.AnsiToUtf8("abc"), "abc");
  EXPECT_EQ(u.AnsiToUtf8(kGbk), kUtf8);
  EXPECT_EQ(u.Utf8ToAnsi(kUtf8), kGbk);
  EXPECT_EQ(u.AnsiToUtf8(""), "");
  EXPECT_EQ(u.AnsiToUtf8(std::string("ab\0cd", 5)), "ab");
  EXPECT_EQ(u.Utf8ToAnsi(std::string("\xe4\xb8\xad\0x", 5)), "\xd6\xd0");
  // Bytes that are not UTF-8 become characters GBK cannot hold.
  EXPECT_EQ(u.Utf8ToAnsi("a\xff" "b"), "a?b");
  std::string mixed = std::string(kGbk) + "ok" + "\xa1\xa3";  // 中文ok。
  EXPECT_EQ(u.Utf8ToAnsi(u.AnsiToUtf8(mixed)), mixed);
}

// The wide and UTF-8 forms take the whole text, zero characters too, and
// give U+FFFD for bytes that are not UTF-8.
TEST(CUser, WideAndUtf8BothWays) {
  struct Case {
    std::wstring wide;
    std::string utf8;
  };
  const Case cases[] = {
      {L"", ""},
      {L"C:\\Kova\\a.dll", "C:\\Kova\\a.dll"},
      {L"中文", kUtf8},
      {std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
      {L"\U0001F511", "\xf0\x9f\x94\x91"},  // beyond the basic plane
  };
  CUser u;
  for (const Case& c : cases) {
    EXPECT_EQ(u.WStrToUtf8(c.wide), c.utf8) << c.utf8;
    EXPECT_EQ(u.Utf8ToWStr(c.utf8), c.wide) << c.utf8;
  }
  const std::string not_utf8 = std::string("a") + '\xff' + "b";
  EXPECT_EQ(u.Utf8ToWStr(not_utf8), L"a\ufffdb");
}

TEST(CUser, FileLength) {
  CUser u;
  std::string dir = kova_test::root();
  kova_test::write_file(dir + "/len.bin", std::string(1234, 'z'));
  kova_test::write_file(dir + "/empty.bin", "");
  EXPECT_EQ(u.GetFileLength(host::from_utf8(dir + "/len.bin")), 1234);
  EXPECT_EQ(u.GetFileLength(host::from_utf8(dir + "/empty.bin")), 0);
  EXPECT_EQ(u.GetFileLength(host::from_utf8(dir + "/missing.bin")), 0);
}

TEST(FormatText, BoundedToItsDestination) {
  char dest[300];
  std::memset(dest, '#', sizeof dest);
  EXPECT_EQ(FormatText(dest, "%s.%s.%s.%s", "1", "0", "27", "3"), 8);
  EXPECT_STREQ(dest, "1.0.27.3");
  std::string long_text(255, 'x');
  EXPECT_EQ(FormatText(dest, "%s", long_text.c_str()), 255);
  EXPECT_EQ(FormatText(dest, "%s!", long_text.c_str()), -1);
  EXPECT_STREQ(dest, "");
  EXPECT_EQ(dest[256], '#');

  wchar_t w[8];
  EXPECT_EQ(format_w(w, 8, L"%s=%d", L"k", 42), 4);
  EXPECT_STREQ(w, L"k=42");
  EXPECT_EQ(format_w(w, 8, L"%s", L"12345678"), -1);
  EXPECT_STREQ(w, L"");
}
