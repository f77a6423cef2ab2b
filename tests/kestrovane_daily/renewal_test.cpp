// The automatic check offering and running the extension of a software key
// through RenewAgent against the fake registration service behind the fake
// suite server, and the progress dialog's endings.
#include "daily_fixture.h"
// After the main window's header.
#include "fixture.h"
#include "RenewTipDialogs.h"


namespace {
using namespace daily_test;

const peers::ra::Name kSubject = {{"C", "CN"}, {"O", "测试单位"}, {"OU", "Kova Users"}, {"CN", "李四 Extend"}};
constexpr wchar_t kLongmai[] = L"vid_055c&pid_e618";

// A plugged key whose certificates end in `days` days, both in the user's "MY" store.
renew_test::Key MakeKey(const std::string& serial, bool sm2, int days) {
  renew_test::Key k;
  k.serial = serial;
  k.sm2 = sm2;
  k.cn = "李四 Extend";
  renew_test::softtoken_tool({"create", serial, "--user-pin", "907182", "--retries", "6"});
  renew_test::softtoken_tool({"container", serial, "C1", "--type", sm2 ? "sm2" : "rsa"});
  softtoken::Container c = renew_test::container_of(serial);
  softtoken::Pkey sign = softtoken::key_from_pem(c.sign_key), enc = softtoken::key_from_pem(c.enc_key);
  const std::time_t now = std::time(nullptr);
  k.sign_der = peers::ra::issue(sign.get(), kSubject, true, now - 300L * 86400, now + days * 86400L);
  k.enc_der = peers::ra::issue(enc.get(), kSubject, false, now - 300L * 86400, now + days * 86400L);
  EXPECT_TRUE(softtoken::update(serial, [&](softtoken::Token& t) {
    for (auto& a : t.apps)
      for (auto& cc : a.containers)
        if (cc.name == "C1") {
          cc.sign_cert = k.sign_der;
          cc.enc_cert = k.enc_der;
        }
    return true;
  }));
  softtoken::Cert x = peers::ra::cert_from_der(k.sign_der);
  k.old_serial = peers::ra::serial_hex(x.get());
  const std::string archive = peers::ra::dir() + "/archive/" + k.old_serial;
  kova_test::write_file(archive + ".sign.der", k.sign_der);
  kova_test::write_file(archive + ".enc.der", k.enc_der);
  EXPECT_TRUE(host::put_cert_in_store(L"MY", false, k.sign_der));
  EXPECT_TRUE(host::put_cert_in_store(L"MY", false, k.enc_der));
  renew_test::softtoken_tool({"plug", serial});
  return k;
}

// The certificate page's record of the key, as the page lists it.
tagCertInfo PageRecord(const renew_test::Key& k) {
  tagCertInfo info = renew_test::cert_info(k);
  info.strSerialNum = CString(host::to_wide(k.old_serial, CP_UTF8).c_str());
  info.strPidVid = kLongmai;
  info.strOU = L"Kova Users";
  info.strO = L"测试单位";
  info.strSubject = L"CN=李四 Extend, OU=Kova Users, O=测试单位, C=CN";
  info.nCertType = 3;
  info.nExpireState = 1;
  return info;
}

class Renewal : public DailyWork {
 protected:
  void SetUp() override {
    DailyWork::SetUp();
    std::string out;
    ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/regsvr32.exe", "/s", kova_test::tools_dir() + "/PkiAtv.dll"},
                             &out),
              0)
        << out;
  }
  // The codes of the progress texts the extension dialog showed, in order.
  std::vector<int> ShownSteps() {
    std::vector<int> out;
    const std::string log = Log();
    const std::string mark = "extension step ";
    for (size_t at = log.find(mark); at != std::string::npos; at = log.find(mark, at + 1))
      out.push_back(std::atoi(log.c_str() + at + mark.size()));
    return out;
  }
  host::ui::SurfacePtr TipDialog() {
    return host::ui::wait_for([](host::ui::Surface& s) { return s.class_name() == L"TipMessage"; }, 30000);
  }
};

