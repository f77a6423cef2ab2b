// The outside program's "cadelay" and "caupdate": the checks and their codes,
// and an extension of the software key through RenewAgent and the fake
// registration service, its progress relayed to the outside program's window.
#include "bridge_fixture.h"
// After the main window's header.
#include "RenewTipDialogs.h"
#include "fixture.h"

namespace {
using namespace bridge_test;

const peers::ra::Name kSubject = {{"C", "CN"}, {"O", "测试单位"}, {"OU", "Kova Users"}, {"CN", "王五 Outside"}};
constexpr wchar_t kLongmai[] = L"vid_055c&pid_e618";

tagCertInfo Cert(const wchar_t* cn, const wchar_t* serial, const wchar_t* device = kLongmai,
                 const wchar_t* oid1111 = L"") {
  tagCertInfo c;
  c.strCN = cn;
  c.strSerialNum = serial;
  c.strPidVid = device;
  c.strOid1111 = oid1111;
  c.strOU = L"Kova Users";
  return c;
}

class OutsideRenewal : public Bridge {
 protected:
  void SetUp() override {
    Bridge::SetUp();
    std::string out;
    ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/regsvr32.exe", "/s", kova_test::tools_dir() + "/PkiAtv.dll"},
                             &out),
              0)
        << out;
  }
  // No extension offer of the program's own at start: the outside program asks.
  // The page's record of key `k`'s old certificate on a Longmai key of the tax users.
  static tagCertInfo KeyRecord(const renew_test::Key& k) {
    tagCertInfo record = renew_test::cert_info(k);
    record.strSerialNum = CString(host::to_wide(k.old_serial, CP_UTF8).c_str());
    record.strPidVid = kLongmai;
    record.strOU = L"Kova Users";
    record.strO = L"测试单位";
    return record;
  }
  void NoDelayTips() {
    kova_test::write_file(dir_ + "/conf/ExCfg.ini",
                          "[SHOW_DELAY_TIPS]\r\nISAUTO=false\r\n[SolvaraLog]\r\nISSOLVARALOG=false\r\n");
  }
  void SetCerts(const std::vector<tagCertInfo>& certs) {
    ASSERT_TRUE(host::call_on_window_thread(hwnd_, [&] {
      CTabCertPage& page = wnd_.load()->CertPage();
      page.LockList();
      page.m_certList = certs;
      page.UnlockList();
    }));
  }
  std::string One(const std::string& request) {
    PeerRun run = Peer("TongheR", {request, "wait:1"});
    return run.replies.size() == 1 ? run.replies[0] : "(no reply) " + run.all;
  }
};

TEST_F(OutsideRenewal, EachCheckGivesItsCodeInTheOrderOfTheChecks) {
  peers::SuiteServer server;
  // Without RenewAgent every request that passes the other checks ends at its code.
  Folder({"SealKeeper.dll", "RenewAgent.dll"});
  Servers({{server.port(), "reg"}});
  BridgeServices();
  NoDelayTips();
  Start();
  auto delay = [](const std::string& serial, const std::string& end = "20300101") {
    return Request("TongheR", "cadelay", R"({"serialnumber":")" + serial + R"(","enddate":")" + end + "\"}");
  };
  auto update = [](const std::string& serial) {
    return Request("TongheR", "caupdate", R"({"serialnumber":")" + serial + R"(","enddate":"x"})");
  };
  auto reason = [&](const std::string& request) { return ParseJson(One(request))["reason"].asString(); };

  SetCerts({});
  EXPECT_EQ(reason(delay("0A")), "-20001");
  EXPECT_EQ(reason(Request("TongheR", "cadelay", R"({"serialnumber":"0A"})")), "-20007");
  EXPECT_EQ(reason(delay("0A", "20250231")), "-20010");
  EXPECT_EQ(reason(delay("0A", "2030011")), "-20010");
  EXPECT_EQ(reason(delay("", "2030011")), "-20006");
  SetCerts({Cert(L"张三", L"0A"), Cert(L"李四", L"0B")});
  EXPECT_EQ(reason(delay("0A")), "-20003");
  SetCerts({Cert(L"张三", L"0A", L"")});
  EXPECT_EQ(reason(delay("0A")), "-20004");
  SetCerts({Cert(L"张三", L"0A"), Cert(L"张三", L"0B"), Cert(L"张三", L"0C"), Cert(L"张三", L"0D")});
  EXPECT_EQ(reason(delay("0A")), "-20003");
  // A signing and an encryption certificate of one name: the second's serial is the key's too.
  SetCerts({Cert(L"张三", L"0A"), Cert(L"张三", L"0B")});
  EXPECT_EQ(reason(delay("0b")), "-20008");
  EXPECT_EQ(reason(delay("0")), "-20002");  // a part of a serial names no certificate
  EXPECT_EQ(reason(delay("0C")), "-20002");
  // Three certificates of one name with their suffixes count as one identity.
  SetCerts({Cert(L"张三(1)", L"0A"), Cert(L"张三(2)", L"0B", kLongmai, L"12345678901234567890"), Cert(L"张三", L"0C")});
  EXPECT_EQ(reason(delay("0C")), "-20008");
  // The first carries no 2.5.4.1111 value: the second is taken, and without a device id it is refused.
  SetCerts({Cert(L"张三(1)", L"0A"), Cert(L"张三(2)", L"0B", L"", L"12345678901234567890"), Cert(L"张三", L"0C")});
  EXPECT_EQ(reason(delay("0C")), "-20004");
  SetCerts({Cert(L"张三(1)", L"0A", L""), Cert(L"张三(2)", L"0B"), Cert(L"张三", L"0C")});
  EXPECT_EQ(reason(delay("0C")), "-20003");
  // The update reads no end date.
  SetCerts({Cert(L"张三", L"0A")});
  EXPECT_EQ(reason(update("0A")), "-20008");
  EXPECT_EQ(reason(update("")), "-20006");
  bool renewing = true;
  ASSERT_TRUE(host::call_on_window_thread(hwnd_, [&] { renewing = wnd_.load()->IsTongheRenewing(); }));
  EXPECT_FALSE(renewing);
}

