// The roads to a certificate update (a tax-data mismatch found by the
// automatic check, the manual and the regional update, the 404 users), the
// wait notice of the flows, and the change-password entry. RenewAgent is a
// recording stand-in here, so that what the main program hands it is seen
// as it was handed; the real module's run is the extension test's business.
#include <json/json.h>

#include <mutex>

#include "CertDialogs.h"
#include "IRenewAgent.h"
#include "KestrovaneNet.h"
#include "RenewTipDialogs.h"
#include "daily_fixture.h"

namespace {
using namespace daily_test;

constexpr wchar_t kLongmai[] = L"vid_055c&pid_e618";

// What one AutoDelay call was given.
struct Call {
  std::wstring cn, member, oid1111;
  std::string ra_url, tax_url, login_code, last_text;
  int type = -1;
  ATL::CTime now;
};

// Answers every run with the success steps and records it.
class RecordingAgent : public IRenewAgent {
 public:
  int SetKeyControl(COleDispatchDriver* control) override { return control ? 1 : 0; }
  int AutoDelay(tagCertInfo cert, std::string ra_url, std::string tax_url, std::string code, HWND* notify,
                AutoDelayOprType type, ATL::CTime now, std::string last) override {
    {
      std::lock_guard<std::mutex> lock(mu);
      calls.push_back({cert.strCN.GetString(), cert.strMember.GetString(), cert.strOid1111.GetString(), ra_url,
                       tax_url, code, last, static_cast<int>(type), now});
    }
    if (notify && *notify) {
      PostMessageW(*notify, WM_USER + 210, type, AUTODELAY_STEP_POST);
      for (int i = 0; i < notices_22; ++i) PostMessageW(*notify, WM_USER + 240, AUTODELAY_NOTICE_404_UPDATED, 0);
      PostMessageW(*notify, WM_USER + 211, type, AUTODELAY_OK);
    }
    return 1;
  }
  int CertRepair(std::string, std::string, HWND*, AutoDelayOprType) override { return 0; }
  void SetProgressCallback(AutoDelayProgressFn, void*) override {}
  void ReleaseControl() override {}

  std::vector<Call> Calls() {
    std::lock_guard<std::mutex> lock(mu);
    return calls;
  }
  std::mutex mu;
  std::vector<Call> calls;
  int notices_22 = 0;
};

bool Shown(const std::wstring& text) {
  for (const auto& r : host::ui::history())
    for (const auto& t : r.texts)
      if (t.find(text) != std::wstring::npos) return true;
  return false;
}

class Updates : public DailyWork {
 protected:
  void SetUp() override {
    DailyWork::SetUp();
    std::string out;
    ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/regsvr32.exe", "/s", kova_test::tools_dir() + "/PkiAtv.dll"},
                             &out),
              0)
        << out;
  }
  // A program folder whose RenewAgent is the recorder, with the services of
  // the update: the tax-bureau units in CertUpdate's description.
  void Prepare(const std::vector<tagCertInfo>& certs, const std::string& extra_services = "") {
    Folder({"RenewAgent.dll", "SealKeeper.dll"});
    Servers({{server_.port(), "up"}});
    Services(
        "<service name=\"CertUpdate\"><type>remote</type><url>/vane/CertUpdate.asp?op=update</url>"
        "<desc>国税局,,地税局,</desc><exdata>from=kova client</exdata></service>"
        "<service name=\"QueryCodeUrl\"><type>remote</type><url>/vane/QueryCode.asp?x=1</url></service>"
        "<service name=\"QueryReTax\"><type>remote</type><url>/vane/QueryReTax.asp?org=</url></service>" +
        extra_services);
    before_create_ = [this, certs](CMainWnd* wnd) {
      for (const auto& c : certs) wnd->CertPage().m_certList.push_back(c);
      agent_ = new RecordingAgent;  // the window's teardown deletes it
      agent_->notices_22 = notices_22_;
      g_modules.renewAgent = agent_;
    };
  }
  static tagCertInfo Cert(const std::wstring& cn, const std::wstring& ou, int days_left) {
    tagCertInfo c;
    c.strCN = cn.c_str();
    c.strOU = ou.c_str();
    c.strO = L"澜州测试公司";
    c.strAreaInfo = L"江苏南京";
    c.strSerialNum = L"5a01c3";
    c.strPidVid = kLongmai;
    c.strSubject = (L"CN=" + cn + L", OU=" + ou).c_str();
    c.nKeyType = 3;
    c.tmNotBefore = ATL::CTime(std::time(nullptr) - 300L * 86400);
    c.tmNotAfter = ATL::CTime(std::time(nullptr) + days_left * 86400L + 3600);
    return c;
  }
  // What the server got, for failure messages.
  std::string Targets() {
    std::string out;
    for (const auto& r : server_.received()) out += r.target + "\n";
    return out;
  }
  std::string Url(const std::string& path) { return "127.0.0.1:" + std::to_string(server_.port()) + path; }
  bool WaitForCalls(size_t n) {
    return WaitUntil([&] { return agent_ && agent_->Calls().size() >= n; }, 30000);
  }
  // The update dialog ended on its success text and stays open with it.
  bool UpdateDialogSucceeded() {
    return WaitUntil([] {
      for (auto& s : host::ui::open_surfaces())
        for (auto& t : s->texts())
          if (t == L"证书更新成功，请重新插入key！") return true;
      return false;
    });
  }

  peers::SuiteServer server_;
  RecordingAgent* agent_ = nullptr;
  int notices_22_ = 0;
};

