// The PIN entry as a person meets it: who asks, the time it gives them, and a
// key that locks or is locked already.
#include <fcntl.h>
#include <unistd.h>

#include <log4cpp/Category.hh>

#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <thread>

#include "PinDlg.h"
#include "ServiceLog.h"
#include "host/extras.h"
#include "host/ui.h"
#include "key_service.h"
#include "kova_test/openssl.h"
#include "kova_test/tmpfs.h"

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

// A long origin loses its middle: the scheme and the host's end (its
// registrable domain and port) always show, and the line stays within the
// entry's two rows.
TEST(PinEntryLine, ALongOriginKeepsItsSchemeAndItsHostsEnd) {
  const struct {
    std::string origin;
    std::wstring begins, ends;
  } cases[] = {
      {"https://login.bank.example.com.account-verify-service-center.attacker.example:8443", L"https://login.",
       L".attacker.example:8443"},
      {"http://" + std::string(200, 'a') + ".example", L"http://aaaaaa", L"aaaa.example"},
      {"chrome-extension://abcdefghijklmnopabcdefghijklmnop", L"chrome-extension://abcdef", L"ghijklmnop"},
      // No scheme to keep: the start and the end.
      {std::string(100, 'x') + "end.example", L"xxxxxx", L"end.example"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.origin);
    const std::wstring line = CPinDlg::RequesterLine(c.origin);
    const std::wstring prefix = L"请求来源：";
    ASSERT_EQ(line.compare(0, prefix.size(), prefix), 0);
    const std::wstring shown = line.substr(prefix.size());
    EXPECT_EQ(shown.size(), CPinDlg::kShownOriginChars);
    EXPECT_EQ(shown.compare(0, c.begins.size(), c.begins), 0) << host::utf8(shown);
    EXPECT_EQ(shown.compare(shown.size() - c.ends.size(), c.ends.size(), c.ends), 0) << host::utf8(shown);
    EXPECT_NE(shown.find(L'\u2026'), std::wstring::npos);
  }
  // One that fits is shown whole.
  const std::string fits = "https://" + std::string(CPinDlg::kShownOriginChars - 8, 'b');
  EXPECT_EQ(CPinDlg::RequesterLine(fits), L"请求来源：" + host::to_wide(fits, CP_UTF8));
}

