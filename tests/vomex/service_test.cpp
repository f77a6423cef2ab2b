// The local service's bridge, with its own view of the function table,
// against the registered control.
#include "CertUtil.h"
#include "SignComponent.h"
#include "fixture.h"

namespace {
using namespace vomex_test;

class ServiceBridge : public ::testing::Test {
 protected:
  void SetUp() override {
    kova_test::init_machine();
    std::string out;
    ASSERT_EQ(regsvr32({"/s"}, &out), 0) << out;
  }
};

TEST_F(ServiceBridge, SignsPresetsAndReportsTheControlsCodes) {
  make_key("K1", "rsa", "Li");
  auto user = std::make_unique<User>();
  user->pin(L"111111");
  SignResult r = CallSignComponent("", "data", 1);
  ASSERT_EQ(r.code, 0u) << r.text;
  EXPECT_TRUE(verifies(g_strSignCert, "data", r.text));
  EXPECT_EQ(g_strSignText, "ZGF0YQ==");
  EXPECT_FALSE(g_strSignCertID.empty());
  EXPECT_EQ(g_strSignCertID, SerialOfBase64Cert(g_strSignCert));

  // File signing hands over the content; the preset certificate is taken.
  const std::string cert = g_strSignCert;
  r = CallSignComponent(cert, "file content\r\n", 2);
  ASSERT_EQ(r.code, 0u) << r.text;
  EXPECT_TRUE(verifies(cert, "file content\r\n", r.text));

  // PKCS #7: the SignedData text.
  std::string p7 = CallSignComponentP7("data");
  int rc = -1;
  openssl({"cms", "-verify", "-noverify", "-binary", "-inform", "DER", "-in", file("p7.der", unbase64(p7))}, &rc);
  EXPECT_EQ(rc, 0);

  // The control's result codes, with the table's texts.
  user.reset();
  User cancelling;
  cancelling.rule(L"dialog 请输入用户PIN码 => click 2");
  r = CallSignComponent("", "data", 1);
  EXPECT_EQ(r.code, 0x8010006Eu);
  EXPECT_EQ(r.text, GetSignComponentErrorText(0x8010006E));
  EXPECT_FALSE(r.text.empty());
  softtoken({"unplug", "K1"});
  r = CallSignComponent("", "data", 1);
  EXPECT_EQ(r.code, 0xE0000017u);
  // A preset that is no certificate fails the call: the control's last code.
  r = CallSignComponent("bm90IGEgY2VydA==", "data", 1);
  EXPECT_EQ(r.code, 0xE0000013u);
}

}  // namespace
