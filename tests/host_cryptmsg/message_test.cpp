// Enveloped messages: made here and opened by openssl cms, made by openssl
// cms and opened here with the software key behind a "MY" entry.
#include <gtest/gtest.h>

#include <memory>

#include "common.h"
#include "host/extras.h"
#include "host/ui.h"
#include "softtoken/token.h"

namespace {

using namespace cryptmsg_test;

class Message : public ::testing::Test {
 protected:
  void SetUp() override {
    kova_test::init_machine();
    ASSERT_EQ(softtoken_tool({"register-all", kova_test::stage_dir()}), 0);
    prov_ = software_context();
    ASSERT_NE(prov_, 0u);
    responder_ = std::make_shared<host::ui::ScriptedResponder>();
    host::ui::set_responder(responder_);
  }
  void TearDown() override {
    host::ui::set_responder(nullptr);
    CryptReleaseContext(prov_, 0);
  }
  // A plugged RSA key; its encryption certificate and private key.
  void key(const std::string& serial, std::string* cert, std::string* pem) {
    std::string out;
    ASSERT_EQ(softtoken_tool({"create", serial, "--user-pin", "111111"}, &out), 0) << out;
    ASSERT_EQ(softtoken_tool({"container", serial, "C", "--type", "rsa"}, &out), 0) << out;
    ASSERT_EQ(softtoken_tool({"issue", serial, "C", "--subject", "CN=" + serial + ",O=Org,C=CN"}, &out), 0) << out;
    ASSERT_EQ(softtoken_tool({"plug", serial}, &out), 0) << out;
    softtoken::Token t;
    ASSERT_TRUE(softtoken::load(serial, &t));
    *cert = t.apps[0].container("C")->enc_cert;
    *pem = t.apps[0].container("C")->enc_key;
  }
  std::string encrypt(PCCERT_CONTEXT cert, const char* alg, DWORD flags, const std::string& content) {
    CRYPT_ENCRYPT_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    para.hCryptProv = prov_;
    para.ContentEncryptionAlgorithm.pszObjId = const_cast<char*>(alg);
    para.dwFlags = flags;
    DWORD n = 0;
    const BYTE* in = reinterpret_cast<const BYTE*>(content.data());
    if (!CryptEncryptMessage(&para, 1, &cert, in, static_cast<DWORD>(content.size()), nullptr, &n)) return {};
    std::string out(n, '\0');
    if (!CryptEncryptMessage(&para, 1, &cert, in, static_cast<DWORD>(content.size()),
                             reinterpret_cast<BYTE*>(out.data()), &n))
      return {};
    out.resize(n);
    return out;
  }
  HCRYPTPROV prov_ = 0;
  std::shared_ptr<host::ui::ScriptedResponder> responder_;
};

TEST_F(Message, MadeHereOpenedByOpenssl) {
  std::string der, pem;
  key("K1", &der, &pem);
  PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                     static_cast<DWORD>(der.size()));
  ASSERT_NE(cert, nullptr);
  kova_test::write_file(kova_test::root() + "/key.pem", pem);
  const std::string content = "the session key blob, or any bytes \x01\x02";
  struct Case {
    const char* alg;
    DWORD flags;
    const char* recipient;
  } cases[] = {{szOID_RSA_RC4, CRYPT_MESSAGE_KEYID_RECIPIENT_FLAG, "subjectKeyIdentifier"},
               {szOID_RSA_RC4, 0, "issuerAndSerialNumber"},
               {szOID_RSA_DES_EDE3_CBC, CRYPT_MESSAGE_KEYID_RECIPIENT_FLAG, "subjectKeyIdentifier"}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alg);
    const std::string msg = encrypt(cert, c.alg, c.flags, content);
    ASSERT_FALSE(msg.empty());
    const std::string in = kova_test::root() + "/m.der", out = kova_test::root() + "/m.out";
    kova_test::write_file(in, msg);
    int rc = 0;
    std::string text = openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", in}, &rc);
    ASSERT_EQ(rc, 0) << text;
    EXPECT_NE(text.find(c.recipient), std::string::npos) << text;
    text = openssl({"cms", "-decrypt", "-provider", "legacy", "-provider", "default", "-binary", "-inform", "DER", "-in",
                    in, "-inkey", kova_test::root() + "/key.pem", "-out", out},
                   &rc);
    ASSERT_EQ(rc, 0) << text;
    EXPECT_EQ(kova_test::read_file(out), content);
  }
  CRYPT_ENCRYPT_MESSAGE_PARA para{};
  para.cbSize = sizeof para;
  para.ContentEncryptionAlgorithm.pszObjId = const_cast<char*>("1.2.3.4");
  DWORD n = 0;
  EXPECT_FALSE(CryptEncryptMessage(&para, 1, &cert, reinterpret_cast<const BYTE*>("x"), 1, nullptr, &n));
  EXPECT_EQ(GetLastError(), CRYPT_E_UNKNOWN_ALGO);
  CertFreeCertificateContext(cert);
}

