// The one-click check in the main window, through the user automation: on a
// machine with a software key, every row reaches its state, what can be
// repaired is repaired (an unregistered control, missing Internet Explorer
// options and permission keys, the NetONEX package, a stopped Solvara, the
// certificate-change control), and the summary says what the counters say.
#include <filesystem>
#include <future>
#include <thread>

#include "Commfunc.h"
#include "MainWnd.h"
// After the window's header, which brings the platform's calling conventions.
#include "KovaLogging.h"
#include "check_support.h"
#include "host/extras.h"
#include "host/ui.h"
#include "program_folder.h"

KOVA_LOGGING_SHARED

namespace {
namespace fs = std::filesystem;
using namespace kes_test;

struct Row {
  std::wstring text, button, result;
  bool enabled = false;
  bool section = false;
};

class AllCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    setenv("KOVA_TIME_SCALE", "10", 1);
    kova_test::init_machine();
    host::ui::set_responder(nullptr);
    host::ui::clear_history();
    std::string out;
    ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/softtoken", "register-all", kova_test::stage_dir()}, &out), 0)
        << out;
    seal_test::KeySpec spec;
    spec.serial = "AC0001";
    seal_test::make_key(spec);
    ASSERT_EQ(seal_test::plug(spec.serial), 0);
    dir_ = MakeProgramFolder();
    // No server of the suite answers: nothing waits for a name lookup.
    kova_test::write_file(dir_ + "/conf/ServCfg.dll", "[ServInfo1]\r\nADDRESS=127.0.0.1\r\nPORT=1\r\n");
    host::set_program_path(dir_ + "/Kestrovane.exe");
    SetCurrentDirectoryW(host::windows_path(dir_).c_str());
  }
  void TearDown() override {
    if (ui_.joinable()) {
      if (hwnd_ && IsWindow(hwnd_)) {
        wnd_->RequestExit();
        PostMessageW(hwnd_, WM_CLOSE, 8, 0);
      }
      ui_.join();
    }
    g_Commfunc.KillProcess(L"Solvara.exe");
    host::set_program_path("");
    unsetenv("KOVA_TIME_SCALE");
  }
  void Start() {
    std::promise<HWND> created;
    ui_ = std::thread([this, &created] {
      auto* wnd = new CMainWnd;
      wnd_ = wnd;
      HWND h = wnd->Create(nullptr, kMainWndTitle, WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE);
      created.set_value(h);
      if (h) wnd->RunModal(true);
      delete wnd;
    });
    hwnd_ = created.get_future().get();
    ASSERT_NE(hwnd_, nullptr);
  }
  template <class Fn>
  void OnUi(Fn fn) {
    ASSERT_TRUE(host::call_on_window_thread(hwnd_, fn));
  }
  bool Click(const wchar_t* name) {
    auto window = host::ui::wait_for([this](host::ui::Surface& s) { return s.hwnd() == hwnd_; }, 60000);
    return window && window->click(name);
  }
  bool Finished(int timeout_ms = 60000) {
    return WaitUntil(
        [&] {
          bool done = false;
          host::call_on_window_thread(hwnd_,
                                      [&] { done = wnd_->CheckState() == 2 && !wnd_->AllCheckPage().IsChecking(); });
          return done;
        },
        timeout_ms);
  }
  std::vector<Row> Rows() {
    std::vector<Row> rows;
    OnUi([&] {
      auto* list = static_cast<DuiLib::CListUI*>(wnd_->GetPaintManager()->FindControl(L"ListControl"));
      if (!list) return;
      for (int i = 0; i < list->GetCount(); ++i) {
        auto* row = static_cast<DuiLib::CContainerUI*>(list->GetItemAt(i)->GetInterface(L"Container"));
        Row r;
        r.section = row->GetCount() == 1;
        r.text = row->GetItemAt(0)->GetText().str();
        while (!r.text.empty() && r.text[0] == L' ') r.text.erase(0, 1);
        if (!r.section) {
          auto* box = static_cast<DuiLib::CContainerUI*>(row->GetItemAt(2)->GetInterface(L"Container"));
          DuiLib::CControlUI* b = box->GetItemAt(0);
          r.button = b->GetName().str();
          r.result = b->GetText().str();
          r.enabled = b->IsEnabled();
        }
        rows.push_back(r);
      }
    });
    return rows;
  }
  std::wstring Label(const wchar_t* name) {
    std::wstring text;
    OnUi([&] { text = wnd_->GetPaintManager()->FindControl(name)->GetText().str(); });
    return text;
  }
  // The picture of the summary's mark.
  std::wstring Mark() {
    std::wstring image;
    OnUi([&] { image = wnd_->GetPaintManager()->FindControl(L"checkIcon")->GetBkImage().str(); });
    return image;
  }
  static const Row* Find(const std::vector<Row>& rows, const std::wstring& text) {
    for (const Row& r : rows)
      if (r.text == text) return &r;
    return nullptr;
  }
  static std::string Dump(const std::vector<Row>& rows) {
    std::wstring out;
    for (const Row& r : rows)
      out += (r.section ? L"# " : L"  ") + r.text + L" | " + r.result + (r.enabled ? L" *" : L"") + L"\n";
    return host::utf8(out);
  }
  // The NetONEX package, the certificate-change control's shipped files and
  // the signing control's copy that PlugGuard repairs from.
  void LayOutPackages() {
    fs::copy_file(kova_test::stage_dir() + "/conf/netonex.msi", dir_ + "/conf/netonex.msi",
                  fs::copy_options::overwrite_existing);
    fs::create_directories(dir_ + "/control");
    fs::copy_file(kova_test::tools_dir() + "/VomexCASign.dll", dir_ + "/control/VomexCASign.dll");
    kova_test::write_file(
        dir_ + "/control/SKFEnroll.inf",
        "[Version]\r\nSignature=\"$Windows NT$\"\r\n[DefaultInstall]\r\nCopyFiles=SKFEnroll.Files\r\n"
        "AddReg=SKFEnroll.Reg\r\n[DestinationDirs]\r\nDefaultDestDir=10,Koal\\SKFEnroll\r\n"
        "[SKFEnroll.Files]\r\natl90.dll\r\nCSPImpSkfInterFace.dll\r\nMicrosoft.VC90.ATL.manifest\r\n"
        "SKFEnroll.dll\r\n[SKFEnroll.Reg]\r\nHKLM,\"Software\\koal\\Cryptography\\Defaults\\Provider\\"
        "KOAL CSP\",\"Image Path\",0,\"CSPImpSkfInterFace.dll\"\r\n");
    for (const char* f : {"atl90.dll", "CSPImpSkfInterFace.dll", "Microsoft.VC90.ATL.manifest"})
      kova_test::write_file(dir_ + "/control/" + f, std::string("shipped ") + f);
    // The control itself registers its class, as regsvr32 has it do.
    fs::copy_file(SKFENROLL_CONTROL, dir_ + "/control/SKFEnroll.dll");
  }
  // The certificate-change control's class is registered, with its library.
  static bool SkfEnrollRegistered() {
    CLSID clsid;
    if (FAILED(CLSIDFromProgID(L"SKFEnroll.SKFEnrollCtrl.1", &clsid))) return false;
    wchar_t guid[64] = {0};
    StringFromGUID2(clsid, guid, 64);
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_CLASSES_ROOT, (std::wstring(L"CLSID\\") + guid + L"\\InprocServer32").c_str(), 0, KEY_READ,
                      &k) != ERROR_SUCCESS)
      return false;
    wchar_t path[1024] = {0};
    DWORD size = sizeof path - sizeof(wchar_t);
    const bool ok = RegQueryValueExW(k, nullptr, nullptr, nullptr, reinterpret_cast<BYTE*>(path), &size) ==
                        ERROR_SUCCESS &&
                    path[0];
    RegCloseKey(k);
    return ok;
  }
  static std::string ToolRuns() { return kova_test::read_file(host::run_dir() + "/tools.log"); }

  std::string dir_;
  std::thread ui_;
  CMainWnd* wnd_ = nullptr;
  HWND hwnd_ = nullptr;
};

