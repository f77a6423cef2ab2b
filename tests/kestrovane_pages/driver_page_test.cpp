// The driver tab through the user automation, with the real TokenSetup module
// driving a vendor's package (tests/peers/fake_driver) and the fake suite
// server offering its newer version: the install on a key's arrival, the
// list with its buttons, the detail dialog, the one-key dialog's models, and
// the upgrade that asks for a restart. Each behaviour is a case of its own on
// a window whose plugged key has had its driver installed.
#include "driver_fixture.h"

namespace {
using namespace driver_test;

class DriverPage : public DriverTab {
 protected:
  // The key is plugged in at start: the scan of plugged keys installs its driver.
  void StartWithInstalledDriver() {
    ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/kova-machine", "plug", "055c", "e618", "DRV1"}), 0);
    Start();
    ASSERT_TRUE(Shown(L"驱动安装成功！")) << host::utf8(Text(L"stateinfo"));
  }
  // True when a pass of the list has ended with the one driver's row; `rows` gets what the wait saw.
  bool Listed(std::vector<std::vector<std::wstring>>* rows) {
    *rows = Rows();
    return Text(L"driverlistbtn") == L"开始" && rows->size() == 1;
  }
  static bool OffersUpgrade(const std::vector<std::vector<std::wstring>>& rows) {
    return rows.size() == 1 && rows[0].size() >= 8 && rows[0][7] == L"升级";
  }
  // The tab, once the server has answered (the list check asks it for newer
  // versions too), with the row that offers the server's newer package.
  void OpenTabWithUpgrade(std::vector<std::vector<std::wstring>>* rows) {
    ASSERT_TRUE(WaitUntil([&] { return wnd_.load()->ServerState() == 3; }, 60000));
    ASSERT_TRUE(Main()->click(L"toolbar_driver"));
    OnUi([&] { wnd_.load()->ShowHomePage(false); });
    // A pass of the list may start again at any time (a key scan, the server's answer): the rows
    // looked at are the ones the wait saw.
    ASSERT_TRUE(WaitUntil([&] { return Listed(rows); }, 60000));
    if (rows->at(0).back() != L"升级") {
      ASSERT_TRUE(Main()->click(L"driverlistbtn"));
      ASSERT_TRUE(WaitUntil([&] { return Listed(rows) && OffersUpgrade(*rows); }, 60000));
    }
  }
};

TEST_F(DriverPage, InstallsOnArrivalAndTellsWhatTheCheckFound) {
  // Two keys' providers as their vendors' entries present them, whose libraries are not installed:
  // one names its vendor and package, one only its library.
  auto provider = [](const wchar_t* name, std::vector<std::pair<const wchar_t*, std::wstring>> values) {
    HKEY k = nullptr;
    const std::wstring path = std::wstring(L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\") + name;
    ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr),
              ERROR_SUCCESS);
    for (const auto& [v, text] : values)
      RegSetValueExW(k, v, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                     static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
    RegCloseKey(k);
  };
  provider(L"Gone Vendor CSP", {{L"SKFImage Path", L"C:\\Windows\\System32\\gone_vendor_skf.dll"},
                                {L"Vendor", L"Gone Vendor"},
                                {L"Package", L"gone-vendor-skf"}});
  provider(L"Bare CSP", {{L"SKFImage Path", L"C:\\Windows\\System32\\bare_skf.dll"}});
  ASSERT_NO_FATAL_FAILURE(StartWithInstalledDriver());
  // Under the check tab, what the check found: the driver with its version and
  // folder, and the provider whose vendor library is not on the machine.
  // They follow the list's pass after the install.
  std::vector<std::wstring> found;
  EXPECT_TRUE(WaitUntil(
      [&] {
        found.clear();
        OnUi([&] {
          auto* pane =
              dynamic_cast<DuiLib::CContainerUI*>(wnd_.load()->GetPaintManager()->FindControl(L"driverCheckFindings"));
          for (int i = 0; pane && i < pane->GetCount(); ++i) found.push_back(pane->GetItemAt(i)->GetText().str());
        });
        return !found.empty() && found[0].rfind(L"GM3000KOVA_Setup.exe", 0) == 0;
      },
      60000));
  // The newer version is named once the server's list has come (it may not have yet).
  ASSERT_EQ(found.size(), 4u);
  EXPECT_EQ(found[0].rfind(L"GM3000KOVA_Setup.exe：已安装，版本 1.0.0.1", 0), 0u) << host::utf8(found[0]);
  EXPECT_NE(found[0].find(L"（C:\\Program Files\\LMKey\\GM3000KOVA\\）"), std::wstring::npos) << host::utf8(found[0]);
  EXPECT_EQ(std::vector<std::wstring>(found.begin() + 1, found.end()),
            (std::vector<std::wstring>{
                L"缺少厂商库 C:\\Windows\\System32\\bare_skf.dll",
                L"缺少厂商库 C:\\Windows\\System32\\gone_vendor_skf.dll，请安装Gone Vendor 的驱动包 gone-vendor-skf",
                L"本机不运行 Windows 驱动安装程序，请安装厂商为本系统提供的驱动包。"}));
  EXPECT_NE(Runs().find("GM3000KOVA_Setup.exe|/VERYSILENT /SP-"), std::string::npos) << Runs();
}

TEST_F(DriverPage, ListsTheDriverWithItsButtonsAndTheCheckButtonRunsAPass) {
  ASSERT_NO_FATAL_FAILURE(StartWithInstalledDriver());
  std::vector<std::vector<std::wstring>> rows;
  ASSERT_NO_FATAL_FAILURE(OpenTabWithUpgrade(&rows));
  // The page's 检测驱动 runs the start button's pass: the check time is shown again at its end.
  OnUi([&] { wnd_.load()->GetPaintManager()->FindControl(L"driver_lastchecktime")->SetText(L""); });
  ASSERT_TRUE(Main()->click(L"btnDriverCheck"));
  EXPECT_TRUE(WaitUntil([&] { return Listed(&rows) && !Text(L"driver_lastchecktime").empty(); }, 60000));
  ASSERT_GE(rows[0].size(), 8u);
  EXPECT_EQ(rows[0][0], L"GM3000KOVA_Setup.exe");
  EXPECT_EQ(rows[0][1], L"1.0.0.1");
  EXPECT_EQ(rows[0][2], L"mToken_Monitor.exe");
  EXPECT_EQ(rows[0][4], L"卸载");
  EXPECT_EQ(rows[0][5], L"详情");
  EXPECT_EQ(rows[0][7], L"升级");
}

TEST_F(DriverPage, TheDetailDialogShowsTheStoredRecord) {
  ASSERT_NO_FATAL_FAILURE(StartWithInstalledDriver());
  std::vector<std::vector<std::wstring>> rows;
  ASSERT_NO_FATAL_FAILURE(OpenTabWithUpgrade(&rows));
  Press detail_click;
  detail_click.t = PressInRow(L"driver_list_tab", 0, L"btnDriverInfo", wnd_.load()->GetPaintManager());
  auto detail = host::ui::wait_for([](host::ui::Surface& s) { return s.class_name() == L"CDriverDetailDlg"; }, 60000);
  ASSERT_TRUE(detail);
  auto texts = detail->texts();
  for (const wchar_t* t : {L"GM3000KOVA_Setup.exe", L"1.0.0.1", L"2.0.0.0", L"mToken_Monitor.exe",
                           L"C:\\Program Files\\LMKey\\GM3000KOVA\\"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), t), texts.end()) << host::utf8(t) << host::utf8(detail->dump());
  ASSERT_TRUE(detail->click(L"okbtn"));
  detail_click.Join();
}

