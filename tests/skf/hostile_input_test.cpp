// What a caller or a damaged token file can do to the SKF library: lengths
// are checked before anything is read, and no token file, however broken,
// takes the process down.
#include <gtest/gtest.h>
#include <json/json.h>

#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kova_test/skf_token.h"
#include "host/codepage.h"
#include "host/extras.h"
#include "host/file_stamp.h"
#include "host/setupapi.h"
#include "kova_test/support.h"

using skf_test::Session;

namespace {
class SkfHostile : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string sysfs = kova_test::root() + "/sysfs";
    setenv("KOVA_USB_SYSFS", sysfs.c_str(), 1);
    token_ = skf_test::make_token("K1");
    ASSERT_TRUE(host::usb_plug(token_.vid, token_.pid, host::from_utf8(token_.serial), false));
  }
  std::string token_path() const { return softtoken::tokens_dir() + "/K1.json"; }
  Json::Value token_json() const {
    Json::Value v;
    Json::CharReaderBuilder b;
    std::string errs;
    const std::string text = kova_test::read_file(token_path());
    std::unique_ptr<Json::CharReader> r(b.newCharReader());
    EXPECT_TRUE(r->parse(text.data(), text.data() + text.size(), &v, &errs)) << errs;
    return v;
  }
  void write_token(const Json::Value& v) { kova_test::write_file(token_path(), Json::FastWriter().write(v)); }
  // The first name of the present devices' list ("" when none is listed).
  static std::string first_listed() {
    char names[256] = {0};
    ULONG size = sizeof names;
    EXPECT_EQ(SKF_EnumDev(TRUE, names, &size), static_cast<ULONG>(SAR_OK));
    return names;
  }
  softtoken::Token token_;
};

// A buffer of exactly `n` bytes on the heap, so that the address sanitizer
// sees any read past it.
std::vector<BYTE> exact(size_t n, BYTE fill = 'a') { return std::vector<BYTE>(n, fill); }
}  // namespace

TEST_F(SkfHostile, DigestInitChecksTheIdLengthBeforeReadingTheId) {
  Session s("DEV-K1");
  HCONTAINER c = s.open("SM2C");
  ECCPUBLICKEYBLOB pub{};
  ULONG len = sizeof pub;
  ASSERT_EQ(SKF_ExportPublicKey(c, TRUE, reinterpret_cast<BYTE*>(&pub), &len), SAR_OK);
  auto id = exact(16);
  HANDLE h = nullptr;
  // A length that does not fit the two bytes of the Z value, over a short buffer.
  for (ULONG false_len : {8192u, 0x10000u, 0xFFFFFFFFu}) {
    EXPECT_EQ(SKF_DigestInit(s.dev, SGD_SM3, &pub, id.data(), false_len, &h), static_cast<ULONG>(SAR_INVALIDPARAMERR))
        << false_len;
  }
  // The longest ID there can be is still taken.
  auto longest = exact(8191);
  ASSERT_EQ(SKF_DigestInit(s.dev, SGD_SM3, &pub, longest.data(), 8191, &h), SAR_OK);
  SKF_CloseHandle(h);
  SKF_CloseContainer(c);
}

TEST_F(SkfHostile, RsaKeyPairImportChecksBothLengthsBeforeDecrypting) {
  Session s("DEV-K1");
  s.login();
  HCONTAINER c = s.open("RSAC");
  RSAPUBLICKEYBLOB pub{};
  ULONG len = sizeof pub;
  ASSERT_EQ(SKF_ExportPublicKey(c, TRUE, reinterpret_cast<BYTE*>(&pub), &len), SAR_OK);
  // A session key wrapped for the container's signing key, as an issuer sends it.
  std::vector<BYTE> wrapped(256);
  ULONG wrapped_len = static_cast<ULONG>(wrapped.size());
  HANDLE session = nullptr;
  ASSERT_EQ(SKF_RSAExportSessionKey(c, SGD_SM1_ECB, &pub, wrapped.data(), &wrapped_len, &session), SAR_OK);
  SKF_CloseHandle(session);
  auto blob = exact(1168);
  struct Case {
    ULONG wrapped_len, blob_len;
  } cases[] = {
      {wrapped_len, 0x10000},       // the blob claims far more than the buffer holds
      {wrapped_len, 0xFFFFFFF0u},   // and a length that wraps when padded
      {wrapped_len, 16},            // shorter than any private-key blob
      {wrapped_len * 4, 1168},      // a wrapped key longer than the modulus
  };
  for (const auto& k : cases) {
    EXPECT_EQ(SKF_ImportRSAKeyPair(c, SGD_SM1_ECB, wrapped.data(), k.wrapped_len, blob.data(), k.blob_len),
              static_cast<ULONG>(SAR_INDATALENERR))
        << k.wrapped_len << " " << k.blob_len;
  }
  SKF_CloseContainer(c);
}

