// The authority's pop-up messages: the push query of the main window's
// manager against the fake suite server (its headers and JSON checked
// there), the toasts one after the other with their statistics, and the
// message page that lists the shown messages and marks them read.
#include "daily_fixture.h"
// After the window's header, which brings the platform's calling conventions.
#include "CUser.h"
#include "seal_support.h"


namespace {
using namespace daily_test;

constexpr char kIdsPath[] = "/vane/QueryGetPopMsg.asp";
constexpr char kBodiesPath[] = "/vane/QueryPopMsg.asp";

class PopMessages : public DailyWork {
 protected:
  void SetUp() override {
    DailyWork::SetUp();
    host::ui::set_responder(nullptr);
  }
  // A key whose certificates the authority "KOVA_CA_SM2" issued, with a
  // province and a city in the holder's name.
  void Key(const std::string& issuer = "KOVA_CA_SM2") {
    seal_test::KeySpec key;
    key.serial = "POPMSG01";
    key.issuer = issuer;
    key.subject = {{"ST", "广东省"}, {"L", "深圳市"}, {"O", "Kova Test"}, {"OU", "proj-7"}, {"CN", "Li Lei"}};
    seal_test::make_key(key);
    ASSERT_EQ(seal_test::plug(key.serial), 0);
  }
  void Up(const std::string& issuer = "KOVA_CA_SM2") {
    std::string out;
    ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/softtoken", "register-all", kova_test::stage_dir()}, &out), 0)
        << out;
    Folder();
    Servers({{server_.port(), "test"}});
    Services(std::string("<service name=\"QueryGetPopMsg\"><type>remote</type><url>") + kIdsPath +
             "</url></service><service name=\"QueryPopMsg\"><type>remote</type><url>" + kBodiesPath +
             "</url></service>");
    Key(issuer);
    // The manager's own lines go to the log.
    WritePrivateProfileStringW(L"ShowLog", L"ISSHOWLOG", L"true", host::windows_path(dir_ + "/conf/ExCfg.ini").c_str());
    Start();
    // The manager reads the first certificate of the page: wait for SealKeeper's list.
    ASSERT_TRUE(WaitUntil([&] { return !wnd_.load()->CertPage().CopyCertList().empty(); }, 30000));
    // and for the rows it posts to be drawn.
    ASSERT_TRUE(CertRowsShown());
  }
  bool Stat(int type, int id) { return StatCount(type, id) == 1; }
  int StatCount(int type, int id) {
    const std::string target = "/msgStatistics.asp?countType=" + std::to_string(type) + "&msgId=" + std::to_string(id);
    int n = 0;
    for (const auto& r : server_.received("/msgStatistics.asp"))
      if (r.target == target) ++n;
    return n;
  }
  template <class Fn>
  void OnUi(Fn fn) {
    ASSERT_TRUE(host::call_on_window_thread(hwnd_, fn));
  }
  // The texts of the message list's rows, top row first: time, title, read column.
  std::vector<std::vector<std::wstring>> MessageRows() {
    std::vector<std::vector<std::wstring>> rows;
    OnUi([&] {
      auto* list = static_cast<DuiLib::CListUI*>(wnd_.load()->GetPaintManager()->FindControl(L"popMsg_list"));
      if (!list) return;
      for (int i = 0; i < list->GetCount(); ++i) {
        std::vector<std::wstring> texts;
        auto* row = static_cast<DuiLib::IContainerUI*>(list->GetItemAt(i)->GetInterface(L"IContainer"));
        for (int j = 0; row && j < row->GetCount(); ++j)
          if (auto* l = static_cast<DuiLib::CLabelUI*>(row->GetItemAt(j)->GetInterface(L"Label")))
            texts.push_back(l->GetText().str());
        rows.push_back(texts);
      }
    });
    return rows;
  }
  void ReadTopRow() {
    host::call_on_window_thread(hwnd_, [&] {
      auto* list = static_cast<DuiLib::CListUI*>(wnd_.load()->GetPaintManager()->FindControl(L"popMsg_list"));
      DuiLib::CControlUI* row = list ? list->GetItemAt(0) : nullptr;
      DuiLib::CControlUI* button =
          row ? row->FindControl(
                    [](DuiLib::CControlUI* c, LPVOID) -> DuiLib::CControlUI* {
                      return c->GetName() == L"btnRead" ? c : nullptr;
                    },
                    nullptr, UIFIND_ALL)
              : nullptr;
      if (button) button->Activate();
    });
  }
  // What the server got, for failure messages.
  std::string Received() {
    std::string out;
    for (const auto& r : server_.received()) out += r.method + " " + r.target + " " + r.body.substr(0, 200) + "\n";
    for (const auto& r : server_.pop_rejections()) out += "rejected: " + r + "\n";
    return out;
  }
  std::string Opened() { return kova_test::read_file(kova_test::root() + "/run/opened.log"); }

