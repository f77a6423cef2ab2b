// The one ECB pass of the card protocols: the openssl command's answer, and nothing for a key or input it cannot take.
#include <gtest/gtest.h>

#include <string>

#include "kova/openssl_cipher.h"
#include "kova_test/openssl.h"
#include "kova_test/support.h"

namespace {

std::string hex(const std::string& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : bytes) out += std::string{kDigits[c >> 4], kDigits[c & 15]};
  return out;
}

// What `openssl enc -<cipher> -nopad` makes of `in` under `key`.
std::string openssl_ecb(const std::string& cipher, const std::string& key, const std::string& in) {
  const std::string plain = kova_test::root_file("plain.bin", in);
  const std::string sealed = kova_test::root() + "/sealed.bin";
  int rc = -1;
  kova_test::openssl({"enc", "-" + cipher, "-nopad", "-K", hex(key), "-in", plain, "-out", sealed}, &rc);
  EXPECT_EQ(rc, 0) << cipher;
  return kova_test::read_file(sealed);
}

TEST(EcbEncrypt, AgreesWithTheOpensslCommandForTheCardsCiphers) {
  const std::string key8 = "01234567", key16 = "0123456789abcdef";
  const std::string triple = key8 + key8 + key8;
  const std::string one_block = "ABCDEFGH", two_blocks = "ABCDEFGHIJKLMNOP";
  EXPECT_EQ(kova::ossl::EcbEncrypt(EVP_des_ede3_ecb(), triple, one_block),
            openssl_ecb("des-ede3-ecb", triple, one_block));
  EXPECT_EQ(kova::ossl::EcbEncrypt(EVP_des_ede_ecb(), key16, two_blocks),
            openssl_ecb("des-ede-ecb", key16, two_blocks));
  EXPECT_EQ(kova::ossl::EcbEncrypt(EVP_des_ede3_ecb(), triple, one_block).size(), 8u);
}

TEST(EcbEncrypt, AKeyOfTheWrongLengthOrAPartBlockGivesNothing) {
  const std::string key16 = "0123456789abcdef";
  struct Case {
    const char* what;
    std::string key, in;
  } cases[] = {
      {"key too short", "01234567", "ABCDEFGH"},
      {"key too long", key16 + "x", "ABCDEFGH"},
      {"part block", key16, "ABCDEFG"},
      {"block and a part", key16, "ABCDEFGHI"},
  };
  for (const Case& c : cases) EXPECT_EQ(kova::ossl::EcbEncrypt(EVP_des_ede_ecb(), c.key, c.in), "") << c.what;
  EXPECT_EQ(kova::ossl::EcbEncrypt(nullptr, key16, "ABCDEFGH"), "");
  EXPECT_EQ(kova::ossl::EcbEncrypt(EVP_des_ede_ecb(), key16, ""), "");
}

}  // namespace