TEST_F(DriverPage, TheOneKeyDialogOffersTwelveModelsWithTheConfiguredNames) {
  ASSERT_NO_FATAL_FAILURE(StartWithInstalledDriver());
  std::vector<std::vector<std::wstring>> rows;
  ASSERT_NO_FATAL_FAILURE(OpenTabWithUpgrade(&rows));
  Press one_key_click;
  one_key_click.t = std::thread([this] { Main()->click(L"oneKeyBtn"); });
  auto one_key = host::ui::wait_for([](host::ui::Surface& s) { return s.class_name() == L"CDriverOneKey"; }, 60000);
  ASSERT_TRUE(one_key);
  auto texts = one_key->texts();
  EXPECT_EQ(std::count(texts.begin(), texts.end(), L"一键安装"), 12) << host::utf8(one_key->dump());
  EXPECT_NE(std::find(texts.begin(), texts.end(), L"GM3000KOVA_Setup.exe"), texts.end());
  ASSERT_TRUE(one_key->click(L"closebtn"));
  one_key_click.Join();
}

TEST_F(DriverPage, TheUpgradeInstallsTheServersPackageAndRestarts) {
  ASSERT_NO_FATAL_FAILURE(StartWithInstalledDriver());
  std::vector<std::vector<std::wstring>> rows;
  ASSERT_NO_FATAL_FAILURE(OpenTabWithUpgrade(&rows));
  // Confirmed, installed from the server's package, then the restart request.
  Press upgrade;
  upgrade.t = PressInRow(L"driver_list_tab", 0, L"btnDriverUpdate", wnd_.load()->GetPaintManager());
  ASSERT_NO_FATAL_FAILURE(Answer(L"确认升级该驱动？"));
  ASSERT_NO_FATAL_FAILURE(Answer(L"驱动升级成功！ 请重新启动柯斯翎！"));
  upgrade.Join();
  EXPECT_EQ(kova_test::read_file(dir_ + "/drivers/GM3000KOVA_Setup.exe"), kova_test::read_file(FAKE_DRIVER_V2));
  // The main window restarts itself through Relauncher: it closes.
  EXPECT_TRUE(WaitUntil([&] { return ended_.load(); }, 30000));
}
}  // namespace
