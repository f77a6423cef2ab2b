// WebLink against a local server: version lists, downloads, failures, settings.
#include <gtest/gtest.h>

#include <windows.h>

#include <filesystem>

#include "IKovaHttp.h"
#include "KovaLogging.h"
#include "VersionInfo.h"
#include "host/extras.h"
#include "kova_test/support.h"
#include "program_folder.h"
#include "suite_server.h"

KOVA_LOGGING_OWN

namespace fs = std::filesystem;

namespace {
// A program folder of the case's own, holding WebLink.dll from the stage.
class WebLink : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kova_test::root() + "/prog";
    fs::create_directories(dir_ + "/conf");
    fs::create_symlink(kova_test::stage_dir() + "/WebLink.dll", dir_ + "/WebLink.dll");
    host::set_program_path(dir_ + "/Kestrovane.exe");
    fs::current_path(kova_test::root());
    module_ = LoadLibraryW(L"WebLink.dll");
    ASSERT_NE(module_, nullptr);
    auto factory = reinterpret_cast<GetKovaHttpFn>(GetProcAddress(module_, "GetKovaHttp"));
    ASSERT_NE(factory, nullptr);
    http_ = factory();
    ASSERT_NE(http_, nullptr);
  }
  void TearDown() override {
    delete http_;
    if (module_) FreeLibrary(module_);
    host::set_program_path("");
  }
  std::wstring file(const std::string& name) { return host::windows_path(kova_test::root() + "/" + name); }

  std::string dir_;
  HMODULE module_ = nullptr;
  IKovaHttp* http_ = nullptr;
};
}  // namespace

TEST_F(WebLink, FetchesAVersionListAndDownloadsItsPackage) {
  peers::SuiteServer server(SUITE_FIXTURES);
  http_->SetServer(L"127.0.0.1", std::to_wstring(server.port()));
  ASSERT_EQ(http_->GetVersionInfo(1, -1, file("version.json").c_str()), 0);
  EXPECT_EQ(http_->GetVersionInfo(3, 5, file("v3.json").c_str()), 0);
  EXPECT_EQ(http_->GetVersionInfo(2, 0, file("v2.json").c_str()), 0);
  EXPECT_EQ(http_->GetVersionInfo(-1, 0, file("none.json").c_str()), -1);
  auto got = server.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].target, "/vane/QueryVer.asp?VerType=1&VerId=MAXID");
  EXPECT_EQ(got[1].target, "/vane/QueryVer.asp?VerType=3");
  EXPECT_EQ(got[2].target, "/vane/QueryVer.asp?VerType=2&VerId=MAXID");
  EXPECT_FALSE(fs::exists(kova_test::root() + "/none.json"));

  std::vector<VersionInfo> list;
  ASSERT_EQ(http_->ParseJSON(file("version.json").c_str(), &list), 0);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].verVersion, L"3.1.0.7");

  std::wstring url = L"127.0.0.1:" + std::to_wstring(server.port()) + list[0].verUrl;
  ASSERT_EQ(http_->GetPackageByUrl(url.c_str(), file("pkg.zip").c_str()), 0);
  EXPECT_EQ(kova_test::read_file(kova_test::root() + "/pkg.zip"),
            kova_test::read_file(std::string(SUITE_FIXTURES) + "/files/KestrovaneSetup.zip"));
  ASSERT_EQ(http_->GetSetUpPackageByUrl(url.c_str(), file("setup.zip").c_str()), 0);
  // Line ends of a stored list are those of a Windows text file.
  EXPECT_NE(kova_test::read_file(kova_test::root() + "/v3.json").find("{}"), std::string::npos);
}