TEST_F(OutsideRenewal, CadelayExtendsTheKeyToTheEndDateAndASecondRequestIsRefusedMeanwhile) {
  renew_test::Key k = renew_test::make_key("OUT1", true, kSubject);
  renew_test::Peer ra("fake-ra");
  ASSERT_GT(ra.port(), 0);
  peers::SuiteServer server;
  server.set_forward("/tonghe/delay.asp", ra.port(), "/ra/renew");
  Folder({"SealKeeper.dll"});
  Servers({{server.port(), "reg"}});
  BridgeServices();
  NoDelayTips();
  tagCertInfo record = KeyRecord(k);
  record.nCertType = 3;
  before_create_ = [&](CMainWnd* wnd) { wnd->CertPage().m_certList.push_back(record); };
  Start();

  // An end date a little more than a year ahead.
  const std::time_t later = std::time(nullptr) + 400L * 86400;
  char end[16], dashed[16];
  std::tm local{};
  localtime_r(&later, &local);  // std::localtime shares one result between threads
  std::strftime(end, sizeof end, "%Y%m%d", &local);
  std::strftime(dashed, sizeof dashed, "%Y-%m-%d", &local);
  std::string lower = k.old_serial;
  for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  const std::string ask = R"({"serialnumber":")" + lower + R"(","enddate":")" + end + "\"}";
  PeerRun run = Peer("TongheR", {Request("TongheR", "cadelay", ask), "wait-for:\"msgtype\":\"refresh\"",
                                 Request("TongheR", "cadelay", ask), "wait-for:-20009",
                                 "wait-for:\"msgtype\":\"result\"",
                                 // the key holds new certificates now: it has to be plugged again first
                                 Request("TongheR", "cadelay", ask), "wait-for:-20012"});
  ASSERT_EQ(run.exit, 0) << run.all << Log();
  auto text = [](int code) { return host::utf8(GetRenewStepText(code, nullptr)); };
  std::vector<std::string> progress;
  int refused = 0;
  for (const auto& r : run.replies) {
    Json::Value v = ParseJson(r);
    if (v["reason"].asString() == "-20009") ++refused;
    if (v.isMember("msgtype")) {
      EXPECT_EQ(v["type"].asString(), "cadelay") << r;
      progress.push_back(r);
    }
  }
  EXPECT_EQ(refused, 1) << run.all;
  ASSERT_FALSE(progress.empty());
  EXPECT_EQ(progress.front(), R"({"type":"cadelay","msgtype":"refresh","msg":")" + text(3) + "\"}");
  EXPECT_EQ(progress.back(), R"({"type":"cadelay","msgtype":"result","success":"Y","msg":")" + text(8) + "\"}");
  // No dialog of the main program for the outside program's renewal.
  for (const auto& r : host::ui::history()) EXPECT_NE(r.class_name, L"TipMessage");

  // RenewAgent asked for the end date, and the key holds a certificate that ends on it.
  Json::Value got = ra.received();
  ASSERT_EQ(got.size(), 1u) << got.toStyledString();
  EXPECT_EQ(got[0]["members"]["date-to"].asString(), dashed);
  const softtoken::Container now = renew_test::container_of(k.serial);
  ASSERT_NE(now.sign_cert, k.sign_der);
  const std::string der = kova_test::root() + "/new_sign.der";
  kova_test::write_file(der, now.sign_cert);
  std::string out;
  ASSERT_EQ(kova_test::run({"/usr/bin/openssl", "x509", "-inform", "DER", "-in", der, "-noout", "-enddate"}, &out), 0);
  // The last second of that day in the authority's time zone, as openssl prints it.
  char last_day[32];
  std::strftime(last_day, sizeof last_day, "%b %e 15:59:59 %Y", &local);
  EXPECT_NE(out.find(last_day), std::string::npos) << out << " " << last_day;
  EXPECT_TRUE(WaitUntil([&] {
    bool busy = true;
    host::call_on_window_thread(hwnd_, [&] { busy = wnd_.load()->IsTongheRenewing() || wnd_.load()->IsRenewalBusy(); });
    return !busy;
  }));
}

}  // namespace

