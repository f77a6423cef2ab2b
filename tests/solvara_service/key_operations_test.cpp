// The service's key requests: user lists, certificate export and fields, PIN checks, no key.
#include "CertUtil.h"
#include "host/extras.h"
#include "key_service.h"

TEST_F(KeyOperations, UserListExportAndPin) {
  Json::Value list = call(port(), R"({"url":"SOF_GetUserList"})");
  EXPECT_EQ(list["resultCode"].asString(), "0");
  std::string users = list["UserList"].asString();
  // Name "||" serial, the signing then the encryption certificate.
  size_t sep = users.find("&&&");
  ASSERT_NE(sep, std::string::npos) << users;
  std::string first = users.substr(0, sep), second = users.substr(sep + 3);
  ASSERT_EQ(first.rfind("Li||", 0), 0u) << users;
  ASSERT_EQ(second.rfind("Li||", 0), 0u) << users;
  std::string sign_id = first.substr(4), enc_id = second.substr(4);
  EXPECT_NE(sign_id, enc_id);

  Json::Value exported = call(port(), R"({"url":"SOF_ExportUserCert","CertID":")" + sign_id + "\"}");
  EXPECT_EQ(exported["resultCode"].asString(), "0");
  EXPECT_EQ(SerialOfBase64Cert(exported["UserCert"].asString()), sign_id);
  Json::Value exchange = call(port(), R"({"url":"ExportExChangeUserCert","CertID":")" + enc_id + "\"}");
  EXPECT_EQ(SerialOfBase64Cert(exchange["UserCert"].asString()), enc_id);
  // The signing serial is not an exchange certificate; lower case never matches.
  EXPECT_EQ(call(port(), R"({"url":"ExportExChangeUserCert","CertID":")" + sign_id + "\"}")["resultMsg"].asString(),
            "no find cert");
  EXPECT_EQ(call(port(), R"({"url":"SOF_ExportUserCert","CertID":")" + ToLowerCopy(sign_id) + "x\"}")["resultMsg"]
                .asString(),
            "no find cert");

  // PIN: wrong ones count down, the right one logs in, a change needs the old PIN.
  Json::Value wrong = call(port(), R"({"url":"SOF_Login","CertID":")" + sign_id + R"(","PassWd":"000000"})");
  EXPECT_EQ(wrong["resultCode"].asString(), "1");
  EXPECT_EQ(wrong["resultMsg"].asString(), "passWd is error,You have 5 more chances.");
  EXPECT_EQ(call(port(), R"({"url":"LoginSD","CertID":")" + sign_id + R"(","PassWd":"111111"})")["resultCode"]
                .asString(),
            "0");
  EXPECT_EQ(call(port(), R"({"url":"SOF_Login","CertID":"00","PassWd":"111111"})")["resultMsg"].asString(),
            "Not find cert");
  Json::Value bad_change = call(
      port(), R"({"url":"SOF_ChangePassWd","CertID":")" + sign_id + R"(","OldPassWd":"999999","NewPassWd":"222222"})");
  EXPECT_EQ(bad_change["resultCode"].asString(), "1");
  EXPECT_EQ(bad_change["resultMsg"].asString().rfind("Change password failed,you have ", 0), 0u);
  EXPECT_EQ(call(port(),
                 R"({"url":"ChangePassWd","CertID":")" + sign_id + R"(","OldPassWd":"111111","NewPassWd":"222222"})")
                ["resultCode"]
                    .asString(),
            "0");
  EXPECT_EQ(call(port(), R"({"url":"SOF_Login","CertID":")" + sign_id + R"(","PassWd":"222222"})")["resultCode"]
                .asString(),
            "0");
}

TEST_F(KeyOperations, ALockedPinSaysNoMoreChances) {
  Json::Value list = call(port(), R"({"url":"GetUserList"})");
  std::string users = list["UserList"].asString();
  std::string id = users.substr(4, users.find("&&&") - 4);
  Json::Value r;
  for (int i = 0; i < 6; ++i) r = call(port(), R"({"url":"SOF_Login","CertID":")" + id + R"(","PassWd":"000000"})");
  EXPECT_EQ(r["resultCode"].asString(), "-1");
  EXPECT_EQ(r["resultMsg"].asString(), "passWd is error,You have not more chances.");
}

