// VersionScout against the suite server: answers from its client list.
#include <gtest/gtest.h>

#include <filesystem>

#include "kova_test/support.h"
#include "program_folder.h"
#include "suite_server.h"

namespace {
std::string folder_for(const peers::SuiteServer& server) {
  std::string dir = net_test::make_program_folder({"WebLink.dll", "VersionScout.dll"});
  kova_test::write_file(dir + "/conf/ServCfg.dll",
                        "[ServInfo1]\r\nADDRESS=127.0.0.1\r\nPORT=" + std::to_string(server.port()) + "\r\n");
  return dir;
}
}  // namespace

TEST(VersionScout, AnswersFromTheServersClientList) {
  peers::SuiteServer server;
  server.set_version_list(1, R"({"data":[{"verId":42,"verVersion":"3.1.0.7"}]})");
  std::string dir = folder_for(server);
  std::string out = net_test::drive(dir, {"scout", "init", "check"});
  EXPECT_NE(out.find("check=2"), std::string::npos) << out;
  ASSERT_EQ(server.received().size(), 1u);
  EXPECT_EQ(server.received()[0].target, "/vane/QueryVer.asp?VerType=1&VerId=MAXID");
  EXPECT_TRUE(std::filesystem::exists(dir + "/version.json"));

  struct Case {
    const char* answer;
    int status;
  } empty[] = {{R"({"data":[]})", 200}, {R"({"data":5,"x":[1,2]})", 200}, {"<html>", 200}, {"{}", 404}};
  for (const Case& c : empty) {
    server.set_version_list(1, c.answer);
    server.set_status(c.status == 200 ? 0 : c.status);
    out = net_test::drive(dir, {"scout", "init", "check"});
    EXPECT_NE(out.find("check=-1"), std::string::npos) << c.answer << out;
  }
}

TEST(VersionScout, NeedsInitAndAFreshList) {
  peers::SuiteServer server;
  server.set_version_list(1, R"({"data":[{"verId":42}]})");
  std::string dir = folder_for(server);
  std::string out = net_test::drive(dir, {"scout", "check"});
  EXPECT_NE(out.find("check=-1"), std::string::npos) << out;
  EXPECT_TRUE(server.received().empty());

  // A stale list and an unreachable server: no answer, and the stale list is gone.
  kova_test::write_file(dir + "/version.json", R"({"data":[{"verId":1}]})");
  int gone;
  {
    peers::SuiteServer tmp;
    gone = tmp.port();
  }
  kova_test::write_file(dir + "/conf/ServCfg.dll", "[ServInfo1]\r\nADDRESS=127.0.0.1\r\nPORT=" + std::to_string(gone) + "\r\n");
  out = net_test::drive(dir, {"scout", "init", "check"});
  EXPECT_NE(out.find("check=-1"), std::string::npos) << out;
  EXPECT_FALSE(std::filesystem::exists(dir + "/version.json"));

  // Without WebLink beside it every check fails.
  std::filesystem::remove(dir + "/WebLink.dll");
  out = net_test::drive(dir, {"scout", "init", "check"});
  EXPECT_NE(out.find("check=-1"), std::string::npos) << out;
}
