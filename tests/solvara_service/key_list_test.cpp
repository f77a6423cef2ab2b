// The list of plugged keys and their certificates, and the library each key is read with.
#include <gtest/gtest.h>
#include <host/extras.h>

#include "CertUtil.h"
#include "KeyList.h"
#include "kova_test/support.h"
#include "software_keys.h"

namespace {

// A plugged software key with an SM2 and an RSA container, both with their
// signing and encryption certificates.
void make_key(const std::string& serial, const std::string& vid = "055c", const std::string& pid = "e618") {
  softtoken({"create", serial, "--vid", vid, "--pid", pid});
  softtoken({"container", serial, "SM2_C", "--type", "sm2"});
  softtoken({"container", serial, "RSA_C", "--type", "rsa"});
  softtoken({"issue", serial, "SM2_C", "--subject", "CN=Li,O=Org,C=CN"});
  softtoken({"issue", serial, "RSA_C", "--subject", "CN=Wang,O=Org,C=CN"});
  softtoken({"plug", serial});
}

std::vector<RegwinEntry> staged_regwin() {
  std::vector<RegwinEntry> rows;
  EXPECT_EQ(ReadRegwinXml(host::to_bytes(host::windows_path(kova_test::stage_dir() + "/Solvara/config/regwin.xml")),
                          rows),
            1);
  return rows;
}
}  // namespace

TEST(KeyList, RefreshReadsEveryCertificateOfEveryPluggedKeyInOrder) {
  kova_test::init_machine();
  softtoken({"register-all", kova_test::stage_dir()});
  make_key("K0001");
  make_key("K0002");
  CKeyList keys;
  keys.SetRegwin(staged_regwin());
  kova::RecursiveMutexLock g(keys.Lock());  // as a request holds it
  keys.Refresh();
  // Two keys of one type: two devices, one library.
  EXPECT_EQ(keys.Devices().size(), 2u);
  ASSERT_EQ(keys.Libraries().size(), 1u);
  EXPECT_EQ(keys.Libraries()[0].bound, 1);
  ASSERT_EQ(keys.Certs().size(), 8u);
  // Within a container the signing certificate comes first.
  EXPECT_EQ(keys.Certs()[0].sign, 1);
  EXPECT_EQ(keys.Certs()[1].sign, 0);
  EXPECT_EQ(keys.Certs()[0].hCon, keys.Certs()[1].hCon);
  EXPECT_NE(keys.Certs()[0].location.find("||"), std::string::npos);

  std::string serial = SerialTextOf(keys.Certs()[2].der);
  ASSERT_FALSE(serial.empty());
  CertEntry* found = keys.FindCertBySerial(serial, 0);
  ASSERT_NE(found, nullptr);
  EXPECT_EQ(SerialTextOf(found->der), serial);
  EXPECT_EQ(keys.FindCertBySerial(ToLowerCopy(serial) + "x", 0), nullptr);
  EXPECT_NE(keys.FindCertBySerial("", 1), nullptr);

  // An unplugged key is gone at the next refresh.
  softtoken({"unplug", "K0002"});
  keys.Refresh();
  EXPECT_EQ(keys.Certs().size(), 4u);
  keys.ReleaseKeys();
  EXPECT_TRUE(keys.Certs().empty());
  EXPECT_TRUE(keys.Libraries().empty());
}

TEST(KeyList, KeysWithoutATableRowOrAProviderGiveNoLibrary) {
  kova_test::init_machine();
  make_key("K0003");  // no provider registered
  make_key("K0004", "abcd", "0001");  // not in the table
  CKeyList keys;
  keys.SetRegwin(staged_regwin());
  kova::RecursiveMutexLock g(keys.Lock());
  keys.Refresh();
  EXPECT_EQ(keys.Devices().size(), 2u);
  EXPECT_TRUE(keys.Libraries().empty());
  EXPECT_TRUE(keys.Certs().empty());
}