// The summary as the page words it for its two counters, naming the rows
// left to repair by hand with their results.
std::wstring Summary(int abnormal, int repaired, const std::vector<Row>& rows) {
  std::wstring s = L"检测到 " + std::to_wstring(abnormal) + L" 个异常项";
  if (repaired > 0 && repaired == abnormal) {
    s += L",并已经全部自动修复.";
  } else if (repaired > 0) {
    s += L"，其中 " + std::to_wstring(abnormal - repaired) + L" 个修复失败，需要手动修复";
    std::wstring names;
    for (const Row& r : rows) {
      if (r.section || !r.enabled || r.result.rfind(L"已修复", 0) == 0 || r.result.rfind(L"修复成功", 0) == 0 ||
          r.result.rfind(L"升级成功", 0) == 0)
        continue;
      names += (names.empty() ? L"" : L"、") + r.text + L"（" + r.result + L"）";
    }
    if (!names.empty()) s += L"：" + names;
  }
  return s;
}

TEST_F(AllCheck, EveryRowReachesItsStateRepairsHappenAndTheSummaryCounts) {
  LayOutPackages();
  // The check is what starts the stopped Solvara here: the main program's
  // watchdog, which starts a Solvara that ended at once, stays off.
  ASSERT_TRUE(WritePrivateProfileStringW(L"SolvaraLog", L"ISSOLVARALOG", L"false",
                                         host::windows_path(dir_ + "/conf/ExCfg.ini").c_str()));
  Start();
  // The main window started Solvara; it stops before the check.
  ASSERT_TRUE(WaitUntil([] { return PublishedPort() != 0; }, 30000));
  const DWORD port = PublishedPort();
  ASSERT_TRUE(WaitUntil([] { return g_Commfunc.GetProcessIdByName(L"Solvara.exe") != 0; }));
  g_Commfunc.KillProcess(L"Solvara.exe");
  ASSERT_TRUE(WaitUntil([] { return g_Commfunc.GetProcessIdByName(L"Solvara.exe") == 0; }));

  ASSERT_TRUE(Click(L"btnAllCheck"));
  ASSERT_TRUE(Finished());
  const auto rows = Rows();
  const std::string dump = Dump(rows);

  // Sections in the order of the check.
  std::vector<std::wstring> sections;
  for (const Row& r : rows)
    if (r.section) sections.push_back(r.text);
  EXPECT_EQ(sections, (std::vector<std::wstring>{L"网络检测", L"根证书检测", L"浏览器检测", L"控件检测"})) << dump;
  EXPECT_TRUE(Find(rows, L"检测是否能访问互联网")) << dump;

  // A fresh profile: the options are written, the trusted sites too, the
  // permission keys made.
  const Row* trusted = Find(rows, L"信任站点检测");
  ASSERT_TRUE(trusted) << dump;
  EXPECT_EQ(trusted->result, L"已修复");
  int options = 0;
  for (const Row& r : rows)
    if (r.result == L"已修复" && r.text != L"信任站点检测" && r.text.find(L"检测") == std::wstring::npos) ++options;
  EXPECT_GT(options, 0) << dump;
  const Row* autoload = Find(rows, L"CA登录控件自动加载检测");
  ASSERT_TRUE(autoload);
  EXPECT_EQ(autoload->result, L"已修复");
  HKEY k = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER,
                          L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Ext\\Stats\\"
                          L"{0DC9CA0C-ED42-4C87-A335-1B0BD043FC70}\\iexplore\\AllowedDomains",
                          0, KEY_READ, &k),
            ERROR_SUCCESS);
  // Allowed on the authority's sites, not on every one.
  wchar_t sub[256];
  DWORD len = 256;
  std::vector<std::wstring> domains;
  for (DWORD i = 0; len = 256, RegEnumKeyExW(k, i, sub, &len, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS; ++i)
    domains.push_back(sub);
  RegCloseKey(k);
  EXPECT_FALSE(domains.empty());
  EXPECT_EQ(std::find(domains.begin(), domains.end(), L"*"), domains.end());

  // NetONEX: missing, the package is there: the installer runs.
  const Row* netonex = Find(rows, L"浏览器签名控件检测");
  ASSERT_TRUE(netonex);
  EXPECT_EQ(netonex->result, L"修复成功，请重启浏览器");
  // The check does not wait for the installer; the second check depends on
  // all it does, which is in place once its run is recorded.
  const std::string install =
      "msiexec.exe\t/i\t" + host::utf8(host::windows_path(dir_)) + "\\conf\\netonex.msi\t/qn\n";
  EXPECT_TRUE(WaitUntil([&] { return ToolRuns().find(install) != std::string::npos; }, 30000)) << ToolRuns();
  HKEY product = nullptr;
  EXPECT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Installer\\Products\\F7247DF2C4F04434EB7E1818F34FB75B",
                          0, KEY_READ, &product),
            ERROR_SUCCESS);
  if (product) RegCloseKey(product);

  // Solvara started again, and its port.
  const Row* solvara = Find(rows, L"Solvara检测");
  ASSERT_TRUE(solvara);
  EXPECT_EQ(solvara->result, L"已修复");
  EXPECT_TRUE(WaitUntil([] { return g_Commfunc.GetProcessIdByName(L"Solvara.exe") != 0; }, 20000));
  const Row* port_row = Find(rows, L"Solvara通讯端口号");
  ASSERT_TRUE(port_row);
  EXPECT_EQ(port_row->result, std::to_wstring(port));
  EXPECT_FALSE(port_row->enabled);

  // The certificate-change control: installed by its INF, registered by regsvr32.
  const Row* skf = Find(rows, L"换证控件检测");
  ASSERT_TRUE(skf);
  EXPECT_EQ(skf->result, L"已修复");
  EXPECT_EQ(kova_test::read_file(kova_test::root() + "/drive_c/Windows/Koal/SKFEnroll/SKFEnroll.dll"),
            kova_test::read_file(SKFENROLL_CONTROL));
  EXPECT_NE(ToolRuns().find("rundll32.exe\tsetupapi,InstallHinfSection\tDefaultInstall\t132\t"), std::string::npos);
  // Repaired means registered: the repair waited for the installation and for regsvr32.
  EXPECT_TRUE(SkfEnrollRegistered());

  // The unregistered signing control is repaired from the suite's copy.
  const Row* vomex = Find(rows, L"VomexCASign.dll");
  ASSERT_TRUE(vomex) << dump;
  EXPECT_EQ(vomex->result, L"修复成功");
  EXPECT_EQ(vomex->button, L"btnUpdate");

  // The counters: every enabled button is an abnormal item, the repaired ones say so.
  int abnormal = 0, repaired = 0;
  for (const Row& r : rows) {
    if (r.section) continue;
    if (r.enabled) ++abnormal;
    if (r.result == L"已修复" || r.result == L"修复成功" || r.result == L"升级成功" ||
        r.result == L"修复成功，请重启浏览器")
      ++repaired;
  }
  int page_abnormal = 0, page_repaired = 0;
  OnUi([&] {
    page_abnormal = wnd_->AllCheckPage().AbnormalCount();
    page_repaired = wnd_->AllCheckPage().RepairedCount();
  });
  EXPECT_EQ(page_abnormal, abnormal) << dump;
  EXPECT_EQ(page_repaired, repaired) << dump;
  EXPECT_EQ(Label(L"checkTitle"), L"检测完成");
  EXPECT_EQ(Label(L"checkMsg"), Summary(abnormal, repaired, rows)) << dump;
  EXPECT_NE(Mark().find(abnormal == repaired ? L"check_ok.png" : L"check_warn.png"), std::wstring::npos);
  std::printf("%s\n%s\n", dump.c_str(), host::utf8(Label(L"checkMsg")).c_str());

  // A second check finds what the first repaired in order.
  ASSERT_TRUE(Click(L"btnReCheck"));
  ASSERT_TRUE(Finished());
  const auto again = Rows();
  EXPECT_EQ(Find(again, L"CA登录控件自动加载检测")->result, L"正常") << Dump(again);
  EXPECT_EQ(Find(again, L"信任站点检测")->result, L"正常");
  EXPECT_EQ(Find(again, L"浏览器签名控件检测")->result, L"正常") << Dump(again);
  EXPECT_EQ(Find(again, L"Solvara检测")->result, L"正常");
  EXPECT_EQ(Find(again, L"换证控件检测")->result, L"正常") << Dump(again);
  EXPECT_EQ(Find(again, L"VomexCASign.dll")->result, L"正常");
}

