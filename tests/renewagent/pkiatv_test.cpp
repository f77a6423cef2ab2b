// The key control by itself, registered and created as the main program does:
// its request and signature checked with the openssl command, its PIN counting,
// and that nothing it staged survives a close.
#include "fixture.h"
#include "kova_test/openssl.h"

namespace {
using namespace renew_test;

const peers::ra::Name kSubject = {{"C", "CN"}, {"O", "Org"}, {"CN", "Control"}};

class PkiAtvTest : public RenewTest, public ::testing::WithParamInterface<bool> {
 protected:
  LONG call_long(DISPID id, const BYTE* params, ...) {
    LONG r = -1;
    va_list ap;
    va_start(ap, params);
    control_.InvokeHelperV(id, DISPATCH_METHOD, VT_I4, &r, params, ap);
    va_end(ap);
    return r;
  }
  std::string call_text(DISPID id, const BYTE* params, ...) {
    CString r;
    va_list ap;
    va_start(ap, params);
    control_.InvokeHelperV(id, DISPATCH_METHOD, VT_BSTR, &r, params, ap);
    va_end(ap);
    std::wstring w(r);
    return std::string(w.begin(), w.end());
  }
  LONG error_code() {
    LONG r = -1;
    control_.GetProperty(20, VT_I4, &r);
    return r;
  }
  static std::string openssl(std::vector<std::string> args, int* rc) {
    args.insert(args.begin(), "/usr/bin/openssl");
    std::string out;
    *rc = kova_test::run(args, &out);
    return out;
  }
};

TEST_P(PkiAtvTest, RequestsANewKeyPairThatOpensslAccepts) {
  const bool sm2 = GetParam();
  Key k = make_key("CTRL1", sm2, kSubject);
  ASSERT_EQ(call_long(41, reinterpret_cast<const BYTE*>(VTS_NONE)), 0);
  ASSERT_EQ(call_long(33, reinterpret_cast<const BYTE*>(VTS_I4 VTS_BSTR), 1, L"907182"), 1);
  const std::string p10 = call_text(65, reinterpret_cast<const BYTE*>(VTS_BSTR VTS_BSTR VTS_BSTR VTS_I4 VTS_I4 VTS_BSTR),
                                    L"2.5.4.3=Li\\, Ming,2.5.4.10=A\\+B \\E6\\B5\\8B,2.5.4.6=CN",
                                    L"2.5.4.3=0,2.5.4.10=0,2.5.4.6=2", L"", 65536, 32772, L"LAB_USERCERT");
  ASSERT_FALSE(p10.empty()) << std::hex << error_code();
  const std::string path = kova_test::root() + "/req.der";
  kova_test::write_file(path, peers::ra::unbase64(p10));
  std::vector<std::string> args = {"req", "-inform", "DER", "-in", path, "-verify", "-noout", "-subject",
                                   "-nameopt", "RFC2253,-esc_msb"};
  if (sm2) args.insert(args.end(), {"-vfyopt", "distid:1234567812345678"});
  int rc = -1;
  const std::string out = openssl(args, &rc);
  EXPECT_EQ(rc, 0) << out;
  EXPECT_NE(out.find("verify OK"), std::string::npos) << out;
  EXPECT_NE(out.find("CN=Li\\, Ming"), std::string::npos) << out;
  EXPECT_NE(out.find("O=A\\+B 测"), std::string::npos) << out;
  // The new key pair waits apart from the live one, and goes with a close.
  EXPECT_EQ(container_names(k.serial).size(), 2u);
  call_long(42, reinterpret_cast<const BYTE*>(VTS_NONE));
  EXPECT_EQ(container_names(k.serial), std::vector<std::string>{"C1"});
  EXPECT_EQ(container_of(k.serial).sign_cert, k.sign_der);
}

TEST_P(PkiAtvTest, SignsWithTheLiveKeyAndCountsWrongPins) {
  const bool sm2 = GetParam();
  Key k = make_key("CTRL2", sm2, kSubject, "907182", 5);
  ASSERT_EQ(call_long(41, reinterpret_cast<const BYTE*>(VTS_NONE)), 0);
  EXPECT_EQ(call_long(33, reinterpret_cast<const BYTE*>(VTS_I4 VTS_BSTR), 1, L"000000"), 0);
  EXPECT_EQ(static_cast<ULONG>(error_code()), 0x0A000024u);  // SAR_PIN_INCORRECT
  softtoken::Token t;
  ASSERT_TRUE(softtoken::load(k.serial, &t));
  EXPECT_EQ(t.apps[0].user_pin.retries_left, 4);
  ASSERT_EQ(call_long(33, reinterpret_cast<const BYTE*>(VTS_I4 VTS_BSTR), 1, L"907182"), 1);
  const std::string data = "1734567890123456";
  const std::string sig =
      peers::ra::unbase64(call_text(10, reinterpret_cast<const BYTE*>(VTS_BSTR VTS_I4 VTS_I4), L"1734567890123456", 32772, 0));
  softtoken::Cert x = peers::ra::cert_from_der(k.sign_der);
  EXPECT_TRUE(peers::ra::verify_data(x.get(), data, sig));
  int rc = -1;
  const std::string pub = kova_test::root() + "/pub.pem";
  kova_test::write_file(kova_test::root() + "/sign.der", k.sign_der);
  openssl({"x509", "-inform", "DER", "-in", kova_test::root() + "/sign.der", "-pubkey", "-noout", "-out", pub}, &rc);
  kova_test::write_file(kova_test::root() + "/data", data);
  std::vector<std::string> args = {"dgst", sm2 ? "-sm3" : "-sha1", "-verify", pub};
  std::string sig_file = sig;
  if (sm2) {
    args.insert(args.end(), {"-sigopt", "distid:1234567812345678"});
    sig_file = kova_test::sm2_der_signature(sig);
  }
  kova_test::write_file(kova_test::root() + "/sig", sig_file);
  args.insert(args.end(), {"-signature", kova_test::root() + "/sig", kova_test::root() + "/data"});
  const std::string out = openssl(args, &rc);
  EXPECT_NE(out.find("Verified OK"), std::string::npos) << out;
}

INSTANTIATE_TEST_SUITE_P(RenewPkiAtv, PkiAtvTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Sm2" : "Rsa"; });

}  // namespace
