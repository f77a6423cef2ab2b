// Signed messages made with the private key behind a "MY" entry of a plugged
// software key, RSA and SM2, each checked with the openssl command: RSA by
// openssl cms, SM2 by its signer's record taken apart and the signature
// checked with openssl dgst and the standard signer id.
#include <gtest/gtest.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <memory>

#include "common.h"
#include "host/crypt_sign.h"
#include "host/extras.h"
#include "host/ui.h"
#include "softtoken/token.h"

namespace {

using namespace cryptmsg_test;

class SignMessage : public ::testing::Test {
 protected:
  void SetUp() override {
    kova_test::init_machine();
    ASSERT_EQ(softtoken_tool({"register-all", kova_test::stage_dir()}), 0);
    responder_ = std::make_shared<host::ui::ScriptedResponder>();
    host::ui::set_responder(responder_);
  }
  void TearDown() override { host::ui::set_responder(nullptr); }
  // A plugged key of the kind; its signing certificate.
  std::string key(const std::string& serial, const std::string& type) {
    std::string out;
    EXPECT_EQ(softtoken_tool({"create", serial, "--user-pin", "111111"}, &out), 0) << out;
    EXPECT_EQ(softtoken_tool({"container", serial, "C", "--type", type}, &out), 0) << out;
    EXPECT_EQ(softtoken_tool({"issue", serial, "C", "--subject", "CN=" + serial + ",O=Org,C=CN"}, &out), 0) << out;
    EXPECT_EQ(softtoken_tool({"plug", serial}, &out), 0) << out;
    softtoken::Token t;
    EXPECT_TRUE(softtoken::load(serial, &t));
    return t.apps[0].container("C")->sign_cert;
  }
  // The store's context of the certificate, from "MY".
  PCCERT_CONTEXT in_my(const std::string& der) {
    HCERTSTORE my = CertOpenSystemStoreW(0, L"MY");
    PCCERT_CONTEXT c = nullptr;
    while ((c = CertEnumCertificatesInStore(my, c)) != nullptr)
      if (std::string(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded) == der) break;
    CertCloseStore(my, 0);
    return c;
  }
  // The signed message as the renewal asks for it: the signer's certificate
  // carried, content included, no attributes; empty with *error on failure.
  std::string sign(PCCERT_CONTEXT cert, const char* hash, const std::string& data, DWORD* error = nullptr) {
    CRYPT_SIGN_MESSAGE_PARA para{};
    para.cbSize = sizeof para;
    para.dwMsgEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
    para.pSigningCert = cert;
    para.HashAlgorithm.pszObjId = const_cast<char*>(hash);
    para.cMsgCert = 1;
    para.rgpMsgCert = &cert;
    const BYTE* blocks[] = {reinterpret_cast<const BYTE*>(data.data())};
    DWORD sizes[] = {static_cast<DWORD>(data.size())};
    DWORD n = 0;
    if (!CryptSignMessage(&para, FALSE, 1, blocks, sizes, nullptr, &n)) {
      if (error) *error = GetLastError();
      return {};
    }
    std::string out(n, '\0');
    if (!CryptSignMessage(&para, FALSE, 1, blocks, sizes, reinterpret_cast<BYTE*>(out.data()), &n)) {
      if (error) *error = GetLastError();
      return {};
    }
    out.resize(n);
    return out;
  }
  std::shared_ptr<host::ui::ScriptedResponder> responder_;
};

struct SignCase {
  const char* type;
  const char* hash;
  const char* digest_printed;  // the digest algorithm as openssl prints the signer's record
};

// The signer's record of a message: its digest algorithm, signature
// algorithm and signature, and the message's content.
struct SignerRecord {
  std::string digest, algorithm, signature, content;
};
SignerRecord record_of(const std::string& der) {
  SignerRecord out;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
  if (!p7 || !PKCS7_type_is_signed(p7)) return PKCS7_free(p7), out;
  PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(PKCS7_get_signer_info(p7), 0);
  char oid[80];
  if (si) {
    OBJ_obj2txt(oid, sizeof oid, si->digest_alg->algorithm, 1);
    out.digest = oid;
    OBJ_obj2txt(oid, sizeof oid, si->digest_enc_alg->algorithm, 1);
    out.algorithm = oid;
    out.signature.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(si->enc_digest)),
                         static_cast<size_t>(ASN1_STRING_length(si->enc_digest)));
  }
  ASN1_OCTET_STRING* data = p7->d.sign->contents->d.data;
  if (data) out.content.assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(data)), ASN1_STRING_length(data));
  PKCS7_free(p7);
  return out;
}