TEST_F(AllCheck, AKeyArrivalChecksWithoutTheInternetAndMissingFilesFailPlainly) {
  fs::remove(dir_ + "/conf/netonex.msi");
  Start();
  host::call_on_window_thread(hwnd_, [&] { wnd_->StartKeyCheck(); });
  ASSERT_TRUE(Finished());
  const auto rows = Rows();
  const std::string dump = Dump(rows);
  ASSERT_FALSE(rows.empty());
  EXPECT_TRUE(rows[0].section);
  EXPECT_EQ(rows[0].text, L"根证书检测") << dump;
  EXPECT_FALSE(Find(rows, L"网络检测"));
  EXPECT_EQ(Find(rows, L"浏览器签名控件检测")->result, L"失败，文件丢失请重装柯斯翎") << dump;
  EXPECT_EQ(Find(rows, L"换证控件检测")->result, L"修复失败，请重新安装柯斯翎");
  EXPECT_EQ(ToolRuns().find("rundll32.exe"), std::string::npos);  // staging failed: nothing started
  int abnormal = 0, repaired = 0;
  OnUi([&] {
    abnormal = wnd_->AllCheckPage().AbnormalCount();
    repaired = wnd_->AllCheckPage().RepairedCount();
  });
  EXPECT_EQ(Label(L"checkMsg"), Summary(abnormal, repaired, rows));
  EXPECT_GT(abnormal, repaired);
  // What is left to repair by hand gets no green mark.
  EXPECT_NE(Mark().find(L"check_warn.png"), std::wstring::npos) << host::utf8(Mark());
}

}  // namespace

