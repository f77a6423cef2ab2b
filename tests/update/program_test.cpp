// Update.exe as its launcher starts it (" Client+host:port"), on the case's
// machine root against the fake suite server: the installer, component and
// configuration passes with the files they replace, the messages the main
// program receives and the reports the server records; the restart mode.
#include <gtest/gtest.h>
#include <winver.h>


#include "suite_server.h"
#include "upd_fixture.h"

namespace {
using namespace upd_test;

std::wstring file_version(const std::string& path) {
  const std::string v = kova_test::file_version(path);
  return std::wstring(v.begin(), v.end());  // digits and dots
}

struct Entry {
  std::string name, version, url, md5, upd_opr, sha256 = "";
};
std::string escape(const std::string& s) {
  std::string out;
  for (char c : s) out += c == '\\' ? std::string("\\\\") : std::string(1, c);
  return out;
}
std::string version_list(const std::vector<Entry>& entries) {
  std::string json = "{\"data\":[";
  int id = 1;
  for (const auto& e : entries) {
    if (id > 1) json += ",";
    json += "{\"ownerCode\":\"" + e.md5 + "\",\"verId\":" + std::to_string(id++) + ",\"verName\":\"" + escape(e.name) +
            "\",\"verPublishTm\":\"2026-12-01 09:00:00\",\"verUpdOpr\":\"" + escape(e.upd_opr) +
            "\",\"verUrl\":\"" + escape(e.url) + "\",\"verVersion\":\"" + e.version + "\"" +
            (e.sha256.empty() ? "" : ",\"verSha256\":\"" + e.sha256 + "\"") + "}";
  }
  return json + "]}";
}

class UpdateProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    kova_test::init_machine();
    setenv("KOVA_TIME_SCALE", "20", 1);
    script({"always box * => button 确定"});
    install_stage("Update.exe");
    install_stage("WebLink.dll");
    install_stage("conf/kova-logger.conf");
    write_conf(server_.host_port());
    kova_test::write_file(folder() + "/uuid.config", "5f1c-uuid-test\r\nsecond line\r\n");
    install(tool("1_0_0_1"), "Tool.dll");
    install(fake_main(), "Kestrovane.exe");
    kova_test::write_file(folder() + "/conf/urlService.xml", "<old/>");
    server_.set_version_list(1, version_list({{"KovaSetup.exe", "1.0.0.1", url("/files/KovaSetup.exe"), "", ""}}));
    server_.set_version_list(7, "{\"data\":[]}");
    server_.set_version_list(4, "{\"data\":[]}");
    // The settings as shipped, with the publisher's key the fake server signs its packages with.
    const std::string keys = kova_test::source_dir() + "/tests/peers/suite_server/demo-key";
    install_stage("conf/PackageCheck.ini");
    install(keys + "/package-sign.pub.pem", "conf/PackageKey.pem");
    server_.set_signing_key(kova_test::read_file(keys + "/package-sign.pem"));
  }
  void TearDown() override {
    kill_all(L"Kestrovane.exe");
    kill_all(L"Update.exe");
    kill_all(L"Update_bak.exe");
    unsetenv("KOVA_TIME_SCALE");
    unsetenv("KOVA_UI_SCRIPT");
  }
  std::string url(const std::string& path) { return server_.host_port() + path; }
  std::string serve(const std::string& path, const std::string& bytes) {
    server_.set_answer(path, bytes);
    return md5_hex(bytes);
  }
  long run_update(const std::wstring& arg, int ms = 60000) {
    Program upd(folder() + "/Update.exe", {arg});
    EXPECT_TRUE(upd.started());
    return upd.wait(static_cast<DWORD>(ms));
  }
  std::wstring client() { return L" Client+" + host::from_utf8(server_.host_port()); }
  std::vector<std::string> reports() {
    std::vector<std::string> out;
    for (const auto& r : server_.received())
      if (r.path == "/Vaen_New/ClientReport.asp") out.push_back(r.body);
    return out;
  }
  int requests(const std::string& target_part) {
    int n = 0;
    for (const auto& r : server_.received())
      if (r.target.find(target_part) != std::string::npos) ++n;
    return n;
  }
  // The report's bytes as sent, with any time of the form "%Y-%m-%d %H:%M:%S".
  static bool is_report(const std::string& body, const std::string& type, const std::string& object,
                        const std::string& version) {
    const std::string head = "clientInfo={\"UUID\":\"5f1c-uuid-test\",\"OPERATION\":{\"oprObjType\":\"" + type +
                             "\",\"oprObj\":\"" + object + "\",\"oprCode\":\"05\",\"oprObjVerId\":\"" + version +
                             "\",\"oprTm\":\"";
    const std::string tail = "\",\"oprStat\":\"\"}}";
    if (body.size() != head.size() + 19 + tail.size() || body.compare(0, head.size(), head) != 0 ||
        body.compare(body.size() - tail.size(), tail.size(), tail) != 0)
      return false;
    const std::string time = body.substr(head.size(), 19);
    for (size_t i = 0; i < time.size(); ++i) {
      const char want = i == 4 || i == 7 ? '-' : i == 10 ? ' ' : i == 13 || i == 16 ? ':' : '0';
      if (want == '0' ? !std::isdigit(static_cast<unsigned char>(time[i])) : time[i] != want) return false;
    }
    return true;
  }

  peers::SuiteServer server_;
};

