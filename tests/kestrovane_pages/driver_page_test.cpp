// The driver tab through the user automation, with the real TokenSetup module
// driving a vendor's package (tests/peers/fake_driver) and the fake suite
// server offering its newer version: the install on a key's arrival, the
// list with its buttons, the detail dialog, the one-key dialog's models, and
// the upgrade that asks for a restart.
#include "driver_fixture.h"

namespace {
using namespace driver_test;

TEST_F(DriverTab, InstallsOnArrivalListsDetailsTheOneKeyModelsThenUpgrades) {
  // The key is plugged in at start: the scan of plugged keys installs its driver.
  ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/kova-machine", "plug", "055c", "e618", "DRV1"}), 0);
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
  Start();
  ASSERT_TRUE(WaitUntil([&] { return Text(L"stateinfo") == L"驱动安装成功！"; }, 60000)) << host::utf8(Text(L"stateinfo"));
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

  // The tab, once the server has answered: the list check asks for newer versions too.
  ASSERT_TRUE(WaitUntil([&] { return wnd_.load()->ServerState() == 3; }, 60000));
  ASSERT_TRUE(Main()->click(L"toolbar_driver"));
  OnUi([&] { wnd_.load()->ShowHomePage(false); });
  // A pass of the list may start again at any time (a key scan, the server's answer): the rows
  // looked at are the ones the wait saw.
  std::vector<std::vector<std::wstring>> rows;
  auto listed = [&] {
    rows = Rows();
    return Text(L"driverlistbtn") == L"开始" && rows.size() == 1;
  };
  ASSERT_TRUE(WaitUntil(listed, 60000));
  if (rows[0].back() != L"升级") {
    ASSERT_TRUE(Main()->click(L"driverlistbtn"));
    ASSERT_TRUE(WaitUntil([&] { return listed() && rows[0].back() == L"升级"; }, 60000));
  }
  // The page's 检测驱动 runs the start button's pass: the check time is shown again at its end.
  OnUi([&] { wnd_.load()->GetPaintManager()->FindControl(L"driver_lastchecktime")->SetText(L""); });
  ASSERT_TRUE(Main()->click(L"btnDriverCheck"));
  EXPECT_TRUE(WaitUntil([&] { return listed() && !Text(L"driver_lastchecktime").empty(); }, 60000));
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
  auto detail = host::ui::wait_for([](host::ui::Surface& s) { return s.class_name() == L"CDriverDetailDlg"; }, 60000);
  ASSERT_TRUE(detail);
  auto texts = detail->texts();
  for (const wchar_t* t : {L"GM3000KOVA_Setup.exe", L"1.0.0.1", L"2.0.0.0", L"mToken_Monitor.exe",
                           L"C:\\Program Files\\LMKey\\GM3000KOVA\\"})
    EXPECT_NE(std::find(texts.begin(), texts.end(), t), texts.end()) << host::utf8(t) << host::utf8(detail->dump());
  ASSERT_TRUE(detail->click(L"okbtn"));
  detail_click.join();

  // The one-key dialog of the tab: twelve models, the configured names where there are some.
  std::thread one_key_click([this] { Main()->click(L"oneKeyBtn"); });
  auto one_key = host::ui::wait_for([](host::ui::Surface& s) { return s.class_name() == L"CDriverOneKey"; }, 60000);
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