// Which page may be asked for a PIN: one entry per page at a time, and a
// page whose entries the person cancelled three times within a minute is
// refused for a minute. Steps: b = Begin (the verdict expected), c = the
// entry cancelled by the person, t = it ended by itself (time-out) or with a
// PIN, at the tick given.
TEST(PinAskGateRules, CancelsWithinAMinuteCoolAPageForAMinute) {
  using V = PinAskGate::Verdict;
  struct Step {
    char what;
    DWORD at;
    V verdict;
  };
  const struct {
    const char* name;
    DWORD start;
    std::vector<Step> steps;
  } cases[] = {
      {"three cancels in a minute",
       1000,
       {{'b', 0, V::ask},
        {'c', 1000, V::ask},
        {'b', 2000, V::ask},
        {'c', 3000, V::ask},
        {'b', 4000, V::ask},
        {'c', 5000, V::ask},
        {'b', 5001, V::cooling},
        {'b', 64999, V::cooling},
        {'b', 65000, V::ask}}},
      {"cancels spread wider than a minute",
       0,
       {{'b', 0, V::ask},
        {'c', 0, V::ask},
        {'b', 30000, V::ask},
        {'c', 30000, V::ask},
        {'b', 60000, V::ask},
        {'c', 60000, V::ask},
        {'b', 60001, V::ask}}},
      {"time-outs and answers are not the person's cancels",
       0,
       {{'b', 0, V::ask},
        {'t', 1, V::ask},
        {'b', 2, V::ask},
        {'t', 3, V::ask},
        {'b', 4, V::ask},
        {'c', 5, V::ask},
        {'b', 6, V::ask},
        {'t', 7, V::ask},
        {'b', 8, V::ask}}},
      {"one entry at a time", 0, {{'b', 0, V::ask}, {'b', 1, V::open_already}, {'t', 2, V::ask}, {'b', 3, V::ask}}},
      {"the tick counter wraps",
       0xFFFFF000u,
       {{'b', 0, V::ask},
        {'c', 0, V::ask},
        {'b', 1, V::ask},
        {'c', 0x1000, V::ask},
        {'b', 0x1001, V::ask},
        {'c', 0x2000, V::ask},
        {'b', 0x2001, V::cooling},
        {'b', 0x2000 + 60000, V::ask}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    PinAskGate gate;
    for (size_t i = 0; i < c.steps.size(); ++i) {
      const Step& s = c.steps[i];
      const DWORD now = c.start + s.at;
      if (s.what == 'b') {
        EXPECT_EQ(gate.Begin("https://a.example", now), s.verdict) << "step " << i;
        EXPECT_EQ(gate.Cooling("https://a.example", now), s.verdict == V::cooling) << "step " << i;
        // Another page is never held by this one.
        EXPECT_EQ(gate.Begin("https://other.example", now), V::ask) << "step " << i;
        gate.Ended("https://other.example", false, now);
      } else {
        gate.Ended("https://a.example", s.what == 'c', now);
      }
    }
  }
}

namespace {
// The key's user PIN count as the key's tool, another process, reads it.
int tries_of_k1() {
  std::string shown;
  if (kova_test::run({kova_test::tools_dir() + "/softtoken", "show", "K1"}, &shown) != 0) return -1;
  const size_t at = shown.find("user PIN ");
  return at == std::string::npos ? -1 : std::atoi(shown.c_str() + at + 9);
}

std::string login_body(const std::string& id, const char* pin) {
  return R"({"url":"SOF_Login","CertID":")" + id + R"(","PassWd":")" + pin + "\"}";
}

std::string reply_message(const std::string& reply) {
  Json::Value r;
  std::unique_ptr<Json::CharReader> reader(Json::CharReaderBuilder().newCharReader());
  const std::string body = BodyOf(reply);
  reader->parse(body.data(), body.data() + body.size(), &r, nullptr);
  return r["resultCode"].asString() + " " + r["resultMsg"].asString();
}
}  // namespace

// With one try left no page spends it: SOF_Login does not try the page's
// PIN but asks in the entry, which names the page; the person's cancel gets
// a reply that says so, their PIN logs in. A PIN change is refused. A
// program of this machine (no Origin) spends the tries before, as always.
TEST_F(PinEntry, APageNeverSpendsTheKeysLastTry) {
  for (int left = 5; left >= 1; --left)
    ASSERT_EQ(reply_message(Post(port(), login_body(sm2_, "000000"))),
              "1 passWd is error,You have " + std::to_string(left) + " more chances.");
  ASSERT_EQ(tries_of_k1(), 1);
  auto page = Pending(login_body(sm2_, "000000"), kPageA);
  host::ui::SurfacePtr entry = OpenEntry();
  ASSERT_TRUE(entry);
  EXPECT_TRUE(shows(*entry, host::to_wide(std::string("请求来源：") + kPageA, CP_UTF8)));
  EXPECT_EQ(tries_of_k1(), 1);
  entry->click(L"2");
  EXPECT_EQ(reply_message(page->Reply(10000)), std::string("1 ") + CThirdInterface::kLastTryInDialog);
  EXPECT_EQ(tries_of_k1(), 1);
  // Without a dialog the old PIN would be the last try.
  auto change = Pending(
      R"({"url":"SOF_ChangePassWd","CertID":")" + sm2_ + R"(","OldPassWd":"000000","NewPassWd":"222222"})", kPageA);
  EXPECT_EQ(reply_message(change->Reply(10000)), std::string("1 ") + CThirdInterface::kChangeOnLastTry);
  EXPECT_EQ(tries_of_k1(), 1);
  // The person types the PIN: the login is done and the key has its tries.
  page = Pending(login_body(sm2_, "000000"), kPageA);
  entry = OpenEntry(entry.get());
  ASSERT_TRUE(entry);
  entry->type(L"1007", L"111111");
  entry->click(L"1");
  EXPECT_EQ(reply_message(page->Reply(10000)), "0 ");
  EXPECT_EQ(tries_of_k1(), 6);
}

// A page whose entries the person cancelled three times within a minute is
// refused at once, with no entry and a line in the log; another page is
// still asked.
TEST_F(PinEntry, APageTurnedAwayThreeTimesIsRefusedAtOnce) {
  const std::string file = kova_test::root() + "/cooling.log";
  log4cpp::Category& cat = log4cpp::Category::getInstance(GetLogCategoryName());
  log4cpp::Appender* appender = solvara::NewServiceFileAppender(host::to_bytes(host::windows_path(file)));
  ASSERT_TRUE(appender);
  cat.addAppender(appender);
  host::ui::SurfacePtr last;
  for (int i = 0; i < 3; ++i) {
    auto page = Pending(sign_body(sm2_), kPageB);
    host::ui::SurfacePtr entry = OpenEntry(last.get());
    ASSERT_TRUE(entry) << i;
    entry->click(L"2");
    EXPECT_EQ(reply_message(page->Reply(10000)), "1 user cancelled") << i;
    last = entry;
  }
  EXPECT_EQ(entries_shown(), 3);
  for (const std::string& body : {sign_body(sm2_), login_body(sm2_, "000000")}) {
    auto page = Pending(body, kPageB);
    EXPECT_EQ(reply_message(page->Reply(10000)), std::string("1 ") + CThirdInterface::kPageCooling) << body;
  }
  EXPECT_EQ(entries_shown(), 3);
  EXPECT_EQ(tries_of_k1(), 6);
  cat.removeAppender(appender);
  EXPECT_NE(kova_test::read_file(file).find(std::string("key request of origin ") + kPageB + " refused"),
            std::string::npos)
      << kova_test::read_file(file);
  // Page A is asked as before.
  auto other = Pending(sign_body(sm2_), kPageA);
  host::ui::SurfacePtr entry = OpenEntry(last.get());
  ASSERT_TRUE(entry);
  entry->type(L"1007", L"111111");
  entry->click(L"1");
  EXPECT_TRUE(signed_ok(other->Reply(10000)));
}

// On a full disk the key cannot count a try and compares no PIN: the entry
// says so (not a wrong PIN with no tries left) and stays; the page hears of
// the counter, not of a cancel.
TEST_F(PinEntry, AKeyThatCannotSaveItsCounterIsToldAsSuch) {
  kova_test::Tmpfs disk(kova_test::root() + "/tokens-disk", 256 * 1024);
  if (!disk.mounted()) GTEST_SKIP() << "tmpfs cannot be mounted here";
  const std::string tokens = kova_test::root() + "/tokens";
  for (const auto& e : std::filesystem::directory_iterator(tokens))
    std::filesystem::copy(e.path(), disk.dir() + "/" + e.path().filename().string(),
                          std::filesystem::copy_options::recursive);
  std::filesystem::rename(tokens, tokens + "-old");
  std::filesystem::create_directory_symlink(disk.dir(), tokens);
  ASSERT_TRUE(disk.fill());
  auto page = Pending(sign_body(sm2_), kPageA);
  host::ui::SurfacePtr entry = OpenEntry();
  ASSERT_TRUE(entry);
  entry->type(L"1007", L"111111");
  entry->click(L"1");
  auto box = host::ui::wait_for(
      [](host::ui::Surface& s) { return s.kind() == host::ui::Kind::Box && s.matches(L"重试次数") && s.is_open(); },
      10000);
  ASSERT_TRUE(box);
  EXPECT_TRUE(box_texts(L"机会").empty());
  box->click(L"确定");
  host::ui::settle(*entry);
  ASSERT_TRUE(entry->is_open());
  entry->click(L"2");
  EXPECT_EQ(reply_message(page->Reply(10000)), std::string("1 ") + CThirdInterface::kCounterUnsaved);
  EXPECT_EQ(box_texts(L"重试次数"), std::vector<std::wstring>{CPinDlg::kUnsavedText});
  disk.free();
}