TEST_F(UpdateProgram, TheComponentPassReplacesEveryListedFileItselfIncludedAndRestartsTheMainProgram) {
  Program main(folder() + "/Kestrovane.exe", {});
  ASSERT_TRUE(wait_until([] { return count_lines("start Kestrovane.exe") == 1; }));
  const std::string old_self = kova_test::read_file(folder() + "/Update.exe");
  const std::string new_self = old_self + "new build";
  const std::string tool_md5 = serve("/files/Tool_9.8.7.6_.dll", kova_test::read_file(tool("9_8_7_6")));
  const std::string self_md5 = serve("/files/Update.exe", new_self);
  server_.set_version_list(7, version_list({{"Tool.dll", "9.8.7.6", url("/files/Tool_9.8.7.6_.dll"), tool_md5, ""},
                                            {"Update.exe", "1.0.0.2", url("/files/Update.exe"), self_md5, ""},
                                            {"Gone.dll", "3.0.0.0", url("/files/Gone.dll"), "00", ""}}));
  EXPECT_EQ(run_update(client()), 0);

  EXPECT_EQ(file_version(folder() + "/Tool.dll"), L"9.8.7.6");
  EXPECT_EQ(file_version(folder() + "/backup/Tool.dll"), L"1.0.0.1");
  // The running program was renamed and the new one copied in under its name.
  EXPECT_EQ(kova_test::read_file(folder() + "/Update.exe"), new_self);
  EXPECT_EQ(kova_test::read_file(folder() + "/Update_bak.exe"), old_self);
  EXPECT_EQ(kova_test::read_file(folder() + "/backup/Update.exe"), old_self);
  EXPECT_FALSE(fs::exists(folder() + "/Gone.dll"));  // its download was a 404 page with another digest
  // Closed through its window, started again at the end of the passes.
  EXPECT_EQ(main.wait(10000), 0);
  EXPECT_EQ(count_lines("quit"), 1);
  ASSERT_TRUE(wait_until([] { return count_lines("start Kestrovane.exe") == 2; }));
  // One report per replaced file, as the server received the bytes.
  auto got = reports();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(is_report(got[0], "02", "Tool.dll", "9.8.7.6")) << got[0];
  EXPECT_TRUE(is_report(got[1], "02", "Update.exe", "1.0.0.2")) << got[1];
  EXPECT_EQ(requests("VerType=7"), 1);
  EXPECT_EQ(requests("VerType=4"), 1);

  // A second self-replacement removes the first one's copy.
  EXPECT_EQ(run_update(client()), 0);
  EXPECT_EQ(kova_test::read_file(folder() + "/Update_bak.exe"), new_self);
}

