// Updates from the suite's server: the version list of type 3, the download
// checked against its digest, the staged and installed copy, and the list's
// new edition and id.
#include <atomic>

#include "fixture.h"
#include "suite_server.h"

using namespace plugguard_test;

namespace {

std::string openssl_md5(const std::string& path) {
  std::string out;
  EXPECT_EQ(kova_test::run({"/usr/bin/openssl", "md5", "-r", path}, &out), 0);
  return out.substr(0, 32);
}

class PlugGuardUpdate : public PlugGuard {
 protected:
  void SetUp() override {
    PlugGuard::SetUp();
    manager_->SetServer(L"127.0.0.1", std::to_wstring(server_.port()));
    install("1.0.0.9", "TestCtlC.dll", true);
    stage("1.0.0.9", "TestCtlC.dll");
    write_config({{"TestCtlC.dll", "3", "1.0.0.9", "0", "Kova.TestCtlC.1", "common"}});
    newer_ = build("1.0.0.12", "TestCtlC.dll");
    server_.set_answer("/files/TestCtlC.dll", kova_test::read_file(newer_));
    // Controls are taken only with the publisher's signature: the fake server signs with the demo key.
    const std::string keys = kova_test::source_dir() + "/tests/peers/suite_server/demo-key";
    fs::copy_file(keys + "/package-sign.pub.pem", dir_ + "/conf/PackageKey.pem");
    server_.set_signing_key(kova_test::read_file(keys + "/package-sign.pem"));
  }
  void offer(const std::string& version, const std::string& digest, const std::string& name = "TestCtlC.dll",
             int id = 27) {
    server_.set_version_list(3, "{\"data\":[{\"verId\":" + std::to_string(id) + ",\"verName\":\"" + name +
                                    "\",\"verVersion\":\"" + version + "\",\"verUrl\":\"http://" + server_.host_port() +
                                    "/files/TestCtlC.dll\",\"ownerCode\":\"" + digest + "\",\"verType\":3}]}");
  }
  std::string config_text() { return kova_test::read_file(config()); }

  peers::SuiteServer server_;
  std::string newer_;
};

}  // namespace

TEST_F(PlugGuardUpdate, CheckInstallsTheNewerVersionTheServerOffers) {
  offer("1.0.0.12", openssl_md5(newer_));
  auto list = check();
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].state, 3);
  EXPECT_EQ(list[0].stateText, "updateSuccess");
  EXPECT_EQ(file_version(system32() + "/TestCtlC.dll"), "1.0.0.12");
  EXPECT_EQ(file_version(dir_ + "/control/TestCtlC.dll"), "1.0.0.12");
  EXPECT_EQ(file_version(dir_ + "/backup/TestCtlC.dll"), "1.0.0.9");
  EXPECT_EQ(wait_for_server(L"Kova.TestCtlC.1"), L"C:\\Windows\\System32\\TestCtlC.dll");
  // The list holds the new edition and the server's id where the next check reads them.
  EXPECT_NE(config_text().find("id=\"27\" edition=\"1.0.0.12\""), std::string::npos) << config_text();
  list = check();
  EXPECT_EQ(list[0].state, 1);
  EXPECT_EQ(list[0].stateText, "正常");
  EXPECT_EQ(list[0].edition, "1.0.0.12");
  EXPECT_EQ(list[0].id, "27");
  // What was asked: the list of type 3, newest entries only, and the file.
  bool listed = false, fetched = false;
  for (const auto& r : server_.received()) {
    listed |= r.target == "/vane/QueryVer.asp?VerType=3&VerId=MAXID";
    fetched |= r.path == "/files/TestCtlC.dll";
  }
  EXPECT_TRUE(listed);
  EXPECT_TRUE(fetched);
}

