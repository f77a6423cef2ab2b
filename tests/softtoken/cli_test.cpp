// A key made with the softtoken tool, plugged, and read through the three
// key-interface libraries.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <wincrypt.h>

#include "library.h"
#include "softtoken/token.h"

namespace {
int softtoken_cmd(std::vector<std::string> args, std::string* out = nullptr) {
  args.insert(args.begin(), keyif_test::tool("softtoken"));
  std::string o;
  int rc = kova_test::run(args, &o);
  if (out) *out = o;
  EXPECT_EQ(rc, 0) << o;
  return rc;
}

void make_key(const std::string& serial, const std::vector<std::string>& ids) {
  std::vector<std::string> create{"create", serial};
  create.insert(create.end(), ids.begin(), ids.end());
  softtoken_cmd(create);
  softtoken_cmd({"container", serial, "SM2C", "--type", "sm2"});
  softtoken_cmd({"container", serial, "RSAC", "--type", "rsa"});
  softtoken_cmd({"issue", serial, "SM2C", "--subject", "CN=Li,O=Kova Test,OU=Tax,2.5.4.31=91110000X,2.5.4.1111=A1"});
  softtoken_cmd({"issue", serial, "RSAC", "--subject", "CN=Wang,O=Kova Test"});
  softtoken_cmd({"plug", serial});
}

// The certificates in the user's "MY" store.
int store_certificates() {
  HCERTSTORE my = CertOpenSystemStoreW(0, L"MY");
  if (!my) return -1;
  int n = 0;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(my, nullptr); c; c = CertEnumCertificatesInStore(my, c)) ++n;
  CertCloseStore(my, 0);
  return n;
}

std::string subject_of(const std::string& der, std::string* issuer) {
  const std::string path = kova_test::root() + "/cert.der";
  kova_test::write_file(path, der);
  std::string out;
  EXPECT_EQ(kova_test::run({"/usr/bin/env", "openssl", "x509", "-inform", "der", "-in", path, "-noout", "-subject",
                            "-issuer", "-nameopt", "RFC2253"},
                           &out),
            0);
  *issuer = out.substr(out.find("issuer=") + 7);
  return out.substr(0, out.find('\n'));
}
}  // namespace

TEST(SoftTokenTool, KeyIsIdentifiedAndReadByTheKeyInterfaces) {
  keyif_test::hermetic_usb();
  keyif_test::install_in_system32("mtoken_gm3000_kova.dll");
  keyif_test::install_in_system32("GP_COS_JIT.dll");
  softtoken_cmd({"register-all", kova_test::stage_dir()});
  make_key("GM0001", {});
  std::string listing;
  softtoken_cmd({"show", "GM0001"}, &listing);
  EXPECT_NE(listing.find("GM0001 name=GM0001 vid_055c&pid_e618 plugged"), std::string::npos) << listing;

  // TokenSniffer: the Longmai key of the table.
  keyif_test::Library sniffer("TokenSniffer.dll");
  {
    char providers[512] = {0}, pki[512] = {0};
    EXPECT_EQ(sniffer.fn<int (*)(char*, char*)>("WHICH_KEY")(providers, pki), 28);
    EXPECT_STREQ(providers, "mtoken_gm3000_kova.dll");
  }
  // mToken_K: the first container's signing certificate, with the tax attributes.
  {
    keyif_test::Library k("mToken_K.dll");
    ASSERT_EQ(k.fn<int (*)()>("KOVA_InitKey")(), 1);
    HANDLE h = nullptr;
    ASSERT_EQ(k.fn<int (*)(HANDLE*)>("KOVA_ConnectKey")(&h), 1);
    std::string cert(4096, '\0');
    int len = 4096;
    ASSERT_EQ(k.fn<int (*)(HANDLE, ULONG, BYTE*, int*)>("KOVA_ReadCert")(h, 0, reinterpret_cast<BYTE*>(&cert[0]), &len), 1);
    cert.resize(static_cast<size_t>(len));
    std::string issuer;
    const std::string subject = subject_of(cert, &issuer);
    EXPECT_NE(subject.find("CN=Li"), std::string::npos) << subject;
    EXPECT_NE(subject.find("OU=Tax"), std::string::npos) << subject;
    EXPECT_NE(subject.find("2.5.4.1111="), std::string::npos) << subject;
    EXPECT_NE(subject.find("member=") == std::string::npos ? subject.find("2.5.4.31=") : 0, std::string::npos) << subject;
    EXPECT_NE(issuer.find("KOVA_CA"), std::string::npos) << issuer;
    k.fn<int (*)(HANDLE)>("KOVA_DisConnectKey")(h);
    k.fn<int (*)()>("KOVA_FinalKey")();
  }
  softtoken_cmd({"unplug", "GM0001"});

  // The HD card made the same way, read by HSIC_QN_C020_API.
  make_key("20230007", {"--vid", "1677", "--pid", "0107"});
  {
    char providers[512] = {0}, pki[512] = {0};
    EXPECT_EQ(sniffer.fn<int (*)(char*, char*)>("WHICH_KEY")(providers, pki), 9);
    keyif_test::Library k("HSIC_QN_C020_API.dll");
    HANDLE h = nullptr;
    ASSERT_EQ(k.fn<int (*)(HANDLE*)>("KOVA_ConnectKey")(&h), 1);
    char sn[32];
    ASSERT_EQ(k.fn<int (*)(HANDLE, ULONG, char*)>("KOVA_GetKeyParam")(h, 3, sn), 1);
    EXPECT_STREQ(sn, "20230007");
    int len = 0;
    ASSERT_EQ(k.fn<int (*)(HANDLE, ULONG, BYTE*, int*)>("KOVA_ReadCert")(h, 1, nullptr, &len), 1);
    EXPECT_GT(len, 300);
    k.fn<int (*)(HANDLE)>("KOVA_DisConnectKey")(h);
  }
}

// "replug" brings a key in as a new plug does, plugged or not before, with
// its four certificates in the user's store once each, also where the store
// had lost them; a key that does not exist is refused. One key goes through
// the states in turn.
TEST(SoftTokenTool, ReplugPlugsTheKeyInAnewWhetherItWasPluggedOrNot) {
  keyif_test::hermetic_usb();
  make_key("GM0011", {});
  struct Step {
    const char* before;
    bool unplug, empty_store;
  };
  for (const Step& s : {Step{"plugged", false, false}, Step{"plugged, the store emptied", false, true},
                        Step{"unplugged", true, false}}) {
    SCOPED_TRACE(s.before);
    if (s.unplug) {
      softtoken_cmd({"unplug", "GM0011"});
      EXPECT_EQ(store_certificates(), 0);
    }
    if (s.empty_store) {
      HCERTSTORE my = CertOpenSystemStoreW(0, L"MY");
      ASSERT_NE(my, nullptr);
      while (PCCERT_CONTEXT first = CertEnumCertificatesInStore(my, nullptr)) CertDeleteCertificateFromStore(first);
      CertCloseStore(my, 0);
    }
    softtoken_cmd({"replug", "GM0011"});
    std::string listing;
    softtoken_cmd({"show", "GM0011"}, &listing);
    EXPECT_NE(listing.find("GM0011 name=GM0011 vid_055c&pid_e618 plugged"), std::string::npos) << listing;
    EXPECT_EQ(store_certificates(), 4);
  }
  std::string out;
  EXPECT_NE(kova_test::run({keyif_test::tool("softtoken"), "replug", "NOSUCHKEY"}, &out), 0) << out;
}