TEST_F(UpdateProgram, TheConfigurationPassReplacesOnlyConfigurationFilesInsideTheProgramFolder) {
  Program main(folder() + "/Kestrovane.exe", {});
  ASSERT_TRUE(wait_until([] { return count_lines("start Kestrovane.exe") == 1; }));
  kova_test::write_file(folder() + "/conf/data/a&b.xml", "<old/>");
  kova_test::write_file(folder() + "/update/only.xml", "<not a program file/>");
  const std::string main_bytes = kova_test::read_file(folder() + "/Kestrovane.exe");
  const std::string md5 = serve("/files/urlService.xml", "<new/>");
  const std::string amp_md5 = serve("/files/ab.xml", "<new ab/>");
  const std::string evil_md5 = serve("/files/evil", "#!/bin/sh\n");
  server_.set_version_list(4, version_list({
                                  {"urlService.xml", "2.0.0.0", url("/files/urlService.xml"), md5, "conf\\urlService.xml"},
                                  {"a&b.xml", "2.0.0.0", url("/files/ab.xml"), amp_md5, ""},
                                  {"Kestrovane.exe", "2.0.0.0", url("/files/evil"), evil_md5, "Kestrovane.exe"},
                                  {"out.xml", "2.0.0.0", url("/files/evil"), evil_md5, "..\\out.xml"},
                                  {"only.xml", "2.0.0.0", url("/files/evil"), evil_md5, ""},
                              }));
  EXPECT_EQ(run_update(client()), 0);
  EXPECT_EQ(kova_test::read_file(folder() + "/conf/urlService.xml"), "<new/>");
  EXPECT_EQ(kova_test::read_file(folder() + "/backup/urlService.xml"), "<old/>");
  EXPECT_EQ(kova_test::read_file(folder() + "/conf/data/a&b.xml"), "<new ab/>");
  EXPECT_EQ(kova_test::read_file(folder() + "/Kestrovane.exe"), main_bytes);
  EXPECT_FALSE(fs::exists(kova_test::root() + "/drive_c/Program Files/out.xml"));
  const std::string list = kova_test::read_file(folder() + "/conf/updateList.ini");
  EXPECT_NE(list.find("[urlService.xml]"), std::string::npos) << list;
  EXPECT_NE(list.find("CurrentVersion=2.0.0.0"), std::string::npos) << list;
  EXPECT_NE(list.find("PublishTm=2026-12-01 09:00:00"), std::string::npos) << list;
  EXPECT_EQ(list.find("[Kestrovane.exe]"), std::string::npos) << list;
  // The main program kept running and heard of each replaced file.
  EXPECT_TRUE(main.running());
  EXPECT_EQ(count_lines("message 263"), 2);
  auto got = reports();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_TRUE(is_report(got[0], "03", "ab.xml", "2.0.0.0")) << got[0];
  EXPECT_TRUE(is_report(got[1], "03", "urlService.xml", "2.0.0.0")) << got[1];

  // Recorded versions are not fetched again.
  server_.clear_received();
  EXPECT_EQ(run_update(client()), 0);
  EXPECT_EQ(requests("/files/urlService.xml"), 0);
  EXPECT_EQ(requests("/files/ab.xml"), 0);
}

TEST_F(UpdateProgram, ANewerInstallerIsDownloadedCheckedReportedAndStartedAndTheOtherPassesDoNotRun) {
  Program main(folder() + "/Kestrovane.exe", {});
  ASSERT_TRUE(wait_until([] { return count_lines("start Kestrovane.exe") == 1; }));
  const std::string md5 = serve("/files/KovaSetup.exe", kova_test::read_file(fake_main()));
  server_.set_version_list(1, version_list({{"KovaSetup.exe", "2.0.0.0", url("/files/KovaSetup.exe"), md5, ""}}));
  EXPECT_EQ(run_update(client()), 0);
  ASSERT_TRUE(wait_until([] { return count_lines("start KovaSetup.exe") == 1; }));
  EXPECT_TRUE(fs::exists(folder() + "/update/2.0.0.0/KovaSetup.exe"));
  EXPECT_EQ(count_lines("message 248"), 1);
  EXPECT_EQ(count_lines("message 246"), 0);  // no wait
  EXPECT_EQ(requests("VerType=7"), 0);
  EXPECT_EQ(requests("VerType=4"), 0);
  auto got = reports();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(is_report(got[0], "00", "KovaSetup.exe", "2.0.0.0")) << got[0];
  EXPECT_TRUE(main.running());  // the installer closes it itself

  // Already downloaded and intact: installed again without a download.
  server_.clear_received();
  EXPECT_EQ(run_update(client()), 0);
  ASSERT_TRUE(wait_until([] { return count_lines("start KovaSetup.exe") == 2; }));
  EXPECT_EQ(requests("/files/KovaSetup.exe"), 0);
}

