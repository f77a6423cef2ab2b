// Key-type identification: the libraries and numbers of the plugged keys.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <string>

#include "host/extras.h"
#include "library.h"

namespace {
using Fn1 = int (*)(char*);
using Fn2 = int (*)(char*, char*);
using Fn3 = int (*)(char*, char*, char*);
using Fn5 = int (*)(char*, char*, char*, char*, char*);

class TokenSniffer : public ::testing::Test {
 protected:
  void SetUp() override {
    keyif_test::hermetic_usb();
    std::memset(a, 0, sizeof a);
    std::memset(b, 0, sizeof b);
    std::memset(c, 0, sizeof c);
    std::memset(d, 0, sizeof d);
    std::memset(e, 0, sizeof e);
  }
  static std::string out(const char* buf) {
    size_t n = 0;
    while (buf[n] || buf[n + 1]) ++n;  // up to the double zero of a zero-filled buffer
    return std::string(buf, n + (n ? 1 : 0));
  }
  void plug(WORD vid, WORD pid, const wchar_t* serial, bool hid = false) { ASSERT_TRUE(host::usb_plug(vid, pid, serial, hid)); }

  keyif_test::Library lib{"TokenSniffer.dll"};
  Fn2 which_key = lib.fn<Fn2>("WHICH_KEY");
  Fn2 which_key_ex = lib.fn<Fn2>("WHICH_KEYEx");
  Fn3 which_key_exx = lib.fn<Fn3>("WHICH_KEYExx");
  Fn5 symm_hash = lib.fn<Fn5>("WHICH_KEY_Symm_Hash");
  Fn1 csp_names = lib.fn<Fn1>("WHICH_KEY_RETURN_CSPNAME");
  Fn1 csp_symm = lib.fn<Fn1>("WHICH_KEY_RETURN_cspSymmType");
  Fn1 key_dll = lib.fn<Fn1>("WHICH_KEY_RETURN_KEYDLL");
  char a[2048], b[2048], c[2048], d[2048], e[2048];
};
}  // namespace

TEST_F(TokenSniffer, NoKnownKey) {
  plug(0x1234, 0x5678, L"X");
  EXPECT_EQ(which_key(a, b), 0);
  EXPECT_EQ(out(a), "");
  EXPECT_EQ(key_dll(a), 31);
  EXPECT_EQ(out(a), std::string("KovaSKFApi.dll\0", 15));
  EXPECT_EQ(csp_names(a), 0);
}

TEST_F(TokenSniffer, OnePresentKeyGivesItsLibrariesAndNumber) {
  plug(0x096e, 0x0702, L"E1");
  EXPECT_EQ(which_key(a, b), 4);
  EXPECT_EQ(out(a), std::string("KOVACSP11.dll\0", 14));
  EXPECT_EQ(out(b), std::string("KOVATOSKF.dll\0", 14));
  EXPECT_EQ(key_dll(c), 4);
  EXPECT_EQ(out(c), std::string("KOVACSP11.dll\0", 14));
  EXPECT_EQ(csp_symm(d), 4);
  EXPECT_EQ(out(d), std::string("26132\0", 6));
  EXPECT_EQ(which_key(nullptr, b), 0);  // no first output: nothing counts
  EXPECT_EQ(key_dll(nullptr), 0);
}

TEST_F(TokenSniffer, DistinctListsAndEveryRowLists) {
  plug(0x096e, 0x0702, L"E1");
  plug(0x096e, 0x0305, L"E2", true);  // seen through its HID path as well
  plug(0x5448, 0x0004, L"H6");
  EXPECT_EQ(which_key(a, b), 6);
  EXPECT_EQ(out(a), std::string("KOVACSP11.dll\0HTKOVACSP.dll\0", 28));
  EXPECT_EQ(out(b), std::string("KOVATOSKF.dll\0", 14));
  EXPECT_EQ(csp_names(c), 6);
  EXPECT_EQ(out(c), std::string("EnterSafe ePass3003 CSP For KOVA v1.0\0EnterSafe ePass2000 CSP For KOVA  V1.0\0"
                                "HaiTai Cryptographic Service Provider 20003\0",
                                38 + 39 + 44));
  std::memset(a, 0, sizeof a);
  std::memset(b, 0, sizeof b);
  std::memset(c, 0, sizeof c);
  EXPECT_EQ(symm_hash(a, b, c, d, e), 6);
  EXPECT_EQ(out(c), std::string("SGD_SM1||SGD_SSF33\0SGD_SM1||SGD_SSF33\0SGD_SM1||SGD_3DES\0", 19 + 19 + 18));
  EXPECT_EQ(out(d), std::string("HARD\0HARD\0HARD\0", 15));
  EXPECT_EQ(out(e), std::string("26132\0", 6) + std::string("26132\0", 6) + std::string("26132\0", 6));
  std::memset(c, 0, sizeof c);
  EXPECT_EQ(which_key_exx(a, nullptr, c), 6);
  EXPECT_EQ(out(c).size(), 19u + 19 + 18);
}

TEST_F(TokenSniffer, KeyWithoutProviderLibrary) {
  plug(0xd1a1, 0x2291, L"Z10");
  EXPECT_EQ(which_key(a, b), 10);
  EXPECT_EQ(a[0], 0);  // the empty provider value, a single zero byte
  EXPECT_EQ(out(b), std::string("KOVAZCTOSKF.dll\0", 16));
  EXPECT_EQ(key_dll(c), 31);
  EXPECT_EQ(out(c), std::string("KovaSKFApi.dll\0", 15));
}

TEST_F(TokenSniffer, VendorTableFile) {
  EXPECT_EQ(which_key_ex(a, b), -1);
  const std::string dir = kova_test::root() + "/drive_c/Program Files/KovaKey/Config";
  EXPECT_FALSE(std::filesystem::exists(dir));  // only the last level is made
  std::filesystem::create_directories(kova_test::root() + "/drive_c/Program Files/KovaKey");
  EXPECT_EQ(which_key_ex(a, b), -1);
  EXPECT_TRUE(std::filesystem::is_directory(dir));
  kova_test::write_file(dir + "/phwin.xml",
                        "<TypeNameMapping>\t<ImplementType>\t\t<DevNum>2</DevNum>\t\t<DevID><DevID001>41</DevID001>"
                        "<DevID002>42</DevID002></DevID><KeyProviderType><KeyProviderType001>a.dll</KeyProviderType001>"
                        "<KeyProviderType002/></KeyProviderType><PkiapiType><PkiapiType001>p.dll</PkiapiType001>"
                        "<PkiapiType002>p.dll</PkiapiType002></PkiapiType></ImplementType></TypeNameMapping>");
  EXPECT_EQ(which_key_ex(a, b), 42);
  EXPECT_EQ(std::string(a, 7), std::string("a.dll\0\0", 7));
  EXPECT_EQ(out(b), std::string("p.dll\0p.dll\0", 12));
  EXPECT_EQ(which_key_ex(a, nullptr), 42);
}
