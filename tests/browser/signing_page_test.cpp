// A web page in a real browser signs with the plugged software key through
// the local service, the user typing the PIN into the service's PIN dialog.
#include <gtest/gtest.h>
#include <host/extras.h>
#include <json/json.h>

#include <cstring>

#include "Base64.h"
#include "browser.h"
#include "host/ui.h"
#include "key_service.h"
#include "kova_test/openssl.h"

namespace {

class BrowserSigning : public KeyOperations {
 protected:
  void SetUp() override {
    std::string why;
    if (!kova_test::browser_available(&why)) GTEST_SKIP() << why;
    KeyOperations::SetUp();
    auto user = std::make_shared<host::ui::ScriptedResponder>();
    ASSERT_TRUE(user->add_rule(L"always dialog PIN码 => type 1007 111111; click 1"));
    host::ui::set_responder(user);
    // The pages' origin, on a port chosen now, is the one the service lists.
    page_port_ = FreeLoopbackPort();
    solvara::ServerSettings settings;
    settings.allowed_origins = {"http://127.0.0.1:" + std::to_string(page_port_),
                                "http://localhost:" + std::to_string(page_port_)};
    server_.reset();
    server_ = ChooseAndStartServer(0, [&](u_short p) {
      auto s = std::make_unique<CHttpServer>(nullptr, p, &dispatcher_, settings);
      if (!s->Start()) s.reset();
      return s;
    });
    ASSERT_TRUE(server_);
  }
  void TearDown() override { host::ui::set_responder(nullptr); }
  kova_test::BrowserOptions Page(const std::string& host = "127.0.0.1") const {
    kova_test::BrowserOptions o;
    o.page_host = host;
    o.page_port = page_port_;
    return o;
  }
  u_short page_port_ = 0;
};

const char kPage[] = R"JS(<!doctype html><meta charset="utf-8"><script>
async function post(request) {
  const r = await fetch("http://127.0.0.1:@PORT@/caclient", {method: "POST", body: JSON.stringify(request)});
  return r.json();
}
window.kovaResult = (async () => {
  const list = await post({url: "SOF_GetUserList"});
  const id = list.UserList.split("&&&")[0].split("||")[1];
  const signed = await post({url: "SOF_SignData", CertID: id, InData: "网页签名 page data"});
  return JSON.stringify({id: id, signed: signed});
})();
</script>)JS";

}  // namespace

TEST_F(BrowserSigning, APageSignsWithTheKeyAfterThePin) {
  std::string page = kPage;
  page.replace(page.find("@PORT@"), 6, std::to_string(port()));
  kova_test::PageResult r = kova_test::run_page(page, Page());
  ASSERT_TRUE(r.ok) << r.error;
  Json::Value got;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  ASSERT_TRUE(reader->parse(r.value.data(), r.value.data() + r.value.size(), &got, nullptr)) << r.value;
  const Json::Value& signed_ = got["signed"];
  ASSERT_EQ(signed_["resultCode"].asString(), "0") << r.value;
  const std::string data = "网页签名 page data";
  EXPECT_EQ(Base64Decode(signed_["Text"].asString()), data);
  // The raw r‖s signature verifies with openssl over SM3 with Z.
  std::string out;
  EXPECT_TRUE(kova_test::sm2_signature_verifies(Base64Decode(signed_["Cert"].asString()), data,
                                                Base64Decode(signed_["SignData"].asString()), &out))
      << out;
}