TEST_F(WebLink, FailedDownloadsAreFailures) {
  peers::SuiteServer server(SUITE_FIXTURES);
  std::wstring base = L"127.0.0.1:" + std::to_wstring(server.port());
  EXPECT_EQ(http_->GetPackageByUrl((base + L"/files/missing.zip").c_str(), file("a.zip").c_str()), -1);
  EXPECT_EQ(http_->GetPackageByUrl((base + L"/files/KestrovaneSetup.zip").c_str(), file("no/such/dir/a.zip").c_str()),
            -1);
  server.set_truncate(true);
  EXPECT_EQ(http_->GetPackageByUrl((base + L"/files/KestrovaneSetup.zip").c_str(), file("b.zip").c_str()), -1);
  server.set_truncate(false);
  server.set_status(500);
  EXPECT_EQ(http_->GetSetUpPackageByUrl((base + L"/files/KestrovaneSetup.zip").c_str(), file("c.zip").c_str()), -1);
  EXPECT_FALSE(fs::exists(kova_test::root() + "/a.zip"));
  EXPECT_FALSE(fs::exists(kova_test::root() + "/c.zip"));
  // The list writer reports a file it could not create.
  server.set_status(0);
  http_->SetServer(L"127.0.0.1", std::to_wstring(server.port()));
  EXPECT_EQ(http_->GetVersionInfo(1, -1, file("no/such/dir/v.json").c_str()), -1);
  EXPECT_EQ(http_->ReservedOp(L"x", nullptr), 0);
}

TEST_F(WebLink, ServerSettingsAndPlainRequests) {
  peers::SuiteServer server;

  std::wstring hp = L"127.0.0.1:" + std::to_wstring(server.port());
  // With port 80 the path is appended to the host as it stands.
  EXPECT_EQ(http_->Get(hp.c_str(), L"80", L"/vane/QueryCert.asp?ext=time", nullptr, nullptr), 0);
  EXPECT_EQ(http_->Post(L"127.0.0.1", std::to_wstring(server.port()).c_str(), L"Vaen_New/ClientReport.asp",
                        L"clientInfo={\"UUID\":\"1\"}"),
            0);
  auto got = server.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].target, "/vane/QueryCert.asp?ext=time");
  EXPECT_EQ(got[1].path, "/Vaen_New/ClientReport.asp");
  EXPECT_EQ(got[1].body, "clientInfo={\"UUID\":\"1\"}");

  int gone;
  {
    peers::SuiteServer tmp;
    gone = tmp.port();
  }
  EXPECT_EQ(http_->Post(L"127.0.0.1", std::to_wstring(gone).c_str(), L"x", L"a=1"), -1);
}

TEST(WebLinkSettings, ReadsTheServerFileBesideTheProgram) {
  peers::SuiteServer server;
  server.set_version_list(1, "{\"a\":[{\"verId\":1}]}\n");
  std::string dir = net_test::make_program_folder({"WebLink.dll"});
  std::string list = host::utf8(host::windows_path(kova_test::root() + "/v.json"));
  // No settings file: the built-in server stays (nothing answers there).
  EXPECT_NE(net_test::drive(dir, {"weblink", "loadcfg"}).find("weblink=1"), std::string::npos);
  EXPECT_TRUE(server.received().empty());

  kova_test::write_file(dir + "/conf/ServCfg.dll",
                        "[ServInfo1]\r\nADDRESS=127.0.0.1\r\nPORT=" + std::to_string(server.port()) + "\r\n");
  std::string out = net_test::drive(dir, {"weblink", "loadcfg", "version", "1", "-1", list});
  EXPECT_NE(out.find("version=0"), std::string::npos) << out;
  ASSERT_EQ(server.received().size(), 1u);
  EXPECT_EQ(kova_test::read_file(kova_test::root() + "/v.json"), "{\"a\":[{\"verId\":1}]}\r\n");

  kova_test::write_file(dir + "/conf/ServCfg.dll", "[ServInfo1]\r\nADDRESS=127.0.0.1\r\n");
  net_test::drive(dir, {"weblink", "loadcfg"});
  std::string log = kova_test::read_file(kova_test::root() + "/logs/myeasylog.log");
  EXPECT_NE(log.find("host:127.0.0.1:8181"), std::string::npos) << log;
}