  peers::SuiteServer server_;
};

TEST_F(PopMessages, PushedMessagesPopUpOneAfterTheOtherAreCountedListedAndReadOnceFromTheMessagePage) {
  server_.set_pop_messages(kIdsPath, kBodiesPath,
                           {{"15", "续费通知", "您的证书即将到期", "https://notice.example.cn/15"},
                            {"16", "升级通知", "新版本 \"2.0\" 已发布", "http://notice.example.cn/16?a=1&b=2"}});
  Up();
  // The first query comes 120 s (of the test clock) after the start.
  auto first = host::ui::wait_for([](host::ui::Surface& s) { return s.class_name() == L"PopUpWnd"; }, 60000);
  ASSERT_TRUE(first) << Received() << Log();
  auto texts = first->texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), L"续费通知"), texts.end()) << host::utf8(first->dump());
  // A pass started while the toasts are up is refused.
  EXPECT_TRUE(wnd_.load()->PopMsgManager()->IsBusy());
  EXPECT_FALSE(wnd_.load()->PopMsgManager()->PushMessages());
  ASSERT_TRUE(first->click(L"closebtn"));
  // The second toast after the pause.
  auto second = host::ui::wait_for(
      [](host::ui::Surface& s) {
        if (s.class_name() != L"PopUpWnd") return false;
        auto t = s.texts();
        return std::find(t.begin(), t.end(), L"升级通知") != t.end();
      },
      30000);
  ASSERT_TRUE(second);
  // Escape closes it without reading it.
  ASSERT_TRUE(PostMessageW(second->hwnd(), WM_KEYDOWN, 0x1B, 0));
  ASSERT_TRUE(WaitUntil([&] { return !wnd_.load()->PopMsgManager()->IsBusy(); }, 30000));

  // What the server got: the request as the client builds it, the two ids' bodies.
  EXPECT_TRUE(server_.pop_rejections().empty()) << server_.pop_rejections().front();
  auto queries = server_.received(kIdsPath);
  ASSERT_FALSE(queries.empty());
  Json::Value request = ParseJson(queries.front().body);
  EXPECT_EQ(request["cert"]["name"].asString(), "LI LEI");
  EXPECT_EQ(request["cert"]["certs"].asString(), "广东省");
  EXPECT_EQ(request["cert"]["certl"].asString(), "深圳市");
  EXPECT_EQ(request["cert"]["certalg"].asString(), "SM2");
  EXPECT_EQ(request["cert"]["certou"].asString(), "PROJ-7");
  EXPECT_EQ(request["cert"]["keypidvid"].asString(), "055c_e618");
  EXPECT_EQ(request["cert"]["certsn"].asString().size(), 16u) << queries.front().body;
  EXPECT_EQ(request["area"]["sheng"].asString(), "广东省");
  EXPECT_EQ(request["area"]["shi"].asString(), "深圳市");
  const tagVersionIni v = wnd_.load()->VersionRecord();
  EXPECT_EQ(request["zrpver"].asString(), v.MajorVersion + "." + v.MinorVersion + "." + v.Build + "." + v.PrivateNumber);
  auto bodies = server_.received(kBodiesPath);
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0].body, "{\"mids\":\"15&16\"}");
  // Shown twice, read once (the first toast's close button reads it).
  EXPECT_TRUE(WaitUntil([&] { return Stat(1, 15) && Stat(1, 16) && Stat(2, 15); }));
  EXPECT_EQ(StatCount(2, 16), 0);
  EXPECT_NE(Opened().find("https://notice.example.cn/15"), std::string::npos) << Opened();

  // The message page: the last stored message on top, unread; "查看" reads it once.
  // The user's way there: the home page's "我的消息" shows the first tab and refreshes the list.
  OnUi([&] {
    wnd_.load()->ShowHomePage(false);
    static_cast<DuiLib::CTabLayoutUI*>(wnd_.load()->GetPaintManager()->FindControl(L"maintab"))->SelectItem(0);
    wnd_.load()->PopMsgPage().RefreshList();
  });
  auto rows = MessageRows();
  ASSERT_EQ(rows.size(), 2u);
  ASSERT_EQ(rows[0].size(), 3u);
  EXPECT_EQ(rows[0][1], L"   升级通知");
  EXPECT_EQ(rows[0][2], L"未查看");
  EXPECT_EQ(rows[1][1], L"   续费通知");
  EXPECT_EQ(rows[1][2].size(), 19u);
  EXPECT_EQ(rows[0][0].size(), 19u);
  ReadTopRow();
  EXPECT_TRUE(WaitUntil([&] { return Stat(2, 16); }));
  EXPECT_TRUE(WaitUntil([&] { return Opened().find("http://notice.example.cn/16?a=1&b=2") != std::string::npos; }))
      << Opened();
  rows = MessageRows();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_EQ(rows[0][2].size(), 19u);
  // A second reading only moves the read time.
  ReadTopRow();
  Sleep(200);
  EXPECT_EQ(StatCount(2, 16), 1);
  // The certificate page logged the rows it showed (make run prints them).
  EXPECT_NE(Log().find("certificate page row: LI LEI | "), std::string::npos) << Log();
  const std::string xml = kova_test::read_file(dir_ + "/conf/popMsgList.xml");
  EXPECT_NE(xml.find("<msgId>16</msgId>"), std::string::npos) << xml;
}

