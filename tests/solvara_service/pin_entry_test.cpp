// The PIN entry as a person meets it: who asks, the time it gives them, and a
// key that locks or is locked already.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <map>
#include <memory>
#include <thread>

#include "PinDlg.h"
#include "host/extras.h"
#include "host/ui.h"
#include "key_service.h"
#include "kova_test/openssl.h"

namespace {

const char kPageA[] = "https://a.example";
const char kPageB[] = "https://b.example:8443";

// The key operations' service, serving the pages of two origins.
class PinEntry : public KeyOperations {
 protected:
  void SetUp() override {
    KeyOperations::SetUp();
    settings_.allowed_origins = {kPageA, kPageB};
    StartService();
    sm2_ = call(port(), R"({"url":"SOF_GetUserList"})")["UserList"].asString();
    sm2_ = sm2_.substr(sm2_.find("||") + 2);
    sm2_ = sm2_.substr(0, sm2_.find("&&&"));
    host::ui::clear_history();
  }
  void TearDown() override {
    host::ui::set_responder(nullptr);
    server_.reset();
    unsetenv("KOVA_TIME_SCALE");
  }
  std::string sign_body(const std::string& id) const {
    return R"({"url":"SOF_SignData","CertID":")" + id + R"(","InData":"x"})";
  }
  // A signing request sent now, from a page of `origin` (none: a program).
  std::unique_ptr<Client> Pending(const std::string& body, const std::string& origin = std::string()) {
    auto c = std::make_unique<Client>(port());
    std::string req = RequestTo(port(), body);
    if (!origin.empty()) req.insert(req.find("\r\n") + 2, "Origin: " + origin + "\r\n");
    c->Send(req);
    return c;
  }
  std::string sm2_;
};

host::ui::SurfacePtr OpenEntry(const host::ui::Surface* other = nullptr, DWORD wait_ms = 10000) {
  return host::ui::wait_for(
      [&](host::ui::Surface& s) {
        return &s != other && s.kind() == host::ui::Kind::Dialog && s.matches(L"PIN码") && s.is_open();
      },
      wait_ms);
}

bool shows(const host::ui::Surface& s, const std::wstring& text) {
  for (const auto& t : s.texts())
    if (t.find(text) != std::wstring::npos) return true;
  return false;
}

// What an entry's time-left line says now; empty while it is hidden.
std::wstring time_left(const host::ui::Surface& s) {
  const std::wstring screen = s.screen();
  size_t at = screen.find(L"秒后自动取消本次请求");
  if (at == std::wstring::npos) return std::wstring();
  size_t from = screen.rfind(L'"', at);
  return screen.substr(from + 1, at - from - 1);
}

bool signed_ok(const std::string& reply) { return reply.find("\"resultCode\" : \"0\"") != std::string::npos; }

std::vector<std::wstring> box_texts(const wchar_t* pattern) {
  std::vector<std::wstring> out;
  for (const auto& r : host::ui::history())
    for (const auto& t : r.texts)
      if (r.kind == host::ui::Kind::Box && t.find(pattern) != std::wstring::npos) out.push_back(t);
  return out;
}

int entries_shown() {
  int n = 0;
  for (const auto& r : host::ui::history())
    if (r.kind == host::ui::Kind::Dialog && r.title == L"Solvara") ++n;
  return n;
}

}  // namespace

// Two pages ask at once: the service takes one request after the other, and
// each entry names the page whose request the PIN typed into it serves. A
// request without an Origin comes from a program on this machine.
TEST_F(PinEntry, EachEntryNamesThePageThatAsks) {
  auto a = Pending(sign_body(sm2_), kPageA);
  auto b = Pending(sign_body(sm2_), kPageB);
  std::map<std::string, Client*> by_origin = {{kPageA, a.get()}, {kPageB, b.get()}};
  host::ui::SurfacePtr last;
  for (int i = 0; i < 2; ++i) {
    host::ui::SurfacePtr entry = OpenEntry(last.get());
    ASSERT_TRUE(entry);
    std::string origin;
    for (const auto& [o, client] : by_origin)
      if (shows(*entry, host::to_wide(std::string("请求来源：") + o, CP_UTF8))) origin = o;
    ASSERT_FALSE(origin.empty()) << host::utf8(entry->screen());
    EXPECT_NE(entry->screen().find(L"请求来源：" + host::to_wide(origin, CP_UTF8)), std::wstring::npos);
    entry->type(L"1007", L"111111");
    entry->click(L"1");
    // The PIN signed the request of the page the entry named.
    EXPECT_TRUE(signed_ok(by_origin[origin]->Reply(10000))) << origin;
    by_origin.erase(origin);
    last = entry;
  }
  auto program = Pending(sign_body(sm2_));
  host::ui::SurfacePtr entry = OpenEntry(last.get());
  ASSERT_TRUE(entry);
  EXPECT_TRUE(shows(*entry, L"请求来源：本机程序"));
  entry->click(L"2");
  EXPECT_NE(program->Reply(10000).find("user cancelled"), std::string::npos);
}

