// Triple DES session keys as the Microsoft providers make and use them.
#include <gtest/gtest.h>

#include "common.h"

namespace {

using namespace cryptmsg_test;

class SessionKey : public ::testing::Test {
 protected:
  void SetUp() override {
    kova_test::init_machine();
    prov_ = software_context();
    ASSERT_NE(prov_, 0u);
  }
  void TearDown() override { CryptReleaseContext(prov_, 0); }
  std::string blob_of(HCRYPTKEY k) {
    DWORD n = 0;
    EXPECT_TRUE(CryptExportKey(k, 0, PLAINTEXTKEYBLOB, 0, nullptr, &n));
    std::string b(n, '\0');
    EXPECT_TRUE(CryptExportKey(k, 0, PLAINTEXTKEYBLOB, 0, reinterpret_cast<BYTE*>(b.data()), &n));
    b.resize(n);
    return b;
  }
  HCRYPTPROV prov_ = 0;
};

TEST_F(SessionKey, ExportedAsAPlaintextBlobWithOddParity) {
  HCRYPTKEY k = 0;
  ASSERT_TRUE(CryptGenKey(prov_, CALG_3DES, CRYPT_EXPORTABLE, &k));
  const std::string b = blob_of(k);
  ASSERT_EQ(b.size(), 36u);
  EXPECT_EQ(b.substr(0, 12), std::string("\x08\x02\x00\x00\x03\x66\x00\x00\x18\x00\x00\x00", 12));
  for (size_t i = 12; i < 36; ++i) EXPECT_EQ(__builtin_popcount(static_cast<unsigned char>(b[i])) % 2, 1) << i;
  DWORD small = 10;
  BYTE buf[10];
  EXPECT_FALSE(CryptExportKey(k, 0, PLAINTEXTKEYBLOB, 0, buf, &small));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(small, 36u);
  EXPECT_TRUE(CryptDestroyKey(k));
  EXPECT_FALSE(CryptDestroyKey(k));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEY);
  ASSERT_TRUE(CryptGenKey(prov_, CALG_3DES, 0, &k));
  DWORD n = 0;
  EXPECT_FALSE(CryptExportKey(k, 0, PLAINTEXTKEYBLOB, 0, nullptr, &n));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEY_STATE);
  CryptDestroyKey(k);
  EXPECT_FALSE(CryptGenKey(prov_, 0x6610, 0, &k));
  EXPECT_EQ(GetLastError(), NTE_BAD_ALGID);
  EXPECT_FALSE(CryptGenKey(0x1234, CALG_3DES, 0, &k));
  EXPECT_EQ(GetLastError(), NTE_BAD_UID);
}

TEST_F(SessionKey, PiecesEncryptAsOneCbcStreamThatOpensslReads) {
  HCRYPTKEY k = 0;
  ASSERT_TRUE(CryptGenKey(prov_, CALG_3DES, CRYPT_EXPORTABLE, &k));
  const std::string key = blob_of(k).substr(12);
  for (size_t size : {0u, 5u, 8u, 1000u, 2500u}) {
    SCOPED_TRACE(size);
    std::string plain(size, '\0');
    for (size_t i = 0; i < size; ++i) plain[i] = static_cast<char>(i * 7);
    std::string cipher;
    for (size_t at = 0;; at += 1000) {
      const size_t n = std::min<size_t>(1000, size - at);
      const BOOL final = n < 1000;
      std::vector<BYTE> buf(1008);
      std::copy(plain.begin() + static_cast<long>(at), plain.begin() + static_cast<long>(at + n), buf.begin());
      DWORD len = static_cast<DWORD>(n);
      ASSERT_TRUE(CryptEncrypt(k, 0, final, 0, buf.data(), &len, 1008));
      cipher.append(reinterpret_cast<char*>(buf.data()), len);
      if (final) break;
    }
    EXPECT_EQ(cipher.size(), (size / 8 + 1) * 8);
    const std::string in = kova_test::root() + "/c.bin", out = kova_test::root() + "/p.bin";
    kova_test::write_file(in, cipher);
    int rc = 0;
    std::string text = openssl({"enc", "-d", "-des-ede3-cbc", "-K", hex(key), "-iv", "0000000000000000", "-in", in,
                                "-out", out},
                               &rc);
    ASSERT_EQ(rc, 0) << text;
    EXPECT_EQ(kova_test::read_file(out), plain);
    // And back through the key, in pieces of whole blocks.
    std::string back;
    for (size_t at = 0; at < cipher.size(); at += 1000) {
      const size_t n = std::min<size_t>(1000, cipher.size() - at);
      std::vector<BYTE> buf(cipher.begin() + static_cast<long>(at), cipher.begin() + static_cast<long>(at + n));
      DWORD len = static_cast<DWORD>(n);
      ASSERT_TRUE(CryptDecrypt(k, 0, at + n == cipher.size(), 0, buf.data(), &len));
      back.append(reinterpret_cast<char*>(buf.data()), len);
    }
    EXPECT_EQ(back, plain);
  }
  CryptDestroyKey(k);
}

