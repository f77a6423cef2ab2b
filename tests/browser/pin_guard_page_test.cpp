// A page of an allowed origin in a real browser cannot lock the key with
// SOF_Login nor keep the person answering PIN entries: the key's last try is
// asked in the PIN dialog, and after the person turns the page away three
// times its key requests are refused at once.
#include <gtest/gtest.h>
#include <host/extras.h>
#include <json/json.h>

#include "browser.h"
#include "host/ui.h"
#include "key_service.h"

namespace {

class PinGuardPage : public KeyOperations {
 protected:
  void SetUp() override {
    std::string why;
    if (!kova_test::browser_available(&why)) GTEST_SKIP() << why;
    KeyOperations::SetUp();
    // The person turns every entry away.
    auto user = std::make_shared<host::ui::ScriptedResponder>();
    ASSERT_TRUE(user->add_rule(L"always dialog PIN码 => click 2"));
    host::ui::set_responder(user);
    host::ui::clear_history();
    page_port_ = FreeLoopbackPort();
    solvara::ServerSettings settings;
    settings.allowed_origins = {"http://127.0.0.1:" + std::to_string(page_port_)};
    server_.reset();
    server_ = ChooseAndStartServer(0, [&](u_short p) {
      auto s = std::make_unique<CHttpServer>(nullptr, p, &dispatcher_, settings);
      if (!s->Start()) s.reset();
      return s;
    });
    ASSERT_TRUE(server_);
  }
  void TearDown() override { host::ui::set_responder(nullptr); }
  u_short page_port_ = 0;
};

// Twelve wrong logins, then a signature, one after the other.
const char kPage[] = R"JS(<!doctype html><meta charset="utf-8"><script>
async function post(request) {
  const r = await fetch("http://127.0.0.1:@PORT@/caclient", {method: "POST", body: JSON.stringify(request)});
  return r.json();
}
window.kovaResult = (async () => {
  const list = await post({url: "SOF_GetUserList"});
  const id = list.UserList.split("&&&")[0].split("||")[1];
  const answers = [];
  for (let i = 0; i < 12; ++i) {
    const r = await post({url: "SOF_Login", CertID: id, PassWd: "000000"});
    answers.push(r.resultCode + " " + (r.resultMsg || ""));
  }
  const signed = await post({url: "SOF_SignData", CertID: id, InData: "page data"});
  answers.push(signed.resultCode + " " + (signed.resultMsg || ""));
  return JSON.stringify(answers);
})();
</script>)JS";

int entries_shown() {
  int n = 0;
  for (const auto& r : host::ui::history())
    if (r.kind == host::ui::Kind::Dialog) ++n;
  return n;
}

}  // namespace

TEST_F(PinGuardPage, APageCannotLockTheKeyNorFloodThePerson) {
  std::string page = kPage;
  page.replace(page.find("@PORT@"), 6, std::to_string(port()));
  kova_test::BrowserOptions o;
  o.page_port = page_port_;
  o.timeout_seconds = 120;
  kova_test::PageResult r = kova_test::run_page(page, o);
  ASSERT_TRUE(r.ok) << r.error;
  Json::Value got;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  ASSERT_TRUE(reader->parse(r.value.data(), r.value.data() + r.value.size(), &got, nullptr)) << r.value;
  ASSERT_EQ(got.size(), 13u) << r.value;
  std::vector<std::string> expected;
  // The key's six tries: five go to the page's PINs.
  for (int left = 5; left >= 1; --left)
    expected.push_back("1 passWd is error,You have " + std::to_string(left) + " more chances.");
  // The last one is asked in the entry, which the person cancels three times.
  for (int i = 0; i < 3; ++i) expected.push_back(std::string("1 ") + CThirdInterface::kLastTryInDialog);
  // Then the page is refused at once.
  for (int i = 0; i < 5; ++i) expected.push_back(std::string("1 ") + CThirdInterface::kPageCooling);
  for (Json::ArrayIndex i = 0; i < got.size(); ++i) EXPECT_EQ(got[i].asString(), expected[i]) << "request " << i;
  EXPECT_EQ(entries_shown(), 3);
  // The key keeps its last try, as its tool reads it.
  std::string shown;
  ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/softtoken", "show", "K1"}, &shown), 0);
  EXPECT_NE(shown.find("user PIN 1/6"), std::string::npos) << shown;
}