// Each case damages one member of the token file; the key then cannot be
// used, and every entry point answers with an SKF result.
TEST_F(SkfHostile, DamagedTokenFileIsRefusedThroughEveryEntryPoint) {
  const Json::Value good = token_json();
  struct Case {
    const char* what;
    std::function<void(Json::Value&)> damage;
  } cases[] = {
      {"name is an object", [](Json::Value& v) { v["name"] = Json::Value(Json::objectValue); }},
      {"vid is negative", [](Json::Value& v) { v["vid"] = -1; }},
      {"vid is text", [](Json::Value& v) { v["vid"] = "055c"; }},
      {"apps is text", [](Json::Value& v) { v["apps"] = "KOVA_APP"; }},
      {"an app is a number", [](Json::Value& v) { v["apps"][0] = 5; }},
      {"a PIN is text", [](Json::Value& v) { v["apps"][0]["user_pin"] = "12345678"; }},
      {"a retry count is text", [](Json::Value& v) { v["apps"][0]["user_pin"]["left"] = "6"; }},
      {"a container name is a list", [](Json::Value& v) { v["apps"][0]["containers"][0]["name"] = Json::Value(Json::arrayValue); }},
      {"a certificate is a number", [](Json::Value& v) { v["apps"][0]["containers"][1]["sign_cert"] = 7; }},
      {"files is an object", [](Json::Value& v) { v["apps"][0]["files"] = Json::Value(Json::objectValue); }},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // Connected while the file was sound; damaged under the open handles.
    write_token(good);
    Session s("DEV-K1");
    Json::Value v = good;
    k.damage(v);
    write_token(v);
    HAPPLICATION app = nullptr;
    EXPECT_EQ(SKF_OpenApplication(s.dev, "KOVA_APP", &app), static_cast<ULONG>(SAR_DEVICE_REMOVED));
    HCONTAINER c = nullptr;
    EXPECT_NE(SKF_OpenContainer(s.app, "SM2C", &c), SAR_OK);
    ULONG retries = 0;
    EXPECT_EQ(SKF_VerifyPIN(s.app, USER_TYPE, "12345678", &retries), static_cast<ULONG>(SAR_DEVICE_REMOVED));
    DEVINFO info{};
    EXPECT_EQ(SKF_GetDevInfo(s.dev, &info), static_cast<ULONG>(SAR_DEVICE_REMOVED));
    // A damaged key is not listed.
    EXPECT_EQ(first_listed(), "");
    DEVHANDLE dev = nullptr;
    EXPECT_EQ(SKF_ConnectDev("DEV-K1", &dev), static_cast<ULONG>(SAR_DEVICE_REMOVED));
  }
  // Nested deeper than the reader goes, and cut short.
  for (const std::string& text : {std::string(5000, '[') + std::string(5000, ']'), std::string("{\"serial\":\"K1\",\"apps\":[{")}) {
    kova_test::write_file(token_path(), text);
    EXPECT_EQ(first_listed(), "");
  }
  // Sound again, usable again.
  write_token(good);
  Session s("DEV-K1");
  s.login();
}

// A token file another program rewrote in place under a new name: the
// device list gives the new name, and a connect takes it and no longer the old.
TEST_F(SkfHostile, ATokenRenamedInItsFileIsListedAndConnectedByItsNewName) {
  // The folder rests, so that the library keeps what it read of it.
  for (host::FileStamp st; host::file_stamp(softtoken::tokens_dir(), &st) && !host::stamp_settled(st);)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  {
    Session s("DEV-K1");  // the old name, read once
  }
  Json::Value v = token_json();
  v["name"] = "DEV-K2";
  write_token(v);
  EXPECT_EQ(first_listed(), "DEV-K2");
  DEVHANDLE dev = nullptr;
  EXPECT_EQ(SKF_ConnectDev("DEV-K1", &dev), static_cast<ULONG>(SAR_DEVICE_REMOVED));
  Session s("DEV-K2");
  s.login();
}