TEST_F(KeyOperations, NoKeysAndNoServer) {
  softtoken({"unplug", "K1"});
  Json::Value list = call(port(), R"({"url":"SOF_GetUserList"})");
  EXPECT_EQ(list["resultCode"].asString(), "0");
  EXPECT_EQ(list["UserList"].asString(), "");
  Json::Value ids = call(port(), R"({"url":"GetDeviceIDList"})");
  EXPECT_EQ(ids["resultCode"].asString(), "0");
  EXPECT_EQ(ids["IDList"].asString(), "");
  EXPECT_EQ(call(port(), R"({"url":"loginbyServer"})")["resultMsg"].asString(), "Please set the server address first ");
}

TEST_F(KeyOperations, CertificateFieldsByTypeCode) {
  softtoken({"create", "K2", "--vid", "5448", "--pid", "0405"});
  softtoken({"container", "K2", "RSA_C", "--type", "rsa"});
  softtoken({"issue", "K2", "RSA_C", "--subject", "CN=Zhang,OU=Dept,O=Org A,C=CN,2.5.4.31=91110000,2.5.4.1111=ABCDEFGHIJKLMNOPQRST"});
  softtoken({"plug", "K2"});
  std::string users = call(port(), R"({"url":"GetUserList"})")["UserList"].asString();
  size_t at = users.find("Zhang||");
  ASSERT_NE(at, std::string::npos) << users;
  std::string id = users.substr(at + 7, users.find("&&&", at) - at - 7);
  auto info = [&](const std::string& url, const std::string& extra, const std::string& type) {
    return call(port(), "{\"url\":\"" + url + "\"," + extra + ",\"type\":" + type + "}");
  };
  std::string cid = "\"CertID\":\"" + id + "\"";
  struct Case {
    const char* type;
    std::string answer;
  };
  const Case cases[] = {
      {"1", "Zhang"},         {"2", id},          {"3", "Dept"},
      {"32", "Org A"},        {"30", ""},         {"31", "91110000"},
      {"33", "ABCDEFGHIJKLMNOPQRST"}, {"8", "HaiTai Cryptographic Service Provider 20438"},
      {"9", host::to_bytes(host::from_utf8("澜州CA"))}, {"18", ""}, {"22", "1.2.86.21.1.1"},
  };
  for (const auto& k : cases) {
    Json::Value r = info("SOF_GetUserInfo", cid, k.type);
    EXPECT_EQ(r["resultCode"].asString(), "0") << k.type;
    // Replies travel as UTF-8; the service's own texts are GBK inside.
    EXPECT_EQ(host::to_bytes(host::from_utf8(r["UserCertInfo"].asString())), k.answer) << k.type;
  }
  EXPECT_NE(info("GetUserInfo", cid, "999")["UserCertInfo"].asString().find("CN=Zhang"), std::string::npos);
  EXPECT_NE(info("GetUserInfo", cid, "36")["UserCertInfo"].asString().find("||"), std::string::npos);
  EXPECT_EQ(info("GetUserInfo", cid, "\"1\"")["resultMsg"].asString(), "type format is error");
  EXPECT_EQ(info("GetUserInfo", cid, "1.0")["resultMsg"].asString(), "type format is error");
  EXPECT_EQ(info("GetUserInfo", cid, "7")["resultMsg"].asString(), "unknown type");
  EXPECT_EQ(info("GetUserInfo", "\"CertID\":\"00\"", "7")["resultMsg"].asString(), "no find cert");

  std::string cert = call(port(), R"({"url":"SOF_ExportUserCert","CertID":")" + id + "\"}")["UserCert"].asString();
  std::string c = "\"Cert\":\"" + cert + "\"";
  EXPECT_EQ(info("SOF_GetCertInfoLoc", c, "32")["UserCertInfo"].asString(), "Org A");
  EXPECT_EQ(info("GetCertInfoLoc", c, "2")["UserCertInfo"].asString(), id);
  EXPECT_EQ(info("GetCertInfoLoc", c, "8")["resultMsg"].asString(), "unknown type");
  EXPECT_EQ(info("GetCertInfoLoc", "\"Cert\":\"bm90IGEgY2VydA==\"", "1")["resultMsg"].asString(),
            "cert format is error");
}