TEST_F(Updates, TaxMismatchAtTheAutomaticCheckUpdatesWithTheBureausLoginCode) {
  tagCertInfo c = Cert(L"王五 Tax", L"国税局", 400);
  c.strOid1111 = L"91320100MA1XYZ123456";  // 20 characters: a taxpayer of the bureau
  c.strMember = L"OLD-LOGIN";
  c.strG = L"g-value";
  server_.set_answer("/vane/QueryReTax.asp", R"({"success":true,"msg":[{"reCode":"NEW-LOGIN-7"}]})");
  Prepare({c});
  ASSERT_TRUE(user_->add_rule(L"dialog 国税登录信息不一致 => click okbtn"));
  ASSERT_TRUE(user_->add_rule(L"dialog 重要提示 => click okbtn"));
  Start();
  ASSERT_TRUE(WaitForCalls(1)) << Log() << Targets();
  const Call call = agent_->Calls()[0];
  EXPECT_EQ(call.type, AUTODELAY_UPDATE_MEMBER);
  EXPECT_EQ(call.login_code, "NEW-LOGIN-7");
  EXPECT_EQ(call.cn, L"王五 Tax");
  // The update record carries the tax fields the extension leaves out.
  EXPECT_EQ(call.member, L"OLD-LOGIN");
  EXPECT_EQ(call.oid1111, L"91320100MA1XYZ123456");
  EXPECT_EQ(call.ra_url, Url("/vane/CertUpdate.asp?op=update&from=kova%20client"));
  EXPECT_EQ(call.tax_url, Url("/vane/QueryCode.asp?x=1"));
  EXPECT_TRUE(UpdateDialogSucceeded());
  // The organisation went out escaped, and the caller's code was not asked for again.
  auto lookups = server_.received("/vane/QueryReTax.asp");
  ASSERT_EQ(lookups.size(), 1u);
  EXPECT_EQ(lookups[0].target, "/vane/QueryReTax.asp?org=" + kova::UrlEscape(host::to_bytes(L"澜州测试公司")));
  EXPECT_FALSE(Shown(L"正在查询国税登录码"));
  // The login codes stay out of the log.
  EXPECT_EQ(Log().find("NEW-LOGIN-7"), std::string::npos);
  EXPECT_EQ(Log().find("OLD-LOGIN"), std::string::npos);
}

