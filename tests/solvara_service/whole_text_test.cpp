// A request's text reaches the key only as it was sent: a body that is not
// well-formed UTF-8, or holds a character the ANSI code page has no form for,
// is refused whole instead of being signed with '?' where it did not convert
// (two different texts would get one signature).
#include "Base64.h"
#include "CertUtil.h"
#include "host/ui.h"
#include "key_service.h"

namespace {
class WholeText : public KeyOperations {
 protected:
  void SetUp() override {
    KeyOperations::SetUp();
    const std::string users = call(port(), R"({"url":"SOF_GetUserList"})")["UserList"].asString();
    id_ = users.substr(users.find("||") + 2, users.find("&&&") - users.find("||") - 2);
    auto user = std::make_shared<host::ui::ScriptedResponder>();
    ASSERT_TRUE(user->add_rule(L"always dialog PIN码 => type 1007 111111; click 1"));
    host::ui::set_responder(user);
    host::ui::clear_history();
  }
  void TearDown() override {
    host::ui::set_responder(nullptr);
    KeyOperations::TearDown();
  }
  Json::Value Sign(const std::string& in_data) {
    return call(port(), R"({"url":"SOF_SignData","CertID":")" + id_ + R"(","InData":")" + in_data + "\"}");
  }
  std::string id_;
};

int entries_asked() {
  int n = 0;
  for (const auto& r : host::ui::history())
    if (r.kind == host::ui::Kind::Dialog) ++n;
  return n;
}
}  // namespace

TEST_F(WholeText, TextThatDoesNotConvertWholeIsRefusedBeforeTheKey) {
  const struct {
    const char* name;
    std::string bytes;
  } refused[] = {
      {"a lone continuation byte", "ab\x80"},
      {"a byte no UTF-8 has", "\xff"},
      {"a sequence cut short", "\xe4\xb8"},
      {"an overlong slash", "\xc0\xaf"},
      {"a surrogate", "\xed\xa0\x80"},
      {"beyond U+10FFFF", "\xf4\x90\x80\x80"},
      {"a character GBK has no form for", "\xf0\x9f\x98\x80"},
      {"invalid beside valid Chinese", "\xe7\xbd\x91\xe9\xa1\xb5\xff"},
  };
  for (const auto& c : refused) {
    SCOPED_TRACE(c.name);
    const Json::Value r = Sign(c.bytes);
    EXPECT_EQ(r["resultCode"].asString(), "1") << r;
    EXPECT_EQ(r["resultMsg"].asString(), CThirdInterface::kNotWholeText) << r;
  }
  EXPECT_EQ(entries_asked(), 0);
  // Text that converts whole is signed: its Text is the UTF-8 sent.
  const std::string chinese = "\xe7\xbd\x91\xe9\xa1\xb5\xe7\xad\xbe\xe5\x90\x8d page";
  const Json::Value r = Sign(chinese);
  ASSERT_EQ(r["resultCode"].asString(), "0") << r;
  EXPECT_EQ(Base64Decode(r["Text"].asString()), chinese);
  EXPECT_EQ(entries_asked(), 1);
}

TEST(Utf8ToAnsiWhole, ConvertsOnlyWhatConvertsWhole) {
  const struct {
    std::string in;
    bool ok;
    std::string out;
  } cases[] = {
      {"plain", true, "plain"},
      {"\xe4\xb8\xad\xe6\x96\x87", true, "\xd6\xd0\xce\xc4"},  // 中文 in GBK
      {"\xc2\xb7", true, "\xa1\xa4"},                          // middle dot
      {"\xe4\xb8\xad\xff", false, ""},
      {"\xf0\x9f\x98\x80", false, ""},
      {std::string("\xe4\xb8\xad\0x", 5), false, ""},
  };
  for (const auto& c : cases) {
    std::string text = c.in;
    EXPECT_EQ(Utf8ToAnsiWhole(text), c.ok) << c.in;
    EXPECT_EQ(text, c.ok ? c.out : c.in) << c.in;
  }
}
