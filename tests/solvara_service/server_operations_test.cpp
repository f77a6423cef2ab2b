// The server-side operations through a real client: the gate, SetServer,
// the "SOF_" names against the SOF web service peer and the plain names
// against the REST peer, over plain HTTP and HTTPS.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include "Base64.h"
#include "HttpsClient.h"
#include "RestClient.h"
#include "key_service.h"
#include "rest_peer.h"
#include "sof_peer.h"

namespace {
const char* const kServerOps[] = {"SetSignMethod",    "GetSignMethod",       "SetEncryptMethod", "GetEncryptMethod",
                                  "GetCertInfo",      "GetCertInfoByOid",    "ValidateCert",     "VerifySignedData",
                                  "VerifySignedDataByP7", "GetP7SignDataInfo", "VerifySignedDataXML",
                                  "GetXMLSignatureInfo", "GenRandom",        "GetInstance"};

// A request that every server-side operation reads without a format error.
std::string full_request(const std::string& url) {
  return "{\"url\":\"" + url +
         "\",\"SignMethod\":1,\"EncryptMethod\":1025,\"Type\":1,\"type\":65537,\"len\":8,\"Cert\":\"MIIC\","
         "\"Oid\":\"1.2.3\",\"InData\":\"in\",\"SignValue\":\"sig\",\"P7Data\":\"p7\",\"XMLSignedData\":\"<x/>\","
         "\"appName\":\"web\"}";
}

class ServerOperations : public KeyOperations {
 protected:
  void SetUp() override {
    setenv("KOVA_TIME_SCALE", "100", 1);  // the SOAP client's 10 s waits in 0.1 s
    KeyOperations::SetUp();
    g_strSSL.clear();
  }
  void TearDown() override {
    g_strSSL.clear();
    HttpsClient::SetTrustedRoots("");
    unsetenv("KOVA_TIME_SCALE");
  }
  void set_server(int p) {
    Json::Value r = call(port(), "{\"url\":\"SetServer\",\"sServer\":\"127.0.0.1\",\"nPort\":" + std::to_string(p) + "}");
    ASSERT_EQ(r["resultCode"].asString(), "0");
  }
  Json::Value op(const std::string& body) { return call(port(), body); }
};

TEST_F(ServerOperations, EveryOperationWaitsForTheServerAddress) {
  sof_peer::Peer soap;
  rest_peer::Peer rest;
  for (const char* name : kServerOps) {
    for (const std::string& url : {std::string("SOF_") + name, std::string(name)}) {
      SCOPED_TRACE(url);
      Json::Value r = op(full_request(url));
      EXPECT_EQ(r["resultCode"].asString(), "1");
      EXPECT_EQ(r["resultMsg"].asString(), "Please set the server address first ");
    }
  }
  // A port given as text is refused and leaves the gate closed.
  Json::Value r = op("{\"url\":\"SOF_SetServer\",\"sServer\":\"127.0.0.1\",\"nPort\":\"8000\"}");
  EXPECT_EQ(r["resultMsg"].asString(), "interface format is error");
  r = op("{\"url\":\"SetServer\",\"sServer\":7,\"nPort\":8000}");
  EXPECT_EQ(r["resultMsg"].asString(), "interface format is error");
  EXPECT_EQ(op(full_request("GenRandom"))["resultMsg"].asString(), "Please set the server address first ");
  EXPECT_TRUE(soap.requests().empty());
  EXPECT_TRUE(rest.requests().empty());
  // Only the exact names are operations.
  EXPECT_EQ(op(full_request("genRandom"))["resultMsg"].asString(), "msg format unknown");
}

TEST_F(ServerOperations, SofNamesAskTheSoapService) {
  sof_peer::Peer soap;
  set_server(soap.port());
  struct Case {
    std::string body;
    std::string code, member, value;
  } cases[] = {
      {full_request("SOF_SetSignMethod"), "0", "", ""},
      {full_request("SOF_SetEncryptMethod"), "0", "", ""},
      // The fixture's text has no leading digits: no method.
      {full_request("SOF_GetSignMethod"), "1", "resultMsg",
       "SOF_GetSignMethod failed! nReturn_=0,szResp=SOF_GetSignMethod"},
      {full_request("SOF_GenRandom"), "0", "Base64Random", "SOF_GenRandom|len=8"},
      {full_request("SOF_GetInstance"), "0", "", ""},
      {full_request("SOF_GetCertInfoByOid"), "0", "UserCertInfo",
       "SOF_GetCertInfoByOid|base64EncodeCert=MIIC|oid=1.2.3"},
      {full_request("SOF_ValidateCert"), "1", "resultMsg", "SOF_ValidateCert failed from server! nReturn_=0,nResp=0"},
      {"{\"url\":\"SOF_ValidateCert\",\"Cert\":\"revoked\"}", "1", "resultMsg", "证书无效，为作废证书"},
      {full_request("SOF_VerifySignedData"), "0", "", ""},
      {"{\"url\":\"SOF_VerifySignedData\",\"Cert\":\"c\",\"InData\":\"d\",\"SignValue\":\"bad\"}", "1", "resultMsg",
       "Verify signedData failed"},
      {full_request("SOF_VerifySignedDataByP7"), "0", "", ""},
      {"{\"url\":\"SOF_VerifySignedDataXML\",\"InData\":\"bad\"}", "1", "resultMsg",
       "VerifySignedDataXML data failed"},
      {full_request("SOF_GetP7SignDataInfo"), "0", "Data", "SOF_GetP7SignDataInfo|pkcs7SignData=p7|type=65537"},
      // The SOAP member is 16 bits wide.
      {full_request("SOF_GetXMLSignatureInfo"), "0", "Data", "SOF_GetXMLSignatureInfo|XMLSignedData=<x/>|type=1"},
      {"{\"url\":\"SOF_GetP7SignDataInfo\",\"P7Data\":\"p\",\"Type\":1}", "1", "resultMsg",
       "interface format is error"},
      {"{\"url\":\"SOF_GetCertInfo\",\"Cert\":\"c\",\"Type\":\"1\"}", "1", "resultMsg", "interface format is error"},
      {"{\"url\":\"SOF_GetInstance\",\"appName\":[1]}", "1", "resultMsg", "interface format is error"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    Json::Value r = op(c.body);
    EXPECT_EQ(r["resultCode"].asString(), c.code);
    if (!c.member.empty()) {
      EXPECT_EQ(r[c.member].asString(), c.value);
    }
  }
  for (const auto& q : soap.requests()) EXPECT_TRUE(q.problems.empty()) << q.operation << ": " << q.problems[0];
  // The item of GetCertInfo comes as Base64 of UTF-8 text.
  const std::string info = "持有者 Li";
  soap.reply_raw(sof_peer::http_reply(sof_peer::envelope("<WS1:SOF_GetCertInfoResponse><return>" +
                                                         Base64Encode(info.data(), info.size()) +
                                                         "</return></WS1:SOF_GetCertInfoResponse>")));
  Json::Value r = op(full_request("SOF_GetCertInfo"));
  EXPECT_EQ(r["resultCode"].asString(), "0");
  EXPECT_EQ(r["UserCertInfo"].asString(), info);
  // A method set is kept even when the server fails.
  soap.reply_close();
  r = op(full_request("SOF_SetEncryptMethod"));
  EXPECT_EQ(r["resultCode"].asString(), "1");
  EXPECT_EQ(dispatcher_.EncryptMethod(), 1025);
  // A server that is silent past the time-outs, then the service goes on.
  soap.reply_silent();
  EXPECT_EQ(op(full_request("SOF_GenRandom"))["resultMsg"].asString(), "GenRandom data failed");
  EXPECT_EQ(op(full_request("SOF_GenRandom"))["resultCode"].asString(), "0");
}

TEST_F(ServerOperations, PlainNamesPostToTheRestInterface) {
  rest_peer::Peer rest;
  set_server(rest.port());
  struct Case {
    const char* name;
    const char* member;
    Json::Value value;
  } cases[] = {
      {"SetSignMethod", nullptr, {}},          {"GetSignMethod", "SignMethod", 3},
      {"SetEncryptMethod", nullptr, {}},       {"GetEncryptMethod", "EncryptMethod", 3},
      {"GetCertInfo", "UserCertInfo", "data"}, {"GetCertInfoByOid", "UserCertInfo", "data"},
      {"ValidateCert", nullptr, {}},           {"VerifySignedData", nullptr, {}},
      {"VerifySignedDataByP7", nullptr, {}},   {"GetP7SignDataInfo", "Data", "data"},
      {"VerifySignedDataXML", nullptr, {}},    {"GetXMLSignatureInfo", "Data", "data"},
      {"GenRandom", "Base64Random", "UkFORE9N"}, {"GetInstance", nullptr, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Json::Value r = op(full_request(c.name));
    EXPECT_EQ(r["resultCode"].asString(), "0");
    if (c.member) {
      EXPECT_EQ(r[c.member], c.value);
    }
    std::string path = c.name;
    path[0] = static_cast<char>(std::tolower(path[0]));
    ASSERT_FALSE(rest.requests().empty());
    EXPECT_EQ(rest.requests().back().path, "/camanager/standard/" + path);
  }
  auto requests = rest.requests();
  ASSERT_EQ(requests.size(), 14u);
  EXPECT_NE(requests[4].head.find("Content-Type: application/json;charset=UTF-8"), std::string::npos);
  EXPECT_NE(requests[4].head.find("User-Agent: your app agent name"), std::string::npos);
  // Bodies in the styled form; the certificate type as text, the others as numbers.
  EXPECT_EQ(requests[4].body, "{\n   \"base64EncodeCert\" : \"MIIC\",\n   \"type\" : \"1\"\n}\n");
  EXPECT_EQ(requests[9].body, "{\n   \"pkcs7SignData\" : \"p7\",\n   \"type\" : 65537\n}\n");
  EXPECT_EQ(requests[12].body, "{\n   \"len\" : 8\n}\n");
  op("{\"url\":\"GetSignMethod\"}");
  EXPECT_EQ(rest.requests().back().body, "{\n   \"signMethod\" : null\n}\n");

  struct Failure {
    std::string reply, body, message;
  } failures[] = {
      {rest_peer::http_reply("{}", 404, "Not Found"), full_request("GetCertInfo"),
       "SOF_GetCertInfo failed from server! nReturn_=-1,szResp="},
      {rest_peer::http_reply("{\"resultCode\":\"1\"}"), full_request("GetCertInfo"),
       "SOF_GetCertInfo failed from server! nReturn_=1,szResp=1"},
      {rest_peer::http_reply("{\"resultCode\":0}"), full_request("GetCertInfo"),
       "SOF_GetCertInfo failed from server! nReturn_=-1,szResp={\"resultCode\":0}"},
      {rest_peer::http_reply("{\"algo\":3}"), full_request("GetSignMethod"),
       "SOF_GetSignMethod failed! nReturn_=-1,szResp={\"algo\":3}"},
      {rest_peer::http_reply("{\"resultCode\":\"9\",\"resultMsg\":\"吊销\"}"), full_request("ValidateCert"), "吊销"},
      {rest_peer::http_reply("<html>busy</html>"), full_request("ValidateCert"), "<html>busy</html>"},
      {rest_peer::http_reply("{\"result\":0}"), full_request("VerifySignedData"), "Verify signedData failed"},
      {rest_peer::http_reply("{\"resultCode\":\"0\"}"), full_request("GetP7SignDataInfo"),
       "GetP7SignDataInfo data failed"},
      {rest_peer::http_reply("{\"resultMsg\":\"busy\"}"), full_request("GenRandom"), "GenRandom data failed"},
      {"", full_request("GenRandom"), "GenRandom data failed"},
  };
  for (const auto& f : failures) {
    SCOPED_TRACE(f.reply);
    if (f.reply.empty())
      rest.reply_silent_close();
    else
      rest.reply(f.reply);
    Json::Value r = op(f.body);
    EXPECT_EQ(r["resultCode"].asString(), "1");
    EXPECT_EQ(r["resultMsg"].asString(), f.message);
  }
  // A reply spread over lines is joined; a line end inside a text stays.
  rest.reply(rest_peer::http_reply("{\r\n\"resultCode\" : \"0\",\r\n\"resultData\" : \"a\\nb\"\r\n}\r\n"));
  EXPECT_EQ(op(full_request("GetCertInfo"))["UserCertInfo"].asString(), "a\nb");
  // A server that is gone.
  const int gone = rest.port();
  {
    rest_peer::Peer other;
    set_server(other.port());
  }
  EXPECT_EQ(op(full_request("GenRandom"))["resultMsg"].asString(), "GenRandom data failed");
  (void)gone;
}

TEST_F(ServerOperations, RsaModePostsOverVerifiedTls) {
  rest_peer::Peer rest(true);
  g_strSSL = "RSA";
  set_server(rest.port());
  // Not trusted yet: no exchange counts.
  EXPECT_EQ(op(full_request("GenRandom"))["resultMsg"].asString(), "GenRandom data failed");
  HttpsClient::SetTrustedRoots(rest.certificate_pem());
  Json::Value r = op(full_request("GenRandom"));
  EXPECT_EQ(r["Base64Random"].asString(), "UkFORE9N");
  ASSERT_FALSE(rest.requests().empty());
  const std::string p = std::to_string(rest.port());
  const std::string body = "{\n   \"len\" : 8\n}\n";
  EXPECT_EQ(rest.requests().back().raw,
            "POST https://127.0.0.1:" + p +
                "/camanager/standard/genRandom HTTP/1.1\r\nContent-Type: "
                "application/json\r\nContent-Encoding: UTF-8\r\nChunked: false\r\n"
                "Host: https://127.0.0.1:" +
                p + "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  // A reply in several records, the first one short, and one larger than
  // a read block: read to its end.
  const std::string big(3000, 'x');
  const std::string reply = rest_peer::http_reply("{\"resultCode\":\"0\",\"resultData\":\"" + big + "\"}");
  rest.reply_pieces({reply.substr(0, 20), reply.substr(20)});
  EXPECT_EQ(op(full_request("GetCertInfo"))["UserCertInfo"].asString(), big);
  rest.reply(rest_peer::http_reply("{\"resultCode\":\"0\",\"resultData\":\"d\"}", 500, "Internal Server Error"));
  EXPECT_EQ(op(full_request("GetCertInfo"))["resultCode"].asString(), "1");
  // Another host name than the certificate's.
  Json::Value s = op("{\"url\":\"SetServer\",\"sServer\":\"127.0.0.2\",\"nPort\":" + p + "}");
  EXPECT_EQ(op(full_request("GenRandom"))["resultMsg"].asString(), "GenRandom data failed");
  // Lower case is no mode: plain HTTP.
  rest_peer::Peer plain;
  g_strSSL = "rsa";
  set_server(plain.port());
  EXPECT_EQ(op(full_request("GenRandom"))["resultCode"].asString(), "0");
}
TEST_F(ServerOperations, Sm2ModeStartsTheGmsslClientThenPostsPlainly) {
  rest_peer::Peer rest;
  g_strSSL = "SM2";
  const std::string dir = host::to_bytes(host::windows_path(kova_test::root()));
  solvara::SetRestProgramDir(dir);
  const std::string gmssl = kova_test::root() + "/gmssl/gmssl.exe";
  kova_test::write_file(gmssl, kova_test::read_file(kova_test::stage_dir() + "/Solvara/gmssl/gmssl.exe"));
  chmod(gmssl.c_str(), 0755);
  set_server(rest.port());
  EXPECT_EQ(op(full_request("GenRandom"))["Base64Random"].asString(), "UkFORE9N");
  const std::string calls = kova_test::root() + "/gmssl/calls.txt";
  // The client program writes its arguments once it runs.
  kova_test::wait_until([&] { return !kova_test::read_file(calls).empty(); });
  EXPECT_EQ(kova_test::read_file(calls), "s_client\t-connect\t127.0.0.1:" + std::to_string(rest.port()) + "\t-cert\t" +
                                            dir + "\\gmssl\\key\\myclient-cert.pem\t-key\t" + dir +
                                            "\\gmssl\\key\\myclient-key.pem\t-msg\t-state\t-debug\n");
  // A server that is no host name starts nothing and reaches nobody.
  Json::Value r = op("{\"url\":\"SetServer\",\"sServer\":\"a b;rm\",\"nPort\":80}");
  EXPECT_EQ(r["resultCode"].asString(), "0");
  EXPECT_EQ(op(full_request("GenRandom"))["resultMsg"].asString(), "GenRandom data failed");
  Sleep(50);
  const std::string recorded = kova_test::read_file(calls);
  EXPECT_EQ(std::count(recorded.begin(), recorded.end(), '\n'), 1);
}
}  // namespace
