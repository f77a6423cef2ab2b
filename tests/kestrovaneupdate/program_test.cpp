// KestrovaneUpdate.exe as the main program starts it, on the case's machine
// root against the fake suite server: the tray road from the check to the
// installed package and the restarted main program, the refused packages,
// the user's "not again", and a second start.
#include <gtest/gtest.h>
#include <winver.h>

#include "VersionOperateFile.h"
#include "host/extras.h"
#include "suite_server.h"
#include "upd_fixture.h"

namespace {
using namespace upd_test;

std::wstring file_version(const std::string& path) {
  const std::string v = kova_test::file_version(path);
  return std::wstring(v.begin(), v.end());  // digits and dots
}

std::string file_list(const std::vector<std::string>& names) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"gbk\"?>\n<FILELIST>\n";
  for (const auto& n : names) xml += "<FILE><FILENAME>" + n + "</FILENAME><PATH></PATH><ACTIONS><A>COPY</A></ACTIONS></FILE>\n";
  return xml + "</FILELIST>\n";
}

class KestrovaneUpdateProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    kova_test::init_machine();
    setenv("KOVA_TIME_SCALE", "20", 1);
    unsetenv("KOVA_UI_SCRIPT");
    install_stage("KestrovaneUpdate.exe");
    install_stage("WebLink.dll");
    install_skins();
    write_conf(server_.host_port());
    install(tool("1_0_0_1"), "Tool.dll");
    install(fake_main(), "Kestrovane.exe");
    fs::create_directories(folder() + "/update");
    // The settings as shipped, with the publisher's key the fake server signs its packages with.
    const std::string keys = kova_test::source_dir() + "/tests/peers/suite_server/demo-key";
    install_stage("conf/PackageCheck.ini");
    install(keys + "/package-sign.pub.pem", "conf/PackageKey.pem");
    server_.set_signing_key(kova_test::read_file(keys + "/package-sign.pem"));
  }
  void TearDown() override {
    kill_all(L"Kestrovane.exe");
    kill_all(L"KestrovaneUpdate.exe");
    unsetenv("KOVA_TIME_SCALE");
    unsetenv("KOVA_UI_SCRIPT");
  }
  // The server offers `package` as `version` under the name pkg2.1.zip.
  void offer(const std::string& package, int opr_type, const std::string& md5 = "",
             const std::string& version = "2.1.0.0") {
    server_.set_answer("/files/pkg2.1.zip", package);
    const std::string digest = md5.empty() ? md5_hex(package) : md5;
    server_.set_answer(
        "/vane/KestrovaneVer.asp",
        "{\"data\":[{\"ownerCode\":\"" + digest +
            "\",\"verContent\":\"新功能\\\\n修复\",\"verContentType\":2,"
            "\"verOprType\":" +
            std::to_string(opr_type) + ",\"verName\":\"pkg2.1.zip\",\"verSize\":" + std::to_string(package.size()) +
            ",\"verUrl\":\"" + server_.host_port() + "/files/pkg2.1.zip\",\"verVersion\":\"" + version + "\"}]}");
  }
  long run_tray(int timeout_ms = 60000) {
    Program upd(folder() + "/KestrovaneUpdate.exe", {L"NOTIFYTRAY"});
    EXPECT_TRUE(upd.started());
    return upd.wait(static_cast<DWORD>(timeout_ms));
  }
  VersionOperateRecord record(const std::string& version) {
    VersionOperateFile file;
    file.Find(version);
    return file.Record();
  }

  peers::SuiteServer server_;
};

