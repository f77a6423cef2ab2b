// Requests and peers that do everything wrong: every operation answers each
// of them with a reply of its own, and the service goes on serving.
#include <gtest/gtest.h>
#include <unistd.h>

#include <sys/stat.h>

#include <set>
#include <string>
#include <vector>

#include "host/extras.h"
#include "host/ui.h"
#include "key_service.h"
#include "kova_test/openssl.h"
#include "kova_test/support.h"
#include "pin_user.h"
#include "sof_peer.h"

namespace {
// Every operation name the service accepts but the two the dialog answers
// ("SelectCert", "loginbyServer"): with no dialog they would wait for ever,
// by design. Taken from the service's own table, so a new name is covered.
std::vector<std::string> Operations() {
  std::vector<std::string> names;
  for (const auto& op : CThirdInterface::Operations()) {
    const std::string name = op.name;
    if (name != "SelectCert" && name != "loginbyServer") names.push_back(name);
  }
  return names;
}

// Every member some operation reads.
const char* const kMembers[] = {"CertID", "InData", "Cert", "SymmKey", "InFile", "OutFile", "SignValue", "PassWd",
                                "OldPassWd", "NewPassWd", "Type", "type", "Oid", "len", "appName", "SignMethod",
                                "EncryptMethod", "P7Data", "XMLSignedData", "Indata"};

class BadInput : public KeyOperations {
 protected:
  void SetUp() override {
    setenv("KOVA_TIME_SCALE", "100", 1);  // the clients' time-outs in a hundredth
    KeyOperations::SetUp();
    // A PIN dialog that opens is cancelled at once.
    auto user = std::make_shared<host::ui::ScriptedResponder>();
    user->add_rule(L"always dialog PIN码 => click 2");
    host::ui::set_responder(user);
  }
  void TearDown() override {
    host::ui::set_responder(nullptr);
    unsetenv("KOVA_TIME_SCALE");
  }
  void AnswersEveryForm();
  bool server_named_ = false;
  // The reply's envelope as every reply must have it.
  void ExpectEnvelope(const Json::Value& r, const std::string& request) {
    ASSERT_TRUE(r.isObject()) << request.substr(0, 200);
    static const std::set<std::string> codes = {"0", "1", "-1"};
    ASSERT_TRUE(r["resultCode"].isString()) << request.substr(0, 200);
    EXPECT_TRUE(codes.count(r["resultCode"].asString())) << r;
    for (const auto& name : r.getMemberNames()) EXPECT_TRUE(r[name].isString()) << name << " in " << r;
    if (r["resultCode"].asString() != "0") {
      EXPECT_FALSE(r["resultMsg"].asString().empty()) << request.substr(0, 200);
      EXPECT_NE(r["resultMsg"].asString(), "msg format unknown");
    }
  }
};
}  // namespace

// Each form in turn for every member at once of every operation; "missing"
// sends none. After each operation the service still answers.
void BadInput::AnswersEveryForm() {
  const std::string huge = "\"" + std::string(64 * 1024, 'Q') + "\"";
  const std::vector<std::string> forms = {"",     "12",  "-1",           "1.5",        "true", "null",
                                          "[]",   "{}",  "[\"a\",{}]",   "\"\"",        huge,   "\"%%% not base64 ***\"",
                                          "\"\\u0000\\u4e2d\\ud800\""};
  const std::vector<std::string> operations = Operations();
  ASSERT_GT(operations.size(), 60u);
  for (const std::string& url : operations) {
    if (server_named_ && url.find("SetServer") != std::string::npos) continue;
    for (const auto& form : forms) {
      std::string body = std::string("{\"url\":\"") + url + "\"";
      if (!form.empty())
        for (const char* m : kMembers) body += std::string(",\"") + m + "\":" + form;
      body += "}";
      SCOPED_TRACE(std::string(url) + " with " + (form.empty() ? "no members" : form.substr(0, 40)));
      ExpectEnvelope(call(port(), body), body);
    }
    ASSERT_EQ(call(port(), R"({"url":"SOF_GetVersion"})")["resultCode"].asString(), "0") << url;
  }
}

// Without a server: the operations that need one stop at the gate.
TEST_F(BadInput, EveryOperationAnswersMalformedMembersAndTheServiceGoesOn) { AnswersEveryForm(); }

// With the SOAP peer as the server.
TEST_F(BadInput, EveryOperationAnswersMalformedMembersWithAServerNamed) {
  sof_peer::Peer soap;
  ASSERT_EQ(call(port(), "{\"url\":\"SetServer\",\"sServer\":\"127.0.0.1\",\"nPort\":" + std::to_string(soap.port()) +
                             "}")["resultCode"]
                .asString(),
            "0");
  server_named_ = true;
  AnswersEveryForm();
  // A server-side request naming no certificate; key requests naming no key.
  EXPECT_EQ(call(port(), R"({"url":"SOF_ExportUserCert","CertID":12})")["resultMsg"].asString(), "no find cert");
  EXPECT_EQ(call(port(), R"({"url":"SOF_Login","CertID":[],"PassWd":{}})")["resultMsg"].asString(), "Not find cert");
  EXPECT_EQ(call(port(), R"({"url":"SOF_SetSignMethod","SignMethod":"1"})")["resultMsg"].asString(),
            "interface format is error");
}

