// The server thread and the client report against the fake suite server.
#include "daily_fixture.h"

KOVA_LOGGING_SHARED

namespace {
using namespace daily_test;

int RefusedPort() {
  peers::SuiteServer gone;
  return gone.port();
}

TEST_F(DailyWork, ServerThreadSettlesOnTheAnsweringServerAndReportsTheOnesThatFailed) {
  peers::SuiteServer up;
  const int down1 = RefusedPort(), down2 = RefusedPort();
  Folder();
  Servers({{down1, "down1"}, {up.port(), "up"}, {down2, "down2"}});
  Services();
  Start();
  CMainWnd* wnd = wnd_;
  ASSERT_TRUE(WaitUntil([&] { return wnd->ServerState() == 3; }, 30000));
  EXPECT_EQ(wnd->CurrentServerPort(), std::to_string(up.port()));
  EXPECT_EQ(wnd->CurrentServerName(), "up");
  // The status text follows on the user-interface thread.
  ASSERT_TRUE(WaitUntil([&] {
    auto s = host::ui::wait_for([](host::ui::Surface& x) { return x.class_name() == L"MainWnd"; }, 1000);
    return s && s->dump().find(L"当前服务器：up") != std::wstring::npos;
  }));

  // The probes walk the circle from the server chosen at start.
  const int start = wnd->StartServerIndex();
  const std::vector<int> ports = {down1, up.port(), down2};
  std::string failed;
  for (int i = start, n = 0; ports[static_cast<size_t>(i)] != up.port() && n < 3; i = (i + 1) % 3, ++n)
    failed += std::to_string(ports[static_cast<size_t>(i)]) + " ";
  auto time_probes = up.received("/vane/QueryCert.asp");
  ASSERT_FALSE(time_probes.empty());
  EXPECT_EQ(time_probes[0].target, "/vane/QueryCert.asp?ext=time");
  EXPECT_EQ(time_probes[0].method, "POST");

  ASSERT_TRUE(WaitUntil([&] {
    return kova_test::read_file(starts_file()).find("KestrovaneUpdate.exe NOTIFYTRAY") != std::string::npos;
  }));
  const std::string starts = kova_test::read_file(starts_file());
  EXPECT_NE(starts.find("CipherDesk.exe installCipherDesk"), std::string::npos) << starts;
  EXPECT_NE(starts.find("Warden.exe \n"), std::string::npos) << starts;

  std::vector<Json::Value> switches;
  auto collect = [&] {
    switches.clear();
    for (const auto& r : up.received(kReportPath)) {
      Json::Value v = ParseJson(ReportText(r));
      if (v["OPERATION"]["oprCode"].asString() == "11") switches.push_back(v);
    }
    return !switches.empty();
  };
  // The thread's last line comes after its pass, and so after its report of
  // the servers that failed, which the fake server records as it arrives.
  ASSERT_TRUE(WaitUntil([&] {
    return Log().find("server thread: a server answered, no more passes") != std::string::npos;
  })) << Log();
  if (failed.empty()) {
    EXPECT_FALSE(collect());
  } else {
    ASSERT_TRUE(WaitUntil(collect));
    ASSERT_EQ(switches.size(), 1u);
    const Json::Value& op = switches[0]["OPERATION"];
    EXPECT_EQ(op["oprObj"].asString(), failed);
    EXPECT_EQ(op["oprObjVerId"].asString(), "当前服务器：" + std::to_string(up.port()));
    EXPECT_EQ(op["oprObjType"].asString(), "1.0.0.1");
    EXPECT_EQ(switches[0].isMember("ClientInfo"), false);
  }
  // Once a server answered the thread is done: no more passes, one updater start.
  const std::string later = kova_test::read_file(starts_file());
  size_t updaters = 0;
  for (size_t at = later.find("KestrovaneUpdate.exe"); at != std::string::npos; at = later.find("KestrovaneUpdate.exe", at + 1))
    ++updaters;
  EXPECT_EQ(updaters, 1u) << later;
}

TEST_F(DailyWork, ServerThatAnswersWithTheWrongLengthOrNotAtAllCountsAsDown) {
  peers::SuiteServer wrong;
  wrong.set_answer("/vane/QueryCert.asp", "2026121508300");  // 13 characters
  Folder();
  Servers({{wrong.port(), "wrong"}, {RefusedPort(), "gone"}});
  Services();
  Start();
  CMainWnd* wnd = wnd_;
  ASSERT_TRUE(WaitUntil([&] { return wnd->ServerState() == 2; }, 30000));
  // Every pass starts the helpers again; the updater never.
  ASSERT_TRUE(WaitUntil([&] {
    const std::string s = kova_test::read_file(starts_file());
    return s.find("CipherDesk") != s.rfind("CipherDesk");
  }));
  EXPECT_EQ(kova_test::read_file(starts_file()).find("KestrovaneUpdate"), std::string::npos);
  // Each server is given two requests per pass.
  EXPECT_GE(wrong.received("/vane/QueryCert.asp").size(), 2u);
}

TEST_F(DailyWork, ClientReportBytesAndItsStateKeptOnlyOnceTheServerTookIt) {
  peers::SuiteServer server;
  server.set_answer(kReportPath, "<html>busy</html>", 500);
  Folder();
  Servers({{server.port(), "only"}});
  Services();
  Start();
  auto full_reports = [&] {
    std::vector<peers::Received> out;
    for (const auto& r : server.received(kReportPath))
      if (ParseJson(ReportText(r)).isMember("ClientInfo")) out.push_back(r);
    return out;
  };
  ASSERT_TRUE(WaitUntil([&] { return !full_reports().empty(); }, 60000));
  // The program's end waits for the report's thread, which has its answer by then.
  Stop();
  // Refused: nothing is remembered, so the next start sends all of it again.
  EXPECT_FALSE(fs::exists(dir_ + "/user_client.dat"));
  EXPECT_FALSE(fs::exists(dir_ + "/user_certs.dat"));

  server.clear_received();
  server.set_answer(kReportPath, "ok", 200);
  Start();
  ASSERT_TRUE(WaitUntil([&] { return !full_reports().empty(); }, 60000));
  const peers::Received r = full_reports()[0];
  const std::string text = ReportText(r);
  // The form carries the JSON escaped as one value; the server reads it back whole.
  EXPECT_EQ(r.body.rfind("clientInfo=", 0), 0u);
  EXPECT_EQ(r.body.find('&'), std::string::npos);
  EXPECT_EQ(text.rfind("{\"UUID\":\"", 0), 0u) << text;
  Json::Value v = ParseJson(text);
  ASSERT_TRUE(v.isObject()) << text;
  EXPECT_EQ(v["UUID"].asString().size(), 32u);
  EXPECT_EQ(v["ClientInfo"]["VER"].asString(), "1.0.0.1");
  EXPECT_EQ(v["ClientInfo"]["ID"].asString(), v["UUID"].asString());
  // The state files are written one after the other, the certificates' last.
  ASSERT_TRUE(WaitUntil([&] { return kova_test::read_file(dir_ + "/user_certs.dat") == "null"; }))
      << kova_test::read_file(dir_ + "/user_certs.dat");
  // The state file holds the machine part exactly as it went out.
  const std::string client = kova_test::read_file(dir_ + "/user_client.dat");
  ASSERT_FALSE(client.empty());
  std::string utf8_client;
  {
    std::wstring w = host::to_wide(client);
    utf8_client = host::utf8(w);
  }
  EXPECT_NE(text.find(",\"ClientInfo\":" + utf8_client), std::string::npos) << client;
}

}  // namespace
