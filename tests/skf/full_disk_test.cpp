// The key's PIN counter on a full disk: a try the key cannot count is refused,
// so a full disk never turns the retry limit off.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>

#include "host/extras.h"
#include "host/setupapi.h"
#include "kova_test/skf_token.h"
#include "kova_test/support.h"
#include "kova_test/tmpfs.h"

namespace {
// The case's machine root on a small disk of its own.
class FullDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    outer_ = kova_test::root();
    disk_ = std::make_unique<kova_test::Tmpfs>(outer_ + "/disk", 512 * 1024);
    if (!disk_->mounted()) GTEST_SKIP() << "a tmpfs cannot be mounted here";
    setenv("KOVA_ROOT", disk_->dir().c_str(), 1);
    setenv("KOVA_USB_SYSFS", (disk_->dir() + "/sysfs").c_str(), 1);
    token_ = skf_test::make_token("K1", 0x055c, 0xe618, false);
    ASSERT_TRUE(host::usb_plug(token_.vid, token_.pid, host::from_utf8(token_.serial), token_.hid));
  }
  void TearDown() override {
    setenv("KOVA_ROOT", outer_.c_str(), 1);
    disk_.reset();
  }
  // The counter as the key's file holds it.
  int stored_tries() {
    softtoken::Token t;
    EXPECT_TRUE(softtoken::load("K1", &t));
    return t.apps.empty() ? -1 : t.apps[0].user_pin.retries_left;
  }
  // Names in the token folder other than the token, its lock, its PINs'
  // counter records and the test CA.
  std::vector<std::string> leftovers() {
    std::vector<std::string> out;
    for (auto& e : std::filesystem::directory_iterator(softtoken::tokens_dir())) {
      const std::string n = e.path().filename().string();
      const bool record = n.compare(0, 4, ".K1~") == 0 && n.size() > 4 && n.compare(n.size() - 4, 4, ".pin") == 0;
      if (n != "K1.json" && n != ".K1.lock" && n != "ca" && !record) out.push_back(n);
    }
    return out;
  }
  std::string outer_;
  std::unique_ptr<kova_test::Tmpfs> disk_;
  softtoken::Token token_;
};
}  // namespace

TEST_F(FullDisk, WrongPinsAreRefusedOrCountedAndTheRightOneWorksOnceThereIsRoom) {
  skf_test::Session s("DEV-K1");
  ASSERT_TRUE(disk_->fill());
  // Each wrong PIN is either refused as a failed write, counting nothing, or
  // counted on the key: never answered with the count it had before.
  int tries = 6;
  for (int i = 0; i < 14; ++i) {
    ULONG left = 99;
    const ULONG rv = SKF_VerifyPIN(s.app, USER_TYPE, "00000000", &left);
    if (rv == SAR_WRITEFILEERR) {
      EXPECT_EQ(left, 99u) << i;
    } else {
      ASSERT_TRUE(rv == SAR_PIN_INCORRECT || rv == SAR_PIN_LOCKED) << std::hex << rv;
      EXPECT_EQ(static_cast<int>(left), --tries) << i;
    }
    EXPECT_EQ(stored_tries(), tries) << i;
    EXPECT_TRUE(leftovers().empty()) << leftovers()[0];
  }
  // A full disk does not open the key either.
  ULONG left = 0;
  EXPECT_EQ(SKF_VerifyPIN(s.app, USER_TYPE, "12345678", &left), static_cast<ULONG>(SAR_WRITEFILEERR));
  EXPECT_EQ(SKF_ChangePIN(s.app, USER_TYPE, "12345678", "11112222", &left), static_cast<ULONG>(SAR_WRITEFILEERR));

  disk_->free();
  EXPECT_EQ(SKF_VerifyPIN(s.app, USER_TYPE, "00000000", &left), static_cast<ULONG>(SAR_PIN_INCORRECT));
  EXPECT_EQ(left, static_cast<ULONG>(tries - 1));
  EXPECT_EQ(SKF_VerifyPIN(s.app, USER_TYPE, "12345678", &left), SAR_OK);
  EXPECT_EQ(left, 6u);
  EXPECT_EQ(stored_tries(), 6);
  // A right PIN on a full counter leaves the file as it was.
  const std::string before = kova_test::read_file(softtoken::tokens_dir() + "/K1.json");
  EXPECT_EQ(SKF_VerifyPIN(s.app, USER_TYPE, "12345678", &left), SAR_OK);
  EXPECT_EQ(kova_test::read_file(softtoken::tokens_dir() + "/K1.json"), before);
  EXPECT_TRUE(leftovers().empty());
}

// A PIN whose counter record was made while there was room counts its tries
// in place on a full disk: each try is counted before it is compared, and the
// right PIN opens the key.
TEST_F(FullDisk, APinCountedBeforeTheDiskFilledKeepsCountingInPlace) {
  skf_test::Session s("DEV-K1");
  ULONG left = 0;
  ASSERT_EQ(SKF_VerifyPIN(s.app, USER_TYPE, "00000000", &left), static_cast<ULONG>(SAR_PIN_INCORRECT));
  ASSERT_EQ(left, 5u);
  ASSERT_TRUE(disk_->fill());
  for (ULONG expected : {4u, 3u}) {
    EXPECT_EQ(SKF_VerifyPIN(s.app, USER_TYPE, "00000000", &left), static_cast<ULONG>(SAR_PIN_INCORRECT));
    EXPECT_EQ(left, expected);
    EXPECT_EQ(stored_tries(), static_cast<int>(expected));
  }
  EXPECT_EQ(SKF_VerifyPIN(s.app, USER_TYPE, "12345678", &left), SAR_OK);
  EXPECT_EQ(left, 6u);
  EXPECT_EQ(stored_tries(), 6);
  // A new PIN needs the token's file written: refused, the old PIN stays.
  EXPECT_EQ(SKF_ChangePIN(s.app, USER_TYPE, "12345678", "11112222", &left), static_cast<ULONG>(SAR_WRITEFILEERR));
  EXPECT_EQ(SKF_VerifyPIN(s.app, USER_TYPE, "12345678", &left), SAR_OK);
  EXPECT_TRUE(leftovers().empty());
}