TEST_F(UpdateProgram, TheMainProgramEndsTheWaitForTheInstallerDownload) {
  Program main(folder() + "/Kestrovane.exe", {});
  ASSERT_TRUE(wait_until([] { return count_lines("start Kestrovane.exe") == 1; }));
  kova_test::write_file(folder() + "/conf/UpdateTimeCfg.ini",
                        "[UPDATE_TIME_CFG]\r\nStartHour=0\r\nStarMin=0\r\nEndHour=23\r\nEndMin=59\r\n");
  server_.set_answer("/vane/QueryCert.asp", "20261215000100");
  const std::string md5 = serve("/files/KovaSetup.exe", kova_test::read_file(fake_main()));
  server_.set_version_list(1, version_list({{"KovaSetup.exe", "2.0.0.0", url("/files/KovaSetup.exe"), md5, ""}}));
  Program upd(folder() + "/Update.exe", {client()});
  // A wait of hours: the main program shows that an installer waits.
  ASSERT_TRUE(wait_until([] { return count_lines("message 246") == 1; }));
  EXPECT_TRUE(upd.running());
  EXPECT_EQ(requests("/files/KovaSetup.exe"), 0);
  HWND update = FindWindowW(L"My_Kestrovene_Update_ClassName", nullptr);
  ASSERT_NE(update, nullptr);
  ASSERT_TRUE(PostMessageW(update, WM_USER + 247, 0, 0));
  EXPECT_EQ(upd.wait(), 0);
  EXPECT_EQ(server_.received("/files/KovaSetup.exe").size(), 1u);
  EXPECT_EQ(count_lines("message 248"), 1);
  ASSERT_TRUE(wait_until([] { return count_lines("start KovaSetup.exe") == 1; }));
}

TEST_F(UpdateProgram, OtherModesAndABrokenServerRunNoPass) {
  // Unknown mode, no argument, two arguments: nothing is asked.
  EXPECT_EQ(run_update(L"Server+" + host::from_utf8(server_.host_port())), 0);
  EXPECT_EQ(run_update(L""), 0);
  EXPECT_TRUE(server_.received().empty());
  // Garbage from the server: the passes end without replacing anything.
  server_.set_version_list(1, "<html>oops</html>");
  server_.set_version_list(7, "{\"data\":[{\"verVersion\":7}]}");
  server_.set_version_list(4, "{\"data\":[]}");
  EXPECT_EQ(run_update(client()), 0);
  EXPECT_EQ(file_version(folder() + "/Tool.dll"), L"1.0.0.1");
  EXPECT_FALSE(fs::exists(folder() + "/backup"));
  EXPECT_TRUE(reports().empty());
  // The restart mode starts a main program that is not running.
  EXPECT_EQ(run_update(L" relauncher"), 0);
  ASSERT_TRUE(wait_until([] { return count_lines("start Kestrovane.exe") == 1; }));
}
}  // namespace

TEST_F(UpdateProgram, TheConfigurationPassTakesTheSuitesOwnServerListButNeverTheTrustSettings) {
  kova_test::write_file(folder() + "/conf/PackageCheck.ini", "[Package]\r\nMaxSizeMB=512\r\n");
  const std::string tool_bytes = kova_test::read_file(folder() + "/Tool.dll");
  const std::string servers = "[ServInfo1]\r\nADDRESS=127.0.0.1\r\nPORT=" + std::to_string(server_.port()) +
                              "\r\nNAME=new list\r\n";
  const std::string servers_md5 = serve("/files/ServCfg.dll", servers);
  const std::string trust_md5 = serve("/files/PackageCheck.ini", "[Package]\r\nMaxSizeMB=100000\r\n");
  const std::string tool_md5 = serve("/files/Tool.dll", "not a configuration file");
  server_.set_version_list(4, version_list({
                                  {"ServCfg.dll", "2.0.0.0", url("/files/ServCfg.dll"), servers_md5, ""},
                                  {"PackageCheck.ini", "2.0.0.0", url("/files/PackageCheck.ini"), trust_md5,
                                   "conf\\PackageCheck.ini"},
                                  {"Tool.dll", "2.0.0.0", url("/files/Tool.dll"), tool_md5, ""},
                              }));
  EXPECT_EQ(run_update(client()), 0);
  // Found by its name alone below the program folder, digest checked, replaced.
  EXPECT_EQ(kova_test::read_file(folder() + "/conf/ServCfg.dll"), servers);
  EXPECT_EQ(kova_test::read_file(folder() + "/conf/PackageCheck.ini"), "[Package]\r\nMaxSizeMB=512\r\n");
  EXPECT_EQ(kova_test::read_file(folder() + "/Tool.dll"), tool_bytes);
  auto got = reports();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(is_report(got[0], "03", "ServCfg.dll", "2.0.0.0")) << got[0];

  // A server list whose bytes are not the listed ones stays as it is.
  const std::string later = servers + "NOTE=later\r\n";
  serve("/files/ServCfg.dll", later);
  server_.set_version_list(4, version_list({{"ServCfg.dll", "3.0.0.0", url("/files/ServCfg.dll"), servers_md5,
                                             "conf\\ServCfg.dll"}}));
  EXPECT_EQ(run_update(client()), 0);
  EXPECT_EQ(kova_test::read_file(folder() + "/conf/ServCfg.dll"), servers);
}

