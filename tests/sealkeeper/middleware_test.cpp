// The software key's middleware: a plugged key's certificates in the user's
// "MY" store, linked to the vendor's provider, gone again on unplug.
#include <gtest/gtest.h>

#include <host/extras.h>
#include <windows.h>
#include <wincrypt.h>

#include "host/setupapi.h"
#include "kova_test/support.h"
#include "seal_support.h"

namespace {
struct Entry {
  std::string der;
  std::string provider;  // PP_NAME of the acquired key; empty when none
  std::wstring container;
  DWORD spec = 0;
};

std::vector<Entry> my_entries() {
  std::vector<Entry> out;
  HCERTSTORE my = CertOpenSystemStoreW(0, L"MY");
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(my, nullptr); c; c = CertEnumCertificatesInStore(my, c)) {
    Entry e;
    e.der.assign(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded);
    DWORD n = 0;
    if (CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &n)) {
      std::vector<BYTE> buf(n);
      CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &n);
      e.container = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buf.data())->pwszContainerName;
    }
    HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
    BOOL free_it = FALSE;
    if (CryptAcquireCertificatePrivateKey(c, 0, nullptr, &prov, &e.spec, &free_it)) {
      char name[1000];
      DWORD len = sizeof name;
      if (CryptGetProvParam(prov, PP_NAME, reinterpret_cast<BYTE*>(name), &len, 0)) e.provider = name;
      if (free_it) CryptReleaseContext(prov, 0);
    }
    out.push_back(e);
  }
  CertCloseStore(my, 0);
  return out;
}

class Middleware : public ::testing::Test {
 protected:
  void SetUp() override {
    kova_test::init_machine();
    std::string out;
    ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/softtoken", "register-all", kova_test::stage_dir()}, &out), 0)
        << out;
  }
};
}  // namespace

TEST_F(Middleware, PluggedKeyShowsItsCertificatesWithTheVendorsProvider) {
  seal_test::KeySpec spec;
  spec.serial = "MW0001";
  spec.sm2 = false;
  spec.vid = "5448";
  spec.pid = "0405";
  const auto certs = seal_test::make_key(spec);
  EXPECT_TRUE(my_entries().empty());

  ASSERT_EQ(seal_test::plug(spec.serial), 0);
  auto entries = my_entries();
  ASSERT_EQ(entries.size(), 2u);
  for (const Entry& e : entries) {
    EXPECT_EQ(e.provider, "HaiTai Cryptographic Service Provider 20438");
    EXPECT_EQ(e.container, L"KEYPAIR");
    EXPECT_EQ(e.spec, static_cast<DWORD>(e.der == certs[0] ? AT_SIGNATURE : AT_KEYEXCHANGE));
    EXPECT_TRUE(e.der == certs[0] || e.der == certs[1]);
  }
  // Plugging again does not list them twice.
  seal_test::plug(spec.serial, false);
  ASSERT_EQ(seal_test::plug(spec.serial), 0);
  EXPECT_EQ(my_entries().size(), 2u);

  ASSERT_EQ(seal_test::plug(spec.serial, false), 0);
  EXPECT_TRUE(my_entries().empty());
}

TEST_F(Middleware, KovaMachinePlugsAndUnplugsTheSameWay) {
  seal_test::KeySpec spec;
  spec.serial = "MW0002";
  seal_test::make_key(spec);
  // An entry of the user's own stays through plug and unplug.
  const std::string own = seal_test::issue("Somebody", false, {{"CN", "own"}}, 0x80, {0x07});
  ASSERT_TRUE(host::put_cert_in_store(L"MY", false, own));
  const std::string machine = kova_test::tools_dir() + "/kova-machine";
  std::string out;
  ASSERT_EQ(kova_test::run({machine, "plug", "055c", "e618", spec.serial}, &out), 0) << out;
  auto entries = my_entries();
  ASSERT_EQ(entries.size(), 3u);
  int linked = 0;
  for (const Entry& e : entries)
    if (e.provider == "Longmai mToken GM3000 for KOVA CSP V1.1") ++linked;
  EXPECT_EQ(linked, 2);
  // A device of other ids with the same serial is not this key.
  ASSERT_EQ(kova_test::run({machine, "unplug", "055c", "e618", spec.serial}, &out), 0) << out;
  ASSERT_EQ(my_entries().size(), 1u);
  ASSERT_EQ(kova_test::run({machine, "plug", "096e", "0309", spec.serial}, &out), 0) << out;
  EXPECT_EQ(my_entries().size(), 1u);
  EXPECT_EQ(my_entries()[0].der, own);
}

TEST_F(Middleware, KeyOfNoKnownVendorPublishesNothing) {
  seal_test::KeySpec spec;
  spec.serial = "MW0003";
  spec.vid = "1234";
  spec.pid = "5678";
  seal_test::make_key(spec);
  ASSERT_EQ(seal_test::plug(spec.serial), 0);
  EXPECT_TRUE(my_entries().empty());
}

TEST_F(Middleware, PrivateKeyOnlyWhileTheKeyHoldsItsContainer) {
  seal_test::KeySpec spec;
  spec.serial = "MW0004";
  seal_test::make_key(spec);
  ASSERT_EQ(seal_test::plug(spec.serial), 0);
  ASSERT_EQ(my_entries().size(), 2u);
  for (const Entry& e : my_entries()) EXPECT_EQ(e.provider, "Longmai mToken GM3000 for KOVA CSP V1.1");

  // The device leaves without the middleware seeing it: the entries stay, the key does not answer.
  ASSERT_TRUE(host::usb_unplug(0x055c, 0xe618, L"MW0004"));
  auto entries = my_entries();
  ASSERT_EQ(entries.size(), 2u);
  for (const Entry& e : entries) EXPECT_EQ(e.provider, "");
  HCERTSTORE my = CertOpenSystemStoreW(0, L"MY");
  PCCERT_CONTEXT c = CertEnumCertificatesInStore(my, nullptr);
  ASSERT_NE(c, nullptr);
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
  DWORD spec_out = 0;
  BOOL free_it = FALSE;
  EXPECT_FALSE(CryptAcquireCertificatePrivateKey(c, 0, nullptr, &prov, &spec_out, &free_it));
  EXPECT_EQ(GetLastError(), NTE_BAD_KEYSET);

  // A provider whose SKF library is gone.
  ASSERT_TRUE(host::usb_plug(0x055c, 0xe618, L"MW0004"));
  seal_test::register_provider("Longmai mToken GM3000 for KOVA CSP V1.1", kova_test::root() + "/gone.dll");
  EXPECT_FALSE(CryptAcquireCertificatePrivateKey(c, 0, nullptr, &prov, &spec_out, &free_it));
  EXPECT_EQ(GetLastError(), NTE_PROV_DLL_NOT_FOUND);
  CertFreeCertificateContext(c);
  CertCloseStore(my, 0);
}
