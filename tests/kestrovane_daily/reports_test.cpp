// Driver and renewal reports, pushed messages and their pop-up, the repair
// script.
#include <atomic>
#include <filesystem>
#include <thread>

#include "Commfunc.h"
#include "PopUpWnd.h"
#include "daily_fixture.h"

namespace {
using namespace daily_test;

TEST(ReportTables, NoticeCodesSectionsAndKeyNames) {
  const struct {
    int code;
    const wchar_t* opr;
    const wchar_t* type;
  } cases[] = {{0, L"09", L"0601"},  {1, L"10", L"0602"},  {13, L"10", L"0614"}, {14, L"09", L"0615"},
               {15, L"", L""},       {16, L"", L""},       {17, L"", L""},       {18, L"09", L"0617"},
               {21, L"09", L"0618"}, {22, L"09", L"0616"}, {27, L"09", L"0625"}, {28, L"10", L"0626"},
               {29, L"09", L"0627"}, {30, L"", L""},       {-1, L"", L""}};
  for (const auto& c : cases) {
    EXPECT_EQ(CMainWnd::GetNoticeOprCode(c.code), c.opr) << c.code;
    EXPECT_EQ(CMainWnd::GetNoticeObjType(c.code), c.type) << c.code;
  }
  EXPECT_EQ(CString(CMainWnd::GetDriverCfgSection(L"vid_5448&pid_0004")), CString(L"HTEXDriverConfig"));
  EXPECT_EQ(CString(CMainWnd::GetKeyTypeName(L"vid_5448&pid_0004")), CString(L"未知类型"));
  EXPECT_EQ(CString(CMainWnd::GetDriverCfgSection(L"usb#vid_055c&pid_e618#1")), CString(L"LMDriverConfig"));
  EXPECT_EQ(CString(CMainWnd::GetKeyTypeName(L"vid_055c&pid_e618")), CString(L"龙脉"));
  EXPECT_EQ(CString(CMainWnd::GetDriverCfgSection(L"vid_9999&pid_0001")), CString(L"KOVA_NULL_KEY_PROP"));
}

class Reports : public DailyWork {
 protected:
  void Up() {
    Folder();
    Servers({{server_.port(), "up"}});
    Services();
    Start();
    CMainWnd* wnd = wnd_;
    ASSERT_TRUE(WaitUntil([&] { return wnd->ServerState() == 3; }, 30000));
  }
  std::vector<Json::Value> Operations(const std::string& code) {
    std::vector<Json::Value> out;
    for (const auto& r : server_.received(kReportPath)) {
      Json::Value v = ParseJson(ReportText(r));
      if (v.isMember("OPERATION") && v["OPERATION"]["oprCode"].asString() == code) out.push_back(v);
    }
    return out;
  }
  peers::SuiteServer server_;
};

TEST_F(Reports, RenewalNoticeGoesOutAsAnOperationWithItsCodesAndText) {
  Up();
  ASSERT_TRUE(PostMessageW(hwnd_, WM_USER + 240, 18, reinterpret_cast<LPARAM>(new CString(L"0a1b2c"))));
  ASSERT_TRUE(PostMessageW(hwnd_, WM_USER + 240, 1, reinterpret_cast<LPARAM>(new CString(L"kept back"))));
  ASSERT_TRUE(WaitUntil([&] { return Operations("09").size() == 1 && Operations("10").size() == 1; }));
  const Json::Value op = Operations("09")[0]["OPERATION"];
  EXPECT_EQ(op["oprObjType"].asString(), "0617");
  EXPECT_EQ(op["oprObjVerId"].asString(), ",0a1b2c");
  EXPECT_EQ(op["oprObj"].asString(), ",未知类型,1.0.0.1," + std::to_string(server_.port()));
  // Notices of the other code keep the text out.
  EXPECT_EQ(Operations("10")[0]["OPERATION"]["oprObjVerId"].asString(), "");
  EXPECT_EQ(Operations("10")[0]["OPERATION"]["oprObjType"].asString(), "0602");
}

TEST_F(Reports, DriverOperationReportReadsTheDriverConfiguration) {
  Up();
  kova_test::write_file(dir_ + "/conf/driverCfg.ini",
                        "[LMDriverConfig]\r\nDriverName=LongmaiSetup.exe\r\nCurrentVersion=3.1.0.5\r\n");
  ASSERT_TRUE(PostMessageW(hwnd_, WM_USER + 233, 2, reinterpret_cast<LPARAM>(new CString(L"vid_055c&pid_e618"))));
  ASSERT_TRUE(WaitUntil([&] { return !Operations("05").empty(); }));
  const Json::Value op = Operations("05")[0]["OPERATION"];
  EXPECT_EQ(op["oprObjType"].asString(), "01");
  EXPECT_EQ(op["oprObj"].asString(), "LongmaiSetup.exe");
  EXPECT_EQ(op["oprObjVerId"].asString(), "3.1.0.5");
}

TEST_F(Reports, AnInstallOfTheDaMingKeyReplacesTheSystemsCspLibraryFromTheControlFolder) {
  Up();
  namespace fs = std::filesystem;
  fs::create_directories(kova_test::root() + "/drive_c/DM");
  for (const char* name : {"eSafe_monitor.exe", "CertMgr.exe"}) {
    const std::string path = kova_test::root() + "/drive_c/DM/" + name;
    kova_test::write_file(path, std::string("#!/bin/sh\necho \"") + name + "\" >> \"" + starts_file() + "\"\n");
    fs::permissions(path, fs::perms::owner_all);
  }
  kova_test::write_file(dir_ + "/conf/driverCfg.ini",
                        "[DMDriverConfig]\r\nDriverName=DMSetup.exe\r\nCurrentVersion=2.0.16.909\r\n"
                        "InstallPath=C:\\DM\\\r\n");
  const bool wow64 = g_Commfunc.IsWow64();
  const std::string system = kova_test::root() + "/drive_c/Windows/" + (wow64 ? "SysWOW64" : "System32");
  fs::create_directories(system);
  kova_test::write_file(system + "/ESFCSPCAPI.dll", "the system's library");
  for (const char* arch : {"X86", "X64"})
    kova_test::write_file(dir_ + "/control/" + arch + "/ESFCSPCAPI.dll", std::string("the suite's ") + arch);
  auto starts = [&] { return kova_test::read_file(starts_file()); };
  auto install = [&] {
    fs::remove(starts_file());
    ASSERT_TRUE(PostMessageW(hwnd_, WM_USER + 233, 0, reinterpret_cast<LPARAM>(new CString(L"vid_8829&pid_0013"))));
    ASSERT_TRUE(WaitUntil([&] {
      return starts().find("eSafe_monitor.exe") != std::string::npos &&
             starts().find("CertMgr.exe") != std::string::npos;
    }));
  };
  install();
  EXPECT_EQ(kova_test::read_file(system + "/ESFCSPCAPI.dll"), std::string("the suite's ") + (wow64 ? "X64" : "X86"));
  int backups = 0;
  for (const auto& e : fs::directory_iterator(system)) {
    const std::string name = e.path().filename().string();
    if (name.rfind("ESFCSPCAPI.dll2", 0) == 0 && kova_test::read_file(e.path().string()) == "the system's library")
      ++backups;
  }
  EXPECT_EQ(backups, 1);
  // Without the suite's copy the system's library stays whole, and the
  // vendor's programs are started again all the same.
  fs::remove_all(dir_ + "/control");
  install();
  EXPECT_EQ(kova_test::read_file(system + "/ESFCSPCAPI.dll"), std::string("the suite's ") + (wow64 ? "X64" : "X86"));
  EXPECT_FALSE(fs::exists(system + "/ESFCSPCAPI.dll.new"));
}

TEST_F(Reports, PushedMessagePopsUpAndItsReadingIsMarkedStoredAndCounted) {
  Up();
  PopMsgInfo msg;
  msg.msgId = "17";
  msg.msgTitle = host::to_bytes(L"续费通知");
  msg.msgContent = "<b>&amp; \"quoted\" </msg><msgId>99</msgId>";
  msg.msgUrl = "https://notice.example.cn/17";
  // The manager's pop-up thread: mark shown, count it, show the window modally.
  msg.msgPopTime = PopMsgNow();
  ASSERT_TRUE(PostMessageW(hwnd_, WM_USER + 265, 1, 17));
  std::thread popup([&] {
    auto* wnd = new CPopUpWnd;
    wnd->SetMainWnd(wnd_);
    if (wnd->Create(hwnd_, L"", WS_POPUP | WS_VISIBLE, WS_EX_TOPMOST)) {
      wnd->SetPopMsg(msg);
      wnd->ShowModal();
    }
    delete wnd;
  });
  auto toast = host::ui::wait_for([](host::ui::Surface& s) { return s.class_name() == L"PopUpWnd"; }, 60000);
  ASSERT_TRUE(toast);
  auto texts = toast->texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), L"续费通知"), texts.end());
  EXPECT_TRUE(toast->click(L"closebtn"));
  popup.join();
  auto stats = [&](const std::string& target) {
    for (const auto& r : server_.received("/msgStatistics.asp"))
      if (r.target == target) return true;
    return false;
  };
  EXPECT_TRUE(WaitUntil([&] { return stats("/msgStatistics.asp?countType=1&msgId=17"); }));
  EXPECT_TRUE(WaitUntil([&] { return stats("/msgStatistics.asp?countType=2&msgId=17"); }));
  const std::string opened = kova_test::read_file(kova_test::root() + "/run/opened.log");
  EXPECT_NE(opened.find("https://notice.example.cn/17"), std::string::npos) << opened;
  // Stored once, read, and the hostile text kept as text.
  auto stored = wnd_.load()->PopMsgs();
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_FALSE(stored[0].msgReadTime.empty());
  const std::string xml = kova_test::read_file(dir_ + "/conf/popMsgList.xml");
  EXPECT_EQ(xml.find("<msgId>99</msgId>"), std::string::npos) << xml;
  Stop();
  // A new start reads the stored list back as it was.
  Start();
  CMainWnd* wnd = wnd_;
  auto back = wnd->PopMsgs();
  ASSERT_EQ(back.size(), 1u);
  EXPECT_EQ(back[0].msgId, "17");
  EXPECT_EQ(back[0].msgContent, msg.msgContent);
  EXPECT_EQ(back[0].msgTitle, msg.msgTitle);
}

