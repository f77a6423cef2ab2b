// The certificate-function checkers on software keys: the Vomex controls for
// RSA certificates, the NetONEX controls for SM2 ones, their settings file,
// test files and the revocation query against the fake suite server.
#include <filesystem>

#include "CertCheckTask.h"
#include "check_support.h"
#include "suite_server.h"

namespace {

using check_test::User;

class Checkers : public ::testing::Test {
 protected:
  void SetUp() override {
    kova_test::init_machine();
    check_test::set_program();
    ASSERT_EQ(check_test::regsvr32("VomexCASign.dll"), 0);
    ASSERT_EQ(check_test::regsvr32("NetONEX.dll"), 0);
  }
  // A plugged key with one container whose two certificates name `cn`.
  static void key(const std::string& serial, bool sm2, const std::string& cn, const std::string& issuer = "") {
    seal_test::KeySpec spec;
    spec.serial = serial;
    spec.sm2 = sm2;
    spec.subject = {{"CN", cn}, {"O", "Kova Test"}};
    spec.user_pin = "12345678";
    if (!issuer.empty())
      spec.issuer = issuer;
    else
      spec.issuer = sm2 ? "KOVA_CA_SM2" : "KOVA_ROOT_RSA_2048";
    seal_test::make_key(spec);
    ASSERT_EQ(seal_test::plug(serial), 0);
  }
  static std::vector<std::string> temp_files() {
    std::vector<std::string> out;
    const std::string dir = host::unix_path(temp_dir());
    if (!std::filesystem::exists(dir)) return out;
    for (const auto& e : std::filesystem::directory_iterator(dir)) out.push_back(e.path().filename().string());
    return out;
  }
  static std::wstring temp_dir() {
    wchar_t buf[MAX_PATH + 1] = {0};
    GetTempPathW(MAX_PATH + 1, buf);
    return buf;
  }
};

TEST_F(Checkers, VomexChecksPassOnAGoodKey) {
  key("VX0001", false, "Zhang San");
  check_test::write_conf("certCheckCfg.ini",
                         "[CertCheckCfg]\r\nSHOWMSGBOX=false\r\nPKCS1_STR=abc\r\nPKCS7_STR=p7 text\r\n"
                         "ENC_DEC_STR=secret text\r\nENC_FILE_PATH=NULL\r\nDEC_FILE_PATH=NULL\r\n"
                         "AFTER_FILEPATH=NULL\r\nISCHECKCRL=false\r\n");
  User user;
  user.pin(L"12345678");
  CertCheckTask task(L"Zhang San", 0);
  EXPECT_FALSE(task.SignCertBase64().empty());
  EXPECT_FALSE(task.EncCertBase64().empty());
  EXPECT_NE(task.SignCertBase64(), task.EncCertBase64());
  EXPECT_FALSE(task.IsCheckCrl());
  EXPECT_FALSE(task.ShowMessages());
  for (int mode : {0, 1, 2}) {
    std::wstring text;
    EXPECT_EQ(task.CheckPkcs1(text, mode), 1) << mode;
    EXPECT_EQ(text, L"正常");
    text.clear();
    EXPECT_EQ(task.CheckPkcs7(text, mode), 1) << mode;
    EXPECT_EQ(text, L"正常");
  }
  std::wstring text;
  EXPECT_EQ(task.CheckStringCrypt(text), 1);
  EXPECT_EQ(text, L"正常");
  const auto before = temp_files();
  EXPECT_EQ(task.CheckFileCrypt(text), 1) << std::string(text.begin(), text.end());
  EXPECT_EQ(text, L"正常");
  // The generated plain file held the 23 test bytes; all three are gone again.
  EXPECT_EQ(task.EncFilePath().find(L"_enc.txt"), task.EncFilePath().size() - 8);
  EXPECT_FALSE(std::filesystem::exists(host::unix_path(task.EncFilePath())));
  EXPECT_FALSE(std::filesystem::exists(host::unix_path(task.DecFilePath())));
  EXPECT_FALSE(std::filesystem::exists(host::unix_path(task.AfterFilePath())));
  EXPECT_EQ(temp_files(), before);
}

TEST_F(Checkers, VomexReportsTheFailureOfAWrongPin) {
  key("VX0002", false, "Li Si");
  User user;
  user.pin(L"00000000");
  CertCheckTask task(L"Li Si", 0);
  std::wstring text;
  EXPECT_EQ(task.CheckPkcs1(text, 0), 0);
  EXPECT_EQ(text.rfind(L"签名失败,原因: ", 0), 0u) << std::string(text.begin(), text.end());
  // The key is locked now: the decryption fails the same way.
  EXPECT_EQ(task.CheckStringCrypt(text), 0);
  EXPECT_EQ(text.rfind(L"解密失败,原因: ", 0), 0u);
}

TEST_F(Checkers, VomexWithoutCertificateOrControl) {
  key("VX0003", false, "Wang Wu");
  std::wstring text;
  {
    CertCheckTask other(L"Nobody", 0);
    EXPECT_EQ(other.CheckPkcs1(text, 0), 0);
    EXPECT_EQ(text, L"读取签名证书失败");
    EXPECT_EQ(other.CheckStringCrypt(text), 0);
    EXPECT_EQ(text, L"读取加密证书失败");
    EXPECT_EQ(other.CheckCertStatus(text), 0);
    EXPECT_EQ(text, L"读取签名证书失败");
  }
  ASSERT_EQ(check_test::regsvr32("VomexCASign.dll", true), 0);
  CertCheckTask task(L"Wang Wu", 0);
  EXPECT_EQ(task.CheckPkcs1(text, 0), 0);
  EXPECT_EQ(text, L"VomexX控件加载失败");
  EXPECT_EQ(task.CheckFileCrypt(text), 0);
  EXPECT_EQ(text, L"VomexX控件加载失败");
}

TEST_F(Checkers, NetonexChecksPassOnAGoodKeyAndFailWithAWrongPin) {
  key("NX0001", true, "Zhao Liu");
  const std::wstring sign_serial = check_test::serial_of(L"Zhao Liu", 0x80);
  const std::wstring enc_serial = check_test::serial_of(L"Zhao Liu", 0x30);
  ASSERT_FALSE(sign_serial.empty());
  ASSERT_NE(sign_serial, enc_serial);
  check_test::write_conf("certCheckCfg.ini",
                         "[CertCheckCfg]\r\nSHOWMSGBOX=false\r\nENC_DEC_STR=secret\r\nPKCS1_STR=abc\r\n"
                         "PKCS7_STR=xyz\r\nENC_FILE_PATH=NULL\r\nDEC_FILE_PATH=NULL\r\nAFTER_FILEPATH=NULL\r\n");
  User user;  // no dialog is expected: the PIN is the program's
  {
    NetonexCheckTask sign(sign_serial);
    EXPECT_TRUE(sign.IsCheckCrl());
    int tries = 0;
    EXPECT_EQ(sign.VerifyPin(CString(L"1111"), &tries, true), 1);
    EXPECT_GT(tries, 0);
    tries = 0;
    EXPECT_EQ(sign.VerifyPin(CString(L"12345678"), &tries, true), 1);
    EXPECT_EQ(tries, 0);
    sign.SetPin("12345678");
    std::wstring text;
    EXPECT_EQ(sign.CheckPkcs1(text), 1);
    EXPECT_EQ(text, L"正常");
    EXPECT_EQ(sign.CheckPkcs7(text), 1);
    EXPECT_EQ(text, L"正常");
  }
  {
    NetonexCheckTask enc(enc_serial);
    int tries = 0;
    EXPECT_EQ(enc.VerifyPin(CString(L"12345678"), &tries, false), 1);
    enc.SetPin("12345678");
    std::wstring text;
    EXPECT_EQ(enc.CheckStringCrypt(text), 1);
    EXPECT_EQ(text, L"正常");
    EXPECT_EQ(enc.CheckFileCrypt(text), 1);
    EXPECT_EQ(text, L"正常");
    EXPECT_FALSE(std::filesystem::exists(host::unix_path(enc.AfterFilePath())));
  }
  {
    NetonexCheckTask sign(sign_serial);
    sign.SetPin("87654321");
    std::wstring text;
    EXPECT_EQ(sign.CheckPkcs1(text), 0);
    EXPECT_EQ(text, L"签名失败");
    EXPECT_EQ(sign.CheckPkcs7(text), 0);
    EXPECT_EQ(text, L"签名失败");
  }
  {
    NetonexCheckTask none(L"00ff");
    std::wstring text;
    int tries = 7;
    EXPECT_EQ(none.VerifyPin(CString(L"12345678"), &tries, true), 0);
    EXPECT_EQ(none.CheckPkcs1(text), 0);
    EXPECT_EQ(text, L"读取签名证书失败，请重插CA");
  }
  ASSERT_EQ(check_test::regsvr32("NetONEX.dll", true), 0);
  NetonexCheckTask sign(sign_serial);
  int tries = 0;
  EXPECT_EQ(sign.VerifyPin(CString(L"12345678"), &tries, true), 0);
  std::wstring text;
  EXPECT_EQ(sign.CheckPkcs1(text), 0);
  EXPECT_EQ(text, L"VomexX控件加载失败");
}

TEST_F(Checkers, SettingsFileRules) {
  key("CF0001", false, "Sun Qi");
  {
    CertCheckTask t(L"Sun Qi", 0);  // no file: the defaults
    EXPECT_FALSE(t.ShowMessages());
    EXPECT_TRUE(t.IsCheckCrl());
    EXPECT_TRUE(t.EncFilePath().empty());
  }
  // A file without the keys: both flags on, texts empty.
  check_test::write_conf("certCheckCfg.ini", "[CertCheckCfg]\r\n");
  {
    CertCheckTask t(L"Sun Qi", 0);
    EXPECT_TRUE(t.ShowMessages());
    EXPECT_TRUE(t.IsCheckCrl());
    NetonexCheckTask n(L"00");
    EXPECT_TRUE(n.ShowMessages());
  }
  // Named test files belong to the user: a passed file check leaves them.
  const std::string plain = kova_test::root() + "/plain.txt";
  kova_test::write_file(plain, "user's own bytes");
  const std::wstring w = host::windows_path(plain);
  const std::string ini = "[CertCheckCfg]\r\nSHOWMSGBOX=false\r\nENC_FILE_PATH=" + host::to_bytes(w) +
                          "\r\nDEC_FILE_PATH=NULL\r\nAFTER_FILEPATH=NULL\r\n";
  check_test::write_conf("certCheckCfg.ini", ini);
  User user;
  user.pin(L"12345678");
  CertCheckTask t(L"Sun Qi", 1);
  std::wstring text;
  EXPECT_EQ(t.CheckFileCrypt(text), 1) << std::string(text.begin(), text.end());
  EXPECT_EQ(kova_test::read_file(plain), "user's own bytes");
  EXPECT_FALSE(std::filesystem::exists(host::unix_path(t.DecFilePath())));
}

TEST(CheckerTexts, UrlEncodingAndErrorCodes) {
  EXPECT_EQ(CertCheckBase::UrlEncode("a+b/c=d e-_.~"), "a%2Bb%2Fc%3Dd+e-_.~");
  EXPECT_EQ(CertCheckBase::UrlEncode("\xb2\xe2"), "%B2%E2");
  EXPECT_EQ(CertCheckTask::FormatErrorCode(26), L" 1a");
  EXPECT_EQ(CertCheckTask::FormatErrorCode(static_cast<long>(0xE0000022)), L" e0000022");
}

// The revocation query: the Part's answers, and no pass without one.
TEST_F(Checkers, RevocationQueryNeverPassesWithoutAnAnswer) {
  key("RV0001", false, "Zhou Ba");
  peers::SuiteServer server;
  const std::string url = "http://" + server.host_port() + "/crl/check";
  check_test::write_conf("certCheckCfg.ini", "[CertCheckCfg]\r\nADDRESS_CHECK_CRL=" + url + "\r\n");
  struct Case {
    std::string reply;
    int status;
    int result;
    std::wstring text;
  };
  const Case cases[] = {
      {u8"{\"isRevoked\":false,\"description\":\"未吊销\"}", 200, 1, L"正常"},
      {u8"{\"isRevoked\":false,\"description\":\"已吊销\"}", 200, 0, L"证书已吊销"},
      {"{\"isRevoked\":true}", 200, 0, L"未检测：服务器异常,请重试"},
      {"<html>busy</html>", 200, 0, L"未检测：服务器异常,请重试"},
      {u8"{\"description\":\"维护中\"}", 200, 0, L"未检测：维护中"},
      {"", 200, 0, L"未检测：网络超时请重试"},
  };
  CertCheckTask task(L"Zhou Ba", 0);
  for (const Case& c : cases) {
    server.set_answer("/crl/check", c.reply, c.status);
    std::wstring text;
    EXPECT_EQ(task.CheckCertStatus(text), c.result) << c.reply;
    EXPECT_EQ(text, c.text) << c.reply;
  }
  // The body is the certificate's Base64, URL-encoded.
  auto got = server.received("/crl/check");
  ASSERT_FALSE(got.empty());
  std::string b64(task.SignCertBase64().begin(), task.SignCertBase64().end());
  EXPECT_EQ(got.back().body, "x509Cert=" + CertCheckBase::UrlEncode(b64));
  // No server at all: two attempts, then not checked.
  check_test::write_conf("certCheckCfg.ini", "[CertCheckCfg]\r\nADDRESS_CHECK_CRL=http://127.0.0.1:1/x\r\n");
  CertCheckTask offline(L"Zhou Ba", 0);
  std::wstring text;
  EXPECT_EQ(offline.CheckCertStatus(text), 0);
  EXPECT_EQ(text, L"未检测：网络超时请重试");
}

TEST_F(Checkers, StatusQueryBySerialForTavoIssuers) {
  key("RV0002", false, "Wu Jiu", "TAVO_RSA");
  peers::SuiteServer server;
  check_test::write_conf("certCheckCfg.ini",
                         "[CertCheckCfg]\r\nADDRESS_CHECK_TV_CRL=http://" + server.host_port() + "/tv/status\r\n");
  CertCheckTask task(L"Wu Jiu", 0);
  EXPECT_EQ(task.SignIssuerCN(), L"TAVO_RSA");
  const std::pair<std::string, std::wstring> cases[] = {
      {u8"{\"status\":\"正常\"}", L"正常"},
      {u8"{\"status\":\"已撤销\"}", L"已撤销"},
      {u8"{\"status\":\"未知状态\"}", L"未知"},
      {u8"{\"status\":\"状态未知\"}", L"未检测：服务器异常,请稍后再试"},
  };
  for (const auto& c : cases) {
    server.set_answer("/tv/status", c.first);
    std::wstring text;
    EXPECT_EQ(task.CheckCertStatus(text), c.second == L"正常" ? 1 : 0);
    EXPECT_EQ(text, c.second);
  }
  auto got = server.received("/tv/status");
  ASSERT_FALSE(got.empty());
  EXPECT_EQ(got.back().body.rfind("certSN=", 0), 0u);
  EXPECT_GT(got.back().body.size(), 7u);
}

}  // namespace