TEST_F(Updates, DecliningTheTaxPromptGoesOnWithTheExpiryInTheSameRun) {
  tagCertInfo c = Cert(L"王五 Tax", L"国税局", 20);
  c.strOid1111 = L"91320100MA1XYZ123456";
  c.strMember = L"OLD-LOGIN";
  server_.set_answer("/vane/QueryReTax.asp", R"({"success":true,"msg":[{"reCode":"NEW-LOGIN-7"}]})");
  Prepare({c});
  ASSERT_TRUE(user_->add_rule(L"dialog 国税登录信息不一致 => click btnCancle"));
  ASSERT_TRUE(user_->add_rule(L"dialog 天就过期了 => click btnCancle"));
  Start();
  ASSERT_TRUE(WaitUntil([&] { return user_->rules_left() == 0; }, 30000)) << Log();
  EXPECT_TRUE(WaitUntil([&] { return !wnd_.load()->IsAutoChecking() && !wnd_.load()->IsRenewalBusy(); }));
  EXPECT_TRUE(agent_->Calls().empty());
}

// One renewal at a time: an update asked for while the check's offer holds
// the key is not started, and it leaves the check's claim as it found it.
TEST_F(Updates, AnUpdateAskedForDuringTheChecksOfferDoesNotStartAndLeavesTheClaim) {
  Prepare({Cert(L"孙八 Busy", L"地税局", 20)});
  Start();
  std::shared_ptr<host::ui::Surface> offer;
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (auto& s : host::ui::open_surfaces())
          for (auto& t : s->texts())
            if (t.find(L"天就过期了") != std::wstring::npos && s->is_open()) offer = s;
        return offer != nullptr;
      },
      30000))
      << Log();
  ASSERT_TRUE(wnd_.load()->IsRenewalBusy());
  wnd_.load()->StartManualUpdateThread();
  ASSERT_TRUE(WaitUntil([&] { return Log().find("another renewal runs, not started") != std::string::npos; }))
      << Log();
  EXPECT_TRUE(wnd_.load()->IsRenewalBusy());
  ASSERT_TRUE(offer->click(L"btnCancle"));
  EXPECT_TRUE(WaitUntil([&] { return !wnd_.load()->IsAutoChecking() && !wnd_.load()->IsRenewalBusy(); }));
  EXPECT_TRUE(agent_->Calls().empty());
}

TEST_F(Updates, ManualUpdateShowsTheWaitNoticeAndSendsTheGeneralUpdate) {
  tagCertInfo c = Cert(L"赵六 Manual", L"地税局", 400);
  c.strOid1111 = L"KS123456";  // 8 characters, but no regional user
  Prepare({c});
  Start();
  ASSERT_TRUE(user_->add_rule(L"dialog 重要提示 => click okbtn"));
  wnd_.load()->StartManualUpdateThread();
  ASSERT_TRUE(WaitForCalls(1)) << Log();
  const Call call = agent_->Calls()[0];
  EXPECT_EQ(call.type, AUTODELAY_UPDATE);
  EXPECT_EQ(call.login_code, "");
  EXPECT_EQ(call.ra_url, Url("/vane/CertUpdate.asp?op=update&from=kova%20client"));
  EXPECT_TRUE(UpdateDialogSucceeded());
  // The wait notice came first and its owner closed it.
  bool waited = false;
  for (const auto& r : host::ui::history())
    if (r.class_name == L"CWaitFreshDlg") waited = true;
  EXPECT_TRUE(waited);
  EXPECT_TRUE(WaitUntil([&] {
    for (auto& s : host::ui::open_surfaces())
      if (s->class_name() == L"CWaitFreshDlg" && s->is_open()) return false;
    return wnd_.load()->WaitDialog() == nullptr;
  }));
  // The bureau's code was looked up first (no lookup service answers here).
  EXPECT_EQ(server_.received("/vane/QueryReTax.asp").size(), 1u);
}

