// The driver tab through the user automation, with the real TokenSetup module
// driving a vendor's package (tests/peers/fake_driver) and the fake suite
// server offering its newer version: the install on a key's arrival, the
// list with its buttons, the detail dialog, the one-key dialog's models, and
// the upgrade that asks for a restart.
#include "daily_fixture.h"
// After the window's header, which brings the platform's calling conventions.
#include "DriverDialogs.h"

namespace {
using namespace daily_test;

constexpr char kPackage[] = "GM3000KOVA_Setup.exe";

// The vendor package of the key model vid_055c&pid_e618 as conf\DrvCheckConfig.ini describes it.
constexpr char kPlan[] =
    "[GM3000KOVA_Setup.exe]\r\n"
    "Role=install\r\nMode=ok\r\nSilent=1\r\n"
    "Dir=C:\\Program Files\\LMKey\\GM3000KOVA\r\n"
    "Files=lmkeygm3000kova_p11.dll|readme.txt\r\n"
    "Copies=mToken_Monitor.exe|unins000.exe\r\n"
    "System=mtoken_gm3000_kova.dll|lmkeygm3000kova_csp.dll\r\n"
    "Key=SOFTWARE\\LMKey\\GM3000KOVA\r\nName=InstallPath\r\nValue=C:\\Program Files\\LMKey\\GM3000KOVA\r\n"
    "[unins000.exe]\r\n"
    "Role=uninstall\r\nMode=ok\r\nDir=C:\\Program Files\\LMKey\\GM3000KOVA\r\n"
    "Files=lmkeygm3000kova_p11.dll|readme.txt\r\n"
    "Key=SOFTWARE\\LMKey\\GM3000KOVA\r\nName=InstallPath\r\n"
    "[mToken_Monitor.exe]\r\nRole=monitor\r\n";

std::string Md5(const std::string& path) {
  std::string out;
  kova_test::run({"/usr/bin/md5sum", path}, &out);
  return out.substr(0, 32);
}

class DriverTab : public DailyWork {
 protected:
  void SetUp() override {
    DailyWork::SetUp();
    // An installer has a few seconds of the test clock to finish on a busy machine.
    setenv("KOVA_TIME_SCALE", "5", 1);
    host::ui::set_responder(nullptr);
    Folder();
    const std::string root = kova_test::root();
    fs::create_directories(dir_ + "/drivers");
    fs::create_directories(dir_ + "/update");
    fs::copy_file(FAKE_DRIVER_V1, dir_ + "/drivers/" + kPackage);
    fs::create_directories(root + "/drive_c/FakeVendor");
    kova_test::write_file(root + "/drive_c/FakeVendor/plan.ini", kPlan);
    Servers({{server_.port(), "test"}});
    Services();
    const std::string entry = std::string("{\"ownerCode\":\"") + Md5(FAKE_DRIVER_V2) +
                              "\",\"pidvid\":\"vid_055c&pid_e618\",\"verId\":77,\"verName\":\"GM3000KOVA_Setup.exe\","
                              "\"verVersion\":\"2.0.0.0\",\"verUrl\":\"http://" + server_.host_port() +
                              "/files/GM3000KOVA_Setup.exe\",\"verType\":2}";
    server_.set_version_list(2, "{\"drivers\":[" + entry + "]}");
    server_.set_answer("/files/GM3000KOVA_Setup.exe", kova_test::read_file(FAKE_DRIVER_V2));
  }
  template <class Fn>
  void OnUi(Fn fn) {
    ASSERT_TRUE(host::call_on_window_thread(hwnd_, fn));
  }
  host::ui::SurfacePtr Main() {
    return host::ui::wait_for([this](host::ui::Surface& s) { return s.hwnd() == hwnd_; }, 5000);
  }
  std::wstring Text(const wchar_t* name) {
    std::wstring out;
    OnUi([&] {
      if (DuiLib::CControlUI* c = wnd_.load()->GetPaintManager()->FindControl(name)) out = c->GetText().str();
    });
    return out;
  }
  // Each row of the driver list: its four labels, then the captions of its buttons.
  std::vector<std::vector<std::wstring>> Rows() {
    std::vector<std::vector<std::wstring>> rows;
    OnUi([&] {
      auto* list = static_cast<DuiLib::CListUI*>(wnd_.load()->GetPaintManager()->FindControl(L"driver_list_tab"));
      for (int i = 0; list && i < list->GetCount(); ++i) {
        std::vector<std::wstring> row;
        std::function<void(DuiLib::CControlUI*)> walk = [&](DuiLib::CControlUI* c) {
          if (auto* box = static_cast<DuiLib::IContainerUI*>(c->GetInterface(L"IContainer"))) {
            for (int j = 0; j < box->GetCount(); ++j) walk(box->GetItemAt(j));
          } else if (auto* l = static_cast<DuiLib::CLabelUI*>(c->GetInterface(L"Label"))) {
            row.push_back(l->GetText().str());
          }
        };
        walk(list->GetItemAt(i));
        rows.push_back(row);
      }
    });
    return rows;
  }
  // Presses a button of the first row, as the user does (the call returns when its dialogs have closed).
  std::thread PressInRow(const wchar_t* list_name, int row, const wchar_t* button, DuiLib::CPaintManagerUI* pm) {
    return std::thread([=] {
      HWND owner = pm->GetPaintWindow();
      host::call_on_window_thread(owner, [&] {
        auto* list = static_cast<DuiLib::CListUI*>(pm->FindControl(list_name));
        DuiLib::CControlUI* r = list ? list->GetItemAt(row) : nullptr;
        const std::wstring name = button;
        DuiLib::CControlUI* target =
            r ? r->FindControl(
                    [](DuiLib::CControlUI* c, LPVOID d) -> DuiLib::CControlUI* {
                      return c->GetName().str() == *static_cast<const std::wstring*>(d) ? c : nullptr;
                    },
                    const_cast<std::wstring*>(&name), UIFIND_ALL)
              : nullptr;
        if (target) target->Activate();
      });
    });
  }
  // Answers the message box that shows `text` with its OK button.
  void Answer(const std::wstring& text) {
    auto box = host::ui::wait_for(
        [&](host::ui::Surface& s) { return s.class_name() == L"CMessageBox" && s.matches(text); }, 120000);
    std::string open;
    for (auto& s : host::ui::open_surfaces()) open += host::utf8(s->class_name() + L": " + s->dump()) + "\n";
    ASSERT_TRUE(box) << host::utf8(text) << "\n" << open;
    ASSERT_TRUE(box->click(L"okbtn")) << host::utf8(text) << "\n" << open;
    ASSERT_TRUE(WaitUntil([&] { return !box->is_open(); }));
  }
  std::string Runs() { return kova_test::read_file(kova_test::root() + "/drive_c/FakeVendor/runs.log"); }