TEST_F(Renewal, AutomaticCheckOffersTheExtensionAndRenewsTheKeyThroughRenewAgent) {
  renew_test::Key k = MakeKey("EXT1", true, 20);
  renew_test::Peer ra("fake-ra");
  ASSERT_GT(ra.port(), 0);
  peers::SuiteServer server;
  server.set_forward("/vane/QueryCert.asp", ra.port(), "/ra/renew");
  // The key's list comes from the page alone: SealKeeper stays out of this folder.
  Folder({"SealKeeper.dll"});
  Servers({{server.port(), "reg"}});
  Services();
  const tagCertInfo record = PageRecord(k);
  before_create_ = [&](CMainWnd* wnd) { wnd->CertPage().m_certList.push_back(record); };
  ASSERT_TRUE(user_->add_rule(L"dialog 天就过期了 => click okbtn"));
  ASSERT_TRUE(user_->add_rule(L"dialog 重要提示 => click okbtn"));
  Start();

  auto tip = TipDialog();
  ASSERT_TRUE(tip);
  // The dialog stays open with its closing text once RenewAgent is done.
  ASSERT_TRUE(WaitUntil(
      [&] {
        auto t = tip->texts();
        return std::find(t.begin(), t.end(), L"延期成功，请重新插入key！") != t.end();
      },
      60000))
      << host::utf8(tip->dump()) << Log();
  const std::vector<int> expected = {3, 1, 2, 4, 5, 6, 6, 8};
  EXPECT_EQ(ShownSteps(), expected) << Log();
  // The offer named the days left, counted against the server's clock.
  bool offered = false;
  for (const auto& r : host::ui::history())
    for (const auto& t : r.texts)
      if (t.find(L"您的证书还有 19 天就过期了") != std::wstring::npos ||
          t.find(L"您的证书还有 20 天就过期了") != std::wstring::npos)
        offered = true;
  EXPECT_TRUE(offered);
  EXPECT_TRUE(tip->click(L"okbtn"));

  // The key holds the new certificate, issued by the authority's CA.
  const softtoken::Container now = renew_test::container_of(k.serial);
  ASSERT_NE(now.sign_cert, k.sign_der);
  const std::string pem = kova_test::root() + "/new_sign.der";
  kova_test::write_file(pem, now.sign_cert);
  std::string out;
  ASSERT_EQ(kova_test::run({"/usr/bin/openssl", "x509", "-inform", "DER", "-in", pem, "-noout", "-subject", "-enddate"},
                           &out),
            0)
      << out;
  EXPECT_NE(out.find("Extend"), std::string::npos) << out;
  const std::string new_pem = kova_test::root() + "/new_sign.pem";
  ASSERT_EQ(kova_test::run({"/usr/bin/openssl", "x509", "-inform", "DER", "-in", pem, "-out", new_pem}, &out), 0);
  ASSERT_EQ(kova_test::run({"/usr/bin/openssl", "verify", "-vfyopt", "distid:1234567812345678", "-partial_chain",
                            "-CAfile", peers::ra::issuing_pem_path(true), new_pem},
                           &out),
            0)
      << out;
  // Extended: it ends later than the old one.
  softtoken::Cert old_x = peers::ra::cert_from_der(k.sign_der), new_x = peers::ra::cert_from_der(now.sign_cert);
  EXPECT_GT(ASN1_TIME_cmp_time_t(X509_get0_notAfter(new_x.get()), std::time(nullptr) + 300L * 86400), 0);
  EXPECT_LT(ASN1_TIME_cmp_time_t(X509_get0_notAfter(old_x.get()), std::time(nullptr) + 300L * 86400), 0);
  Json::Value got = ra.received();
  int renewals = 0;
  for (const auto& r : got)
    if (r["form_ok"].asBool()) ++renewals;
  EXPECT_EQ(renewals, 1) << got.toStyledString();
  // A second extension while the key stays plugged in is refused.
  EXPECT_TRUE(WaitUntil([&] { return !wnd_.load()->IsRenewalBusy() && !wnd_.load()->IsAutoChecking(); }));
}

TEST_F(Renewal, RsaExtensionCarriesTheOldCertificatesSignatureOfTheRandomText) {
  renew_test::Key k = MakeKey("EXT2", false, 20);
  // The key's provider, as the vendor's installer registers it: the request's
  // PKCS #7 is made through the certificate's link to it.
  std::string out;
  ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/softtoken", "register-all", kova_test::stage_dir()}, &out), 0)
      << out;
  renew_test::Peer ra("fake-ra");
  ASSERT_GT(ra.port(), 0);
  peers::SuiteServer server;
  server.set_forward("/vane/QueryCert.asp", ra.port(), "/ra/renew");
  Folder({"SealKeeper.dll"});
  Servers({{server.port(), "reg"}});
  Services();
  tagCertInfo record = PageRecord(k);
  record.nCertType = 0;
  before_create_ = [&](CMainWnd* wnd) { wnd->CertPage().m_certList.push_back(record); };
  ASSERT_TRUE(user_->add_rule(L"dialog 天就过期了 => click okbtn"));
  ASSERT_TRUE(user_->add_rule(L"dialog 重要提示 => click okbtn"));
  // The provider asks for the key's PIN before it signs.
  ASSERT_TRUE(user_->add_rule(L"always dialog PIN码 => type 1001 907182; click 1"));
  Start();
  auto tip = TipDialog();
  ASSERT_TRUE(tip);
  ASSERT_TRUE(WaitUntil(
      [&] {
        auto t = tip->texts();
        return std::find(t.begin(), t.end(), L"延期成功，请重新插入key！") != t.end();
      },
      60000))
      << host::utf8(tip->dump()) << Log() << [] {
           std::string all;
           for (auto& s : host::ui::open_surfaces()) all += host::utf8(s->dump());
           return all;
         }();
  Json::Value request;
  for (const auto& r : ra.received())
    if (r["form_ok"].asBool()) request = r["members"];
  ASSERT_TRUE(request.isMember("p7Data")) << request.toStyledString();
  // The member order: the signature of the random text follows it.
  const std::string json = ra.received()[0]["json"].asString();
  EXPECT_LT(json.find("\"randomdata\""), json.find("\"p7Data\""));
  EXPECT_LT(json.find("\"p7Data\""), json.find("\"p10\""));
  // openssl reads it as SignedData by the old certificate over the random text.
  const std::string p7 = kova_test::root() + "/p7.der", content = kova_test::root() + "/p7.content",
                    signer = kova_test::root() + "/p7.signer.pem";
  kova_test::write_file(p7, peers::ra::unbase64(request["p7Data"].asString()));
  ASSERT_EQ(kova_test::run({"/usr/bin/openssl", "cms", "-verify", "-inform", "DER", "-in", p7, "-noverify", "-binary",
                            "-out", content, "-signer", signer},
                           &out),
            0)
      << out;
  EXPECT_EQ(kova_test::read_file(content), request["randomdata"].asString());
  ASSERT_EQ(kova_test::run({"/usr/bin/openssl", "x509", "-in", signer, "-noout", "-serial"}, &out), 0) << out;
  std::string serial = out.substr(out.find('=') + 1);
  while (!serial.empty() && (serial.back() == '\n' || serial.back() == '\r')) serial.pop_back();
  for (auto& ch : serial) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_NE(serial.find(k.old_serial), std::string::npos) << serial << " " << k.old_serial;
  EXPECT_TRUE(tip->click(L"okbtn"));
}

