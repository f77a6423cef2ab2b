// The base library's Base64 encoders and decoders, against OpenSSL.
#include <gtest/gtest.h>

#include <openssl/evp.h>

#include <random>
#include <string>

#include "Base64.h"

namespace {
std::string random_bytes(size_t n, unsigned seed) {
  std::mt19937 gen(seed);
  std::string s(n, '\0');
  for (auto& c : s) c = static_cast<char>(gen());
  return s;
}

// OpenSSL's one-line encoding, as an independent reference.
std::string openssl_encode(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(&out[0]),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// OpenSSL's line-broken form (64 characters and a line feed per line).
std::string openssl_encode_lines(const std::string& bytes) {
  EVP_ENCODE_CTX* ctx = EVP_ENCODE_CTX_new();
  EVP_EncodeInit(ctx);
  std::string out(bytes.size() * 2 + 80, '\0');
  int n = 0, total = 0;
  EVP_EncodeUpdate(ctx, reinterpret_cast<unsigned char*>(&out[0]), &n,
                   reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  total = n;
  EVP_EncodeFinal(ctx, reinterpret_cast<unsigned char*>(&out[total]), &n);
  EVP_ENCODE_CTX_free(ctx);
  out.resize(static_cast<size_t>(total + n));
  return out;
}
}  // namespace

TEST(Base64, EncodersAgreeWithOpenSsl) {
  EXPECT_EQ(g_Base64Chars, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/");
  Base64Stream stream;
  EXPECT_EQ(Base64Encode("abc", 3), "YWJj");
  EXPECT_EQ(stream.Encode(reinterpret_cast<const unsigned char*>("abc"), 3), "YWJj");
  EXPECT_EQ(Base64Encode("a", 1), "YQ==");
  EXPECT_EQ(Base64Encode("ab", 2), "YWI=");
  EXPECT_EQ(Base64Encode("", 0), "");
  EXPECT_EQ(stream.Encode(nullptr, 0), "");
  std::string hundred = random_bytes(100, 1);
  EXPECT_EQ(Base64Encode(hundred.data(), 100).size(), 136u);
  EXPECT_EQ(stream.Encode(hundred).find('\n'), std::string::npos);
  for (size_t n : {1u, 2u, 3u, 47u, 48u, 49u, 95u, 96u, 97u, 500u, 1001u}) {
    std::string bytes = random_bytes(n, static_cast<unsigned>(n));
    std::string expect = openssl_encode(bytes);
    EXPECT_EQ(Base64Encode(bytes.data(), n), expect) << n;
    EXPECT_EQ(stream.Encode(bytes), expect) << n;
    // Fed in uneven pieces, the streaming encoder still gives the same text.
    stream.EncodeInit();
    for (size_t i = 0, step = 1; i < n; i += step, step = step * 2 + 1)
      stream.EncodeUpdate(reinterpret_cast<const unsigned char*>(bytes.data()) + i,
                          static_cast<int>(std::min(step, n - i)));
    EXPECT_EQ(stream.EncodeFinal(), expect) << n;
  }
}

TEST(Base64, PlainDecoderStopsQuietly) {
  EXPECT_EQ(Base64Decode(std::string("YWJj")), "abc");
  EXPECT_EQ(Base64Decode(std::string("YWJjZA")), "abcd");    // two characters: one byte
  EXPECT_EQ(Base64Decode(std::string("YWJjZGU")), "abcde");  // three: two bytes
  EXPECT_EQ(Base64Decode(std::string("YWJjZ")), "abc");      // one: none
  EXPECT_EQ(Base64Decode(std::string("YWJj ZGVm")), "abc");
  EXPECT_EQ(Base64Decode(std::string("YWJj\nZGVm")), "abc");
  EXPECT_EQ(Base64Decode(std::string("YQ==YWJj")), "a");
  EXPECT_EQ(Base64Decode("YWJjZGVm", 4), "abc");  // the count bounds the text
  EXPECT_EQ(Base64Decode(std::string("")), "");
  std::string bytes = random_bytes(777, 7);
  EXPECT_EQ(Base64Decode(openssl_encode(bytes)), bytes);
  Base64Stream s;
  EXPECT_EQ(s.Base64Decode(s.Base64Encode(bytes)), bytes);
}

TEST(Base64, OneShotStreamDecodeTakesOneBlockOnly) {
  Base64Stream s;
  std::string bytes = random_bytes(400, 4);  // 534 characters, padded
  std::string text = openssl_encode(bytes);
  ASSERT_EQ(text.back(), '=');
  EXPECT_EQ(s.Decode(text), bytes);
  EXPECT_EQ(s.Decode(openssl_encode(bytes.substr(0, 399))), bytes.substr(0, 399));
  EXPECT_EQ(s.Decode(openssl_encode_lines(bytes)), "");  // line feeds inside
  EXPECT_EQ(s.Decode(text + "  \n"), bytes);
  EXPECT_EQ(s.Decode(" \t" + text), bytes);
  EXPECT_EQ(s.Decode("\n\n" + text), "");
  EXPECT_EQ(s.Decode(std::string("YWJ")), "");
  EXPECT_EQ(s.Decode(std::string("YW*j")), "");
  EXPECT_EQ(s.Decode(std::string("")), "");
}

TEST(Base64, BlockDecoderChecksLengthAndCharacters) {
  Base64Stream s;
  s.DecodeInit();
  EXPECT_EQ(s.DecodeBlock("YWJjZ", 5), -1);
  EXPECT_EQ(s.DecodeBlock("  YWJj\r\n", 8), 3);
  EXPECT_EQ(s.DecodeBlock("YQ==", 4), 3);
  EXPECT_EQ(s.DecodeBlock("YWJjY*==", 8), -1);  // the first group stays appended
  EXPECT_EQ(s.DecodeFinal(), "abcaabc");
}

TEST(Base64, StreamingDecoderReadsLinesInAnyPieces) {
  std::string bytes = random_bytes(1000, 9);
  std::string text = openssl_encode_lines(bytes);
  for (size_t piece : {1u, 3u, 64u, 65u, 100u, 5000u}) {
    Base64Stream s;
    s.DecodeInit();
    int rv = 1;
    for (size_t i = 0; i < text.size() && rv == 1; i += piece)
      rv = s.DecodeUpdate(text.data() + i, static_cast<int>(std::min(piece, text.size() - i)));
    EXPECT_EQ(s.DecodeFinal(), bytes) << piece;
  }
  // CR LF line ends are taken too.
  std::string crlf;
  for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
  Base64Stream s;
  s.DecodeInit();
  EXPECT_GE(s.DecodeUpdate(crlf.data(), static_cast<int>(crlf.size())), 0);
  EXPECT_EQ(s.DecodeFinal(), bytes);
}

TEST(Base64, StreamingDecoderResults) {
  Base64Stream s;
  s.DecodeInit();
  EXPECT_EQ(s.DecodeUpdate("", 0), 0);
  EXPECT_EQ(s.DecodeUpdate("-----BEGIN", 10), 0);
  // Padding ends the data.
  s.DecodeInit();
  EXPECT_EQ(s.DecodeUpdate("YWJjZA==", 8), 0);
  EXPECT_EQ(s.DecodeFinal(), "abcd");
  // Without padding more may follow; the rest is decoded at the end.
  s.DecodeInit();
  EXPECT_EQ(s.DecodeUpdate("YWJj", 4), 1);
  EXPECT_EQ(s.DecodeUpdate("ZGVm", 4), 1);
  EXPECT_EQ(s.DecodeFinal(), "abcdef");
  // One line of 100 characters: -1 after the first 80; the first 64 decoded.
  std::string line = openssl_encode(random_bytes(75, 3));
  ASSERT_EQ(line.size(), 100u);
  s.DecodeInit();
  EXPECT_EQ(s.DecodeUpdate(line.data(), 100), -1);
  // A bad block stops with 0; a bad rest empties the final result.
  s.DecodeInit();
  EXPECT_EQ(s.DecodeUpdate("YW*j", 4), 0);
  s.DecodeInit();
  EXPECT_EQ(s.DecodeUpdate("YWJjZ", 5), 1);
  EXPECT_EQ(s.DecodeFinal(), "");
}
