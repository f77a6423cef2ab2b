// The certificate page of the main window on two software keys, through the
// real SealKeeper module: rows sorted by name with the expiry colours and the
// extension mark, the page following an unplugged key, the detail dialog,
// the start button and the area written for the online services.
#include <algorithm>
#include <future>
#include <set>

#include "MainWnd.h"
// After the window's header, which brings the platform's calling conventions.
#include "CertDialogs.h"
#include "KovaLogging.h"
#include "host/extras.h"
#include "host/ui.h"
#include "program_folder.h"
#include "seal_support.h"

KOVA_LOGGING_SHARED

namespace {
using namespace kes_test;

// What one row of a page list shows.
struct RowView {
  std::vector<std::wstring> labels;  // the four text columns
  std::vector<std::wstring> colours;
  std::vector<std::wstring> buttons;  // captions of the row's buttons, in order
  std::wstring result_colour;
};

class CertPage : public ::testing::Test {
 protected:
  void SetUp() override {
    // SealKeeper passes every 200 ms of real time.
    setenv("KOVA_TIME_SCALE", "10", 1);
    kova_test::init_machine();
    host::ui::set_responder(nullptr);
    host::ui::clear_history();
    std::string out;
    ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/softtoken", "register-all", kova_test::stage_dir()}, &out), 0)
        << out;
    FolderOptions o;
    o.solvara = false;
    dir_ = MakeProgramFolder(o);
    host::set_program_path(dir_ + "/Kestrovane.exe");
    SetCurrentDirectoryW(host::windows_path(dir_).c_str());
  }
  void TearDown() override {
    if (ui_.joinable()) {
      if (hwnd_ && IsWindow(hwnd_)) {
        // Exit, not hide.
        wnd_->RequestExit();
        PostMessageW(hwnd_, WM_CLOSE, 8, 0);
      }
      ui_.join();
    }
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
  DuiLib::CControlUI* Find(const wchar_t* name) { return wnd_->GetPaintManager()->FindControl(name); }
  static void Collect(DuiLib::CControlUI* c, RowView* v) {
    if (auto* b = static_cast<DuiLib::CButtonUI*>(c->GetInterface(L"Button"))) {
      v->buttons.push_back(b->GetText().str());
      if (b->GetName() == L"btn_CheckResult") v->result_colour = b->GetAttribute(L"textcolor").str();
      return;
    }
    if (auto* box = static_cast<DuiLib::IContainerUI*>(c->GetInterface(L"IContainer"))) {
      for (int i = 0; i < box->GetCount(); ++i) Collect(box->GetItemAt(i), v);
      return;
    }
    if (auto* l = static_cast<DuiLib::CLabelUI*>(c->GetInterface(L"Label"))) {
      v->labels.push_back(l->GetText().str());
      v->colours.push_back(l->GetAttribute(L"textcolor").str());
    }
  }
  std::vector<RowView> Rows(const wchar_t* list_name = L"cert_list_tab") {
    std::vector<RowView> rows;
    OnUi([&] {
      auto* list = static_cast<DuiLib::CListUI*>(Find(list_name));
      if (!list) return;
      for (int i = 0; i < list->GetCount(); ++i) {
        RowView v;
        Collect(list->GetItemAt(i), &v);
        rows.push_back(v);
      }
    });
    return rows;
  }
  bool WaitRows(size_t n, int timeout_ms = 20000) {
    return WaitUntil([&] { return Rows().size() == n; }, timeout_ms);
  }
  // Clicks a control of the main window by name, as the user does.
  bool Click(const wchar_t* name) {
    auto window = host::ui::wait_for([this](host::ui::Surface& s) { return s.hwnd() == hwnd_; }, 60000);
    return window && window->click(name);
  }

  // The user's way to the certificate tab: its toolbar option, the tabs shown.
  void OpenCertTab() {
    ASSERT_TRUE(Click(L"toolbar_cert"));
    OnUi([&] { wnd_->ShowHomePage(false); });
  }
  // Presses a button of the list's top row (the name alone finds the row added first).
  void ClickInTopRow(const wchar_t* button) {
    host::call_on_window_thread(hwnd_, [&] {
      auto* list = static_cast<DuiLib::CListUI*>(Find(L"cert_list_tab"));
      DuiLib::CControlUI* row = list ? list->GetItemAt(0) : nullptr;
      const std::wstring name = button;
      DuiLib::CControlUI* target = row ? row->FindControl(
                                             [](DuiLib::CControlUI* c, LPVOID d) -> DuiLib::CControlUI* {
                                               return c->GetName().str() == *static_cast<std::wstring*>(d) ? c : nullptr;
                                             },
                                             const_cast<std::wstring*>(&name), UIFIND_ALL)
                                       : nullptr;
      if (target) target->Activate();
    });
  }

  std::string dir_;
  std::thread ui_;
  CMainWnd* wnd_ = nullptr;
  HWND hwnd_ = nullptr;
};

// Two keys: "BAI LU" (RSA, 60 days left) and "CHEN YU" (SM2, a year left,
// a province and city in its name).
void MakeTwoKeys() {
  seal_test::KeySpec rsa;
  rsa.serial = "PGRSA001";
  rsa.sm2 = false;
  rsa.vid = "5448";
  rsa.pid = "0405";
  rsa.issuer = "KOVA_CA";
  rsa.subject = {{"C", "CN"}, {"O", "Kova Test"}, {"CN", "Bai Lu"}};
  rsa.days = 60;
  seal_test::make_key(rsa);
  seal_test::KeySpec sm2;
  sm2.serial = "PGSM2001";
  sm2.subject = {{"ST", "广东省"}, {"L", "深圳市"}, {"O", "Kova Test"}, {"OU", "proj-9"}, {"CN", "Chen Yu"}};
  sm2.days = 365;
  seal_test::make_key(sm2);
  ASSERT_EQ(seal_test::plug(rsa.serial), 0);
  ASSERT_EQ(seal_test::plug(sm2.serial), 0);
}

TEST_F(CertPage, ListsTwoKeysSortedByNameWithExpiryMarksAndFollowsAnUnpluggedKey) {
  MakeTwoKeys();
  Start();
  OpenCertTab();
  ASSERT_TRUE(WaitRows(4)) << Rows().size();
  std::vector<RowView> rows = Rows();
  // The list is sorted by name (SealKeeper's order among equal names); rows show it from the bottom up.
  std::vector<tagCertInfo> list = wnd_->CertPage().CopyCertList();
  ASSERT_EQ(list.size(), 4u);
  const std::vector<std::wstring> names = {L"CHEN YU", L"CHEN YU", L"BAI LU", L"BAI LU"};
  ASSERT_EQ(rows.size(), names.size());
  std::set<std::wstring> types_seen;
  for (size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    const tagCertInfo& record = list[list.size() - 1 - i];
    ASSERT_EQ(rows[i].labels.size(), 4u);
    EXPECT_EQ(rows[i].labels[0], names[i]);
    EXPECT_EQ(rows[i].labels[3], kova::CertTypeText(record.nCertType, false));
    types_seen.insert(rows[i].labels[3]);
    const bool expiring = names[i] == L"BAI LU";
    for (const auto& colour : rows[i].colours) EXPECT_EQ(colour, expiring ? L"0xFFFF0000" : L"");
    std::vector<std::wstring> buttons = {L"详情"};
    if (expiring) buttons.push_back(L"延期");
    buttons.push_back(L"待检测");
    EXPECT_EQ(rows[i].buttons, buttons);
    EXPECT_EQ(rows[i].result_colour, L"0xFF0000FF");
  }
  EXPECT_EQ(types_seen, (std::set<std::wstring>{L"签名证书(RSA)", L"加密证书(RSA)", L"签名证书(SM2)", L"加密证书(SM2)"}));
  // The dates as the page formats them.
  ATL::CTime now = ATL::CTime::GetCurrentTime();
  EXPECT_EQ(rows[0].labels[2], (now + ATL::CTimeSpan(365, 0, 0, 0)).Format(L"%Y/%m/%d").GetString());

  // The top row's province and city (written last), split at "省", for the online services.
  const std::wstring ini = host::windows_path(dir_ + "/conf/ExCfg.ini");
  wchar_t sheng[64] = {0}, shi[64] = {0};
  GetPrivateProfileStringW(L"AreaInfo", L"Sheng", L"", sheng, 64, ini.c_str());
  GetPrivateProfileStringW(L"AreaInfo", L"Shi", L"", shi, 64, ini.c_str());
  EXPECT_STREQ(sheng, L"广东省");
  EXPECT_STREQ(shi, L"深圳市");

  // The detail of the first row is the record the first row shows.
  std::thread clicker([this] { ClickInTopRow(L"btnCert"); });
  auto detail = host::ui::wait_for([](host::ui::Surface& s) { return s.class_name() == L"CCertDetailDlg"; }, 60000);
  ASSERT_TRUE(detail);
  EXPECT_EQ(detail->title(), L"证书详情");
  std::wstring dump = detail->dump();
  for (const wchar_t* name : {L"CertSerialNum", L"AreaInfo", L"ProjectID", L"CertCN", L"ValidTime", L"CertType",
                              L"OrgSerialNum", L"Gongshangzhucehao", L"CertState", L"pidvid", L"ui_swglm",
                              L"ui_shxydm", L"ui_djxh"})
    EXPECT_NE(dump.find(name), std::wstring::npos) << host::utf8(name);
  auto texts = detail->texts();
  for (const std::wstring& text : {std::wstring(L"CHEN YU"), rows[0].labels[3], std::wstring(L"龙脉"),
                                   std::wstring(L"良好"), std::wstring(L"PROJ-9"), std::wstring(L"广东省深圳市")})
    EXPECT_NE(std::find(texts.begin(), texts.end(), text), texts.end()) << host::utf8(text) << "\n"
                                                                                      << host::utf8(dump);
  ASSERT_TRUE(detail->click(L"okbtn"));
  clicker.join();
  ASSERT_TRUE(WaitUntil([&] { return !detail->is_open(); }));

  // The RSA key leaves: SealKeeper's next passes rebuild the rows.
  ASSERT_EQ(seal_test::plug("PGRSA001", false), 0);
  // A rebuild of the rows adds them one by one: two rows may be the first two of the old four.
  WaitUntil(
      [&] {
        rows = Rows();
        return rows.size() == 2 && std::all_of(rows.begin(), rows.end(), [](const RowView& r) {
                 return !r.labels.empty() && r.labels[0] == L"CHEN YU";
               });
      },
      20000);
  ASSERT_EQ(rows.size(), 2u);
  for (const auto& r : rows) EXPECT_EQ(r.labels[0], L"CHEN YU");
}

TEST_F(CertPage, StartButtonWithAnUnchangedListTurnsBackAndSavesTheTimeThenAsksForAReplugAfterAPinChange) {
  MakeTwoKeys();
  Start();
  OpenCertTab();
  ASSERT_TRUE(WaitRows(4));
  std::wstring before;
  OnUi([&] { before = Find(L"cert_lastchecktime")->GetText().str(); });
  EXPECT_EQ(before, L"无");
  std::thread clicker([this] { Click(L"certcheckbtn"); });
  // The list did not change: the button is back at once and the time is kept
  // in user.dat; then the check dialog opens.
  auto dialog = host::ui::wait_for([](host::ui::Surface& s) { return s.class_name() == L"CCertCheckDlg"; }, 60000);
  ASSERT_TRUE(dialog);
  std::wstring caption, shown;
  OnUi([&] {
    caption = Find(L"certcheckbtn")->GetText().str();
    shown = Find(L"cert_lastchecktime")->GetText().str();
  });
  EXPECT_EQ(caption, L"开始");
  EXPECT_EQ(shown.size(), 19u) << host::utf8(shown);
  std::string dat = kova_test::read_file(dir_ + "/user.dat");
  ASSERT_EQ(dat.size(), UserSettings::kFileSize);
  int64_t saved = 0;
  memcpy(&saved, dat.data() + 1320, sizeof saved);
  EXPECT_EQ(ATL::CTime(saved).Format(L"%Y-%m-%d %H:%M:%S").GetString(), shown);
  // Its "确定" leaves without waiting for the checks (a PIN prompt it opened goes with it).
  ASSERT_TRUE(dialog->click(L"okbtn"));
  clicker.join();
  ASSERT_TRUE(WaitUntil([] {
    for (auto& s : host::ui::open_surfaces())
      if (s->class_name() == L"CCertPinDlg" || s->class_name() == L"CCertCheckDlg") return false;
    return true;
  }));

  // After a PIN change the check waits for the key to be plugged in again.
  OnUi([&] { wnd_->SetReinsertFlag(true); });
  std::thread again([this] { ClickInTopRow(L"btn_CheckResult"); });
  auto box = host::ui::wait_for(host::ui::Kind::Dialog, L"请重新插拔CA证书，再做证书检测！", 60000);
  ASSERT_TRUE(box);
  box->click(L"okbtn");
  again.join();
}

TEST_F(CertPage, WithoutKeysTheCheckSaysSoAndTheRootTabListsTheMakersRoots) {
  Start();
  OpenCertTab();
  // The tab's start button and the page's 检测证书 start the same check.
  for (const wchar_t* start : {L"certcheckbtn", L"btnCertCheck"}) {
    SCOPED_TRACE(host::utf8(start));
    std::thread clicker([this, start] { Click(start); });
    auto box = host::ui::wait_for(host::ui::Kind::Dialog, L"没有检测到证书，请重新插拔CA证书!", 60000);
    ASSERT_TRUE(box);
    box->click(L"okbtn");
    clicker.join();
  }
  // The root tab checks once, the first time it is chosen.
  ASSERT_TRUE(Click(L"cert_rootlist"));
  // The click is queued on the window's thread, as a person's would be.
  int selected = -1;
  EXPECT_TRUE(WaitUntil([&] {
    OnUi([&] { selected = static_cast<DuiLib::CTabLayoutUI*>(Find(L"certtab"))->GetCurSel(); });
    return selected == 1;
  }));
  std::vector<RowView> roots = Rows(L"cert_rootlist_tab");
  // A machine without the makers' roots: the one row says the check found none.
  ASSERT_EQ(roots.size(), 1u);
  EXPECT_EQ(roots[0].labels, std::vector<std::wstring>{L"未检测到本机的CA根证书"});
  EXPECT_TRUE(roots[0].buttons.empty());
}
}  // namespace
