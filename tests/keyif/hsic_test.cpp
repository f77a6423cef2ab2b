// The HSIC card library over the emulated card: connection, parameters, certificates, PINs.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "host/extras.h"
#include "kova_test/skf_token.h"
#include "library.h"

using keyif_test::gbk;

namespace {
using FnConnect = int (*)(HANDLE*);
using FnH = int (*)(HANDLE);
using FnParam = int (*)(HANDLE, ULONG, char*);
using FnPin = int (*)(HANDLE, const char*, int*);
using FnChange = int (*)(HANDLE, const char*, const char*, int*);
using FnCert = int (*)(HANDLE, ULONG, BYTE*, int*);
using FnErr = int (*)(char*);

class Hsic : public ::testing::Test {
 protected:
  void SetUp() override {
    keyif_test::hermetic_usb();
    keyif_test::install_in_system32("GP_COS_JIT.dll");
    keyif_test::install_in_system32("GP_IFD.dll");
    std::string out;
    // The machine set-up writes the cards' authentication settings.
    ASSERT_EQ(kova_test::run({keyif_test::tool("softtoken"), "register-all", kova_test::stage_dir()}, &out), 0)
        << out;
  }
  std::string error() {
    char buf[1025];
    std::memset(buf, 'x', sizeof buf);
    const int n = last_error(buf);
    EXPECT_EQ(n, static_cast<int>(std::strlen(buf) + 1));
    return buf;
  }
  softtoken::Token card(const std::string& serial) {
    auto t = skf_test::make_token(serial, 0x1677, 0x0107);
    EXPECT_TRUE(host::usb_plug(t.vid, t.pid, host::from_utf8(serial)));
    return t;
  }
  HANDLE connected() {
    HANDLE h = nullptr;
    EXPECT_EQ(connect(&h), 1) << error();
    return h;
  }

  keyif_test::Library lib{"HSIC_QN_C020_API.dll"};
  FnConnect connect = lib.fn<FnConnect>("KOVA_ConnectKey");
  FnH disconnect = lib.fn<FnH>("KOVA_DisConnectKey");
  FnParam param = lib.fn<FnParam>("KOVA_GetKeyParam");
  FnPin verify = lib.fn<FnPin>("KOVA_VerifyUserPin");
  FnChange change = lib.fn<FnChange>("KOVA_ChangeUserPin");
  FnCert read_cert = lib.fn<FnCert>("KOVA_ReadCert");
  FnErr last_error = lib.fn<FnErr>("KOVA_GetLastErrorMsg");
  FnH auth_mf = lib.fn<FnH>("_ExternalAuthMF");
  FnH auth_df = lib.fn<FnH>("_ExternalAuthDF");
};
}  // namespace

TEST_F(Hsic, ConnectFindsExactlyOneCard) {
  HANDLE h = nullptr;
  EXPECT_EQ(connect(&h), 0);
  EXPECT_EQ(error(), gbk(L"未发现USBKEY设备，请插入USBKey设备"));
  card("20230001");
  card("20230002");
  EXPECT_EQ(connect(&h), 0);
  EXPECT_EQ(error(), gbk(L"发现多个USBKEY设备，请拔除暂不使用的USBKey设备"));
  ASSERT_TRUE(host::usb_unplug(0x1677, 0x0107, L"20230001"));
  // The one card left is device number 0 now; the probe's number is used either way.
  h = connected();
  char out[64];
  ASSERT_EQ(param(h, 3, out), 1);
  EXPECT_STREQ(out, "20230002");
  EXPECT_EQ(disconnect(h), 1);
  EXPECT_EQ(disconnect(nullptr), 0);
  EXPECT_EQ(error(), gbk(L"USBKEY设备句柄无效"));
}

TEST_F(Hsic, KeyParametersAsText) {
  auto t = card("20230001");
  HANDLE h = connected();
  char out[64];
  ASSERT_EQ(param(h, 1, out), 1);
  EXPECT_STREQ(out, std::to_string(t.total_space / 1024).c_str());
  ASSERT_EQ(param(h, 2, out), 1);
  EXPECT_LE(std::atoi(out), 64);
  ASSERT_EQ(param(h, 3, out), 1);
  EXPECT_STREQ(out, "20230001");
  ASSERT_EQ(param(h, 4, out), 1);
  EXPECT_STREQ(out, "HSIC-USBkey");
  EXPECT_EQ(error(), "");
  EXPECT_EQ(param(h, 7, out), 0);
  EXPECT_EQ(error(), gbk(L"dwParamType参数错误 = 7"));
  EXPECT_EQ(param(h, 1, nullptr), 0);
  EXPECT_EQ(error(), gbk(L"pbKeyParam参数错误"));
  disconnect(h);
}

