// Code-page conversions: GBK round trips, buffer sizes, unmappable input, UTF-16 as the stored form.
#include <gtest/gtest.h>

#include <cstring>

#include "host/codepage.h"
#include "host/extras.h"

namespace {
const char kGbkZhong[] = "\xd6\xd0\xce\xc4";  // 中文
}

TEST(CodePage, GbkRoundTripAndCounts) {
  // Counting with -1 includes the terminator, as on Windows.
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, kGbkZhong, -1, nullptr, 0), 3);
  wchar_t w[3];
  ASSERT_EQ(MultiByteToWideChar(CP_ACP, 0, kGbkZhong, -1, w, 3), 3);
  EXPECT_EQ(std::wstring(w), L"中文");
  char back[5];
  ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, w, -1, back, 5, nullptr, nullptr), 5);
  EXPECT_STREQ(back, kGbkZhong);
  EXPECT_EQ(host::utf8(L"中文"), "\xe4\xb8\xad\xe6\x96\x87");
  EXPECT_EQ(host::to_bytes(L"€"), "\x80");
}

TEST(CodePage, SmallBufferFailsWithInsufficientBuffer) {
  wchar_t w[2];
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, kGbkZhong, -1, w, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
  EXPECT_EQ(MultiByteToWideChar(CP_ACP, 0, kGbkZhong, 0, w, 2), 0);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST(CodePage, UnmappableAndInvalidInput) {
  BOOL used = FALSE;
  char out[8] = {};
  // U+00E9 exists in GBK? No: é is not in code page 936's double-byte set as a
  // separate code except pinyin 0xA8A6; a Thai letter certainly is not.
  int n = WideCharToMultiByte(CP_ACP, 0, L"\u0e01a", 2, out, sizeof out, nullptr, &used);
  EXPECT_EQ(n, 2);
  EXPECT_EQ(std::string(out, 2), "?a");
  EXPECT_TRUE(used);
  // Invalid UTF-8 becomes U+FFFD, and the next valid byte stands.
  EXPECT_EQ(host::from_utf8("a\xff" "b\xe4\xb8"), std::wstring(L"a\uFFFDb\uFFFD"));
  // A GBK lead byte at the end is the default character.
  EXPECT_EQ(host::to_wide("a\xd6"), L"a?");
  // UTF-8 with a default character is refused, as on Windows.
  EXPECT_EQ(WideCharToMultiByte(CP_UTF8, 0, L"a", 1, out, 8, "?", nullptr), 0);
}

TEST(CodePage, Utf16IsTheStoredForm) {
  std::wstring text = L"A\U0001F600中";
  std::u16string u = host::to_utf16(text);
  ASSERT_EQ(u.size(), 4u);
  EXPECT_EQ(u[1], 0xD83D);
  EXPECT_EQ(host::from_utf16(u), text);
}

TEST(CodePage, AnsiCodePageCanBeSwitchedForTests) {
  host::set_ansi_code_page(1252);
  EXPECT_EQ(GetACP(), 1252u);
  EXPECT_EQ(host::to_wide("\xe9"), L"\u00e9");
  host::set_ansi_code_page(0);
  EXPECT_EQ(GetACP(), 936u);
}
