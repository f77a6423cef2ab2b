// SignData through the service: signatures that verify, PIN entry, locked keys, time-outs.
#include <memory>
#include <thread>

#include "Base64.h"
#include "CertUtil.h"
#include "host/extras.h"
#include "host/ui.h"
#include "key_service.h"
#include "kova_test/openssl.h"
#include "pin_user.h"

namespace {

std::string temp_file(const std::string& name, const std::string& bytes) { return kova_test::root_file(name, bytes); }

// Verifies with the openssl command; "PUB" in the arguments stands for the
// certificate's public key.
bool openssl_verifies(const std::string& cert_b64, std::vector<std::string> args) {
  std::string pub = kova_test::public_key_pem(Base64Decode(cert_b64));
  for (auto& a : args)
    if (a == "PUB") a = pub;
  return kova_test::openssl_verifies(args);
}

class SignData : public KeyOperations {
 protected:
  void SetUp() override {
    KeyOperations::SetUp();
    sm2_ = call(port(), R"({"url":"SOF_GetUserList"})")["UserList"].asString();
    sm2_ = sm2_.substr(sm2_.find("||") + 2);
    sm2_ = sm2_.substr(0, sm2_.find("&&&"));
  }
  void TearDown() override {
    host::ui::set_responder(nullptr);
    KeyOperations::TearDown();
  }
  // A key with an RSA container whose certificate the CA signed with `sig`.
  std::string rsa_key(const std::string& serial, const std::string& sig) {
    softtoken({"create", serial, "--user-pin", "222222", "--retries", "6"});
    softtoken({"container", serial, "RSA_C", "--type", "rsa"});
    softtoken({"issue", serial, "RSA_C", "--subject", "CN=Rsa " + sig + ",O=Org,C=CN", "--sig", sig, "--only", "sign"});
    softtoken({"plug", serial});
    Json::Value list = call(port(), R"({"url":"SOF_GetUserList"})");
    std::string users = list["UserList"].asString();
    size_t at = users.find("Rsa " + sig + "||");
    EXPECT_NE(at, std::string::npos) << users;
    std::string id = users.substr(at + sig.size() + 6);
    return id.substr(0, id.find("&&&"));
  }
  Json::Value sign(const std::string& id, const std::string& data) {
    Json::Value req;
    req["url"] = "SOF_SignData";
    req["CertID"] = id;
    req["InData"] = data;
    // Raw UTF-8, as a page's JSON.stringify sends it.
    Json::StreamWriterBuilder b;
    b["emitUTF8"] = true;
    return call(port(), Json::writeString(b, req));
  }
  std::string sm2_;
};

}  // namespace

TEST_F(SignData, Sm2SignatureVerifiesOverSm3WithZ) {
  const std::string data = "签名数据 data";  // signed as its UTF-8 bytes
  Json::Value r;
  {
    PinUser user({L"111111"}, false);
    r = sign(sm2_, data);
  }
  ASSERT_EQ(r["resultCode"].asString(), "0") << r;
  std::string sig = Base64Decode(r["SignData"].asString());
  ASSERT_EQ(sig.size(), 64u);
  EXPECT_EQ(Base64Decode(r["Text"].asString()), data);
  EXPECT_TRUE(kova_test::sm2_signature_verifies(Base64Decode(r["Cert"].asString()), data, sig));
  EXPECT_EQ(SerialOfBase64Cert(r["Cert"].asString()), sm2_);
}

// A body of megabytes is read where it arrived, behind its head: the data
// signed is the data sent, in ASCII and with text above it.
TEST_F(SignData, LargeDataIsSignedAsSent) {
  for (const std::string& data : {std::string(3 << 20, 'a') + "end", "签名" + std::string(3 << 20, 'b') + "数据"}) {
    Json::Value r;
    {
      PinUser user({L"111111"}, false);
      r = sign(sm2_, data);
    }
    ASSERT_EQ(r["resultCode"].asString(), "0") << r["resultCode"];
    EXPECT_TRUE(Base64Decode(r["Text"].asString()) == data);
    EXPECT_TRUE(kova_test::sm2_signature_verifies(Base64Decode(r["Cert"].asString()), data,
                                                  Base64Decode(r["SignData"].asString())));
  }
}

