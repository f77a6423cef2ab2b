// A web page in a real browser signs with the plugged software key through
// the local service, the user typing the PIN into the service's PIN dialog.
#include <gtest/gtest.h>
#include <host/extras.h>
#include <json/json.h>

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
  }
  void TearDown() override { host::ui::set_responder(nullptr); }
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
  kova_test::PageResult r = kova_test::run_page(page);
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
