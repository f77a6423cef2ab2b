// KestrovaneUpdate's parts in this process: the download window and the
// server's clock, the decision file, the server's answer, and the package
// engine against the fake suite server and real zip files.
#include <gtest/gtest.h>
#include <tinyxml.h>

#include "DownloadWindow.h"
#include "PackageVersionInfo.h"
#include "UpdatePackage.h"
#include "VersionOperateFile.h"
#include "host/extras.h"
#include "suite_server.h"
#include "upd_fixture.h"

namespace {
using namespace upd_test;

std::tm at(int h, int m, int s) {
  std::tm t{};
  t.tm_year = 119;
  t.tm_mon = 9;
  t.tm_mday = 10;
  t.tm_hour = h;
  t.tm_min = m;
  t.tm_sec = s;
  return t;
}

TEST(DownloadWindowTest, OutsideTheWindowAndAtItsEdgesTheDelayIsZero) {
  const DownloadWindow w{8, 0, 17, 30};
  struct Case {
    int h, m, s, max;
  } cases[] = {{7, 59, 59, 0}, {8, 0, 30, 0}, {8, 0, 59, 0}, {17, 30, 0, 0}, {17, 45, 0, 0}, {23, 0, 0, 0}};
  for (const auto& c : cases) EXPECT_EQ(GetRandomDownloadDelayAt(w, at(c.h, c.m, c.s)), 0) << c.h << ":" << c.m;
  // Inside: up to the seconds left until 17:30.
  for (int i = 0; i < 50; ++i) {
    int d = GetRandomDownloadDelayAt(w, at(8, 1, 0));
    EXPECT_GE(d, 0);
    EXPECT_LE(d, 34140);
    int last = GetRandomDownloadDelayAt(w, at(17, 29, 59));
    EXPECT_TRUE(last == 0 || last == 1) << last;
  }
  // Two calls in the same second still spread.
  std::set<int> seen;
  for (int i = 0; i < 20; ++i) seen.insert(GetRandomDownloadDelayAt(w, at(8, 1, 0)));
  EXPECT_GT(seen.size(), 1u);
  // A window over midnight is never entered; an empty one neither.
  EXPECT_EQ(GetRandomDownloadDelayAt(DownloadWindow{22, 0, 6, 0}, at(23, 0, 0)), 0);
  EXPECT_EQ(GetRandomDownloadDelayAt(DownloadWindow{}, at(12, 0, 0)), 0);
  EXPECT_EQ(RandomInRange(0, 0), 0);
  EXPECT_EQ(RandomInRange(5, 4), 0);
}

TEST(DownloadWindowTest, TheFileGivesTheWindowWithDefaultsForMissingKeys) {
  kova_test::init_machine();
  DownloadWindow w;
  LoadTimeCfg(folder_windows(), &w);  // no file: stays empty
  EXPECT_EQ(w.StartHour + w.StarMin + w.EndHour + w.EndMin, 0);
  kova_test::write_file(folder() + "/conf/UpdateTimeCfg.ini", "[UPDATE_TIME_CFG]\r\nStartHour=9\r\nEndMin=abc\r\n");
  LoadTimeCfg(folder_windows(), &w);
  EXPECT_EQ(w.StartHour, 9);
  EXPECT_EQ(w.StarMin, 0);
  EXPECT_EQ(w.EndHour, 17);
  EXPECT_EQ(w.EndMin, 0);  // a text that does not start with digits reads as 0
}

TEST(ServerTimeTest, FourteenDigitsInRangeAreTheServersLocalTime) {
  std::time_t t = 0;
  ASSERT_TRUE(ParseServerTime("20191010083000", &t));
  std::tm tm = LocalTm(t);
  EXPECT_EQ(tm.tm_year, 119);
  EXPECT_EQ(tm.tm_mon, 9);
  EXPECT_EQ(tm.tm_mday, 10);
  EXPECT_EQ(tm.tm_hour, 8);
  EXPECT_EQ(tm.tm_min, 30);
  // Garbage is no time: wrong lengths, letters, a year before 1970, a clock past 23:59:59.
  for (const char* bad : {"2019101008300", "201910100830000", "abcdefghijklmn", "19691010083000", "20190101240000",
                          "20190101236000", "20190101235960", "20191310083000", "2019-10-10 08:3"})
    EXPECT_FALSE(ParseServerTime(bad, &t)) << bad;
}

TEST(ServerTimeTest, TheServersClockIsAskedAndTheLocalOneTakenWhenItAnswersGarbage) {
  peers::SuiteServer server;
  server.set_answer("/vane/QueryCert.asp", "20191010083000");
  const std::string port = std::to_string(server.port());
  std::tm tm = LocalTm(GetServerTime("127.0.0.1", port));
  EXPECT_EQ(tm.tm_year, 119);
  EXPECT_EQ(tm.tm_hour, 8);
  auto got = server.received();
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  EXPECT_EQ(got[0].target, "/vane/QueryCert.asp?ext=time");
  EXPECT_TRUE(got[0].body.empty());
  server.set_answer("/vane/QueryCert.asp", "2019-10-10 08:30:00");
  const std::time_t before = std::time(nullptr);
  EXPECT_GE(GetServerTime("127.0.0.1", port), before);
  EXPECT_GE(GetServerTime("127.0.0.1", "1"), before);  // nobody listens
}

TEST(VersionOperateFileTest, RecordsAreAppendedAndTheFirstOfAVersionCounts) {
  kova_test::init_machine();
  const std::string path = VersionOperateFile::DefaultPath();
  ASSERT_FALSE(path.empty());
  {
    VersionOperateFile file;
    EXPECT_EQ(file.Path(), path);
    // A fresh file: the declaration and an empty root.
    TiXmlDocument doc;
    ASSERT_TRUE(doc.LoadFile(host::unix_path(host::from_utf8(path)).c_str()));
    ASSERT_NE(doc.RootElement(), nullptr);
    EXPECT_STREQ(doc.RootElement()->Value(), "VersionSetting");
    EXPECT_EQ(doc.RootElement()->FirstChild(), nullptr);
    ASSERT_NE(doc.FirstChild()->ToDeclaration(), nullptr);
    EXPECT_STREQ(doc.FirstChild()->ToDeclaration()->Encoding(), "utf-8");

    EXPECT_EQ(file.Find("2.1.19.723"), -1);
    file.Record() = {L"2.1.19.723", L"0", L"2026-01-01 10:00:00", L"1", L"修复了证书\\n更新问题", L""};
    EXPECT_EQ(file.Save(), 0);
    file.Record() = {L"2.1.19.723", L"1", L"2026-01-02 10:00:00", L"0", L"second", L"x"};
    EXPECT_EQ(file.Save(), 0);
    // The empty Last_Time of the first element takes a text.
    EXPECT_EQ(file.UpdateField("2.1.19.723", "Last_Time", "2026-01-03 11:00:00"), 0);
    EXPECT_EQ(file.UpdateField("9.9", "Status", "2"), -1);
  }
  VersionOperateFile again;
  ASSERT_EQ(again.Find("2.1.19.723"), 0);
  EXPECT_EQ(again.Record().Version_Type, L"0");
  EXPECT_EQ(again.Record().Status, L"1");
  EXPECT_EQ(again.Record().Update_Content, L"修复了证书\\n更新问题");
  EXPECT_EQ(again.Record().Last_Time, L"2026-01-03 11:00:00");
  // The Chinese text is stored as UTF-8.
  const std::string raw = kova_test::read_file(host::unix_path(host::from_utf8(path)));
  EXPECT_NE(raw.find("修复了证书"), std::string::npos);
  EXPECT_EQ(again.Find("2.1.19"), -1);
  EXPECT_EQ(again.ClearAll(), 0);
  EXPECT_EQ(again.Find("2.1.19.723"), -1);
  TiXmlDocument doc;
  ASSERT_TRUE(doc.LoadFile(host::unix_path(host::from_utf8(path)).c_str()));
  EXPECT_EQ(doc.RootElement()->FirstChild(), nullptr);
}

TEST(PackageVersionInfoTest, OnlyTheFirstEntryOfDataCountsAndOddMembersReadEmpty) {
  PackageVersionInfo info;
  struct Case {
    const char* text;
    int rc;
    const wchar_t* version;
    int opr;
  } cases[] = {
      {"{\"data\":[]}", 0, L"", 0},
      {"<html>404</html>", -1, L"", 0},
      {"{}", 0, L"", 0},
      {"{\"data\":[{\"verVersion\":\"2.0\",\"verOprType\":2},{\"verVersion\":\"3.0\"}]}", 0, L"2.0", 2},
      {"{\"data\":[{\"verVersion\":7,\"verOprType\":\"x\",\"verSize\":\"big\"}]}", 0, L"", 0},
      {"{\"data\":[{\"verVersion\":\"2.0\",\"verOprType\":99999999999999,\"verSize\":1e308}]}", 0, L"2.0", 0},
      {"{\"data\":{\"verVersion\":\"2.0\"}}", 0, L"", 0},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(info.Parse(c.text), c.rc) << c.text;
    EXPECT_EQ(info.verVersion, c.version) << c.text;
    EXPECT_EQ(info.verOprType, c.opr) << c.text;
  }
  // A reply nested past the reader's limit is not JSON; it is not thrown out of the updater.
  EXPECT_EQ(info.Parse(std::string(1001, '[')), -1);
  EXPECT_EQ(info.Parse("{\"data\":" + std::string(100000, '[')), -1);
  EXPECT_TRUE(IsPlainName(L"pkg2.1.zip"));
  for (const wchar_t* bad : {L"", L"..", L"../x.zip", L"a\\b.zip", L"C:x.zip", L"a/b"}) EXPECT_FALSE(IsPlainName(bad));
}

class PackageTest : public ::testing::Test {
 protected:
  void SetUp() override {
    kova_test::init_machine();
    fs::create_directories(folder() + "/update");
    // These cases are about the package's digest, size and files: the
    // signature check is off here on purpose (its own case turns it on).
    kova_test::write_file(folder() + "/conf/PackageCheck.ini", "[Signature]\r\nRequired=0\r\n");
  }
  std::string url(const std::string& path) { return server_.host_port() + path; }
  peers::SuiteServer server_;
};

TEST_F(PackageTest, ADownloadIsKeptOnlyWithTheListedSizeAndDigest) {
  const std::string bytes = "package bytes";
  const std::wstring md5 = host::from_utf8(md5_hex(bytes));
  server_.set_answer("/files/p.zip", bytes);
  UpdatePackage package(folder_windows());
  EXPECT_EQ(package.Download(url("/files/p.zip"), L"p.zip", md5, static_cast<double>(bytes.size())), 0);
  EXPECT_EQ(kova_test::read_file(folder() + "/update/p.zip"), bytes);
  // Present and intact: no request.
  server_.clear_received();
  EXPECT_EQ(package.Download(url("/files/p.zip"), L"p.zip", md5, 0), 0);
  EXPECT_TRUE(server_.received().empty());
  // A present file of another size is fetched again; the server now sends what the list does not name.
  server_.set_answer("/files/p.zip", "other bytes");
  EXPECT_EQ(package.Download(url("/files/p.zip"), L"p.zip", md5, 99), -1);
  EXPECT_FALSE(fs::exists(folder() + "/update/p.zip"));
  EXPECT_FALSE(fs::exists(folder() + "/update/p.zip.part"));
  // Upper-case hex never matches; an error page fails the digest.
  server_.set_answer("/files/p.zip", bytes);
  std::wstring upper = md5;
  for (auto& c : upper) c = static_cast<wchar_t>(towupper(c));
  EXPECT_EQ(package.Download(url("/files/p.zip"), L"p.zip", upper, 0), -1);
  EXPECT_EQ(package.Download(url("/files/missing.zip"), L"p.zip", md5, 0), -1);
  EXPECT_FALSE(fs::exists(folder() + "/update/p.zip"));
  // A name that would leave update\ is refused before anything is fetched.
  server_.clear_received();
  EXPECT_EQ(package.Download(url("/files/p.zip"), L"..\\Kestrovane.exe", md5, 0), -1);
  EXPECT_TRUE(server_.received().empty());
  // Nobody listening: the client's code.
  EXPECT_GT(package.Download("127.0.0.1:1/files/p.zip", L"p.zip", md5, 0), 0);
}

std::string file_list(const std::vector<std::tuple<std::string, std::string, std::vector<std::string>>>& entries) {
  std::string xml = "<?xml version=\"1.0\" encoding=\"gbk\"?>\n<FILELIST>\n";
  for (const auto& [name, path, actions] : entries) {
    xml += "<FILE><FILENAME>" + name + "</FILENAME><PATH>" + path + "</PATH><ACTIONS>";
    for (const auto& a : actions) xml += "<ACTION>" + a + "</ACTION>";
    xml += "</ACTIONS></FILE>\n";
  }
  return xml + "</FILELIST>\n";
}

TEST_F(PackageTest, AZipPackageReplacesTheListedFilesAndKeepsTheOldOnesInBackup) {
  kova_test::write_file(folder() + "/Tool.dll", "old tool");
  kova_test::write_file(folder() + "/conf/a.xml", "old conf");
  const std::string zip = make_zip({
      {"VersionFileList.xml",
       file_list({{"Tool.dll", "", {"COPY"}},
                  {"a.xml", "conf", {"COPY"}},
                  {"b.txt", "newdir", {"COPY"}},
                  {"c.txt", "one\\two", {"COPY"}},
                  {"evil.txt", "..", {"COPY"}},
                  {"..\\evil.txt", "", {"COPY"}},
                  {"none.txt", "", {}}})},
      {"Tool.dll", "new tool"},
      {"a.xml", "new conf"},
      {"b.txt", "b"},
      {"c.txt", "c"},
      {"evil.txt", "evil"},
      {"none.txt", "none"},
  });
  kova_test::write_file(folder() + "/update/pkg2.1.zip", zip);
  UpdatePackage package(folder_windows());
  package.end_process = false;
  package.close_wait_ms = 0;
  ASSERT_TRUE(package.Install(L"pkg2.1.zip", folder_windows() + L"update\\"));
  EXPECT_TRUE(fs::exists(folder() + "/update/pkg2.1/VersionFileList.xml"));
  EXPECT_EQ(kova_test::read_file(folder() + "/Tool.dll"), "new tool");
  EXPECT_EQ(kova_test::read_file(folder() + "/backup/Tool.dll"), "old tool");
  EXPECT_EQ(kova_test::read_file(folder() + "/conf/a.xml"), "new conf");
  EXPECT_EQ(kova_test::read_file(folder() + "/backup/a.xml"), "old conf");
  EXPECT_EQ(kova_test::read_file(folder() + "/newdir/b.txt"), "b");
  EXPECT_FALSE(fs::exists(folder() + "/one"));  // two levels are not made
  EXPECT_FALSE(fs::exists(folder() + "/none.txt"));
  // Nothing of the package leaves the program folder.
  EXPECT_FALSE(fs::exists(kova_test::root() + "/drive_c/Program Files/evil.txt"));
}

TEST_F(PackageTest, APackageWithAnEntryOutsideItsFolderChangesNothing) {
  kova_test::write_file(folder() + "/Tool.dll", "old tool");
  install(fake_main(), "Kestrovane.exe");
  for (const char* bad : {"../Tool.dll", "/abs.txt", "C:/x.txt", "sub/../../Tool.dll"}) {
    const std::string zip = make_zip({{"VersionFileList.xml", file_list({{"Tool.dll", "", {"COPY"}}})},
                                      {"Tool.dll", "new tool"},
                                      {bad, "evil"}});
    kova_test::write_file(folder() + "/update/bad.zip", zip);
    UpdatePackage package(folder_windows());
    package.end_process = false;
    EXPECT_FALSE(package.Install(L"bad.zip", folder_windows() + L"update\\")) << bad;
    EXPECT_EQ(kova_test::read_file(folder() + "/Tool.dll"), "old tool") << bad;
    EXPECT_FALSE(fs::exists(folder() + "/update/bad")) << bad;
  }
  // Not a zip at all, or missing: refused the same way; the main program was never touched.
  kova_test::write_file(folder() + "/update/broken.zip", "PK\x03\x04 truncated");
  UpdatePackage package(folder_windows());
  EXPECT_FALSE(package.Install(L"broken.zip", folder_windows() + L"update\\"));
  EXPECT_FALSE(package.Install(L"gone.zip", folder_windows() + L"update\\"));
  EXPECT_EQ(count_lines("start"), 0);
}

TEST_F(PackageTest, APackagePastTheSizeLimitIsNeitherUnpackedNorAppliedAndLeavesNothing) {
  kova_test::write_file(folder() + "/Tool.dll", "old tool");
  kova_test::write_file(folder() + "/conf/PackageCheck.ini",
                        "[Package]\r\nMaxSizeMB=1\r\n[Signature]\r\nRequired=0\r\n");
  install(fake_main(), "Kestrovane.exe");
  // Two megabytes of zeros that pack into a few kilobytes.
  const std::string zip = make_zip({{"VersionFileList.xml", file_list({{"Tool.dll", "", {"COPY"}}})},
                                    {"Tool.dll", "new tool"},
                                    {"zeros.bin", std::string(2 << 20, '\0')}});
  ASSERT_LT(zip.size(), 64u << 10);
  kova_test::write_file(folder() + "/update/bomb.zip", zip);
  UpdatePackage package(folder_windows());
  package.end_process = false;
  EXPECT_FALSE(package.Install(L"bomb.zip", folder_windows() + L"update\\"));
  EXPECT_EQ(kova_test::read_file(folder() + "/Tool.dll"), "old tool");
  EXPECT_TRUE(fs::is_empty(folder() + "/update/bomb"));
  EXPECT_EQ(count_lines("start"), 0);
  // Its download is refused the same way.
  server_.set_answer("/files/bomb.zip", std::string(2 << 20, 'z'));
  EXPECT_NE(package.Download(url("/files/bomb.zip"), L"big.zip", host::from_utf8(md5_hex(std::string(2 << 20, 'z')))),
            0);
  EXPECT_FALSE(fs::exists(folder() + "/update/big.zip"));
  EXPECT_FALSE(fs::exists(folder() + "/update/big.zip.part"));
}

TEST_F(PackageTest, WithSignaturesRequiredADownloadNeedsTheSignatureOfItsNameAndVersion) {
  const std::string keys = kova_test::source_dir() + "/tests/peers/suite_server/demo-key";
  server_.set_signing_key(kova_test::read_file(keys + "/package-sign.pem"));
  install(keys + "/package-sign.pub.pem", "conf/PackageKey.pem");
  // The settings as the suite ships them.
  install_stage("conf/PackageCheck.ini");
  const std::string bytes = "signed package bytes";
  const std::wstring md5 = host::from_utf8(md5_hex(bytes));
  server_.set_answer("/files/p.zip", bytes);
  server_.set_signed_identity("/files/p.zip", "p.zip", "2.1.0.0");
  UpdatePackage package(folder_windows());
  EXPECT_EQ(package.Download(url("/files/p.zip"), L"p.zip", md5, 0, L"", L"2.1.0.0", L"2.0.0.0"), 0);
  EXPECT_TRUE(fs::exists(folder() + "/update/p.zip.sig"));
  EXPECT_TRUE(package.Vouched(L"p.zip", L"", L"2.1.0.0", L"2.0.0.0"));
  // Kept from the run before and still vouched for: no request.
  server_.clear_received();
  EXPECT_EQ(package.Download(url("/files/p.zip"), L"p.zip", md5, 0, L"", L"2.1.0.0", L"2.0.0.0"), 0);
  EXPECT_TRUE(server_.received().empty());
  // The validly signed 2.1 package replayed as 9.9.9.9, and the same package
  // once the suite is past it: neither is taken, and neither is kept.
  EXPECT_FALSE(package.Vouched(L"p.zip", L"", L"9.9.9.9", L"2.0.0.0"));
  EXPECT_FALSE(package.Vouched(L"p.zip", L"", L"2.1.0.0", L"2.2.0.0"));
  EXPECT_EQ(package.Download(url("/files/p.zip"), L"p.zip", md5, 0, L"", L"9.9.9.9", L"2.0.0.0"), -1);
  EXPECT_FALSE(fs::exists(folder() + "/update/p.zip"));
  EXPECT_EQ(package.Download(url("/files/p.zip"), L"p.zip", md5, 0, L"", L"2.1.0.0", L"2.2.0.0"), -1);
  EXPECT_FALSE(fs::exists(folder() + "/update/p.zip"));
  // The server alone cannot make a package pass: its digest matches, its signature does not.
  const std::string forged = "forged package bytes";
  server_.set_answer("/files/q.zip", forged);
  server_.set_answer("/files/q.zip.sig", std::string(64, 's'));
  EXPECT_EQ(package.Download(url("/files/q.zip"), L"q.zip", host::from_utf8(md5_hex(forged)), 0, L"", L"2.1.0.0"), -1);
  EXPECT_FALSE(fs::exists(folder() + "/update/q.zip"));
  EXPECT_FALSE(fs::exists(folder() + "/update/q.zip.part.sig"));
  // A kept package whose signature went missing is not used.
  EXPECT_EQ(package.Download(url("/files/p.zip"), L"p.zip", md5, 0, L"", L"2.1.0.0", L"2.0.0.0"), 0);
  fs::remove(folder() + "/update/p.zip.sig");
  EXPECT_FALSE(package.Vouched(L"p.zip", L"", L"2.1.0.0", L"2.0.0.0"));
  // Without the publisher's key nothing passes at all.
  fs::remove(folder() + "/conf/PackageKey.pem");
  EXPECT_EQ(package.Download(url("/files/p.zip"), L"p.zip", md5, 0, L"", L"2.1.0.0", L"2.0.0.0"), -1);
}

TEST_F(PackageTest, WithoutAFileListTheMainProgramIsRestartedAndNothingReplaced) {
  kova_test::write_file(folder() + "/Tool.dll", "old tool");
  install(fake_main(), "Kestrovane.exe");
  Program main(folder() + "/Kestrovane.exe", {});
  ASSERT_TRUE(wait_until([] { return count_lines("start") == 1; }));
  kova_test::write_file(folder() + "/update/pkg.zip", make_zip({{"Tool.dll", "new tool"}}));
  UpdatePackage package(folder_windows());
  package.end_process = false;
  package.close_wait_ms = 3000;
  ASSERT_TRUE(package.Install(L"pkg.zip", folder_windows() + L"update\\"));
  EXPECT_TRUE(fs::exists(folder() + "/update/pkg/Tool.dll"));
  EXPECT_EQ(kova_test::read_file(folder() + "/Tool.dll"), "old tool");
  // Closed through its window, then started again.
  EXPECT_EQ(main.wait(10000), 0);
  EXPECT_EQ(count_lines("quit"), 1);
  ASSERT_TRUE(wait_until([] { return count_lines("start Kestrovane.exe") == 2; }));
  kill_all(L"Kestrovane.exe");
}

TEST_F(PackageTest, InstallStartsOnlyWhatThePackageBroughtAndAppExeEndsOnlyProgramsOfTheFolder) {
  // A program of the same name outside the program folder keeps running.
  const std::string elsewhere = kova_test::root() + "/drive_c/Other/Helper.exe";
  fs::create_directories(fs::path(elsewhere).parent_path());
  fs::copy_file("/bin/sleep", elsewhere);
  Program outside(elsewhere, {L"60"});
  install("/bin/sleep", "Helper.exe");
  Program inside(folder() + "/Helper.exe", {L"60"});
  ASSERT_TRUE(outside.running() && inside.running());
  const std::string installer = kova_test::read_file(fake_main());
  const std::string zip = make_zip({{"VersionFileList.xml", file_list({{"Helper.exe", "", {"APPEXE"}},
                                                                        {"Setup1.exe", "tools", {"INSTALL"}},
                                                                        {"Missing.exe", "", {"INSTALL"}}})},
                                    {"Helper.exe", kova_test::read_file("/bin/true")},
                                    {"Setup1.exe", installer}});
  kova_test::write_file(folder() + "/update/pkg.zip", zip);
  UpdatePackage package(folder_windows());
  package.end_process = false;
  package.close_wait_ms = 0;
  ASSERT_TRUE(package.Install(L"pkg.zip", folder_windows() + L"update\\"));
  EXPECT_EQ(inside.wait(10000), 4);
  EXPECT_TRUE(outside.running());
  EXPECT_EQ(kova_test::read_file(folder() + "/Helper.exe"), kova_test::read_file("/bin/true"));
  // The installer runs from its place in the program folder.
  ASSERT_TRUE(wait_until([] { return count_lines("start Setup1.exe") == 1; }));
  EXPECT_EQ(count_lines("start Missing.exe"), 0);
  EXPECT_TRUE(fs::exists(folder() + "/tools/Setup1.exe"));
}

TEST(PackageNames, ExtractionFoldersAndEntryNames) {
  EXPECT_EQ(UpdatePackage::ExtractionFolderName(L"pkg2.1.zip"), L"pkg2.1");
  EXPECT_EQ(UpdatePackage::ExtractionFolderName(L"pkg"), L"pkg");
  EXPECT_EQ(UpdatePackage::ExtractionFolderName(L".zip"), L".zip");
  EXPECT_TRUE(UpdatePackage::IsSafeEntryName(L"sub/file.txt"));
  EXPECT_TRUE(UpdatePackage::IsSafeRelativePath(L""));
  EXPECT_TRUE(UpdatePackage::IsSafeRelativePath(L".drivers"));
  for (const wchar_t* bad : {L"..", L"a\\..\\..\\b", L"\\x", L"/x", L"D:x", L"a/../b"})
    EXPECT_FALSE(UpdatePackage::IsSafeEntryName(bad)) << bad;
}
}  // namespace