TEST_F(Updates, UpdateOfAUnitOutsideTheBureausShowsItsRefusalAndCallsNobody) {
  Prepare({Cert(L"钱七 Other", L"社保中心", 400)});
  Start();
  ASSERT_TRUE(user_->add_rule(L"dialog 重要提示 => click okbtn"));
  wnd_.load()->StartManualUpdateThread();
  const std::wstring refusal = GetUpdateStepText(57);
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (auto& s : host::ui::open_surfaces())
          for (auto& t : s->texts())
            if (t == refusal) return true;
        return false;
      },
      30000))
      << Log();
  // The update's thread refuses and ends; only it could have called.
  ASSERT_TRUE(WaitUntil([&] { return !wnd_.load()->IsAutoChecking() && !wnd_.load()->IsRenewalBusy(); }));
  EXPECT_TRUE(agent_->Calls().empty());
}

TEST_F(Updates, RegionalUpdateSendsTheListedCodeOfTheCertificatesName) {
  tagCertInfo c = Cert(L"孙八 Region", L"国税局", 400);
  c.strOid1111 = L"913201001234567890";  // 18 characters: found by the name
  Prepare({c});
  // Two codes for one name: the smaller one wins.
  kova_test::write_file(dir_ + "/conf/ksuser.dat", host::to_bytes(L"KS000009,孙八 Region\r\nKS000002,孙八 Region\r\n"
                                                                   L"KS000001,别人\r\n"));
  Start();
  ASSERT_TRUE(WaitUntil([&] { return wnd_.load()->IsKsUserCode(L"KS000002"); }));
  ASSERT_TRUE(user_->add_rule(L"dialog 重要提示 => click okbtn"));
  wnd_.load()->StartKsUpdateThread();
  ASSERT_TRUE(WaitForCalls(1)) << Log();
  const Call call = agent_->Calls()[0];
  EXPECT_EQ(call.type, AUTODELAY_UPDATE_REGION);
  EXPECT_EQ(call.login_code, "KS000002");
  EXPECT_EQ(call.last_text, "");
}

TEST_F(Updates, RegionalUsersAreSentToTheirOwnUpdateAndMarkedCertificatesAreTold) {
  const struct {
    const wchar_t* oid1111;
    const wchar_t* oid1113;
    bool regional;  // the manual update or the regional one
    const wchar_t* text;
  } cases[] = {
      {L"KS000002", L"", false, L"您是昆山社保的用户"},
      {L"", L"20261201", true, L"您的证书已经做过昆山社保特有的“证书更新”"},
      {L"", L"", true, L"您的证书不是昆山社保的证书"},
      {L"KS999999", L"", true, L"柯斯翎没有查到该证书"},
      {L"913201001234567890", L"20261201", true, L"该证书已经更新完成，不需要再更新！"},
  };
  tagCertInfo c = Cert(L"孙八 Region", L"国税局", 400);
  Prepare({c});
  kova_test::write_file(dir_ + "/conf/ksuser.dat", host::to_bytes(L"KS000002,孙八 Region\r\n"));
  Start();
  ASSERT_TRUE(WaitUntil([&] { return wnd_.load()->IsKsUserCode(L"KS000002"); }));
  for (const auto& t : cases) {
    {
      CMainWnd* wnd = wnd_;
      wnd->CertPage().LockList();
      wnd->CertPage().m_certList[0].strOid1111 = t.oid1111;
      wnd->CertPage().m_certList[0].strOid1113 = t.oid1113;
      wnd->CertPage().UnlockList();
    }
    ASSERT_TRUE(user_->add_rule(std::wstring(L"dialog ") + t.text + L" => click okbtn"));
    auto start = [&] {
      if (t.regional)
        wnd_.load()->StartKsUpdateThread();
      else
        wnd_.load()->StartManualUpdateThread();
    };
    // The last case's update may still hold the key for a moment: an update
    // refused for that is asked for again.
    auto refusals = [&] {
      const std::string log = Log();
      size_t n = 0;
      for (size_t at = 0; (at = log.find("another renewal runs, not started", at)) != std::string::npos; ++at) ++n;
      return n;
    };
    size_t refused = refusals();
    start();
    EXPECT_TRUE(WaitUntil(
        [&] {
          if (user_->rules_left() == 0) return true;
          if (const size_t now = refusals(); now > refused) {
            refused = now;
            start();
          }
          return false;
        },
        30000))
        << host::utf8(t.text);
  }
  EXPECT_TRUE(agent_->Calls().empty());
}

