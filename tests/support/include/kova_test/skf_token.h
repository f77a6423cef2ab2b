// A software key with an SM2 and an RSA container, made in the test's own
// machine root and plugged.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "skf.h"
#include "softtoken/keys.h"
#include "softtoken/token.h"
#include "kova_test/support.h"

namespace skf_test {
// Key generation is slow under the sanitizers: every case of a test program
// shares one set of key pairs and one test CA, copied into its own root.
inline std::string cached_key(int type, int index) {
  static std::vector<std::string> keys[3];
  while (static_cast<int>(keys[type].size()) <= index) keys[type].push_back(softtoken::private_pem(softtoken::generate_key(type).get()));
  return keys[type][static_cast<size_t>(index)];
}
inline void seed_test_ca() {
  static const char* names[] = {"rsa-ca.key", "rsa-ca.crt", "sm2-ca.key", "sm2-ca.crt"};
  static std::vector<std::string> files;
  const std::string dir = softtoken::tokens_dir() + "/ca/";
  if (files.empty()) {
    softtoken::Pkey k;
    softtoken::Cert c;
    softtoken::test_ca(false, &k, &c);
    softtoken::test_ca(true, &k, &c);
    for (const char* n : names) files.push_back(kova_test::read_file(dir + n));
    return;
  }
  std::filesystem::create_directories(dir);
  for (size_t i = 0; i < files.size(); ++i) kova_test::write_file(dir + names[i], files[i]);
}

inline softtoken::Token make_token(const std::string& serial, std::uint16_t vid = 0x055c, std::uint16_t pid = 0xe618,
                                   bool certs = true) {
  softtoken::Token t;
  t.serial = serial;
  t.name = "DEV-" + serial;
  t.label = serial;
  t.vid = vid;
  t.pid = pid;
  t.dev_auth_key = "31323334353637383132333435363738";
  softtoken::App a;
  a.name = "KOVA_APP";
  a.user_pin = softtoken::make_pin("12345678", 6);
  a.so_pin = softtoken::make_pin("88888888", 6);
  a.create_file_rights = SECURE_USER_ACCOUNT;
  seed_test_ca();
  for (int type : {2, 1}) {
    softtoken::Container c;
    c.name = type == 2 ? "SM2C" : "RSAC";
    c.type = type;
    c.sign_key = cached_key(type, 0);
    c.enc_key = cached_key(type, 1);
    auto s = softtoken::key_from_pem(c.sign_key), e = softtoken::key_from_pem(c.enc_key);
    if (certs) {
      softtoken::IssueRequest r;
      r.subject = {{"CN", type == 2 ? "Li" : "Wang"}, {"O", "Kova"}, {"2.5.4.31", "91110000X"}};
      c.sign_cert = softtoken::issue_cert(s.get(), r);
      r.signing = false;
      c.enc_cert = softtoken::issue_cert(e.get(), r);
    }
    a.containers.push_back(std::move(c));
  }
  t.apps.push_back(std::move(a));
  EXPECT_TRUE(softtoken::save(t));
  return t;
}


// Connected to the one plugged key, its application open.
struct Session {
  DEVHANDLE dev = nullptr;
  HAPPLICATION app = nullptr;
  explicit Session(const std::string& name) {
    EXPECT_EQ(SKF_ConnectDev(name.c_str(), &dev), SAR_OK);
    EXPECT_EQ(SKF_OpenApplication(dev, "KOVA_APP", &app), SAR_OK);
  }
  ~Session() {
    if (app) SKF_CloseApplication(app);
    if (dev) SKF_DisConnectDev(dev);
  }
  HCONTAINER open(const char* name) {
    HCONTAINER c = nullptr;
    EXPECT_EQ(SKF_OpenContainer(app, name, &c), SAR_OK);
    return c;
  }
  void login() {
    ULONG retries = 0;
    ASSERT_EQ(SKF_VerifyPIN(app, USER_TYPE, "12345678", &retries), SAR_OK);
  }
};
}  // namespace skf_test