TEST_F(SessionKey, WrongLengthsAndPaddingAreBadData) {
  HCRYPTKEY k = 0;
  ASSERT_TRUE(CryptGenKey(prov_, CALG_3DES, CRYPT_EXPORTABLE, &k));
  BYTE buf[32] = {1, 2, 3};
  DWORD len = 5;
  EXPECT_FALSE(CryptEncrypt(k, 0, FALSE, 0, buf, &len, sizeof buf));
  EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
  len = 8;
  EXPECT_FALSE(CryptEncrypt(k, 0, TRUE, 0, buf, &len, 8));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(len, 16u);
  len = 8;
  EXPECT_TRUE(CryptEncrypt(k, 0, TRUE, 0, nullptr, &len, 0));
  EXPECT_EQ(len, 16u);
  // Decryption: a cut block, nothing at the end, and a padding that is not one.
  len = 12;
  EXPECT_FALSE(CryptDecrypt(k, 0, TRUE, 0, buf, &len));
  EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
  len = 0;
  EXPECT_FALSE(CryptDecrypt(k, 0, TRUE, 0, buf, &len));
  EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
  BYTE block[16] = {};
  DWORD n = 3;
  ASSERT_TRUE(CryptEncrypt(k, 0, TRUE, 0, block, &n, sizeof block));
  block[7] ^= 0x40;  // the last plain byte, the padding, changes
  EXPECT_FALSE(CryptDecrypt(k, 0, TRUE, 0, block, &n));
  EXPECT_EQ(GetLastError(), NTE_BAD_DATA);
  // The key is usable again after a failure: a fresh stream.
  BYTE again[16] = {'a', 'b', 'c'};
  n = 3;
  ASSERT_TRUE(CryptEncrypt(k, 0, TRUE, 0, again, &n, sizeof again));
  ASSERT_TRUE(CryptDecrypt(k, 0, TRUE, 0, again, &n));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(again), 3), "abc");
  CryptDestroyKey(k);
}

TEST_F(SessionKey, ImportTakesOnlyAWholeTripleDesBlob) {
  HCRYPTKEY k = 0;
  ASSERT_TRUE(CryptGenKey(prov_, CALG_3DES, CRYPT_EXPORTABLE, &k));
  std::string blob = blob_of(k);
  HCRYPTKEY imported = 0;
  ASSERT_TRUE(CryptImportKey(prov_, reinterpret_cast<const BYTE*>(blob.data()), 36, 0, 0, &imported));
  BYTE buf[16] = {'x'};
  DWORD n = 1;
  ASSERT_TRUE(CryptEncrypt(k, 0, TRUE, 0, buf, &n, sizeof buf));
  ASSERT_TRUE(CryptDecrypt(imported, 0, TRUE, 0, buf, &n));
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(buf[0], 'x');
  struct Case {
    size_t at;
    char value;
    DWORD size;
    DWORD error;
  } cases[] = {{0, 7, 36, NTE_BAD_TYPE}, {1, 3, 36, NTE_BAD_VER}, {4, 0x10, 36, NTE_BAD_ALGID},
               {8, 16, 36, NTE_BAD_DATA}, {0, 8, 30, NTE_BAD_DATA}, {0, 8, 6, NTE_BAD_DATA}};
  for (const auto& c : cases) {
    std::string b = blob;
    b[c.at] = c.value;
    HCRYPTKEY bad = 0;
    EXPECT_FALSE(CryptImportKey(prov_, reinterpret_cast<const BYTE*>(b.data()), c.size, 0, 0, &bad)) << c.at;
    EXPECT_EQ(GetLastError(), c.error) << c.at;
  }
  CryptDestroyKey(imported);
  CryptDestroyKey(k);
}

}  // namespace
