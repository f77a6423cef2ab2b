// File signing and its verification on the key, the XML signature in its
// template and the PKCS #7 message through the "MY" store, through a real
// client and checked with openssl.
#include <gtest/gtest.h>

#include <string>

#include "Base64.h"
#include "CertUtil.h"
#include "host/ui.h"
#include "key_service.h"
#include "kova_test/openssl.h"

namespace {
std::string utf8_json(const Json::Value& v) {
  Json::StreamWriterBuilder b;
  b["emitUTF8"] = true;
  return Json::writeString(b, v);
}

// The user types the PIN into whichever PIN dialog opens: the service's own or the provider's.
struct PinTyper : host::ui::Responder {
  explicit PinTyper(std::wstring p) : pin(std::move(p)) {}
  void on_open(host::ui::Surface& s) override {
    if (s.kind() != host::ui::Kind::Dialog) return;
    bool provider = false;
    for (const auto& t : s.texts()) provider = provider || t.find(L"请输入用户PIN码") != std::wstring::npos;
    s.type(provider ? L"1001" : L"1007", pin);
    s.click(L"1");
  }
  std::wstring pin;
};

class FileSigning : public KeyOperations {
 protected:
  void SetUp() override {
    KeyOperations::SetUp();
    std::string users = call(port(), R"({"url":"SOF_GetUserList"})")["UserList"].asString();
    sm2_ = users.substr(users.find("||") + 2);
    sm2_ = sm2_.substr(0, sm2_.find("&&&"));
    for (const char* t : {"sha1_rsa.xml", "sha256_rsa.xml", "sm3_rsa.xml", "sm3_sm2.xml"})
      kova_test::write_file(kova_test::root() + "/config/" + t,
                            kova_test::read_file(kova_test::stage_dir() + "/Solvara/config/" + t));
    host::ui::set_responder(std::make_shared<PinTyper>(L"111111"));
  }
  void TearDown() override { host::ui::set_responder(nullptr); }
  Json::Value op(Json::Value req) { return call(port(), utf8_json(req)); }
  std::string win(const std::string& name) { return host::to_bytes(host::windows_path(kova_test::root() + "/" + name)); }
  std::string cert_of(const std::string& id) {
    return call(port(), "{\"url\":\"ExportUserCert\",\"CertID\":\"" + id + "\"}")["UserCert"].asString();
  }
  std::string sm2_;
};

TEST_F(FileSigning, CheckSupportAnswersWhateverTheRequest) {
  EXPECT_EQ(call(port(), R"({"url":"SOF_CheckSupport","x":[1,{"y":2}]})")["resultCode"].asString(), "0");
  EXPECT_EQ(call(port(), R"({"url":"CheckSupport"})")["resultCode"].asString(), "0");
}

TEST_F(FileSigning, Sm2FileSignatureCoversTheWholeFile) {
  // Files in the ANSI code page; signed as their UTF-8 form.
  const std::string gbk = host::to_bytes(L"text 文本", CP_ACP);
  const std::string a = std::string("text 文本") + '\0' + "after one";
  kova_test::root_file("a.txt", gbk + '\0' + "after one");
  kova_test::root_file("b.txt", gbk + '\0' + "after two");
  kova_test::root_file("empty.txt", "");
  Json::Value req;
  req["url"] = "SOF_SignFile";
  req["CertID"] = sm2_;
  req["InFile"] = win("a.txt");
  Json::Value r = op(req);
  ASSERT_EQ(r["resultCode"].asString(), "0") << r;
  const std::string sig = r["SignData"].asString();
  const std::string cert = cert_of(sm2_);
  const std::string der_sig = kova_test::sm2_der_signature(Base64Decode(sig));
  Json::Value v;
  v["url"] = "VerifySignedFile";
  v["Cert"] = cert;
  v["InFile"] = win("a.txt");
  v["SignValue"] = sig;
  EXPECT_EQ(op(v)["resultCode"].asString(), "0");
  // The other file differs only after its zero byte: not the same signature.
  v["InFile"] = win("b.txt");
  EXPECT_EQ(op(v)["resultMsg"].asString(), "Verify signedFile failed");
  // The signed bytes are the file's UTF-8 form, zero byte included.
  EXPECT_TRUE(kova_test::sm2_signature_verifies(Base64Decode(cert), a, Base64Decode(sig)));
  struct Case {
    std::string file, cert, sig, message;
  } cases[] = {
      {"empty.txt", cert, sig, "file is not exist"},
      {"none.txt", cert, sig, "file is not exist"},
      {"a.txt", cert.substr(0, 40) + "\r\n" + cert.substr(40), sig, "no find cert"},
      {"a.txt", cert, Base64Encode(der_sig.data(), der_sig.size()), "Verify signedFile failed"},
      {"a.txt", cert, "AAAA", "Verify signedFile failed"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    v["InFile"] = win(c.file);
    v["Cert"] = c.cert;
    v["SignValue"] = c.sig;
    EXPECT_EQ(op(v)["resultMsg"].asString(), c.message);
  }
  req["InFile"] = win("empty.txt");
  EXPECT_EQ(op(req)["resultMsg"].asString(), "file is not exist");
}

TEST_F(FileSigning, RsaFileSignatureVerifiesOnTheKey) {
  softtoken({"create", "R1", "--user-pin", "111111", "--retries", "6"});
  softtoken({"container", "R1", "RSA_C", "--type", "rsa"});
  softtoken({"issue", "R1", "RSA_C", "--subject", "CN=Rsa,O=Org,C=CN", "--sig", "sha256", "--only", "sign"});
  softtoken({"plug", "R1"});
  std::string users = call(port(), R"({"url":"SOF_GetUserList"})")["UserList"].asString();
  std::string id = users.substr(users.find("Rsa||") + 5);
  id = id.substr(0, id.find("&&&"));
  kova_test::root_file("r.bin", "rsa file");
  Json::Value req;
  req["url"] = "SignFile";
  req["CertID"] = id;
  req["InFile"] = win("r.bin");
  Json::Value r = op(req);
  ASSERT_EQ(r["resultCode"].asString(), "0") << r;
  Json::Value v;
  v["url"] = "SOF_VerifySignedFile";
  v["Cert"] = cert_of(id);
  v["InFile"] = win("r.bin");
  v["SignValue"] = r["SignData"];
  EXPECT_EQ(op(v)["resultCode"].asString(), "0");
  kova_test::root_file("r.bin", "rsa filE");
  EXPECT_EQ(op(v)["resultMsg"].asString(), "Verify signedFile failed");
}

TEST_F(FileSigning, XmlSignatureCarriesTheDataInItsTemplate) {
  const std::string data = "<?xml version=\"1.0\"?><!-- note --><order id=\"7\"><item>茶</item></order>";
  Json::Value req;
  req["url"] = "SOF_SignDataXML";
  req["CertID"] = sm2_;
  req["InData"] = data;
  Json::Value r = op(req);
  ASSERT_EQ(r["resultCode"].asString(), "0") << r;
  const std::string xml = r["SignData"].asString();
  EXPECT_EQ(xml.compare(0, 10, "<Signature"), 0) << xml;
  EXPECT_NE(xml.find("urn:oid:1.2.156.10197.1.501"), std::string::npos);  // the SM2 template
  EXPECT_NE(xml.find("<Object Id=\"Object\"><order id=\"7\"><item>茶</item></order></Object>"), std::string::npos)
      << xml;
  EXPECT_EQ(xml.find("note"), std::string::npos);
  auto between = [&](const std::string& tag) {
    size_t b = xml.find("<" + tag + ">") + tag.size() + 2;
    return xml.substr(b, xml.find("</" + tag + ">") - b);
  };
  const std::string cert = between("X509Certificate");
  EXPECT_EQ(SerialOfBase64Cert(cert), sm2_);
  EXPECT_TRUE(kova_test::sm2_signature_verifies(Base64Decode(cert), data, Base64Decode(between("SignatureValue"))));
  req["InData"] = "abc";
  EXPECT_EQ(op(req)["resultMsg"].asString(), "SignDataXML data failed");
  req["CertID"] = "00";
  EXPECT_EQ(op(req)["resultMsg"].asString(), "no find cert");
  // A template whose elements carry a prefix is not usable.
  kova_test::write_file(kova_test::root() + "/config/sm3_sm2.xml",
                        "<ds:Signature xmlns:ds=\"x\"><ds:DigestValue/><ds:SignatureValue/><ds:X509Certificate/>"
                        "<ds:Object/></ds:Signature>");
  req["CertID"] = sm2_;
  req["InData"] = data;
  EXPECT_EQ(op(req)["resultMsg"].asString(), "SignDataXML data failed");
}

TEST_F(FileSigning, P7SignatureVerifiesWithOpensslCms) {
  softtoken({"create", "R1", "--user-pin", "111111", "--retries", "6"});
  softtoken({"container", "R1", "RSA_C", "--type", "rsa"});
  softtoken({"issue", "R1", "RSA_C", "--subject", "CN=Rsa,O=Org,C=CN", "--sig", "sha1"});
  softtoken({"plug", "R1"});
  std::string users = call(port(), R"({"url":"SOF_GetUserList"})")["UserList"].asString();
  std::string id = users.substr(users.find("Rsa||") + 5);
  id = id.substr(0, id.find("&&&"));
  Json::Value req;
  req["url"] = "SignDataByP7";
  req["CertID"] = id;
  req["InData"] = "签名 p7";
  Json::Value r = op(req);
  ASSERT_EQ(r["resultCode"].asString(), "0") << r;
  const std::string p7 = kova_test::root_file("m.p7", Base64Decode(r["SignData"].asString()));
  std::string out;
  EXPECT_EQ(kova_test::run({"/usr/bin/openssl", "cms", "-verify", "-noverify", "-inform", "DER", "-in", p7, "-out",
                            kova_test::root() + "/content"},
                           &out),
            0)
      << out;
  EXPECT_EQ(kova_test::read_file(kova_test::root() + "/content"), "签名 p7");
  kova_test::run({"/usr/bin/openssl", "cms", "-cmsout", "-print", "-inform", "DER", "-in", p7}, &out);
  EXPECT_NE(out.find("sha1"), std::string::npos);
  const size_t attrs = out.find("signedAttrs:");
  ASSERT_NE(attrs, std::string::npos);
  EXPECT_EQ(out.find_first_not_of(" \n", attrs + 12), out.find("<ABSENT>", attrs));
  req["CertID"] = "00";
  EXPECT_EQ(op(req)["resultMsg"].asString(), "no find cert");
}
}  // namespace
