// The base library's MD5 of files and buffers, against openssl, and its text form.
#include <gtest/gtest.h>

#include <windows.h>

#include "Md5.h"
#include "host/extras.h"
#include "kova_test/support.h"

namespace {
// The digest as the openssl command computes it.
std::string openssl_md5(const std::string& path) {
  std::string out;
  EXPECT_EQ(kova_test::run({"/usr/bin/openssl", "md5", "-r", path}, &out), 0);
  return out.substr(0, 32);
}

std::string bytes_of(size_t n) {
  std::string s(n, '\0');
  for (size_t i = 0; i < n; ++i) s[i] = static_cast<char>((i * 131 + 7) & 0xff);
  return s;
}

std::string hex(const wchar_t* w) { return host::utf8(w); }
}  // namespace

TEST(Md5, FilesAndBuffersMatchOpenssl) {
  for (size_t n : {0, 1, 55, 56, 63, 64, 4095, 4096, 4097, 10000}) {
    std::string data = bytes_of(n);
    std::string path = kova_test::root() + "/f" + std::to_string(n);
    kova_test::write_file(path, data);
    std::string expected = openssl_md5(path);

    wchar_t out[33] = {};
    GetFileMD5(host::windows_path(path).c_str(), out, 33);
    EXPECT_EQ(hex(out), expected) << n;
    if (n == 0) continue;  // length 0 is the text form
    wchar_t buf[33] = {};
    GetMD5Hex(data.data(), static_cast<unsigned>(n), buf, 33);
    EXPECT_EQ(hex(buf), expected) << n;
  }
}

TEST(Md5, TextFormAndBounds) {
  wchar_t out[33];
  GetMD5Hex("abc", 0, out, 33);
  EXPECT_STREQ(out, L"900150983cd24fb0d6963f7d28e17f72");
  GetMD5Hex("", 0, out, 33);
  EXPECT_STREQ(out, L"d41d8cd98f00b204e9800998ecf8427e");
  MD5_STATE s = MD5Buffer("abc", 3);
  EXPECT_EQ(s.A, 0x98500190u);  // the first four digest bytes, little-endian

  GetMD5Hex("abc", 0, out, 9);
  EXPECT_STREQ(out, L"90015098");

  // An unreadable file leaves the buffer as it was; a null buffer does nothing.
  wcscpy(out, L"unchanged");
  GetFileMD5(L"C:\\no\\such\\file", out, 33);
  EXPECT_STREQ(out, L"unchanged");
  GetFileMD5(L"C:\\no\\such\\file", nullptr, 33);

  FILE* fp = std::fopen((kova_test::root() + "/part").c_str(), "wb+");
  ASSERT_NE(fp, nullptr);
  std::fputs("xxabc", fp);
  std::fseek(fp, 2, SEEK_SET);
  MD5_STATE from_pos = MD5File(fp);  // from the current position on
  std::fclose(fp);
  EXPECT_EQ(from_pos.A, s.A);
  EXPECT_EQ(from_pos.D, s.D);
}
