// The outside tax-service program's requests over WM_COPYDATA and the
// taxpayer lookup against the fake tax data service behind the suite server.
#include <sys/stat.h>

#include "bridge_fixture.h"

KOVA_LOGGING_SHARED

namespace {
using namespace bridge_test;

const std::map<std::string, std::string> kTaxpayer = {
    {"nsrmc", "测试单位"},         {"shxydm", "91320000MA1X00000B"}, {"djxh", "10013200000000000001"},
    {"zgswjg", "13201000000"}, {"swglm", "320100000000001"},        {"nsfwjg", "13201000001"}};

constexpr char kContent[] =
    R"({"shxydm":"91320000MA1X00000B","nsfwjg":"13201000001","djxh":"10013200000000000001","nsrmc":"测试单位","swglm":"320100000000001","zgswjg":"13201000000"})";

TEST_F(Bridge, GetUserInfoAnswersFromTheTaxServiceAndOddRequestsGetTheirCodesOrNothing) {
  peers::SuiteServer server;
  server.set_taxpayers(kTaxPath, {kTaxpayer});
  Folder();
  Servers({{server.port(), "tax"}});
  BridgeServices();
  Start();
  const std::string me = "TongheA";
  PeerRun run = Peer(
      me, {// both codes: the tax administration code is asked, the other only echoed
           Request(me, "getuserinfo", R"({"serialnumber":"5A01","swglm":"320100000000001","shxydm":"WRONG"})"),
           // the content as a string holding the object; the social credit code alone
           "send:{\"title\":\"" + me +
               R"(","type":"getuserinfo","content":"{\"serialnumber\":\"5A01\",\"shxydm\":\"91320000MA1X00000B\"}"})",
           Request(me, "getuserinfo", R"({"serialnumber":"5A01"})"),
           Request(me, "getuserinfo", R"({"serialnumber":5401,"swglm":"320100000000001"})"),
           // no reply: a type in other letters, no title, no JSON
           Request(me, "GetUserInfo", R"({"serialnumber":"5A01","swglm":"320100000000001"})"),
           R"(send:{"type":"getuserinfo","content":{"serialnumber":"5A01","swglm":"1"}})", "send:{\"title\":",
           "send:", "send:[1,2]",
           // without content, every operation refuses the missing serial number
           "send:{\"title\":\"" + me + "\",\"type\":\"getuserinfo\"}",
           "send:{\"title\":\"" + me + "\",\"type\":\"cadelay\"}", "send:{\"title\":\"" + me + "\",\"type\":\"caupdate\"}",
           // a text of the request cannot end its string in the reply
           Request(me, "getuserinfo", R"({"serialnumber":"5\"},\"x\":{\"","swglm":"999"})"), "wait:8", "sleep:300"});
  ASSERT_EQ(run.exit, 0) << run.all;
  ASSERT_EQ(run.replies.size(), 8u) << run.all;
  EXPECT_EQ(run.replies[0], std::string(R"({"success":"Y","type":"getuserinfo","serialnumber":"5A01","swglm":"320100000000001","shxydm":"WRONG","content":)") +
                                kContent + "}");
  EXPECT_EQ(run.replies[1], std::string(R"({"success":"Y","type":"getuserinfo","serialnumber":"5A01","swglm":"","shxydm":"91320000MA1X00000B","content":)") +
                                kContent + "}");
  EXPECT_EQ(run.replies[2], R"({"success":"N","type":"getuserinfo","serialnumber":"5A01","reason":"-20011"})");
  EXPECT_EQ(run.replies[3], R"({"success":"N","type":"getuserinfo","serialnumber":"","reason":"-20006"})");
  EXPECT_EQ(run.replies[4], R"({"success":"N","type":"getuserinfo","serialnumber":"","reason":"-20006"})");
  EXPECT_EQ(run.replies[5], R"({"success":"N","type":"cadelay","serialnumber":"","reason":"-20006"})");
  EXPECT_EQ(run.replies[6], R"({"success":"N","type":"caupdate","serialnumber":"","reason":"-20006"})");
  // The code the service does not know, and a reply that stays one object of the protocol's members.
  Json::Value last = ParseJson(run.replies[7]);
  EXPECT_EQ(last["serialnumber"].asString(), "5\"},\"x\":{\"") << run.replies[7];
  EXPECT_EQ(last["reason"].asString(), "-20017");
  EXPECT_FALSE(last.isMember("x"));
  EXPECT_EQ(last.getMemberNames().size(), 6u);