  peers::SuiteServer server_;
};

TEST_F(DriverTab, InstallsOnArrivalListsDetailsTheOneKeyModelsThenUpgrades) {
  // The key is plugged in at start: the scan of plugged keys installs its driver.
  ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/kova-machine", "plug", "055c", "e618", "DRV1"}), 0);
  Start();
  ASSERT_TRUE(WaitUntil([&] { return Text(L"stateinfo") == L"驱动安装成功！"; }, 60000)) << host::utf8(Text(L"stateinfo"));
  EXPECT_NE(Runs().find("GM3000KOVA_Setup.exe|/VERYSILENT /SP-"), std::string::npos) << Runs();

  // The tab, once the server has answered: the list check asks for newer versions too.
  ASSERT_TRUE(WaitUntil([&] { return wnd_.load()->ServerState() == 3; }, 60000));
  ASSERT_TRUE(Main()->click(L"toolbar_driver"));
  OnUi([&] { wnd_.load()->ShowHomePage(false); });
  ASSERT_TRUE(WaitUntil([&] { return Text(L"driverlistbtn") == L"开始" && Rows().size() == 1; }, 60000));
  if (Rows()[0].back() != L"升级") {
    ASSERT_TRUE(Main()->click(L"driverlistbtn"));
    ASSERT_TRUE(WaitUntil([&] { return Text(L"driverlistbtn") == L"开始" && Rows().size() == 1; }, 60000));
  }
  auto rows = Rows();
  ASSERT_EQ(rows.size(), 1u);
  ASSERT_GE(rows[0].size(), 8u);
  EXPECT_EQ(rows[0][0], L"GM3000KOVA_Setup.exe");
  EXPECT_EQ(rows[0][1], L"1.0.0.1");
  EXPECT_EQ(rows[0][2], L"mToken_Monitor.exe");
  EXPECT_EQ(rows[0][4], L"卸载");
  EXPECT_EQ(rows[0][5], L"详情");
  EXPECT_EQ(rows[0][7], L"升级");

  // The detail dialog shows the stored record.
  DuiLib::CPaintManagerUI* pm = wnd_.load()->GetPaintManager();
  std::thread detail_click = PressInRow(L"driver_list_tab", 0, L"btnDriverInfo", pm);
  auto detail = host::ui::wait_for([](host::ui::Surface& s) { return s.class_name() == L"CDriverDetailDlg"; }, 20000);
  ASSERT_TRUE(detail);
  auto texts = detail->texts();
  for (const wchar_t* t : {L"GM3000KOVA_Setup.exe", L"1.0.0.1", L"2.0.0.0", L"mToken_Monitor.exe",
                           L"C:\\Program Files\\LMKey\\GM3000KOVA\\"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), t), texts.end()) << host::utf8(t) << host::utf8(detail->dump());
  ASSERT_TRUE(detail->click(L"okbtn"));
  detail_click.join();

  // The one-key dialog of the tab: twelve models, the configured names where there are some.
  std::thread one_key_click([this] { Main()->click(L"oneKeyBtn"); });
  auto one_key = host::ui::wait_for([](host::ui::Surface& s) { return s.class_name() == L"CDriverOneKey"; }, 20000);
  ASSERT_TRUE(one_key);
  texts = one_key->texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), L"一键安装"), 12) << host::utf8(one_key->dump());
  EXPECT_NE(std::find(texts.begin(), texts.end(), L"GM3000KOVA_Setup.exe"), texts.end());
  ASSERT_TRUE(one_key->click(L"closebtn"));
  one_key_click.join();

  // The upgrade: confirmed, installed from the server's package, then the restart request.
  ASSERT_TRUE(WaitUntil([&] {
    auto r = Rows();
    return Text(L"driverlistbtn") == L"开始" && r.size() == 1 && r[0].size() >= 8 && r[0][7] == L"升级";
  }, 60000));
  std::thread upgrade = PressInRow(L"driver_list_tab", 0, L"btnDriverUpdate", pm);
  Answer(L"确认升级该驱动？");
  Answer(L"驱动升级成功！ 请重新启动柯斯翎！");
  upgrade.join();
  EXPECT_EQ(kova_test::read_file(dir_ + "/drivers/GM3000KOVA_Setup.exe"), kova_test::read_file(FAKE_DRIVER_V2));
  // The main window restarts itself through Relauncher: it closes.
  EXPECT_TRUE(WaitUntil([&] { return ended_.load(); }, 30000));
}
}  // namespace