TEST_F(Updates, ARenewedHolderJoinsThe404ListOnceAndIsUpdatedThroughTheUpdateServerNextTime) {
  notices_22_ = 2;  // RenewAgent tells twice: the name is stored once
  Prepare({Cert(L"C", L"国税局", 400)});
  kova_test::write_file(dir_ + "/conf/404user.dat", "A\r\nB\r\n");
  Start();
  ASSERT_TRUE(WaitUntil([&] { return wnd_.load()->Users404().size() == 2; }));
  ASSERT_TRUE(user_->add_rule(L"dialog 重要提示 => click okbtn"));
  wnd_.load()->StartManualUpdateThread();
  ASSERT_TRUE(WaitForCalls(1)) << Log();
  EXPECT_EQ(agent_->Calls()[0].type, AUTODELAY_UPDATE);
  ASSERT_TRUE(WaitUntil([&] { return kova_test::read_file(dir_ + "/conf/404user.dat") == "A\r\nB\r\nC\r\n"; }))
      << kova_test::read_file(dir_ + "/conf/404user.dat");
  EXPECT_EQ(wnd_.load()->Users404().size(), 3u);
  Stop();

  // The next start reads the list back: this holder now goes to the update
  // server, without verification, whatever the tax data say.
  notices_22_ = 0;
  host::ui::clear_history();
  Start();
  ASSERT_TRUE(WaitUntil([&] { return wnd_.load()->Users404().size() == 3; }));
  ASSERT_TRUE(user_->add_rule(L"dialog 重要提示 => click okbtn"));
  wnd_.load()->StartManualUpdateThread();
  ASSERT_TRUE(WaitForCalls(1)) << Log();
  const Call call = agent_->Calls()[0];
  EXPECT_EQ(call.type, AUTODELAY_UPDATE_404);
  const std::string tail = ":8186/vane/CertUpdate.asp?op=update&ext=UPDATE_NO_VERIFY";
  EXPECT_EQ(call.ra_url.rfind("http://", 0), 0u) << call.ra_url;
  ASSERT_GT(call.ra_url.size(), tail.size());
  EXPECT_EQ(call.ra_url.substr(call.ra_url.size() - tail.size()), tail) << call.ra_url;
}

TEST_F(Updates, ChangePasswordOpensTheKeysDialogOnlyForAKnownKeyType) {
  tagCertInfo none = Cert(L"周九 Pin", L"国税局", 400);
  none.nKeyType = 0;
  Prepare({none, none});
  Start();
  ASSERT_TRUE(user_->add_rule(L"dialog 无法获取到KEY类型 => click okbtn"));
  std::thread([&] { wnd_.load()->OnChangePwd(); }).join();
  EXPECT_TRUE(Shown(L"无法获取到KEY类型，暂时无法修改密码！"));
  for (const auto& r : host::ui::history()) EXPECT_NE(r.class_name, L"CChangePwdDlg");

  {
    CMainWnd* wnd = wnd_;
    wnd->CertPage().LockList();
    wnd->CertPage().m_certList[1].nKeyType = 4;
    wnd->CertPage().UnlockList();
  }
  ASSERT_TRUE(user_->add_rule(L"dialog 密码修改 => close"));
  std::thread([&] { wnd_.load()->OnChangePwd(); }).join();
  bool opened = false;
  for (const auto& r : host::ui::history())
    if (r.class_name == L"CChangePwdDlg") {
      opened = true;
      EXPECT_EQ(r.title, L"密码修改");
    }
  EXPECT_TRUE(opened);
}

}  // namespace