TEST_F(Message, MadeByOpensslOpenedWithTheKeyBehindTheStore) {
  std::string der, pem;
  key("K1", &der, &pem);
  const std::string cert_pem = kova_test::root() + "/c.der", in = kova_test::root() + "/p.bin",
                    msg = kova_test::root() + "/m.der";
  kova_test::write_file(cert_pem, der);
  kova_test::write_file(in, "plain bytes for the key");
  int rc = 0;
  std::string text = openssl({"x509", "-inform", "DER", "-in", cert_pem, "-out", cert_pem + ".pem"}, &rc);
  ASSERT_EQ(rc, 0) << text;
  text = openssl({"cms", "-encrypt", "-binary", "-des3", "-outform", "DER", "-in", in, "-out", msg, cert_pem + ".pem"},
                 &rc);
  ASSERT_EQ(rc, 0) << text;
  const std::string m = kova_test::read_file(msg);
  HCERTSTORE my = CertOpenSystemStoreW(0, L"MY");
  ASSERT_NE(my, nullptr);
  CRYPT_DECRYPT_MESSAGE_PARA para{};
  para.cbSize = sizeof para;
  para.dwMsgAndCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  para.cCertStore = 1;
  para.rghCertStore = &my;
  ASSERT_TRUE(responder_->add_rule(L"dialog 请输入用户PIN码 => type 1001 000000; click 1"));
  ASSERT_TRUE(responder_->add_rule(L"dialog PIN码错误 => type 1001 111111; click 1"));
  std::string out(64, '\0');
  DWORD n = static_cast<DWORD>(out.size());
  PCCERT_CONTEXT recipient = nullptr;
  ASSERT_TRUE(CryptDecryptMessage(&para, reinterpret_cast<const BYTE*>(m.data()), static_cast<DWORD>(m.size()),
                                  reinterpret_cast<BYTE*>(out.data()), &n, &recipient))
      << std::hex << GetLastError();
  out.resize(n);
  EXPECT_EQ(out, "plain bytes for the key");
  ASSERT_NE(recipient, nullptr);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(recipient->pbCertEncoded), recipient->cbCertEncoded), der);
  CertFreeCertificateContext(recipient);
  EXPECT_EQ(responder_->rules_left(), 0u);
  // A cancelled PIN is the user's cancel; an unplugged key leaves no recipient.
  ASSERT_TRUE(responder_->add_rule(L"dialog 请输入用户PIN码 => click 2"));
  n = 64;
  EXPECT_FALSE(CryptDecryptMessage(&para, reinterpret_cast<const BYTE*>(m.data()), static_cast<DWORD>(m.size()),
                                   reinterpret_cast<BYTE*>(out.data()), &n, nullptr));
  EXPECT_EQ(GetLastError(), SCARD_W_CANCELLED_BY_USER);
  CertCloseStore(my, 0);
  ASSERT_EQ(softtoken_tool({"unplug", "K1"}), 0);
  my = CertOpenSystemStoreW(0, L"MY");
  para.rghCertStore = &my;
  EXPECT_FALSE(CryptDecryptMessage(&para, reinterpret_cast<const BYTE*>(m.data()), static_cast<DWORD>(m.size()),
                                   reinterpret_cast<BYTE*>(out.data()), &n, nullptr));
  EXPECT_EQ(GetLastError(), CRYPT_E_NO_DECRYPT_CERT);
  // Not a message at all.
  EXPECT_FALSE(CryptDecryptMessage(&para, reinterpret_cast<const BYTE*>("\x30\x03\x02\x01\x01"), 5,
                                   reinterpret_cast<BYTE*>(out.data()), &n, nullptr));
  EXPECT_EQ(GetLastError(), CRYPT_E_UNEXPECTED_MSG_TYPE);
  CertCloseStore(my, 0);
}

}  // namespace