TEST_F(SignData, RsaInputFollowsTheCertificatesSignatureAlgorithm) {
  const std::string data = "hello";
  std::string msg = temp_file("msg", data);
  struct Case {
    const char* serial;
    const char* sig;
  };
  for (const Case& c : {Case{"R1", "sha1"}, Case{"R2", "sha256"}, Case{"R3", "sm3"}}) {
    SCOPED_TRACE(c.sig);
    std::string id = rsa_key(c.serial, c.sig);
    Json::Value r;
    {
      PinUser user({L"222222"}, false);
      r = sign(id, data);
    }
    ASSERT_EQ(r["resultCode"].asString(), "0") << r;
    std::string sig = temp_file("sig", Base64Decode(r["SignData"].asString()));
    if (std::string(c.sig) == "sha1") {
      // PKCS #1 v1.5 over the SHA-1 DigestInfo: what `openssl dgst -sha1` checks.
      EXPECT_TRUE(openssl_verifies(r["Cert"].asString(), {"dgst", "-sha1", "-verify", "PUB", "-signature", sig, msg}));
    } else {
      // The bare 32-byte digest, with no DigestInfo around it.
      std::string digest;
      kova_test::run({"/usr/bin/openssl", "dgst", std::string("-") + c.sig, "-binary", "-out",
                      kova_test::root() + "/digest", msg},
                     &digest);
      EXPECT_EQ(kova_test::read_file(kova_test::root() + "/digest").size(), 32u);
      EXPECT_TRUE(openssl_verifies(r["Cert"].asString(), {"pkeyutl", "-verify", "-pubin", "-inkey", "PUB", "-in",
                                                          kova_test::root() + "/digest", "-sigfile", sig}));
    }
    softtoken({"unplug", c.serial});
  }
}

TEST_F(SignData, WrongPinsCountDownThenCancel) {
  PinUser user({L"000000", L"000001", L"000002"}, true);
  Json::Value r = sign(sm2_, "x");
  user.join();
  EXPECT_EQ(r["resultCode"].asString(), "1");
  EXPECT_EQ(r["resultMsg"].asString(), "user cancelled");
  // The key allows six tries: 5, 4 and 3 are left.
  ASSERT_EQ(user.boxes.size(), 3u);
  EXPECT_EQ(user.boxes[0], L"PIN 码 错误，请重新输入,你有 5 机会.");
  EXPECT_EQ(user.boxes[2], L"PIN 码 错误，请重新输入,你有 3 机会.");
  // Not found, and nothing asked.
  Json::Value none = sign("00", "x");
  EXPECT_EQ(none["resultMsg"].asString(), "no find cert");
}

namespace {
// A key "L1" allowing ten tries, with `wrong` of them used up by SOF_Login.
std::string key_with_tries_used(SignData* t, u_short port, int wrong) {
  softtoken({"create", "L1", "--user-pin", "333333", "--retries", "10"});
  softtoken({"container", "L1", "SM2_L", "--type", "sm2"});
  softtoken({"issue", "L1", "SM2_L", "--subject", "CN=Locked,O=Org,C=CN"});
  softtoken({"plug", "L1"});
  std::string users = call(port, R"({"url":"SOF_GetUserList"})")["UserList"].asString();
  size_t at = users.find("Locked||");
  EXPECT_NE(at, std::string::npos) << users;
  std::string id = users.substr(at + 8);
  id = id.substr(0, id.find("&&&"));
  for (int i = 0; i < wrong; ++i)
    call(port, R"({"url":"SOF_Login","CertID":")" + id + R"(","PassWd":"000000"})");
  (void)t;
  return id;
}

int pin_dialogs_shown() {
  int n = 0;
  for (const auto& r : host::ui::history())
    if (r.kind == host::ui::Kind::Dialog && r.title == L"Solvara") ++n;
  return n;
}
int wrong_pin_boxes_shown() {
  int n = 0;
  for (const auto& r : host::ui::history())
    for (const auto& t : r.texts)
      if (r.kind == host::ui::Kind::Box && t.find(L"机会") != std::wstring::npos) ++n;
  return n;
}
}  // namespace

