// The online customer service: conf\onlineServiceCfg.ini read at start, the
// client library initialised and its program pre-started and ended, and the
// dialog's sessions through MessageWrapper.dll (a stand-in that records its
// calls beside itself and starts the stand-in Web1800Client.exe).
#include "daily_fixture.h"
// After the main window's header.
#include <sstream>

#include "OnlineServDlg.h"
#include "kova_test/child.h"

namespace {
using namespace daily_test;

constexpr wchar_t kLongmai[] = L"vid_055c&pid_e618";

class OnlineService : public DailyWork {
 protected:
  void Open(bool with_config = true) {
    // The certificate page's list comes from the test alone.
    Folder({"SealKeeper.dll"});
    Servers({{server_.port(), "main"}});
    // Copies, not links: what they record lands in this case's folder.
    fs::copy_file(kova_test::stage_dir() + "/MessageWrapper.dll", dir_ + "/MessageWrapper.dll");
    fs::create_directories(dir_ + "/Web1800Client");
    fs::copy_file(kova_test::stage_dir() + "/Web1800Client/Web1800Client.exe", dir_ + "/Web1800Client/Web1800Client.exe");
    if (!with_config) fs::remove(dir_ + "/conf/onlineServiceCfg.ini");
  }
  std::vector<std::string> Calls() {
    std::vector<std::string> out;
    std::istringstream lines(kova_test::read_file(dir_ + "/MessageWrapper.calls"));
    for (std::string l; std::getline(lines, l);) out.push_back(l);
    return out;
  }
  std::vector<std::string> Fields(const std::string& line) {
    std::vector<std::string> out;
    std::string f;
    std::istringstream in(line);
    while (std::getline(in, f, '\t')) out.push_back(f);
    return out;
  }
  // The client programs this process started that still run.
  static int ClientsRunning() {
    int n = 0;
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
      if (e.th32ParentProcessID == GetCurrentProcessId() && std::wstring(e.szExeFile) == L"Web1800Client.exe") ++n;
    CloseHandle(snap);
    return n;
  }
  // Opens the dialog from the home page; the click returns when the dialog has closed.
  host::ui::SurfacePtr OpenDialog(std::thread* clicker) {
    auto window = host::ui::wait_for([](host::ui::Surface& s) { return s.class_name() == L"MainWnd"; }, 60000);
    if (!window) return nullptr;
    *clicker = std::thread([window] { window->click(L"btnOnlineService"); });
    return host::ui::wait_for(IsOpenDialog, 60000);
  }
  static bool IsOpenDialog(host::ui::Surface& s) { return s.class_name() == L"COnlineServDlg" && s.is_open(); }
  // Waits for the dialog to close (closing it when it stays open) and for the click that opened it. The click
  // returns only once its dialog has closed, so a dialog that came after the wait is looked for and closed too.
  static void Finish(host::ui::SurfacePtr dlg, std::thread* clicker) {
    if (!dlg) dlg = host::ui::wait_for(IsOpenDialog, 60000);
    if (dlg && !WaitUntil([&] { return !dlg->is_open(); }, 10000)) dlg->click(L"closebtn");
    if (clicker->joinable()) clicker->join();
  }
  // Opens the dialog, presses `button` in it and waits for it to close; false when no dialog came.
  bool PressInDialog(const wchar_t* button) {
    std::thread clicker;
    auto dlg = OpenDialog(&clicker);
    if (dlg) {
      EXPECT_TRUE(dlg->click(button));
    }
    Finish(dlg, &clicker);
    return dlg != nullptr;
  }
  std::string ClientId() {
    std::string id;
    host::call_on_window_thread(hwnd_, [&] { id = wnd_.load()->ClientId(); });
    return id;
  }
  peers::SuiteServer server_;
};

TEST_F(OnlineService, StartInitialisesTheClientAndADirectNumberSessionCarriesTheFirstCertificate) {
  Open();
  tagCertInfo cert;
  cert.strCN = L"赵六";
  cert.strOU = L"Kova Users";
  cert.strSerialNum = L"1A2B";
  cert.strPidVid = kLongmai;
  before_create_ = [&](CMainWnd* wnd) { wnd->CertPage().m_certList.push_back(cert); };
  Start();
  auto calls = Calls();
  ASSERT_FALSE(calls.empty());
  auto init = Fields(calls[0]);
  ASSERT_EQ(init.size(), 3u) << calls[0];
  EXPECT_EQ(init[0], "InitControl");
  EXPECT_EQ(init[1], "4362905");
  EXPECT_GE(init[2].size(), 14u);
  EXPECT_EQ(init[2].substr(init[2].size() - 14), "\\Web1800Client") << init[2];
  // The pre-started client was ended again.
  EXPECT_TRUE(WaitUntil([] { return ClientsRunning() == 0; }, 10000));

  std::thread clicker;
  auto dlg = OpenDialog(&clicker);
  if (!dlg) Finish(dlg, &clicker);
  ASSERT_TRUE(dlg);
  EXPECT_EQ(dlg->title(), L"在线客服");
  // No number typed: the notice, and the dialog stays.
  EXPECT_TRUE(user_->add_rule(L"dialog 请输入直通号！ => click okbtn"));
  EXPECT_TRUE(dlg->click(L"btn_zhitong"));
  EXPECT_TRUE(Answered(*user_, L"请输入直通号！"));
  EXPECT_TRUE(dlg->is_open());
  EXPECT_TRUE(dlg->type(L"text_zhitongNumber", L"8001"));
  EXPECT_TRUE(dlg->click(L"btn_zhitong"));
  Finish(dlg, &clicker);
  calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  auto start = Fields(calls[1]);
  const std::vector<std::string> expected = {
      "StartWeb1800Client", "2",      "0",      "4362905", ClientId(), "(null)", "匿名",   "8001",
      "(null)",             "(null)", "(null)", "赵六",    "(null)",   "(null)", "(null)", "龙脉",
      "Kova Users",         "1A2B",   "(null)", "(null)",  "(null)",   "(null)", "(null)"};
  EXPECT_EQ(start, expected) << calls[1];
  // The session's client program started.
  ASSERT_TRUE(WaitUntil([&] {
    return kova_test::read_file(dir_ + "/Web1800Client/calls.txt").find("session 4362905 " + ClientId()) !=
           std::string::npos;
  })) << kova_test::read_file(dir_ + "/Web1800Client/calls.txt");
}

TEST_F(OnlineService, WithoutSettingsOrCertificateTheSessionIsAnonymousWithTheBuiltInNumber) {
  Open(false);
  Start();
  EXPECT_TRUE(Calls().empty());  // no settings: the library is not initialised, no client started
  EXPECT_EQ(ClientsRunning(), 0);
  ASSERT_TRUE(PressInDialog(L"btn_putong"));
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  auto start = Fields(calls[0]);
  ASSERT_EQ(start.size(), 23u) << calls[0];
  EXPECT_EQ(start[3], "4362905");
  EXPECT_EQ(start[6], "匿名");
  EXPECT_EQ(start[7], "");
  EXPECT_EQ(start[11], "匿名");
  EXPECT_EQ(start[15], "未知类型");
  EXPECT_EQ(COnlineServDlg::KeyTypeLabel(L"vid_1234&pid_5678"), L"未知类型");
  EXPECT_EQ(COnlineServDlg::KeyTypeLabel(L"vid_5448&pid_0004"), L"海泰大容量");
}

// The client's pre-start runs behind the window's first frame: a session
// asked for at once finds the library initialised and comes after the
// pre-started client was ended, as when the pre-start ran before the window.
TEST_F(OnlineService, ASessionAskedForAtOnceComesAfterThePreStartedClientWasEnded) {
  Open();
  Start();
  ASSERT_TRUE(PressInDialog(L"btn_putong"));
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(Fields(calls[0])[0], "InitControl");
  EXPECT_EQ(Fields(calls[1])[0], "StartWeb1800Client");
  const std::string log = Log();
  const size_t ended = log.find("online service: the client's pre-start has ended");
  const size_t session = log.find("online service: the session's client is started");
  ASSERT_NE(ended, std::string::npos) << log;
  ASSERT_NE(session, std::string::npos) << log;
  EXPECT_LT(ended, session) << log;
  // The session's client is the one left running.
  ASSERT_TRUE(WaitUntil([&] {
    return kova_test::read_file(dir_ + "/Web1800Client/calls.txt").find(" session 4362905 ") != std::string::npos;
  })) << kova_test::read_file(dir_ + "/Web1800Client/calls.txt");
  EXPECT_TRUE(WaitUntil([] { return ClientsRunning() == 1; }, 10000));
}

// The client folder stays inside the program folder, and only the client
// this program started is ended.
TEST_F(OnlineService, AClientFolderOutsideTheProgramIsNotStartedAndAnotherClientIsLeftRunning) {
  Open();
  kova_test::write_file(dir_ + "/conf/onlineServiceCfg.ini",
                        "[OnlineCfg]\r\nFILEPATH=..\\elsewhere\r\nCLIENTPROCESS=Web1800Client.exe\r\n");
  fs::create_directories(kova_test::root() + "/elsewhere");
  fs::copy_file(dir_ + "/Web1800Client/Web1800Client.exe", kova_test::root() + "/elsewhere/Web1800Client.exe");
  Start();
  EXPECT_TRUE(Calls().empty());
  EXPECT_NE(Log().find("FILEPATH is not a folder of the program folder"), std::string::npos) << Log();
  Stop();
  EXPECT_FALSE(fs::exists(kova_test::root() + "/elsewhere/calls.txt"));

  // A client of that name already runs (another program's): nothing is started and it is not ended.
  kova_test::write_file(dir_ + "/conf/onlineServiceCfg.ini",
                        "[OnlineCfg]\r\nFILEPATH=Web1800Client\r\nCLIENTPROCESS=Web1800Client.exe\r\n");
  kova_test::Child other({kova_test::root() + "/elsewhere/Web1800Client.exe"});
  ASSERT_TRUE(other.started());
  ASSERT_TRUE(WaitUntil([&] { return fs::exists(kova_test::root() + "/elsewhere/calls.txt"); }));
  Start();
  auto calls = Calls();
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_EQ(Fields(calls[0])[0], "InitControl");
  EXPECT_EQ(kill(other.pid(), 0), 0);  // still running
  EXPECT_FALSE(fs::exists(dir_ + "/Web1800Client/calls.txt"));
}

}  // namespace
