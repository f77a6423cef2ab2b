// Operations that sign through the signing control "Vomex.CASign.1",
// registered into the machine root with regsvr32 as its installer does.
#include "Base64.h"
#include "CertUtil.h"
#include "host/extras.h"
#include "host/ui.h"
#include "key_service.h"

namespace {

class ComponentSigning : public KeyOperations {
 protected:
  void SetUp() override {
    KeyOperations::SetUp();
    std::string out;
    ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/regsvr32.exe", "/s", kova_test::tools_dir() + "/VomexCASign.dll"},
                             &out),
              0)
        << out;
    user_ = std::make_shared<host::ui::ScriptedResponder>();
    host::ui::set_responder(user_);
  }
  void TearDown() override { host::ui::set_responder(nullptr); }
  void Rule(const std::wstring& line) { ASSERT_TRUE(user_->add_rule(line)); }
  Json::Value Post(const Json::Value& request) {
    Json::StreamWriterBuilder b;
    b["emitUTF8"] = true;
    return call(port(), Json::writeString(b, request));
  }
  Json::Value Op(const char* url) {
    Json::Value r;
    r["url"] = url;
    return r;
  }
  // The plugged key's signing certificate, as SOF_ExportUserCert gives it.
  std::string SigningId() {
    std::string users = call(port(), R"({"url":"SOF_GetUserList"})")["UserList"].asString();
    std::string id = users.substr(users.find("||") + 2);
    return id.substr(0, id.find("&&&"));
  }
  std::string ExportSigningCert() {
    return call(port(), R"({"url":"SOF_ExportUserCert","CertID":")" + SigningId() + "\"}")["UserCert"].asString();
  }
  std::shared_ptr<host::ui::ScriptedResponder> user_;
};

std::vector<std::string> MemberNames(const Json::Value& v) { return v.getMemberNames(); }

}  // namespace

TEST_F(ComponentSigning, LoginAndLoginWithSignReportTheControlsSignature) {
  Rule(L"always dialog 请输入用户PIN码 => type 1001 111111; click 1");
  for (const char* url : {"login", "loginWithSign"}) {
    SCOPED_TRACE(url);
    Json::Value r = Post(Op(url));
    ASSERT_EQ(r["resultCode"].asString(), "0") << r;
    EXPECT_EQ(MemberNames(r), (std::vector<std::string>{"Cert", "CertID", "SignData", "Text", "resultCode"}));
    // The challenge is eight digits; the control reports it back as signed text.
    std::string challenge = Base64Decode(r["Text"].asString());
    EXPECT_EQ(challenge.size(), 8u);
    EXPECT_EQ(challenge.find_first_not_of("0123456789"), std::string::npos);
    EXPECT_EQ(r["CertID"].asString(), SerialOfBase64Cert(r["Cert"].asString()));
  }
}

TEST_F(ComponentSigning, CancelledAndUnknownCodesAndResultsClearedBetweenLogins) {
  Rule(L"dialog 请输入用户PIN码 => type 1001 111111; click 1");
  ASSERT_EQ(Post(Op("login"))["resultCode"].asString(), "0");
  // The user cancels in the control: its table text, and nothing of the
  // earlier login's results.
  Rule(L"dialog 请输入用户PIN码 => click 2");
  Json::Value cancelled = Post(Op("login"));
  EXPECT_EQ(MemberNames(cancelled), (std::vector<std::string>{"resultCode", "resultMsg"}));
  EXPECT_EQ(cancelled["resultMsg"].asString(), "用户已取消");
  // A locked key: the control reports the key's own code, which the table
  // does not have.
  const std::string id = SigningId();
  for (int i = 0; i < 6; ++i) call(port(), R"({"url":"SOF_Login","CertID":")" + id + R"(","PassWd":"000000"})");
  Json::Value locked = Post(Op("login"));
  EXPECT_EQ(locked["resultCode"].asString(), "1");
  EXPECT_EQ(locked["resultMsg"].asString(), "vomexx error") << locked;
}

TEST_F(ComponentSigning, SignDataWithACertificateGoesToTheControl) {
  const std::string cert = ExportSigningCert();
  Rule(L"always dialog 请输入用户PIN码 => type 1001 111111; click 1");
  Json::Value req = Op("SOF_SignData");
  req["Cert"] = cert;
  req["CertID"] = "no such serial";  // not read when a certificate is given
  req["InData"] = "签名 data";
  // Only this request's surfaces count (the cases before may have left theirs).
  host::ui::clear_history();
  Json::Value r = Post(req);
  ASSERT_EQ(r["resultCode"].asString(), "0") << r;
  EXPECT_EQ(r["Cert"].asString(), cert);
  EXPECT_EQ(Base64Decode(r["Text"].asString()), "签名 data");
  // No PIN dialog of the service was shown: the control asked.
  for (const auto& rec : host::ui::history()) EXPECT_NE(rec.title, L"Solvara");
  // Neither a certificate nor an identifier: the control chooses.
  Json::Value neither = Op("SignData");
  neither["InData"] = "x";
  Json::Value either = Post(neither);
  EXPECT_EQ(either["resultCode"].asString(), "0") << either;
  EXPECT_EQ(either["Cert"].asString(), cert);
}