// The toasts' thread and the message page mark messages read at the same
// time: every mark reaches conf\popMsgList.xml, none is overwritten by an
// older copy of the list, and a file that cannot be written says so.
TEST_F(Reports, ReadMarksFromTwoThreadsAtOnceAllReachTheFile) {
  Folder();
  Start();
  CMainWnd* wnd = wnd_;
  std::vector<PopMsgInfo> msgs(40);
  for (size_t i = 0; i < msgs.size(); ++i) {
    msgs[i].msgId = std::to_string(100 + i);
    msgs[i].msgTitle = host::to_bytes(L"通知 " + std::to_wstring(i));
    msgs[i].msgPopTime = "2026-03-01 08:00:00";
  }
  wnd->SetPopMsgs(msgs);
  const std::string path = dir_ + "/conf/popMsgList.xml";
  auto count = [](const std::string& text, const std::string& what) {
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
    return n;
  };
  // Each round both threads mark their half with the round's time at once.
  for (int round = 0; round < 5; ++round) {
    const std::string when = "2026-03-0" + std::to_string(round + 2) + " 09:30:00";
    std::atomic<int> ready{0};
    auto mark = [&](size_t first) {
      ++ready;
      while (ready < 2) std::this_thread::yield();
      for (size_t i = first; i < msgs.size(); i += 2) {
        PopMsgInfo m = msgs[i];
        m.msgReadTime = when;
        EXPECT_EQ(wnd->UpdatePopMsg(m), 0);
      }
    };
    std::thread toasts(mark, 0), page(mark, 1);
    toasts.join();
    page.join();
    const std::string xml = kova_test::read_file(path);
    ASSERT_EQ(count(xml, "<msgReadTime>" + when + "</msgReadTime>"), msgs.size()) << "round " << round << "\n" << xml;
    ASSERT_EQ(count(xml, "<msg>"), msgs.size()) << xml;
    EXPECT_EQ(xml.rfind("<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\" ?>", 0), 0u) << xml;
  }
  Stop();
  // The next start reads every mark back.
  Start();
  wnd = wnd_;
  const auto back = wnd->PopMsgs();
  ASSERT_EQ(back.size(), msgs.size());
  for (size_t i = 0; i < back.size(); ++i) {
    EXPECT_EQ(back[i].msgId, msgs[i].msgId);
    EXPECT_EQ(back[i].msgTitle, msgs[i].msgTitle);
    EXPECT_EQ(back[i].msgReadTime, "2026-03-06 09:30:00");
  }
  // A file that cannot be written: -1, and the list keeps the mark.
  std::filesystem::remove(path);
  std::filesystem::create_directory(path);
  PopMsgInfo m = msgs[0];
  m.msgReadTime = "2026-03-07 10:00:00";
  EXPECT_EQ(wnd->UpdatePopMsg(m), -1);
  EXPECT_EQ(wnd->PopMsgs()[0].msgReadTime, "2026-03-07 10:00:00");
}