TEST_F(UpdateProgram, WithTheCheckTurnedOffAPackageIsTakenOnItsDigestAndTheLogSaysSo) {
  kova_test::write_file(folder() + "/conf/PackageCheck.ini", "[Signature]\r\nRequired=0\r\n");
  fs::remove(folder() + "/conf/PackageKey.pem");
  server_.set_signing_key("");
  const std::string log = kova_test::root() + "/update.log";
  kova_test::write_file(folder() + "/conf/kova-logger.conf", "* GLOBAL:\n  FORMAT = \"%level %msg\"\n  FILENAME = \"" +
                                                                 host::to_bytes(host::windows_path(log)) +
                                                                 "\"\n  TO_FILE = true\n  LOG_FLUSH_THRESHOLD = 1\n");
  const std::string tool_md5 = serve("/files/Tool_9.8.7.6_.dll", kova_test::read_file(tool("9_8_7_6")));
  server_.set_version_list(7, version_list({{"Tool.dll", "9.8.7.6", url("/files/Tool_9.8.7.6_.dll"), tool_md5, ""}}));
  EXPECT_EQ(run_update(client()), 0);
  EXPECT_EQ(file_version(folder() + "/Tool.dll"), L"9.8.7.6");
  EXPECT_NE(kova_test::read_file(log).find("taken without a signature check"), std::string::npos)
      << kova_test::read_file(log);
}

TEST_F(UpdateProgram, WithSignaturesRequiredOnlyWhatTheKeyVouchesForIsTaken) {
  const std::string keys = kova_test::source_dir() + "/tests/peers/suite_server/demo-key";
  server_.set_signing_key(kova_test::read_file(keys + "/package-sign.pem"));
  install(keys + "/package-sign.pub.pem", "conf/PackageKey.pem");
  kova_test::write_file(folder() + "/conf/PackageCheck.ini",
                        "[Signature]\r\nPublicKey=conf\\PackageKey.pem\r\nRequired=1\r\n");
  Program main(folder() + "/Kestrovane.exe", {});
  ASSERT_TRUE(wait_until([] { return count_lines("start Kestrovane.exe") == 1; }));
  const std::string old_self = kova_test::read_file(folder() + "/Update.exe");
  const std::string tool_md5 = serve("/files/Tool_9.8.7.6_.dll", kova_test::read_file(tool("9_8_7_6")));
  const std::string self_md5 = serve("/files/Update.exe", old_self + "forged");
  // Someone who controls the server but not the key.
  server_.set_answer("/files/Update.exe.sig", std::string(64, 'x'));
  server_.set_version_list(7, version_list({{"Tool.dll", "9.8.7.6", url("/files/Tool_9.8.7.6_.dll"), tool_md5, ""},
                                            {"Update.exe", "1.0.0.1", url("/files/Update.exe"), self_md5, ""}}));
  const std::string urls_md5 = serve("/files/urlService.xml", "<new/>");
  server_.set_version_list(4, version_list({{"urlService.xml", "2.0.0.0", url("/files/urlService.xml"), urls_md5,
                                             "conf\\urlService.xml", std::string(64, '0')}}));
  EXPECT_EQ(run_update(client()), 0);
  EXPECT_EQ(file_version(folder() + "/Tool.dll"), L"9.8.7.6");
  EXPECT_TRUE(fs::exists(folder() + "/update/Tool.dll.sig"));
  EXPECT_EQ(kova_test::read_file(folder() + "/Update.exe"), old_self);
  // Signed, but the SHA-256 the list gives is another file's.
  EXPECT_EQ(kova_test::read_file(folder() + "/conf/urlService.xml"), "<old/>");
  auto got = reports();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_TRUE(is_report(got[0], "02", "Tool.dll", "9.8.7.6")) << got[0];
}