namespace {
// The user PIN's counter of key K1, as the token keeps it ("user PIN 6/6").
std::string PinCounter() {
  std::string out;
  kova_test::run({kova_test::tools_dir() + "/softtoken", "show", "K1"}, &out);
  size_t p = out.find("user PIN ");
  return p == std::string::npos ? out : out.substr(p, out.find(' ', p + 9) - p);
}

const char kForeignPage[] = R"JS(<!doctype html><meta charset="utf-8"><script>
async function attempt(request, init) {
  try {
    const r = await fetch("http://127.0.0.1:@PORT@/caclient", Object.assign({method: "POST",
        body: typeof request === "string" ? request : JSON.stringify(request)}, init || {}));
    return "read: " + await r.text();
  } catch (e) {
    return "refused: " + e.name;
  }
}
// Requests of their own, without an Origin, inside a body: where a receive
// of the service might begin (16, 64, 128 KiB into the stream, behind the
// browser's head of some hundred bytes), a wrong PIN and a signature.
const login = JSON.stringify({url: "SOF_Login", CertID: "@ID@", PassWd: "000000"});
const sign = JSON.stringify({url: "SOF_SignData", CertID: "@ID@", InData: "hidden"});
const bare = (body) => "POST /caclient HTTP/1.1\r\nHost: 127.0.0.1:@PORT@\r\nContent-Length: " + body.length +
                       "\r\n\r\n" + body;
const hiding = (at) => '{"url":"SOF_GetUserList","pad":"' + "p".repeat(at) + bare(login) + bare(sign) +
                       "q".repeat(2000) + '"}';
window.kovaResult = (async () => {
  const out = [
    await attempt({url: "SOF_GetUserList"}),
    await attempt({url: "SOF_Login", CertID: "@ID@", PassWd: "000000"}),
    await attempt({url: "SOF_SignData", CertID: "@ID@", InData: "not the user's text"}),
    // A preflight of this origin is refused too.
    await attempt({url: "SOF_GetUserList"}, {headers: {"Content-Type": "application/json"}}),
  ];
  for (const boundary of [16384, 65536, 131072])
    for (const head of [0, 350, 500, 650]) out.push(await attempt(hiding(boundary - head - 32)));
  return JSON.stringify(out);
})();
</script>)JS";
}  // namespace

// With the setting naming only the pages' origins on 127.0.0.1 and
// localhost, a page served from 127.0.0.2 (at the same port) runs nothing: it
// reads only its refusal, its preflight is refused, the requests it hides in its
// bodies are never served, no dialog opens and the key's PIN counter stays;
// a page of 127.0.0.1 signs as before.
TEST_F(BrowserSigning, OnlyPagesOfAllowedOriginsReachTheKey) {
  const std::string list = call(port(), R"({"url":"SOF_GetUserList"})")["UserList"].asString();
  const std::string id = list.substr(list.find("||") + 2, list.find("&&&") - list.find("||") - 2);
  ASSERT_FALSE(id.empty()) << list;
  const std::string counter = PinCounter();
  ASSERT_EQ(counter, "user PIN 6/6");
  host::ui::clear_history();

  std::string page = kForeignPage;
  for (const char* mark : {"@PORT@", "@ID@"})
    for (size_t p; (p = page.find(mark)) != std::string::npos;)
      page.replace(p, std::strlen(mark), mark[1] == 'P' ? std::to_string(port()) : id);
  kova_test::PageResult r = kova_test::run_page(page, Page("127.0.0.2"));
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.url.find("http://127.0.0.2:"), 0u);
  // Each request reads its refusal, so the page can tell why; the preflight
  // stays a bare refusal. None is served.
  Json::Value results;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  ASSERT_TRUE(reader->parse(r.value.data(), r.value.data() + r.value.size(), &results, nullptr)) << r.value;
  ASSERT_TRUE(results.isArray()) << r.value;
  ASSERT_EQ(results.size(), 16u) << r.value;
  for (Json::ArrayIndex i = 0; i < results.size(); ++i) {
    const std::string got = results[i].asString();
    if (i == 3) {
      EXPECT_EQ(got, "refused: TypeError");
      continue;
    }
    EXPECT_EQ(got.rfind("read: ", 0), 0u) << i << ": " << got;
    EXPECT_NE(got.find("\"origin not allowed\""), std::string::npos) << i << ": " << got;
  }
  EXPECT_TRUE(host::ui::history().empty());
  EXPECT_EQ(PinCounter(), counter);

  page = kPage;
  page.replace(page.find("@PORT@"), 6, std::to_string(port()));
  r = kova_test::run_page(page, Page());
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_NE(r.value.find(R"("resultCode":"0")"), std::string::npos) << r.value;
  EXPECT_FALSE(host::ui::history().empty());
}