TEST_F(Reports, PopUpLinksThatAreNoWebAddressesAreNotOpened) {
  for (const wchar_t* url : {L"file:///etc/passwd", L"calc.exe", L"http://a.cn/ x", L""})
    EXPECT_FALSE(OpenWebAddress(url)) << host::utf8(url);
  EXPECT_TRUE(OpenWebAddress(L"http://a.cn/x?y=1"));
}

TEST_F(Reports, RepairScriptResultIsWhatTheScriptReported) {
  Up();
  const std::string script = dir_ + "/conf/fix_lumoxi_gjin.bat";
  for (const auto& [code, text] : std::vector<std::pair<int, std::wstring>>{
           {0, L"修复完成，请重新打开浏览器!"}, {3, L"修复失败，请重新打开柯斯翎后再试!"}}) {
    kova_test::write_file(script, "#!/bin/sh\nexit " + std::to_string(code) + "\n");
    fs::permissions(script, fs::perms::owner_all);
    ASSERT_TRUE(user_->add_rule(L"dialog 修复 => click okbtn"));
    EXPECT_EQ(wnd_.load()->RunRepairScript(), code == 0 ? 0 : -1);
    bool shown = false;
    for (const auto& r : host::ui::history())
      for (const auto& t : r.texts)
        if (t == text) shown = true;
    EXPECT_TRUE(shown) << code;
  }
  fs::remove(script);
  ASSERT_TRUE(user_->add_rule(L"dialog 文件丢失 => click okbtn"));
  EXPECT_EQ(wnd_.load()->RunRepairScript(), -1);
}

}  // namespace