// What a page puts in its Origin beyond printable ASCII never reaches the
// line as text: no request can make its line read like another's.
TEST(PinEntryLine, ShowsOnlyPrintableAscii) {
  const struct {
    std::string origin;
    std::wstring line;
  } cases[] = {
      {"", L"请求来源：本机程序"},
      {kPageB, L"请求来源：https://b.example:8443"},
      {"https://x.example\xe6\x9c\xac\xe6\x9c\xba", L"请求来源：https://x.example??????"},
      {"https://x.example\t\x7f", L"请求来源：https://x.example??"},
  };
  for (const auto& c : cases) EXPECT_EQ(CPinDlg::RequesterLine(c.origin), c.line) << c.origin;
}

// A person at the terminal reads the line in the entry's screen, and why an
// entry went that nobody answered.
TEST_F(PinEntry, TheTerminalShowsWhoAsks) {
  int in[2], out[2];
  ASSERT_EQ(pipe(in), 0);
  ASSERT_EQ(pipe(out), 0);
  fcntl(out[0], F_SETFL, O_NONBLOCK);
  auto terminal = std::make_shared<host::ui::TerminalResponder>(in[0], out[1]);
  host::ui::set_responder(terminal);
  auto page = Pending(sign_body(sm2_), kPageA);
  host::ui::SurfacePtr entry = OpenEntry();
  ASSERT_TRUE(entry);
  std::string printed;
  const std::string line = std::string("请求来源：") + kPageA;
  for (int waited = 0; printed.find(line) == std::string::npos && waited < 10000; waited += 20) {
    char buf[4096];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n > 0) printed.append(buf, static_cast<size_t>(n));
    if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(printed.find(line), std::string::npos) << printed;
  entry->click(L"2");
  EXPECT_NE(page->Reply(10000).find("user cancelled"), std::string::npos);
  // An entry that runs out of time says so there (45 s in 0.9 s).
  SetEnv("KOVA_TIME_SCALE", "50");
  const std::string why = "PIN 输入超时，请求已取消";
  auto late = Pending(sign_body(sm2_), kPageA);
  EXPECT_NE(late->Reply(600000).find("user cancelled"), std::string::npos);
  for (int waited = 0; printed.find(why) == std::string::npos && waited < 10000; waited += 20) {
    char buf[4096];
    ssize_t n = read(out[0], buf, sizeof buf);
    if (n > 0) printed.append(buf, static_cast<size_t>(n));
    if (n <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_NE(printed.find(why), std::string::npos) << printed;
  host::ui::set_responder(nullptr);
  close(in[1]);
  terminal.reset();
  close(in[0]);
  close(out[0]);
  close(out[1]);
}

// The entry's time runs from the last key typed and from the last wrong PIN:
// someone typing is never cut off; the time left shows in its last seconds,
// and a wrong PIN leaves the field empty for the next try.
TEST_F(PinEntry, TheTimeLimitRestartsAtEveryKeyAndAfterAWrongPin) {
  // 45 s run in 2.25 s; the test's own waits run on the same clock.
  SetEnv("KOVA_TIME_SCALE", "20");
  auto page = Pending(sign_body(sm2_), kPageA);
  host::ui::SurfacePtr entry = OpenEntry();
  ASSERT_TRUE(entry);
  EXPECT_EQ(time_left(*entry), L"");
  // One key every 20 s for 100 s: the entry stays.
  std::wstring typed;
  for (int i = 0; i < 5; ++i) {
    Sleep(20000);
    typed += L"0";
    ASSERT_TRUE(entry->type(L"1007", typed)) << i;
    host::ui::settle(*entry);
  }
  EXPECT_TRUE(entry->is_open());
  EXPECT_EQ(time_left(*entry), L"");
  // Some 32 s after the last key the time left shows, counting down from 15.
  Sleep(32000);
  std::wstring left = time_left(*entry);
  ASSERT_FALSE(left.empty()) << host::utf8(entry->screen());
  EXPECT_LE(std::stoi(left), 15);
  EXPECT_GE(std::stoi(left), 1);
  // A wrong PIN a moment before the end: the box, the field emptied, and the
  // whole time again once the box is answered.
  entry->type(L"1007", L"000000");
  entry->click(L"1");
  auto box = host::ui::wait_for(
      [](host::ui::Surface& s) { return s.kind() == host::ui::Kind::Box && s.matches(L"机会") && s.is_open(); }, 10000);
  ASSERT_TRUE(box);
  Sleep(30000);
  ASSERT_TRUE(box->is_open());
  box->click(L"确定");
  for (int i = 0; i < 2000 && box->is_open(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  host::ui::settle(*entry);
  ASSERT_TRUE(entry->is_open());
  EXPECT_FALSE(shows(*entry, L"*")) << host::utf8(entry->screen());
  EXPECT_EQ(time_left(*entry), L"");
  Sleep(30000);
  EXPECT_TRUE(entry->is_open());
  // Nobody types any more: the entry ends as cancelled.
  for (int i = 0; i < 10000 && entry->is_open(); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  EXPECT_FALSE(entry->is_open());
  EXPECT_NE(page->Reply(600000).find("user cancelled"), std::string::npos);
}

// A key whose last try goes in the entry: the message says no tries are
// left and only Cancel ends the entry; the page gets the locked answer. The
// next request finds the key locked and the person is told so in a box; the
// page gets the same answer. The rules come from a file, as KOVA_UI_SCRIPT
// gives them; the person cancels.
TEST_F(PinEntry, AKeyThatLocksIsToldThenTheLockedKeyIsToldInABox) {
  softtoken({"create", "L1", "--user-pin", "333333", "--retries", "3"});
  softtoken({"container", "L1", "SM2_L", "--type", "sm2"});
  softtoken({"issue", "L1", "SM2_L", "--subject", "CN=Locked,O=Org,C=CN"});
  softtoken({"plug", "L1"});
  std::string users = call(port(), R"({"url":"SOF_GetUserList"})")["UserList"].asString();
  std::string id = users.substr(users.find("Locked||") + 8);
  id = id.substr(0, id.find("&&&"));
  for (int i = 0; i < 2; ++i) call(port(), R"({"url":"SOF_Login","CertID":")" + id + R"(","PassWd":"000000"})");
  Json::Value r;

  const std::string rules = kova_test::root_file("pin.rules",
                                                 "dialog PIN码 => type 1007 000000; click 1\n"
                                                 "always box 机会 => click 确定\n"
                                                 "always box 锁死 => click 确定\n");
  auto script = std::make_shared<host::ui::ScriptedResponder>();
  ASSERT_TRUE(script->load_file(rules));
  host::ui::set_responder(script);
  const char kLockedMsg[] = "passWd is error,You have not more chances.";
  auto page = Pending(sign_body(id), kPageA);
  host::ui::SurfacePtr entry = OpenEntry();
  ASSERT_TRUE(entry);
  auto answered_boxes = [] { return box_texts(L"机会").size(); };
  for (int i = 0; i < 10000 && answered_boxes() < 1; ++i) Sleep(1);
  // The entry stays after its message; the right PIN now finds the key locked.
  host::ui::settle(*entry);
  ASSERT_TRUE(entry->is_open());
  EXPECT_FALSE(shows(*entry, L"*"));
  entry->type(L"1007", L"333333");
  entry->click(L"1");
  for (int i = 0; i < 10000 && answered_boxes() < 2; ++i) Sleep(1);
  host::ui::settle(*entry);
  ASSERT_TRUE(entry->is_open());
  entry->click(L"2");
  r = Json::Value();
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  const std::string body = BodyOf(page->Reply(10000));
  reader->parse(body.data(), body.data() + body.size(), &r, nullptr);
  EXPECT_EQ(r["resultCode"].asString(), "-1") << r;
  EXPECT_EQ(r["resultMsg"].asString(), kLockedMsg);
  EXPECT_EQ(box_texts(L"机会"), (std::vector<std::wstring>{L"PIN 码 错误，请重新输入,你有 0 机会.",
                                                           L"PIN 码 错误，请重新输入,你有 0 机会."}));
  EXPECT_EQ(entries_shown(), 1);
  EXPECT_TRUE(box_texts(L"锁死").empty());

  host::ui::clear_history();
  for (const char* operation : {"SOF_SignData", "SOF_PriKeyDecrypt"}) {
    SCOPED_TRACE(operation);
    r = call(port(), R"({"url":")" + std::string(operation) + R"(","CertID":")" + id + R"(","InData":"eA=="})");
    EXPECT_EQ(r["resultCode"].asString(), "-1") << r;
    EXPECT_EQ(r["resultMsg"].asString(), kLockedMsg);
  }
  const std::vector<std::wstring> told = box_texts(L"锁死");
  ASSERT_EQ(told.size(), 2u);
  EXPECT_NE(told[0].find(L"解锁"), std::wstring::npos);
  EXPECT_EQ(entries_shown(), 0);
  EXPECT_TRUE(host::ui::open_surfaces().empty());
}

// Nobody at the screen: the box about a locked key ends by itself after the
// entry's time, and the service answers on.
TEST_F(PinEntry, TheLockedKeysBoxEndsByItselfWhenNobodyAnswers) {
  SetEnv("KOVA_TIME_SCALE", "1000");
  for (int i = 0; i < 6; ++i) call(port(), R"({"url":"SOF_Login","CertID":")" + sm2_ + R"(","PassWd":"000000"})");
  Json::Value r = call(port(), sign_body(sm2_));
  EXPECT_EQ(r["resultCode"].asString(), "-1") << r;
  EXPECT_EQ(box_texts(L"锁死").size(), 1u);
  EXPECT_TRUE(host::ui::open_surfaces().empty());
  EXPECT_EQ(call(port(), R"({"url":"SOF_GetVersion"})")["resultCode"].asString(), "0");
}