TEST_F(KestrovaneUpdateProgram, ATrayStartInstallsANewerZipPackageAndRestartsTheMainProgram) {
  Program main(folder() + "/Kestrovane.exe", {});
  ASSERT_TRUE(wait_until([] { return count_lines("start Kestrovane.exe") == 1; }));
  const std::string new_self = kova_test::read_file(kova_test::stage_dir() + "/KestrovaneUpdate.exe") + "new build";
  offer(make_zip({{"VersionFileList.xml", file_list({"Tool.dll", "KestrovaneUpdate.exe"})},
                  {"Tool.dll", kova_test::read_file(tool("9_8_7_6"))},
                  {"KestrovaneUpdate.exe", new_self}}),
        2);
  script({"dialog 选择更新 => click okbtn"});
  EXPECT_EQ(run_tray(), 0);

  // The check asked for the local version's successor.
  bool asked = false;
  for (const auto& r : server_.received())
    if (r.target == "/vane/KestrovaneVer.asp?ver=1.0.0.1") asked = true;
  EXPECT_TRUE(asked);
  // The main program was closed through its window and started again.
  EXPECT_EQ(main.wait(10000), 0);
  EXPECT_EQ(count_lines("quit"), 1);
  ASSERT_TRUE(wait_until([] { return count_lines("start Kestrovane.exe") == 2; }));
  // The new file versions are in place, the old ones in backup\.
  EXPECT_EQ(file_version(folder() + "/Tool.dll"), L"9.8.7.6");
  EXPECT_EQ(file_version(folder() + "/backup/Tool.dll"), L"1.0.0.1");
  // The running program moved aside and the new one took its name.
  EXPECT_EQ(kova_test::read_file(folder() + "/KestrovaneUpdate.exe"), new_self);
  EXPECT_TRUE(fs::exists(folder() + "/KestrovaneUpdate_bak.exe"));
  VersionOperateRecord r = record("2.1.0.0");
  EXPECT_EQ(r.Version_Type, L"0");
  EXPECT_EQ(r.Status, L"1");
  EXPECT_EQ(r.Update_Content, L"新功能\\n修复");

  // The next check, with the installed version, confirms the installation on the success page.
  write_conf(server_.host_port(), "2.1.0.0");
  server_.set_answer("/vane/KestrovaneVer.asp", "{\"data\":[]}");
  script({"dialog 更新成功 => click closebtn"});
  EXPECT_EQ(run_tray(), 0);
  EXPECT_EQ(record("2.1.0.0").Status, L"2");
}

TEST_F(KestrovaneUpdateProgram, APackageWithAWrongDigestOrAnEntryOutsideItsFolderChangesNothing) {
  Program main(folder() + "/Kestrovane.exe", {});
  ASSERT_TRUE(wait_until([] { return count_lines("start Kestrovane.exe") == 1; }));
  const std::string tool_bytes = kova_test::read_file(folder() + "/Tool.dll");
  struct Case {
    std::string package, md5, status;
  } cases[] = {
      // A wrong digest: the download is not kept and counts as not downloaded.
      {make_zip({{"VersionFileList.xml", file_list({"Tool.dll"})}, {"Tool.dll", "new"}}),
       "0123456789abcdef0123456789abcdef", "0"},
      // Downloaded intact, but refused at installation.
      {make_zip({{"VersionFileList.xml", file_list({"Tool.dll"})}, {"Tool.dll", "new"}, {"../Kestrovane.exe", "x"}}),
       "", "1"},
      {std::string("PK\x03\x04truncated", 13), "", "1"},
  };
  for (const auto& c : cases) {
    fs::remove(host::unix_path(host::from_utf8(VersionOperateFile::DefaultPath())));
    fs::remove_all(folder() + "/update");
    fs::create_directories(folder() + "/update");
    offer(c.package, 3, c.md5);
    EXPECT_EQ(run_tray(), 0);
    EXPECT_EQ(kova_test::read_file(folder() + "/Tool.dll"), tool_bytes);
    EXPECT_FALSE(fs::exists(folder() + "/backup"));
    EXPECT_FALSE(fs::exists(kova_test::root() + "/drive_c/Program Files/Kestrovane.exe"));
    EXPECT_TRUE(main.running());
    EXPECT_EQ(record("2.1.0.0").Status, host::from_utf8(c.status));
    EXPECT_EQ(fs::exists(folder() + "/update/pkg2.1.zip"), c.status == "1");
  }
  EXPECT_EQ(count_lines("start Kestrovane.exe"), 1);
}

TEST_F(KestrovaneUpdateProgram, ASignedPackageOfferedUnderANewerVersionOrAnOlderOneIsRefused) {
  Program main(folder() + "/Kestrovane.exe", {});
  ASSERT_TRUE(wait_until([] { return count_lines("start Kestrovane.exe") == 1; }));
  const std::string tool_bytes = kova_test::read_file(folder() + "/Tool.dll");
  const std::string package = make_zip({{"VersionFileList.xml", file_list({"Tool.dll"})}, {"Tool.dll", "new"}});
  // The publisher signed this package as 2.1.0.0.
  server_.set_signed_identity("/files/pkg2.1.zip", "pkg2.1.zip", "2.1.0.0");
  struct Case {
    std::string local, offered;
    bool fetched;
  } cases[] = {
      {"1.0.0.1", "9.9.9.9", true},   // replayed as the newest: fetched, its signature does not hold
      {"2.2.0.0", "2.1.0.0", false},  // a rollback to what the publisher really signed: not even fetched
      {"2.1.0.0", "2.1.0.0", false},  // the installed version again
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.offered);
    fs::remove(host::unix_path(host::from_utf8(VersionOperateFile::DefaultPath())));
    write_conf(server_.host_port(), c.local);
    offer(package, 3, "", c.offered);
    server_.clear_received();
    EXPECT_EQ(run_tray(), 0);
    EXPECT_EQ(server_.received("/files/pkg2.1.zip").empty(), !c.fetched);
    EXPECT_EQ(kova_test::read_file(folder() + "/Tool.dll"), tool_bytes);
    EXPECT_FALSE(fs::exists(folder() + "/update/pkg2.1.zip"));
    EXPECT_FALSE(fs::exists(folder() + "/backup"));
    EXPECT_TRUE(main.running());
  }
  // The same package offered as what it is installs.
  write_conf(server_.host_port(), "1.0.0.1");
  offer(package, 3);
  EXPECT_EQ(run_tray(), 0);
  EXPECT_EQ(kova_test::read_file(folder() + "/Tool.dll"), "new");
}