TEST_F(PlugGuardUpdate, OnlyTheFileTheListVouchesForIsInstalled) {
  const std::string before = config_text();
  for (const std::string& digest : {std::string(32, '0'), std::string(""), openssl_md5(newer_).substr(0, 31)}) {
    offer("1.0.0.12", digest);
    auto list = check();
    ASSERT_EQ(list.size(), 1u);
    EXPECT_EQ(list[0].state, 3) << digest;
    EXPECT_EQ(list[0].stateText, "updateFaild") << digest;
    EXPECT_EQ(file_version(system32() + "/TestCtlC.dll"), "1.0.0.9");
    EXPECT_EQ(file_version(dir_ + "/control/TestCtlC.dll"), "1.0.0.9");
    EXPECT_FALSE(fs::exists(dir_ + "/update/TestCtlC.dll"));
    EXPECT_EQ(config_text(), before);
  }
  // Upper-case hexadecimal digits are the same digest.
  std::string upper = openssl_md5(newer_);
  for (char& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  offer("1.0.0.12", upper);
  EXPECT_EQ(check()[0].stateText, "updateSuccess");
}

TEST_F(PlugGuardUpdate, UpdateOfOneControl) {
  Calls c;
  EXPECT_EQ(manager_->Update(nullptr, on_record, &c), -1);
  EXPECT_EQ(manager_->Update(const_cast<wchar_t*>(L"TestCtlC.dll"), nullptr, &c), -1);
  EXPECT_EQ(c.count, 0);

  // Already current: an empty record.
  offer("1.0.0.9", openssl_md5(newer_));
  EXPECT_EQ(manager_->Update(const_cast<wchar_t*>(L"TestCtlC.dll"), on_record, &c), 0);
  ASSERT_EQ(c.count, 1);
  EXPECT_EQ(c.code, 1);
  ASSERT_EQ(c.records.size(), 1u);
  EXPECT_TRUE(c.records[0].name.empty());
  EXPECT_EQ(c.records[0].state, 1);

  // Not in the list: null.
  c = Calls{};
  EXPECT_EQ(manager_->Update(const_cast<wchar_t*>(L"TestCtlZ.dll"), on_record, &c), -1);
  EXPECT_EQ(c.count, 1);
  EXPECT_TRUE(c.null_data);

  // Newer: the installed record.
  offer("2.3", openssl_md5(newer_), "TestCtlC.dll", 31);
  c = Calls{};
  EXPECT_EQ(manager_->Update(const_cast<wchar_t*>(L"TestCtlC.dll"), on_record, &c), 0);
  ASSERT_EQ(c.records.size(), 1u);
  EXPECT_EQ(c.records[0].name, "TestCtlC.dll");
  EXPECT_EQ(c.records[0].edition, "2.3");
  EXPECT_EQ(c.records[0].id, "31");
  EXPECT_EQ(c.records[0].state, 1);
  EXPECT_EQ(c.records[0].stateText, "RepairSuccess");
  EXPECT_EQ(file_version(system32() + "/TestCtlC.dll"), "1.0.0.12");
  EXPECT_NE(config_text().find("id=\"31\" edition=\"2.3\""), std::string::npos) << config_text();
}

TEST_F(PlugGuardUpdate, ServersThatFail) {
  const std::string digest = openssl_md5(newer_);
  // The file is missing on the server.
  offer("1.0.0.12", digest);
  server_.set_answer("/files/TestCtlC.dll", "<html>404</html>", 404);
  EXPECT_EQ(check()[0].stateText, "updateFaild");
  // A list that is no JSON, an empty list, an error page: checked and repaired, not updated.
  for (const std::string& body : {std::string("garbage{"), std::string("{}"), std::string("{\"data\":[]}")}) {
    server_.set_version_list(3, body);
    auto list = check();
    EXPECT_EQ(list[0].state, 1) << body;
    EXPECT_EQ(list[0].stateText, "正常") << body;
  }
  server_.set_status(500);
  EXPECT_EQ(check()[0].stateText, "正常");
  server_.set_status(0);
  // A server name that would leave the folders is refused before anything is fetched.
  server_.clear_received();
  offer("1.0.0.12", digest, "..\\TestCtlC.dll");
  write_config({{"..\\TestCtlC.dll", "3", "1.0.0.9", "0", "Kova.TestCtlC.1", "common"}});
  Calls c;
  EXPECT_EQ(manager_->Update(const_cast<wchar_t*>(L"..\\TestCtlC.dll"), on_record, &c), -1);
  EXPECT_TRUE(c.null_data);
  for (const auto& r : server_.received()) EXPECT_NE(r.path, "/files/TestCtlC.dll");
  EXPECT_FALSE(fs::exists(dir_ + "/TestCtlC.dll"));
  // No server at all.
  manager_->SetServer(L"127.0.0.1", L"1");
  write_config({{"TestCtlC.dll", "3", "1.0.0.9", "0", "Kova.TestCtlC.1", "common"}});
  EXPECT_EQ(check()[0].stateText, "正常");
  c = Calls{};
  EXPECT_EQ(manager_->Update(const_cast<wchar_t*>(L"TestCtlC.dll"), on_record, &c), -1);
  EXPECT_TRUE(c.null_data);
}

TEST_F(PlugGuardUpdate, OneOperationAtATime) {
  // While a check waits for the server, another caller's count waits for the check.
  offer("1.0.0.9", openssl_md5(newer_));
  server_.clear_received();
  server_.set_delay_ms(300);
  Calls c;
  std::atomic<bool> reported{false};
  std::thread walk([&] {
    manager_->Check("", on_record, &c);
    reported = c.count == 1;
  });
  // The list is asked for inside the check, which holds the lock by then.
  ASSERT_TRUE(kova_test::wait_until([&] { return !server_.received().empty(); }, 10000, 5));
  EXPECT_EQ(manager_->GetCheckedCount(), 1);
  EXPECT_EQ(c.count, 1);
  walk.join();
  EXPECT_TRUE(reported);
}