// Each key signs with the pairs it knows: RSA with the digest asked for, SM2
// with SM3 (also when the caller asked for SHA-1, as the renewal does).
TEST_F(SignMessage, TheKeyBehindTheStoreSignsAndOpensslVerifies) {
  const SignCase cases[] = {
      {"rsa", "1.3.14.3.2.26", "sha1"},
      {"rsa", "2.16.840.1.101.3.4.2.1", "sha256"},
      {"sm2", "1.3.14.3.2.26", "sm3"},
      {"sm2", "1.2.156.10197.1.401", "sm3"},
  };
  int n = 0;
  for (const SignCase& c : cases) {
    SCOPED_TRACE(std::string(c.type) + " " + c.hash);
    const std::string serial = "S" + std::to_string(++n);
    const std::string cert_der = key(serial, c.type);
    PCCERT_CONTEXT cert = in_my(cert_der);
    ASSERT_NE(cert, nullptr);
    ASSERT_TRUE(responder_->add_rule(L"always dialog 请输入用户PIN码 => type 1001 111111; click 1"));
    host::ui::clear_history();
    const std::string data = "1765990000123456";
    DWORD error = 0;
    const std::string msg = sign(cert, c.hash, data, &error);
    CertFreeCertificateContext(cert);
    ASSERT_FALSE(msg.empty()) << std::hex << error;
    // The size call needs no key: the PIN is asked once, by the call that signs.
    EXPECT_EQ(host::ui::history().size(), 1u);
    const std::string path = kova_test::root_file(serial + ".p7", msg);
    int rc = 0;
    const std::string printed = openssl({"cms", "-cmsout", "-print", "-inform", "DER", "-in", path}, &rc);
    ASSERT_EQ(rc, 0) << printed;
    EXPECT_NE(printed.find(std::string("algorithm: ") + c.digest_printed), std::string::npos) << printed;
    const SignerRecord r = record_of(msg);
    EXPECT_EQ(r.content, data);
    if (std::string(c.type) == "rsa") {
      std::string out;
      EXPECT_TRUE(kova_test::openssl_verifies(
          {"cms", "-verify", "-noverify", "-binary", "-inform", "DER", "-in", path, "-out", path + ".out"}, &out))
          << out;
      EXPECT_EQ(kova_test::read_file(path + ".out"), data);
    } else {
      EXPECT_EQ(r.digest, "1.2.156.10197.1.401");
      EXPECT_EQ(r.algorithm, "1.2.156.10197.1.301.1");
      std::string out;
      EXPECT_TRUE(kova_test::openssl_verifies({"dgst", "-sm3", "-verify", kova_test::public_key_pem(cert_der),
                                               "-sigopt", "distid:1234567812345678", "-signature",
                                               kova_test::root_file("sig.der", r.signature),
                                               kova_test::root_file("msg", data)},
                                              &out))
          << out;
    }
  }
}

// SM3 belongs to SM2 keys; a digest no key here signs with is refused, and so
// is a cancelled PIN, each with its code.
TEST_F(SignMessage, WhatTheKeyCannotSignIsRefusedWithItsCode) {
  const std::string rsa = key("R1", "rsa");
  PCCERT_CONTEXT cert = in_my(rsa);
  ASSERT_NE(cert, nullptr);
  DWORD error = 0;
  EXPECT_TRUE(sign(cert, "1.2.156.10197.1.401", "data", &error).empty());
  EXPECT_EQ(error, NTE_BAD_ALGID);
  error = 0;
  EXPECT_TRUE(sign(cert, "1.2.840.113549.2.2", "data", &error).empty());  // MD2
  EXPECT_EQ(error, NTE_BAD_ALGID);
  ASSERT_TRUE(responder_->add_rule(L"always dialog 请输入用户PIN码 => click 2"));
  error = 0;
  EXPECT_TRUE(sign(cert, "1.3.14.3.2.26", "data", &error).empty());
  EXPECT_EQ(error, 0x8010006Eu);  // SCARD_W_CANCELLED_BY_USER
  CertFreeCertificateContext(cert);
}

}  // namespace