TEST_F(KestrovaneUpdateProgram, NotAgainIsRecordedAndTheVersionIsNotOfferedOnTheNextTrayStart) {
  offer(make_zip({{"VersionFileList.xml", file_list({"Tool.dll"})}, {"Tool.dll", "new"}}), 2);
  script({"dialog 选择更新 => click nobtn"});
  EXPECT_EQ(run_tray(), 0);
  VersionOperateRecord r = record("2.1.0.0");
  EXPECT_EQ(r.Version_No, L"2.1.0.0");
  EXPECT_EQ(r.Version_Type, L"2");
  EXPECT_EQ(r.Status, L"0");
  EXPECT_FALSE(r.Operate_Time.empty());
  // No page this time (nobody would answer it): the pass ends by itself.
  unsetenv("KOVA_UI_SCRIPT");
  server_.clear_received();
  EXPECT_EQ(run_tray(), 0);
  for (const auto& got : server_.received()) EXPECT_NE(got.path, "/files/pkg2.1.zip");
  EXPECT_FALSE(fs::exists(folder() + "/update/pkg2.1.zip"));
}

TEST_F(KestrovaneUpdateProgram, AnInstallationPostponedAfterTheDownloadHappensOnTheNextTrayStartWithoutAsking) {
  Program main(folder() + "/Kestrovane.exe", {});
  ASSERT_TRUE(wait_until([] { return count_lines("start Kestrovane.exe") == 1; }));
  offer(make_zip({{"VersionFileList.xml", file_list({"Tool.dll"})}, {"Tool.dll", kova_test::read_file(tool("9_8_7_6"))}}),
        1);
  // Outside any download window (none is configured) the download starts at once, then the user is asked.
  script({"dialog 下载更新 => click nobtn"});
  EXPECT_EQ(run_tray(), 0);
  EXPECT_EQ(file_version(folder() + "/Tool.dll"), L"1.0.0.1");
  EXPECT_TRUE(fs::exists(folder() + "/update/pkg2.1.zip"));
  // "Later" appends a second element; the first one, downloaded, still counts.
  const std::string xml = kova_test::read_file(host::unix_path(host::from_utf8(VersionOperateFile::DefaultPath())));
  size_t first = xml.find("<Version no=\"2.1.0.0\">");
  ASSERT_NE(first, std::string::npos);
  EXPECT_NE(xml.find("<Version no=\"2.1.0.0\">", first + 1), std::string::npos);
  EXPECT_NE(xml.find("<Version_Type>1</Version_Type>"), std::string::npos);
  VersionOperateRecord r = record("2.1.0.0");
  EXPECT_EQ(r.Version_Type, L"0");
  EXPECT_EQ(r.Status, L"1");
  EXPECT_FALSE(r.Last_Time.empty());

  unsetenv("KOVA_UI_SCRIPT");
  server_.clear_received();
  EXPECT_EQ(run_tray(), 0);
  EXPECT_EQ(file_version(folder() + "/Tool.dll"), L"9.8.7.6");
  for (const auto& got : server_.received()) EXPECT_NE(got.path, "/files/pkg2.1.zip");
  ASSERT_TRUE(wait_until([] { return count_lines("start Kestrovane.exe") == 2; }));
}

TEST_F(KestrovaneUpdateProgram, ASecondStartWakesTheFirstAndEnds) {
  server_.set_answer("/vane/KestrovaneVer.asp", "{\"data\":[]}");
  Program first(folder() + "/KestrovaneUpdate.exe", {});
  ASSERT_TRUE(wait_until([] { return FindWindowW(nullptr, L"柯斯翎更新程序") != nullptr; }));
  Program second(folder() + "/KestrovaneUpdate.exe", {L"NOTIFYTRAY"});
  EXPECT_EQ(second.wait(), 0);
  EXPECT_TRUE(first.running());
}
}  // namespace