TEST_F(Renewal, ProgressDialogShowsAFailureAndOpensTheOnlinePageWhenClosed) {
  peers::SuiteServer server;
  Folder();
  Servers({{server.port(), "reg"}});
  Services("<service name=\"OnlineDelay\"><type>web</type><url>https://yq.example.cn:6443/</url></service>");
  Start();
  ASSERT_TRUE(PostMessageW(hwnd_, WM_USER + 209, 0, 0));
  auto tip = TipDialog();
  ASSERT_TRUE(tip);
  PostMessageW(hwnd_, WM_USER + 210, 0, 5);
  PostMessageW(hwnd_, WM_USER + 211, 0, 19);
  ASSERT_TRUE(WaitUntil([&] {
    auto t = tip->texts();
    return std::find(t.begin(), t.end(), L"延期结束!") != t.end();
  }));
  auto texts = tip->texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), GetRenewStepText(19, nullptr)), texts.end());
  EXPECT_TRUE(tip->click(L"okbtn"));
  const std::string opened = kova_test::root() + "/run/opened.log";
  ASSERT_TRUE(WaitUntil([&] { return kova_test::read_file(opened).find("yq.example.cn:6443") != std::string::npos; }))
      << kova_test::read_file(opened);
}

TEST_F(Renewal, ClosingTheProgressDialogEarlyAsksFirstAndEndsTheRenewalOnce) {
  peers::SuiteServer server;
  Folder();
  Servers({{server.port(), "reg"}});
  Services();
  Start();
  ASSERT_TRUE(PostMessageW(hwnd_, WM_USER + 209, 0, 0));
  auto tip = TipDialog();
  ASSERT_TRUE(tip);
  PostMessageW(hwnd_, WM_USER + 210, 0, 5);
  // Declined: the dialog and the renewal go on.
  ASSERT_TRUE(user_->add_rule(L"dialog 确认结束自动延期 => click btnCancle"));
  EXPECT_TRUE(tip->click(L"closebtn"));
  ASSERT_TRUE(Answered(*user_, L"确认结束自动延期"));
  // The click's handling has returned: a close it made would be queued before
  // this mark (the wait is false only when the dialog is gone already).
  PostedHandled(tip->hwnd());
  EXPECT_TRUE(tip->is_open());
  ASSERT_TRUE(user_->add_rule(L"dialog 确认结束自动延期 => click okbtn"));
  EXPECT_TRUE(tip->click(L"closebtn"));
  ASSERT_TRUE(WaitUntil([&] { return !tip->is_open(); }));
  // The modal loop records the code it ended with just after the window is gone.
  int closed_with = -1;
  EXPECT_TRUE(WaitUntil([&] {
    for (const auto& r : host::ui::history())
      if (r.class_name == L"TipMessage") closed_with = r.result;
    return closed_with == 2;
  })) << closed_with;
  // The window forgot the dialog: a later step reaches nothing and a new renewal gets a new one.
  PostMessageW(hwnd_, WM_USER + 211, 0, 8);
  ASSERT_TRUE(PostMessageW(hwnd_, WM_USER + 209, 0, 0));
  auto again =
      host::ui::wait_for([&](host::ui::Surface& s) { return s.class_name() == L"TipMessage" && s.is_open(); }, 60000);
  ASSERT_TRUE(again);
  auto texts = again->texts();
  EXPECT_EQ(std::find(texts.begin(), texts.end(), L"延期成功，请重新插入key！"), texts.end());
}

}  // namespace