TEST_F(Hsic, CertificatesByKeyUsageInChunks) {
  // A signing certificate far over 3000 bytes reads whole, 128 bytes at a time.
  auto t = skf_test::make_token("20230001", 0x1677, 0x0107, false);
  softtoken::IssueRequest big;
  big.subject = {{"CN", "Big"}, {"2.5.4.1111", std::string(3500, 'b')}};
  auto k = softtoken::key_from_pem(t.apps[0].containers[0].sign_key);
  const std::string big_cert = softtoken::issue_cert(k.get(), big);
  ASSERT_GT(big_cert.size(), 3500u);
  softtoken::IssueRequest enc;
  enc.subject = {{"CN", "Enc"}};
  enc.signing = false;
  auto e = softtoken::key_from_pem(t.apps[0].containers[1].enc_key);
  const std::string enc_cert = softtoken::issue_cert(e.get(), enc);
  ASSERT_TRUE(softtoken::update("20230001", [&](softtoken::Token& tt) {
    tt.apps[0].containers[0].sign_cert = big_cert;
    tt.apps[0].containers[1].enc_cert = enc_cert;
    return true;
  }));
  ASSERT_TRUE(host::usb_plug(0x1677, 0x0107, L"20230001"));
  HANDLE h = connected();
  int len = -1;
  ASSERT_EQ(read_cert(h, 0, nullptr, &len), 1) << error();
  EXPECT_EQ(len, static_cast<int>(big_cert.size()));
  std::string buf(8192, '\0');
  ASSERT_EQ(read_cert(h, 0, reinterpret_cast<BYTE*>(&buf[0]), &len), 1);
  EXPECT_EQ(buf.substr(0, static_cast<size_t>(len)), big_cert);
  ASSERT_EQ(read_cert(h, 1, reinterpret_cast<BYTE*>(&buf[0]), &len), 1);
  EXPECT_EQ(buf.substr(0, static_cast<size_t>(len)), enc_cert);
  EXPECT_EQ(read_cert(h, 2, nullptr, &len), 0);
  EXPECT_EQ(error(), gbk(L"dwKeySpec参数错误 = 2"));
  EXPECT_EQ(read_cert(h, 0, nullptr, nullptr), 0);
  EXPECT_EQ(error(), gbk(L"pdwCertLen参数错误"));
  disconnect(h);

  // Without certificates the card has no containers.
  ASSERT_TRUE(softtoken::update("20230001", [&](softtoken::Token& tt) {
    for (auto& c : tt.apps[0].containers) c.sign_cert.clear(), c.enc_cert.clear();
    return true;
  }));
  h = connected();
  EXPECT_EQ(read_cert(h, 0, nullptr, &len), 0);
  EXPECT_EQ(error(), gbk(L"USBKey设备中没有容器"));
  disconnect(h);
}

TEST_F(Hsic, PinCounterTextsAndChange) {
  card("20230001");
  HANDLE h = connected();
  int retries = -7;
  EXPECT_EQ(verify(h, "12345678", &retries), 1);
  EXPECT_EQ(retries, -7);  // untouched on success
  EXPECT_EQ(verify(h, "12345678", nullptr), 0);
  EXPECT_EQ(error(), gbk(L"pdwRetryNum 参数为空"));
  EXPECT_EQ(verify(h, "00000000", &retries), 0);
  EXPECT_EQ(retries, 5);
  EXPECT_EQ(error(), gbk(L"用户口令认证失败,还剩5次口令认证的机会!"));
  EXPECT_EQ(change(h, "00000000", "11112222", &retries), 0);
  EXPECT_EQ(error(), gbk(L"用户口令修改失败,还剩4次口令认证的机会!"));
  // Long PINs: the joined buffer is as long as they are.
  const std::string long_pin(100, '7');
  EXPECT_EQ(change(h, "12345678", long_pin.c_str(), &retries), 1);
  EXPECT_EQ(verify(h, long_pin.c_str(), &retries), 1);
  for (int i = 0; i < 5; ++i) verify(h, "00000000", &retries);
  EXPECT_EQ(verify(h, "00000000", &retries), 0);
  EXPECT_EQ(retries, 0);
  EXPECT_EQ(error(), gbk(L"用户口令已经被锁定"));
  disconnect(h);
}

TEST_F(Hsic, ExternalAuthenticationWithTheSettingsKeys) {
  card("20230001");
  HANDLE h = connected();
  EXPECT_EQ(auth_mf(h), 0);
  EXPECT_EQ(auth_df(h), 0);
  EXPECT_EQ(auth_mf(nullptr), -1000);
  // A key that is not the card's is refused.
  std::string out;
  ASSERT_EQ(kova_test::run({keyif_test::tool("softtoken"), "register-all", kova_test::stage_dir(), "--df-key",
                            "0000000000000000", "--mf-seed", "00000000000000000000000000000000"},
                           &out),
            0);
  std::filesystem::remove(kova_test::root() + "/drive_c/Windows/System32/GP_IFD.dll");
  EXPECT_EQ(auth_df(h), -1000);  // no reader library
  disconnect(h);
}
