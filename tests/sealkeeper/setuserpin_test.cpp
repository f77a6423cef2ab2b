// The PIN change through SealKeeper and the outside PIN library beside the program.
#include <gtest/gtest.h>

#include <host/extras.h>
#include <windows.h>

#include "kova_test/support.h"
#include "seal_support.h"
#include "softtoken/token.h"

namespace {
class PinChange : public ::testing::Test {
 protected:
  void SetUp() override {
    kova_test::init_machine();
    std::string out;
    ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/softtoken", "register-all", kova_test::stage_dir()}, &out), 0)
        << out;
    // The main program's folder: SetUserPIN.dll lies beside it.
    host::set_program_path(kova_test::stage_dir() + "/Kestrovane.exe");
  }
  void TearDown() override { host::set_program_path(""); }
};

bool user_pin_is(const std::string& serial, const std::string& pin) {
  softtoken::Token t;
  if (!softtoken::load(serial, &t)) return false;
  softtoken::Pin p = t.apps.at(0).user_pin;  // a copy: the check counts nothing down on the key
  return softtoken::check_pin(&p, pin) == softtoken::PinResult::ok;
}

int tries_left(const std::string& serial) {
  softtoken::Token t;
  return softtoken::load(serial, &t) ? t.apps.at(0).user_pin.retries_left : -1;
}
}  // namespace

TEST_F(PinChange, WrongThenRightOldPinOnThePluggedKey) {
  seal_test::KeySpec spec;
  spec.serial = "PIN0001";
  spec.user_pin = "12345678";
  seal_test::make_key(spec);
  seal_test::Module m;
  ASSERT_TRUE(m.loaded());
  // Not plugged: no key of that type is connected.
  EXPECT_EQ(static_cast<unsigned>(m->SetUserPIN(L"12345678", L"87654321", 19)), 0xE0200001u);
  ASSERT_EQ(seal_test::plug(spec.serial), 0);

  // A wrong old PIN says how many tries are left (ten in all).
  EXPECT_EQ(static_cast<unsigned>(m->SetUserPIN(L"11111111", L"87654321", 19)), 0xE0200019u);
  EXPECT_EQ(tries_left(spec.serial), 9);
  EXPECT_EQ(static_cast<unsigned>(m->SetUserPIN(L"11111111", L"87654321", 19)), 0xE0200018u);
  EXPECT_TRUE(user_pin_is(spec.serial, "12345678"));

  EXPECT_EQ(m->SetUserPIN(L"12345678", L"87654321", 19), 0);
  EXPECT_TRUE(user_pin_is(spec.serial, "87654321"));
  EXPECT_FALSE(user_pin_is(spec.serial, "12345678"));
  EXPECT_EQ(tries_left(spec.serial), 10);

  // Key types without a key of theirs, or unknown ones.
  EXPECT_EQ(static_cast<unsigned>(m->SetUserPIN(L"87654321", L"12345678", 7)), 0xE0200001u);
  EXPECT_EQ(static_cast<unsigned>(m->SetUserPIN(L"87654321", L"12345678", 0)), 0xE0200006u);
  EXPECT_EQ(static_cast<unsigned>(m->SetUserPIN(L"87654321", L"12345678", 99)), 0xE0200006u);
}

TEST_F(PinChange, TheLastTriesAndTheLockedKey) {
  seal_test::KeySpec spec;
  spec.serial = "PIN0002";
  seal_test::make_key(spec);
  std::string out;
  ASSERT_EQ(
      kova_test::run(
          {kova_test::tools_dir() + "/softtoken", "set-pin", spec.serial, "user", "12345678", "--retries", "2"}, &out),
      0)
      << out;
  ASSERT_EQ(seal_test::plug(spec.serial), 0);
  seal_test::Module m;
  ASSERT_TRUE(m.loaded());
  EXPECT_EQ(static_cast<unsigned>(m->SetUserPIN(L"00000000", L"87654321", 19)), 0xE0200011u);  // one try left
  EXPECT_EQ(static_cast<unsigned>(m->SetUserPIN(L"00000000", L"87654321", 19)), 0xE0200010u);  // locked
  EXPECT_EQ(static_cast<unsigned>(m->SetUserPIN(L"12345678", L"87654321", 19)), 0xE0200010u);
  EXPECT_EQ(tries_left(spec.serial), 0);
}

TEST_F(PinChange, KeyWhoseVendorDriverIsMissing) {
  seal_test::KeySpec spec;
  spec.serial = "PIN0003";
  spec.sm2 = false;
  spec.vid = "5448";
  spec.pid = "0405";
  seal_test::make_key(spec);
  ASSERT_EQ(seal_test::plug(spec.serial), 0);
  // The provider names a library that is not there.
  seal_test::register_provider("HaiTai Cryptographic Service Provider 20438",
                               kova_test::stage_dir() + "/no-such-library.dll");
  seal_test::Module m;
  ASSERT_TRUE(m.loaded());
  EXPECT_EQ(static_cast<unsigned>(m->SetUserPIN(L"12345678", L"87654321", 7)), 0xE0200007u);
  EXPECT_TRUE(user_pin_is(spec.serial, "12345678"));
}

TEST_F(PinChange, MissingPinLibraryOnEveryCall) {
  host::set_program_path(kova_test::root() + "/empty/Kestrovane.exe");
  seal_test::Module m;
  ASSERT_TRUE(m.loaded());
  for (int i = 0; i < 2; ++i)
    EXPECT_EQ(static_cast<unsigned>(m->SetUserPIN(L"12345678", L"87654321", 19)), 0xE0010100u);
}