TEST_F(SignData, AKeyLockedByTenWrongPinsIsToldInABoxWithoutAPinEntry) {
  const std::string id = key_with_tries_used(this, port(), 10);
  Json::Value login = call(port(), R"({"url":"SOF_Login","CertID":")" + id + R"(","PassWd":"333333"})");
  EXPECT_EQ(login["resultCode"].asString(), "-1") << login;
  host::ui::clear_history();
  auto script = std::make_shared<host::ui::ScriptedResponder>();
  ASSERT_TRUE(script->add_rule(L"always box 锁死 => click 确定"));
  host::ui::set_responder(script);
  for (const char* operation : {"SOF_SignData", "SOF_PriKeyDecrypt"}) {
    SCOPED_TRACE(operation);
    Json::Value req;
    req["url"] = operation;
    req["CertID"] = id;
    req["InData"] = "data";
    Json::Value r = call(port(), Json::writeString(Json::StreamWriterBuilder(), req));
    EXPECT_EQ(r["resultCode"].asString(), "-1") << r;
    EXPECT_EQ(r["resultMsg"].asString(), "passWd is error,You have not more chances.");
  }
  EXPECT_EQ(pin_dialogs_shown(), 0);
  int told = 0;
  for (const auto& r : host::ui::history())
    if (r.kind == host::ui::Kind::Box && r.texts.size() && r.texts[0].find(L"锁死") != std::wstring::npos) ++told;
  EXPECT_EQ(told, 2);
  EXPECT_EQ(call(port(), R"({"url":"SOF_GetVersion"})")["resultCode"].asString(), "0");
}

TEST_F(SignData, AWrongPinThatUsesUpTheLastTryShowsNoTriesLeftUntilTheEntryIsCancelled) {
  const std::string id = key_with_tries_used(this, port(), 9);
  host::ui::clear_history();
  // The user goes on typing, the right PIN last: the key is locked after the first.
  PinUser user({L"000000", L"000001", L"333333"}, true);
  Json::Value r = sign(id, "x");
  user.join();
  EXPECT_EQ(r["resultCode"].asString(), "-1") << r;
  EXPECT_EQ(r["resultMsg"].asString(), "passWd is error,You have not more chances.");
  EXPECT_EQ(user.boxes, std::vector<std::wstring>(3, L"PIN 码 错误，请重新输入,你有 0 机会."));
  EXPECT_EQ(wrong_pin_boxes_shown(), 3);
  EXPECT_EQ(pin_dialogs_shown(), 1);
}