// What ends a pass before any toast: an issuer that is not the authority's,
// a server answering HTML, an id list that names nothing. None leaves the
// manager busy, none asks for bodies.
TEST_F(PopMessages, PassesThatFindNothingToShowAskNoBodiesAndLeaveTheManagerFree) {
  Up("TAVO_RSA");
  // The push thread's own pass waits its two hours: the passes here are the test's.
  wnd_.load()->SetMsgPushMode(2);
  CPopMsgManager* manager = wnd_.load()->PopMsgManager();
  ASSERT_NE(manager, nullptr);
  server_.set_pop_messages(kIdsPath, kBodiesPath, {{"15", "t", "c", "https://x.example.cn/"}});
  EXPECT_FALSE(manager->PushMessages());
  EXPECT_TRUE(server_.received(kIdsPath).empty());
}

TEST_F(PopMessages, AnHtmlAnswerOrAnEmptyIdListEndsThePass) {
  Up();
  wnd_.load()->SetMsgPushMode(2);
  CPopMsgManager* manager = wnd_.load()->PopMsgManager();
  server_.set_pop_messages(kIdsPath, kBodiesPath, {});
  EXPECT_FALSE(manager->PushMessages());
  EXPECT_EQ(server_.received(kIdsPath).size(), 1u);
  server_.set_pop_messages(kIdsPath, kBodiesPath, {{"15", "t", "c", "https://x.example.cn/"}});
  server_.set_status(500);
  EXPECT_FALSE(manager->PushMessages());
  EXPECT_FALSE(manager->IsBusy());
  EXPECT_TRUE(server_.received(kBodiesPath).empty());
  EXPECT_TRUE(server_.pop_rejections().empty());
}

TEST(PopMsgRequest, AreaSplitAndSystemTexts) {
  struct Case {
    const wchar_t* area;
    const wchar_t* province;
    const wchar_t* city;
  } cases[] = {{L"广东省深圳市", L"广东省", L"深圳市"},
               {L"北京市北京市", L"北京市北京市", L""},
               {L"", L"", L""},
               {L"湖北省", L"湖北省", L""}};
  for (const Case& c : cases) {
    std::wstring province, city;
    CPopMsgManager::SplitArea(CString(c.area), &province, &city);
    EXPECT_EQ(province, c.province) << host::utf8(c.area);
    EXPECT_EQ(city, c.city) << host::utf8(c.area);
  }
  CUser user;
  MsgRequestSystem s;
  CPopMsgManager::FillSystemInfo(user.WStrToStr(L"Microsoft Windows 7 旗舰版 32位"), user.WStrToStr(L"版 本: IE 8.0"),
                                 &s);
  EXPECT_EQ(s.sysver, L"Win7");
  EXPECT_EQ(s.systype, L"32");
  EXPECT_EQ(s.iever, L"8.0");
  CPopMsgManager::FillSystemInfo(user.WStrToStr(L"Windows 10 专业版 64位"), user.WStrToStr(L"版本:IE"), &s);
  EXPECT_EQ(s.sysver, L"Win10");
  EXPECT_EQ(s.systype, L"64");
  EXPECT_EQ(s.iever, L"");
  // A quote in a certificate field stays inside its member.
  MsgRequestCert cert;
  cert.name = L"A\"B";
  const std::wstring json = CPopMsgManager::BuildRequestJson(cert, s, MsgRequestArea{}, L"1.0.0.1");
  Json::Value v = ParseJson(user.AnsiToUtf8(user.WStrToStr(json)));
  EXPECT_EQ(v["cert"]["name"].asString(), "A\"B");
  EXPECT_EQ(v["zrpver"].asString(), "1.0.0.1");
  EXPECT_EQ(CPopMsgManager::BuildBodiesRequest({"15", "16"}), "{\"mids\":\"15&16\"}");
}
}  // namespace
