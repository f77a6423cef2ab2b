// The software key's test CA and the certificates it issues, read and checked
// with the openssl command.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>

#include "kova_test/openssl.h"
#include "kova_test/support.h"
#include "softtoken/keys.h"
#include "softtoken/token.h"

namespace {
std::string pem_of(const std::string& der, const std::string& name) {
  const std::string in = kova_test::root_file(name + ".der", der), out = kova_test::root() + "/" + name + ".pem";
  int rc = 0;
  std::string text = kova_test::openssl({"x509", "-inform", "DER", "-in", in, "-out", out}, &rc);
  EXPECT_EQ(rc, 0) << text;
  return out;
}
}  // namespace

TEST(SoftTokenKeys, TestCaIsKeptInPemFilesAndSignsWhatItIssues) {
  struct Case {
    bool sm2;
    const char* cn;
    std::vector<std::string> verify_options;
  } cases[] = {{false, "KOVA_CA RSA Test Root", {}},
               {true, "KOVA_CA SM2 Test Root", {"-vfyopt", "distid:1234567812345678"}}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.cn);
    softtoken::Pkey key;
    softtoken::Cert cert;
    ASSERT_TRUE(softtoken::test_ca(c.sm2, &key, &cert));
    const std::string base = softtoken::tokens_dir() + (c.sm2 ? "/ca/sm2-ca" : "/ca/rsa-ca");
    int rc = 0;
    std::string text = kova_test::openssl({"x509", "-in", base + ".crt", "-noout", "-subject"}, &rc);
    ASSERT_EQ(rc, 0) << text;
    EXPECT_NE(text.find(c.cn), std::string::npos) << text;
    text = kova_test::openssl({"pkey", "-in", base + ".key", "-noout"}, &rc);
    EXPECT_EQ(rc, 0) << text;
    // The CA's private key is the user's alone.
    for (const auto& [path, mode] : {std::pair<std::string, mode_t>{base + ".key", 0600},
                                     {base + ".crt", 0600},
                                     {softtoken::tokens_dir() + "/ca", 0700},
                                     {softtoken::tokens_dir(), 0700}}) {
      struct stat st {};
      ASSERT_EQ(stat(path.c_str(), &st), 0) << path;
      EXPECT_EQ(st.st_mode & 0777, mode) << path;
    }

    // Made once: the next use reads the same pair from the files.
    softtoken::Pkey again_key;
    softtoken::Cert again_cert;
    ASSERT_TRUE(softtoken::test_ca(c.sm2, &again_key, &again_cert));
    EXPECT_EQ(softtoken::cert_der(again_cert.get()), softtoken::cert_der(cert.get()));
    EXPECT_EQ(softtoken::private_pem(again_key.get()), softtoken::private_pem(key.get()));

    softtoken::Pkey holder = softtoken::generate_key(c.sm2 ? 2 : 1);
    ASSERT_TRUE(holder);
    softtoken::IssueRequest req;
    req.subject = {{"CN", "Zhang"}, {"O", "Kova Test"}};
    const std::string der = softtoken::issue_cert(holder.get(), req);
    ASSERT_FALSE(der.empty());
    std::vector<std::string> verify{"verify"};
    verify.insert(verify.end(), c.verify_options.begin(), c.verify_options.end());
    verify.insert(verify.end(), {"-CAfile", base + ".crt", pem_of(der, "issued")});
    text = kova_test::openssl(verify, &rc);
    EXPECT_EQ(rc, 0) << text;
  }
}

// A common name is at most 64 characters: an issuer name that cannot carry
// the one asked for is refused, not issued without it.
TEST(SoftTokenKeys, IssuerCommonNameIsWrittenOrTheCertificateRefused) {
  softtoken::Pkey holder = softtoken::generate_key(1);
  ASSERT_TRUE(holder);
  softtoken::IssueRequest req;
  req.subject = {{"CN", "Zhao"}};
  req.issuer_cn = std::string(64, 'I');
  const std::string der = softtoken::issue_cert(holder.get(), req);
  ASSERT_FALSE(der.empty());
  int rc = 0;
  const std::string text =
      kova_test::openssl({"x509", "-in", pem_of(der, "issued"), "-noout", "-issuer", "-nameopt", "RFC2253"}, &rc);
  ASSERT_EQ(rc, 0) << text;
  EXPECT_NE(text.find("CN=" + req.issuer_cn + ",O=KOVA,C=CN"), std::string::npos) << text;

  req.issuer_cn += 'I';
  EXPECT_TRUE(softtoken::issue_cert(holder.get(), req).empty());
  req.issuer_cn.clear();
  req.subject = {{"CN", std::string(65, 'S')}};
  EXPECT_TRUE(softtoken::issue_cert(holder.get(), req).empty());
}