TEST_F(SignData, AnEntryNobodyAnswersInTimeEndsAsCancelledAndTheServiceAnswersOn) {
  // The entry's 45 s run 1000 times faster.
  SetEnv("KOVA_TIME_SCALE", "1000");
  struct Case {
    const char* what;
    std::vector<std::wstring> rules;
    int boxes;
  } cases[] = {
      {"no rule at all", {}, 0},
      {"a rule for the dialog, none for the wrong-PIN box", {L"dialog PIN码 => type 1007 000000; click 1"}, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    auto script = std::make_shared<host::ui::ScriptedResponder>();
    for (const auto& rule : c.rules) ASSERT_TRUE(script->add_rule(rule));
    host::ui::set_responder(script);
    host::ui::clear_history();
    Json::Value r = sign(sm2_, "x");
    EXPECT_EQ(r["resultCode"].asString(), "1") << r;
    EXPECT_EQ(r["resultMsg"].asString(), "user cancelled");
    EXPECT_EQ(wrong_pin_boxes_shown(), c.boxes);
    EXPECT_TRUE(host::ui::open_surfaces().empty());
    EXPECT_EQ(call(port(), R"({"url":"SOF_GetVersion"})")["resultCode"].asString(), "0");
  }
  SetEnv("KOVA_TIME_SCALE", nullptr);
}

namespace {
// A request sent now on a connection of its own; its reply is read later.
std::unique_ptr<Client> Pending(u_short port, const std::string& body) {
  auto c = std::make_unique<Client>(port);
  c->Send(RequestTo(port, body));
  return c;
}

host::ui::SurfacePtr OpenPinDialog(const host::ui::Surface* other = nullptr) {
  return host::ui::wait_for(
      [&](host::ui::Surface& s) {
        return &s != other && s.kind() == host::ui::Kind::Dialog && s.matches(L"PIN码") && s.is_open();
      },
      10000);
}
}  // namespace

// A version request served in the same wake-up as a signing request ahead of
// it in line is answered before the signing request's PIN entry, not after it.
TEST_F(SignData, NoReplyWaitsForTheEntryOfARequestServedAfterIt) {
  host::ui::set_responder(nullptr);
  const std::string sign_body = R"({"url":"SOF_SignData","CertID":")" + sm2_ + R"(","InData":"x"})";
  auto first = Pending(port(), sign_body);
  host::ui::SurfacePtr entry = OpenPinDialog();
  ASSERT_TRUE(entry);
  // While the worker waits in the first entry, two more requests come: the
  // worker takes both when it is free again.
  auto version = Pending(port(), R"({"url":"SOF_GetVersion"})");
  Sleep(100);
  auto second = Pending(port(), sign_body);
  Sleep(100);
  entry->type(L"1007", L"111111");
  entry->click(L"1");
  EXPECT_NE(first->Reply(10000).find("\"resultCode\" : \"0\""), std::string::npos);
  host::ui::SurfacePtr next = OpenPinDialog(entry.get());
  ASSERT_TRUE(next);
  // The second entry is open and nobody has answered it: the version reply is there all the same.
  EXPECT_NE(version->Reply(3000).find("\"resultCode\" : \"0\""), std::string::npos);
  EXPECT_TRUE(next->is_open());
  next->type(L"1007", L"111111");
  next->click(L"1");
  EXPECT_NE(second->Reply(10000).find("\"resultCode\" : \"0\""), std::string::npos);
}

// The reply a page reads, byte for byte: its members in order and laid out as
// every reply is, the text's Base64 whole, the signature over the text sent.
// Texts end in each of Base64's three group endings, run past the pieces its
// Base64 is sent in, come lifted out of the request and not, with text
// above ASCII, and empty (no text, no certificate in the reply).
TEST_F(SignData, TheReplyIsTheOneJsonTextOfItsMembers) {
  const std::string rsa = rsa_key("R1", "sha256");
  struct Case {
    const char* what;
    std::string id, pin, data;
  };
  const Case cases[] = {
      {"short", sm2_, "111111", "abc"},
      {"a byte past a group", sm2_, "111111", std::string(100000, 'x') + "1"},
      {"two bytes past a group", sm2_, "111111", std::string(200000, 'y') + "12"},
      // The reply is sent in pieces of 192 kB of text: one that ends a
      // piece exactly, and one past several.
      {"a whole piece", sm2_, "111111", std::string(192 * 1024, 'e')},
      {"past several pieces", sm2_, "111111", std::string(3 * 192 * 1024, 'p') + "1"},
      {"text above ASCII", sm2_, "111111", "签名" + std::string(70000, 'z') + "数据"},
      {"empty", sm2_, "111111", ""},
      {"RSA", rsa, "222222", std::string(70001, 'r')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Json::Value req;
    req["url"] = "SOF_SignData";
    req["CertID"] = c.id;
    req["InData"] = c.data;
    Json::StreamWriterBuilder b;
    b["emitUTF8"] = true;
    std::string raw;
    {
      PinUser user({std::wstring(c.pin.begin(), c.pin.end())}, false);
      raw = BodyOf(Post(port(), Json::writeString(b, req)));
    }
    Json::Value r;
    std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
    ASSERT_TRUE(reader->parse(raw.data(), raw.data() + raw.size(), &r, nullptr)) << raw.substr(0, 200);
    ASSERT_EQ(r["resultCode"].asString(), "0") << r["resultMsg"];
    Json::Value expected(Json::objectValue);
    expected["resultCode"] = "0";
    expected["SignData"] = r["SignData"];
    if (!c.data.empty()) {
      expected["Text"] = Base64Encode(c.data.data(), c.data.size());
      expected["Cert"] = r["Cert"];
    }
    const std::string want = StyledJson(expected);
    EXPECT_TRUE(raw == want) << raw.size() << " bytes, expected " << want.size() << ": " << raw.substr(0, 120);
    if (c.data.empty()) continue;
    const std::string cert = Base64Decode(r["Cert"].asString()), sig = Base64Decode(r["SignData"].asString());
    if (c.id == sm2_) {
      EXPECT_TRUE(kova_test::sm2_signature_verifies(cert, c.data, sig));
    } else {
      // The bare SHA-256 digest of the text, as the certificate's algorithm names.
      const std::string msg = temp_file("msg", c.data), sig_file = temp_file("sig", sig);
      kova_test::run({"/usr/bin/openssl", "dgst", "-sha256", "-binary", "-out", kova_test::root() + "/digest", msg});
      EXPECT_TRUE(openssl_verifies(r["Cert"].asString(), {"pkeyutl", "-verify", "-pubin", "-inkey", "PUB", "-in",
                                                          kova_test::root() + "/digest", "-sigfile", sig_file}));
    }
  }
}