namespace {
using namespace bridge_test;

TEST_F(OutsideRenewal, CaupdateUpdatesTheKeyWithTheTaxServicesCodes) {
  const peers::ra::Name subject = {{"C", "CN"},         {"O", "测试单位"}, {"OU", "Kova Users"},
                                   {"CN", "孙七 Update"}, {"2.5.4.42", "320100000000001"},
                                   {"2.5.4.1111", "10013200000000000009"}};
  renew_test::Key k = renew_test::make_key("OUT2", false, subject);
  renew_test::Peer ra("fake-ra");
  ASSERT_GT(ra.port(), 0);
  peers::SuiteServer server;
  server.set_forward("/tonghe/update.asp", ra.port(), "/ra/update");
  server.set_taxpayers(kTaxPath, {{{"nsrmc", "测试单位"},
                                   {"shxydm", "91320000MA1X00000B"},
                                   {"djxh", "10013200000000000001"},
                                   {"zgswjg", "13201000000"},
                                   {"swglm", "320100000000001"},
                                   {"nsfwjg", "13201000001"}}});
  Folder({"SealKeeper.dll"});
  Servers({{server.port(), "reg"}});
  BridgeServices();
  NoDelayTips();
  const tagCertInfo record = KeyRecord(k);
  before_create_ = [&](CMainWnd* wnd) { wnd->CertPage().m_certList.push_back(record); };
  Start();
  const std::string ask = R"({"serialnumber":")" + k.old_serial + R"("})";
  PeerRun run = Peer("TongheU", {Request("TongheU", "caupdate", ask), "wait-for:\"msgtype\":\"result\"",
                                 Request("TongheU", "caupdate", ask), "wait-for:-20012"});
  ASSERT_EQ(run.exit, 0) << run.all << Log();
  const std::string done =
      R"({"type":"caupdate","msgtype":"result","success":"Y","msg":")" + host::utf8(GetUpdateStepText(8)) + "\"}";
  const std::string tax_step =
      R"({"type":"caupdate","msgtype":"refresh","msg":")" + host::utf8(GetUpdateStepText(40)) + "\"}";
  EXPECT_NE(std::find(run.replies.begin(), run.replies.end(), done), run.replies.end()) << run.all;
  EXPECT_NE(std::find(run.replies.begin(), run.replies.end(), tax_step), run.replies.end()) << run.all;
  // RenewAgent asked the tax service by the certificate's code and named its registration number.
  auto asked = server.received(kTaxPath);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].target, std::string(kTaxPath) + "?code=320100000000001~~");
  Json::Value got = ra.received();
  ASSERT_EQ(got.size(), 1u) << got.toStyledString();
  EXPECT_NE(got[0]["members"]["subjectOid"].asString().find("2.5.4.1111=10013200000000000001"), std::string::npos)
      << got[0].toStyledString();
  EXPECT_NE(renew_test::container_of(k.serial).sign_cert, k.sign_der);
}

}  // namespace