TEST_F(BadInput, SoapAnswersThatAreNotAnswersFailTheOperation) {
  sof_peer::Peer soap;
  ASSERT_EQ(call(port(), "{\"url\":\"SetServer\",\"sServer\":\"127.0.0.1\",\"nPort\":" + std::to_string(soap.port()) +
                             "}")["resultCode"]
                .asString(),
            "0");
  const std::string fault = sof_peer::envelope(
      "<SOAP-ENV:Fault><faultcode>SOAP-ENV:Server</faultcode><faultstring>busy</faultstring></SOAP-ENV:Fault>");
  const std::string good = sof_peer::http_reply(
      sof_peer::envelope("<WS1:SOF_GenRandomResponse><return>cmFuZG9t</return></WS1:SOF_GenRandomResponse>"));
  const std::string replies[] = {
      sof_peer::http_reply(fault, 500),
      sof_peer::http_reply(fault),
      sof_peer::http_reply("<html><body>503 busy</body></html>", 503, "text/html"),
      sof_peer::http_reply("<html><body>login first</body></html>", 200, "text/html"),
      sof_peer::http_reply("{\"resultCode\":\"0\"}", 200, "application/json"),
      good.substr(0, good.size() / 2),  // closed mid-reply
      "HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n<SOAP-ENV:Envelope",
      "garbage\r\n\r\n",
  };
  for (const auto& bytes : replies) {
    SCOPED_TRACE(bytes.substr(0, 60));
    soap.reply_raw(bytes);
    Json::Value r = call(port(), R"({"url":"SOF_GenRandom","len":8})");
    EXPECT_EQ(r["resultCode"].asString(), "1");
    EXPECT_EQ(r["resultMsg"].asString(), "GenRandom data failed");
    // Detailed failures carry the client's code, never a success.
    soap.reply_raw(bytes);
    r = call(port(), R"({"url":"SOF_GetCertInfo","Cert":"MIIC","Type":1})");
    EXPECT_EQ(r["resultCode"].asString(), "1");
    EXPECT_EQ(r["resultMsg"].asString().rfind("SOF_GetCertInfo failed from server! nReturn_=", 0), 0u) << r;
  }
  soap.reply_raw(good);
  EXPECT_EQ(call(port(), R"({"url":"SOF_GenRandom","len":8})")["Base64Random"].asString(), "cmFuZG9t");
}

// The key goes away while its PIN dialog waits for the user: the PIN cannot
// be checked on it any more, the user gives up, and the next requests see
// no key while the service serves on.
TEST_F(BadInput, AKeyRemovedWhileItsPinDialogWaits) {
  host::ui::set_responder(nullptr);
  // The user takes a while here: the PIN entry's time limit runs at its own pace.
  unsetenv("KOVA_TIME_SCALE");
  const std::string users = call(port(), R"({"url":"SOF_GetUserList"})")["UserList"].asString();
  const std::string id = users.substr(users.find("||") + 2, users.find("&&&") - users.find("||") - 2);
  std::vector<std::wstring> boxes;
  std::thread user([&] {
    auto dlg = host::ui::wait_for(host::ui::Kind::Dialog, L"PIN码", 60000);
    if (!dlg) return;
    softtoken({"unplug", "K1"});
    softtoken({"delete", "K1"});
    dlg->type(L"1007", L"111111");
    dlg->click(L"1");
    auto box = host::ui::wait_for(
        [](host::ui::Surface& s) { return s.kind() == host::ui::Kind::Box && s.matches(L"机会"); }, 60000);
    if (box) {
      for (const auto& t : box->texts()) boxes.push_back(t);
      box->click(L"确定");
      kova_test::wait_until([&] { return !box->is_open(); });
    }
    dlg->click(L"2");
  });
  Json::Value r = call(port(), R"({"url":"SOF_SignData","CertID":")" + id + R"(","InData":"data"})");
  user.join();
  EXPECT_EQ(r["resultCode"].asString(), "1");
  EXPECT_EQ(r["resultMsg"].asString(), "user cancelled");
  EXPECT_FALSE(boxes.empty());
  EXPECT_EQ(call(port(), R"({"url":"SOF_GetUserList"})")["UserList"].asString(), "");
  EXPECT_EQ(call(port(), R"({"url":"SOF_SignData","CertID":")" + id + R"(","InData":"data"})")["resultMsg"].asString(),
            "no find cert");
  EXPECT_EQ(call(port(), R"({"url":"SOF_GetVersion"})")["resultCode"].asString(), "0");
}

TEST_F(BadInput, AnInputFileThatCannotBeReadIsNotThere) {
  if (geteuid() == 0) GTEST_SKIP() << "the superuser reads every file";
  const std::string path = kova_test::root_file("locked.txt", "content");
  ASSERT_EQ(chmod(path.c_str(), 0), 0);
  const std::string w = host::to_bytes(host::windows_path(path));
  Json::Value req(Json::objectValue);
  for (const char* url : {"SOF_SignFile", "SOF_EncryptFile", "SOF_VerifySignedFile"}) {
    req["url"] = url;
    req["InFile"] = w;
    req["OutFile"] = w + ".out";
    req["SymmKey"] = "1234567890123456";
    req["CertID"] = "00";
    req["SignValue"] = "c2ln";
    Json::StreamWriterBuilder b;
    Json::Value r = call(port(), Json::writeString(b, req));
    EXPECT_EQ(r["resultCode"].asString(), "1") << url;
    EXPECT_EQ(r["resultMsg"].asString(), "file is not exist") << url << r;
  }
}