  // One POST with an empty body per lookup that reached the service, the query key at the end.
  auto asked = server.received(kTaxPath);
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[0].method, "POST");
  EXPECT_EQ(asked[0].body, "");
  EXPECT_EQ(asked[0].target, std::string(kTaxPath) + "?code=320100000000001~~");
  EXPECT_EQ(asked[1].target, std::string(kTaxPath) + "?code=~~91320000MA1X00000B");
  EXPECT_EQ(asked[2].target, std::string(kTaxPath) + "?code=999~~");
  // The detailed log is off: the taxpayer's codes and data stay out of the log.
  const std::string log = Log();
  EXPECT_EQ(log.find("320100000000001"), std::string::npos) << log;
  EXPECT_EQ(log.find("测试单位"), std::string::npos);
}

TEST_F(Bridge, EachAnswerOfTheTaxServiceGetsItsCode) {
  peers::SuiteServer server;
  Folder();
  Servers({{server.port(), "tax"}});
  BridgeServices();
  Start();
  const std::string rec = R"({"nsrmc":"甲","shxydm":"1","djxh":"2","zgswjg":"3","swglm":"4","nsfwjg":"5"})";
  const struct {
    std::string body;
    bool truncate;
    std::string reason;  // empty: the taxpayer's reply
  } cases[] = {
      {"", false, "-20016"},
      {"__NO_CODE__", false, "-20017"},
      {"__JAVA_EXCEPTION__", false, "-20018"},
      {"__TIME_OUT__", false, "-20019"},
      {"<html><body>500</body></html>", false, "-20017"},
      {R"({"msg":"0","data":[)" + rec + "]}", false, "-20017"},
      {R"({"msg":"1","data":[]})", false, "-20017"},
      {R"({"msg":"1","data":[)" + rec + "," + rec + "]}", false, "-20021"},
      {R"({"msg":"1","data":)" + rec + "}", false, ""},
      // the transfer breaks off after "__TIME_OUT__": the time-out of the transfer
      {"__TIME_OUT____TIME_OUT__", true, "-20014"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    server.set_answer(kTaxPath, c.body);
    server.set_truncate(c.truncate);
    PeerRun run = Peer("TongheB", {Request("TongheB", "getuserinfo", R"({"serialnumber":"77","swglm":"4"})"), "wait:1"});
    ASSERT_EQ(run.replies.size(), 1u) << run.all;
    Json::Value reply = ParseJson(run.replies[0]);
    if (c.reason.empty()) {
      EXPECT_EQ(reply["success"].asString(), "Y");
      EXPECT_EQ(reply["content"]["nsrmc"].asString(), "甲");
      EXPECT_FALSE(reply.isMember("reason"));
    } else {
      EXPECT_EQ(reply["success"].asString(), "N") << run.replies[0];
      EXPECT_EQ(reply["reason"].asString(), c.reason) << run.replies[0];
      EXPECT_FALSE(reply.isMember("content"));
    }
  }
}

// Requests the bridge does not carry out, and where its replies go: to the
// window that the latest titled request named, in whatever process of this
// user it lives, and whether or not the sender named its own window in
// wParam; never to a window of another user.
TEST_F(Bridge, RefusedRequestsAndRepliesToTheNamedWindowOfThisUserOnly) {
  auto server = std::make_unique<peers::SuiteServer>();
  server->set_taxpayers(kTaxPath, {kTaxpayer});
  Folder();
  Servers({{server->port(), "tax"}});
  BridgeServices();
  ShowLogSetting(true);
  Start();
  const std::string ask = R"({"serialnumber":"%s","swglm":"320100000000001"})";
  auto content = [&](const std::string& serial) {
    std::string c = ask;
    return c.replace(c.find("%s"), 2, serial);
  };
  auto count = [&](const std::string& text) {
    const std::string log = Log();
    size_t n = 0;
    for (size_t at = log.find(text); at != std::string::npos; at = log.find(text, at + 1)) ++n;
    return n;
  };
  // Too large to be read; a window of that name does not exist.
  PeerRun first = Peer("TongheC", {"send-size:1048576", Request("NoSuchWindow", "getuserinfo", content("NOWND"))});
  ASSERT_EQ(first.exit, 0) << first.all;
  ASSERT_TRUE(WaitUntil([&] { return Log().find("TongHeWnd = NoSuchWindow") != std::string::npos; })) << Log();
  EXPECT_TRUE(first.replies.empty()) << first.all;
  EXPECT_NE(Log().find("too large"), std::string::npos);

  // The sender passes no window of its own, and the reply window belongs to
  // a second process of the outside program.
  PeerRun receiver;
  std::thread receiving([&] { receiver = Peer("TongheR", {"wait:1"}); });
  ASSERT_TRUE(WaitUntil([] { return FindWindowW(nullptr, L"TongheR") != nullptr; }));
  PeerRun sender = Peer("TongheS", {"send-anon:" + Request("TongheR", "getuserinfo", content("ANON")).substr(5)});
  receiving.join();
  ASSERT_EQ(receiver.exit, 0) << receiver.all;
  ASSERT_EQ(receiver.replies.size(), 1u) << receiver.all;
  EXPECT_EQ(ParseJson(receiver.replies[0])["serialnumber"].asString(), "ANON");
  EXPECT_EQ(ParseJson(receiver.replies[0])["content"]["nsrmc"].asString(), "测试单位") << receiver.replies[0];
  EXPECT_TRUE(sender.replies.empty()) << sender.all;

  PeerRun run = Peer("TongheC", {Request("TongheC", "getuserinfo", content("LAST")), "wait:1"});
  ASSERT_EQ(run.exit, 0) << run.all;
  ASSERT_EQ(run.replies.size(), 1u) << run.all;
  EXPECT_EQ(ParseJson(run.replies[0])["serialnumber"].asString(), "LAST");
  // Three requests were read; the large one was not.
  EXPECT_EQ(count("[ReciveTongheMsg]"), 3u) << Log();
  // With the detailed log on, the lookup's key is in it.
  EXPECT_NE(Log().find("strReq =320100000000001~~"), std::string::npos);

  if (geteuid() == 0) {
    // Another user's program does not reach the main window at all.
    PeerRun other = Peer("TongheD", {"user:65534", Request("TongheD", "getuserinfo", content("OTHER")), "sleep:500"});
    ASSERT_EQ(other.sent.size(), 1u) << other.all;
    EXPECT_EQ(other.sent[0].substr(0, 2), "0 ") << other.all;
    EXPECT_TRUE(other.replies.empty());
    EXPECT_EQ(count("[ReciveTongheMsg]"), 3u);

    // Nor does a reply reach a window of another user that a request names.
    // That user's window endpoint needs a run folder it may write in.
    ASSERT_EQ(chmod(kova_test::root().c_str(), 0711), 0);
    ASSERT_EQ(chown((kova_test::root() + "/run").c_str(), 65534, 65534), 0);
    kova_test::Child foreign({kova_test::tools_dir() + "/fake-tonghe", "-", "user:65534", "window:TongheU", "wait:1"});
    std::string line, foreign_out;
    while (foreign.read_line(&line) && line != "window TongheU") foreign_out += line + "\n";
    ASSERT_EQ(line, "window TongheU") << foreign_out;
    Peer("TongheS", {"send-anon:" + Request("TongheU", "getuserinfo", content("FOREIGN")).substr(5)});
    // Replies leave one after the other: once the next one has arrived, the
    // one for the foreign window was dealt with.
    PeerRun next = Peer("TongheC", {Request("TongheC", "getuserinfo", content("NEXT")), "wait:1"});
    ASSERT_EQ(next.replies.size(), 1u) << next.all;
    EXPECT_EQ(ParseJson(next.replies[0])["serialnumber"].asString(), "NEXT");
    EXPECT_NE(Log().find("TongHeWnd = TongheU"), std::string::npos) << Log();
    foreign.kill_now();
    while (foreign.read_line(&line)) foreign_out += line + "\n";
    EXPECT_EQ(foreign_out.find("reply "), std::string::npos) << foreign_out;
  }

  // The tax service gone: the transfer failure's code, and the program goes on.
  server.reset();
  PeerRun after = Peer("TongheC", {Request("TongheC", "getuserinfo", content("GONE")), "wait:1"});
  ASSERT_EQ(after.replies.size(), 1u) << after.all;
  EXPECT_EQ(ParseJson(after.replies[0])["reason"].asString(), "-20015");
  EXPECT_TRUE(IsWindow(hwnd_));
}

// The bridge's one worker takes requests in turn: those beyond its queue are
// dropped, the others answered in order.
TEST_F(Bridge, RequestsBeyondTheQueueAreDroppedAndTheOthersAnswered) {
  peers::SuiteServer server;
  server.set_taxpayers(kTaxPath, {kTaxpayer});
  Folder();
  Servers({{server.port(), "tax"}});
  BridgeServices();
  Start();
  // The first lookup is held at the service while the others are queued.
  server.set_delay_ms(2000);
  std::vector<std::string> steps;
  for (int i = 0; i < 30; ++i)
    steps.push_back(Request("TongheQ", "getuserinfo",
                            R"({"serialnumber":")" + std::to_string(i) + R"(","swglm":"320100000000001"})"));
  steps.push_back("sleep:300");
  PeerRun queued;
  std::thread peer([&] {
    steps.push_back("wait:17");
    steps.push_back("sleep:500");
    queued = Peer("TongheQ", steps);
  });
  ASSERT_TRUE(WaitUntil([&] { return server.received(kTaxPath).size() == 1; }));
  ASSERT_TRUE(WaitUntil([&] { return Log().find("too many are waiting") != std::string::npos; })) << Log();
  server.set_delay_ms(0);
  peer.join();
  // The one held and those the queue took, in the order they came; the others dropped.
  ASSERT_GE(queued.replies.size(), 17u) << queued.all;
  ASSERT_LT(queued.replies.size(), 30u) << queued.all;
  int last = -1;
  for (const auto& r : queued.replies) {
    const int n = std::atoi(ParseJson(r)["serialnumber"].asString().c_str());
    EXPECT_GT(n, last) << queued.all;
    last = n;
  }
  EXPECT_EQ(ParseJson(queued.replies[0])["serialnumber"].asString(), "0");
  EXPECT_TRUE(IsWindow(hwnd_));
}

// A hung outside window holds a reply only for the send's time-out: the
// program still ends at once.
TEST_F(Bridge, AHungOutsideWindowDoesNotHoldTheExit) {
  peers::SuiteServer server;
  server.set_taxpayers(kTaxPath, {kTaxpayer});
  Folder();
  Servers({{server.port(), "tax"}});
  BridgeServices();
  Start();
  std::thread peer([&] {
    Peer("TongheH", {"hang:6000", Request("TongheH", "getuserinfo", R"({"serialnumber":"1","swglm":"3"})"),
                     "wait:1"});
  });
  ASSERT_TRUE(WaitUntil([&] { return server.received(kTaxPath).size() == 1; }));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  const auto t0 = std::chrono::steady_clock::now();
  Stop();
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count(), 4000);
  peer.join();
}

TEST(TongheEndDate, OnlyRealCalendarDays) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {{"20251231", true}, {"19700101", true}, {"20240229", true}, {"20250229", false},
               {"20250231", false}, {"20250431", false}, {"2025123", false},  {"202512310", false},
               {"19691231", false}, {"20250001", false}, {"20251301", false}, {"20250100", false},
               {"20250132", false}, {"2025 101", false}, {"+2025101", false}, {"", false}};
  for (const auto& c : cases) {
    ATL::CTime t;
    EXPECT_EQ(CMainWnd::ParseEndDate(c.text, &t), c.ok) << c.text;
    if (c.ok) {
      EXPECT_EQ(t.Format(L"%Y%m%d %H%M%S"), CString(host::to_wide(c.text, CP_UTF8).c_str()) + L" 000000");
    }
  }
}

}  // namespace