namespace {

// The browser-control page: the control tab after a check, newest row on
// top, its result text and stored time; the option tab and setting an
// option; sorting by a column; the Fire IE row of the one-click check.
TEST_F(AllCheck, BrowserControlPageListsChecksAndSetsOptions) {
  // The translators' result text, with one conversion that is no count.
  const std::string strings = dir_ + "/Languages/zh-cn/strings.xml";
  std::string xml = kova_test::read_file(strings);
  const std::string from = "<ctrl_prompt_check_result>检测完成</ctrl_prompt_check_result>";
  ASSERT_NE(xml.find(from), std::string::npos);
  xml.replace(xml.find(from), from.size(), "<ctrl_prompt_check_result>共%d项 %s %d项异常</ctrl_prompt_check_result>");
  kova_test::write_file(strings, xml);
  fs::remove(dir_ + "/user.dat");
  Start();
  std::wstring first_time = Label(L"control_lastchecktime");
  EXPECT_FALSE(first_time.empty());  // a first start shows the present time and stores it
  ASSERT_TRUE(Click(L"toolbar_control"));
  OnUi([&] { wnd_->ShowHomePage(false); });
  ASSERT_TRUE(Click(L"controllistbtn"));
  ASSERT_TRUE(WaitUntil([&] { return Label(L"controllistbtn") == L"开始"; }, 30000));
  std::vector<std::vector<std::wstring>> rows;
  OnUi([&] {
    auto* list = static_cast<DuiLib::CListUI*>(wnd_->GetPaintManager()->FindControl(L"control_list_tab"));
    for (int i = 0; i < list->GetCount(); ++i) {
      auto* row = static_cast<DuiLib::CContainerUI*>(list->GetItemAt(i)->GetInterface(L"Container"));
      std::vector<std::wstring> r;
      for (int j = 0; j < row->GetCount(); ++j)
        if (!row->GetItemAt(j)->GetName().IsEmpty()) r.push_back(row->GetItemAt(j)->GetText().str());
      rows.push_back(r);
    }
  });
  ASSERT_EQ(rows.size(), 2u);
  // Newest on top: the config lists VomexCASign.dll first.
  EXPECT_EQ(rows[0][0], L"PkiAtv.dll");
  EXPECT_EQ(rows[1][0], L"VomexCASign.dll");
  int count = 0, abnormal = 0;
  OnUi([&] {
    count = wnd_->ControlPage().ControlCount();
    abnormal = wnd_->ControlPage().AbnormalControlCount();
  });
  EXPECT_EQ(count, 2);
  EXPECT_EQ(Label(L"check_result"), L"共" + std::to_wstring(count) + L"项 %s " + std::to_wstring(abnormal) + L"项异常");
  OnUi([&] { wnd_->ControlPage().SortControlList(L"name"); });
  std::wstring top;
  OnUi([&] {
    auto* list = static_cast<DuiLib::CListUI*>(wnd_->GetPaintManager()->FindControl(L"control_list_tab"));
    auto* row = static_cast<DuiLib::CContainerUI*>(list->GetItemAt(0)->GetInterface(L"Container"));
    top = row->GetItemAt(0)->GetText().str();
  });
  EXPECT_EQ(top, L"PkiAtv.dll");
  OnUi([&] { wnd_->ControlPage().SortControlList(L"status"); });
  int64_t stored = 0;
  OnUi([&] { stored = wnd_->Settings().lastControlCheck; });
  EXPECT_GT(stored, 0);

  // The options: one row each, the buttons of those out of place enabled.
  ASSERT_TRUE(Click(L"control_check"));
  ASSERT_TRUE(Click(L"controlcheckbtn"));
  ASSERT_TRUE(WaitUntil([&] { return Label(L"controlcheckbtn") == L"开始"; }, 30000));
  int options = 0, enabled = 0, abnormal_options = 0;
  OnUi([&] {
    auto* list = static_cast<DuiLib::CListUI*>(wnd_->GetPaintManager()->FindControl(L"control_check_tab"));
    options = list->GetCount();
    for (int i = 0; i < options; ++i) {
      auto* row = static_cast<DuiLib::CContainerUI*>(list->GetItemAt(i)->GetInterface(L"Container"));
      auto* box = static_cast<DuiLib::CContainerUI*>(row->GetItemAt(2)->GetInterface(L"Container"));
      if (box->GetItemAt(0)->IsEnabled()) ++enabled;
    }
    abnormal_options = wnd_->ControlPage().AbnormalOptionCount();
  });
  EXPECT_GT(options, 0);
  EXPECT_EQ(enabled, abnormal_options);
  // Setting the top row's option: written, its button off.
  OnUi([&] {
    auto* list = static_cast<DuiLib::CListUI*>(wnd_->GetPaintManager()->FindControl(L"control_check_tab"));
    auto* row = static_cast<DuiLib::CContainerUI*>(list->GetItemAt(0)->GetInterface(L"Container"));
    auto* box = static_cast<DuiLib::CContainerUI*>(row->GetItemAt(2)->GetInterface(L"Container"));
    box->GetItemAt(0)->Activate();
  });
  bool still = true;
  OnUi([&] {
    auto* list = static_cast<DuiLib::CListUI*>(wnd_->GetPaintManager()->FindControl(L"control_check_tab"));
    auto* row = static_cast<DuiLib::CContainerUI*>(list->GetItemAt(0)->GetInterface(L"Container"));
    auto* box = static_cast<DuiLib::CContainerUI*>(row->GetItemAt(2)->GetInterface(L"Container"));
    still = box->GetItemAt(0)->IsEnabled();
  });
  EXPECT_FALSE(still);

  // The Fire IE row, when its message comes: no Firefox here, so in order.
  PostMessageW(hwnd_, WM_USER + 252, 0, 0);
  ASSERT_TRUE(WaitUntil([&] { return Find(Rows(), L"火狐浏览器检测FireIE组件检测") != nullptr; }));
  EXPECT_EQ(Find(Rows(), L"火狐浏览器检测FireIE组件检测")->result, L"正常");
}

// A page whose modules never came ends without waiting for its workers.
TEST(ControlPage, WithoutModulesTheEndDoesNotWait) {
  auto start = std::chrono::steady_clock::now();
  { CTabControlPage page; }
  { CTabAllCheck page; }
  EXPECT_LT(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count(), 5);
}

}  // namespace

namespace {

// Settings changed while a browser runs: the user is asked to restart the
// browsers, once, at the end of the check.
TEST_F(AllCheck, ChangedSettingsWithARunningBrowserAskForARestart) {
  const std::string browser = kova_test::root() + "/iexplore.exe";
  fs::copy_file("/bin/sleep", browser);
  std::thread running([&] { kova_test::run({browser, "30"}); });
  ASSERT_TRUE(WaitUntil([] { return g_Commfunc.GetProcessIdByName(L"iexplore.exe") != 0; }));
  check_test::User user;
  user.rule(L"always dialog 请关闭所有浏览器 => click okbtn");
  Start();
  ASSERT_TRUE(Click(L"btnAllCheck"));
  ASSERT_TRUE(Finished());
  std::vector<host::ui::Record> asked;
  for (const auto& r : host::ui::history())
    for (const auto& t : r.texts)
      if (t == L"请关闭所有浏览器，然后重新打开网页使设置生效！") asked.push_back(r);
  EXPECT_EQ(asked.size(), 1u);
  g_Commfunc.KillProcess(L"iexplore.exe");
  running.join();
}

}  // namespace
