// CardSentry.exe on a machine root with the emulated CIDC card (a software
// key with the USB ids 1677:0107): its certificates in the user's "MY" store
// while it is plugged, the provider entries, the tray's administration tool,
// "-u" and one instance; and the tray balloons with the dialog in this process.
#include <gtest/gtest.h>
#include <wincrypt.h>

#include <atomic>
#include <set>

#include <host/ui.h>

#include "CardSentry.h"
#include "host/duilib_snapshot.h"
#include "host/extras.h"
#include "watcher_fixture.h"

namespace {
using namespace watcher_test;

const std::wstring kProviders = L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\";
const std::wstring kCfca = L"CIDC Cryptographic Service Provider For CFCA v1.0";
const std::wstring kJit = L"CIDC Cryptographic Service Provider For JIT v1.0";

void softtoken(std::vector<std::string> args) {
  args.insert(args.begin(), kova_test::tools_dir() + "/softtoken");
  std::string out;
  ASSERT_EQ(kova_test::run(args, &out), 0) << out;
}

// A CIDC card with one RSA container whose certificates end in `days` days.
void make_card(const std::string& serial, int days = 365, const std::string& not_before = "-1") {
  softtoken({"create", serial, "--vid", "1677", "--pid", "0107"});
  softtoken({"container", serial, "C1", "--type", "rsa"});
  softtoken({"issue", serial, "C1", "--subject", "CN=" + serial + ",O=Test,C=CN", "--days", std::to_string(days),
             "--not-before-days", not_before});
}

// The "MY" certificates linked to a provider: common name -> provider.
std::map<std::wstring, std::wstring> my_certs() {
  std::map<std::wstring, std::wstring> out;
  HCERTSTORE my = CertOpenSystemStoreW(0, L"MY");
  if (!my) return out;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(my, nullptr); c; c = CertEnumCertificatesInStore(my, c)) {
    wchar_t name[256] = {};
    CertGetNameStringW(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name, 256);
    DWORD size = 0;
    std::wstring provider;
    if (CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &size) && size) {
      std::vector<unsigned char> buf(size);
      CertGetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &size);
      provider = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(buf.data())->pwszProvName;
    }
    out[name] = provider;
  }
  CertCloseStore(my, 0);
  return out;
}

std::set<std::wstring> entries(const std::wstring& provider) {
  std::set<std::wstring> out;
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, (kProviders + provider).c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return out;
  wchar_t name[256];
  for (DWORD i = 0;; ++i) {
    DWORD n = 256;
    if (RegEnumKeyExW(k, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    out.insert(name);
  }
  RegCloseKey(k);
  return out;
}

// The card in and out of its USB port. The CIDC family's middleware is
// CardSentry with the vendor's libraries, so the port alone changes; the
// software key's middleware of kova-machine would take the certificates out
// of the store as well, racing CardSentry's own withdrawal.
void plug_card(const char* serial, bool in = true) {
  const std::wstring s = host::from_utf8(serial);
  ASSERT_TRUE(in ? host::usb_plug(0x1677, 0x0107, s) : host::usb_unplug(0x1677, 0x0107, s)) << serial;
}

HWND running_window() { return FindWindowW(L"#32770", L"CardSentry"); }

class CardSentryProgram : public ::testing::Test {
 protected:
  void SetUp() override {
    kova_test::init_machine();
    program_ = install_stage("CardSentry.exe");
    install_stage("GP_IFD_JIT.dll");
    install_stage("GP_COS_JIT.dll");
    // The vendor's tool is in System32 with the host tools (kova-machine init puts it there).
    // The user confirms the withdrawal's box.
    const std::string script = kova_test::root() + "/ui.txt";
    kova_test::write_file(script, "always box 数字证书已拔除 => button 确定\n");
    setenv("KOVA_UI_SCRIPT", script.c_str(), 1);
  }
  void TearDown() override { unsetenv("KOVA_UI_SCRIPT"); }

  Child start() {
    Child c(program_, {});
    EXPECT_TRUE(wait_until([] { return running_window() != nullptr; }));
    // A message sent through its loop comes back once its start-up work is
    // done (the window exists before it); the tray ignores an unknown id.
    SendMessageW(running_window(), WM_USER + 10, 0, 0);
    return c;
  }
  long close_running() {
    Child u(program_, {L"-u"});
    return u.wait();
  }
  std::string program_;
};

TEST_F(CardSentryProgram, RegistersTheCardsCertificatesWhilePluggedAndUIClosesIt) {
  make_card("CARD1");
  Child sentry = start();
  EXPECT_TRUE(my_certs().empty());
  plug_card("CARD1");
  ASSERT_TRUE(wait_until([] { return my_certs().size() == 1; }));
  EXPECT_EQ(my_certs().begin()->first, L"CARD1");
  EXPECT_EQ(my_certs().begin()->second, kCfca);
  EXPECT_EQ(entries(kCfca), (std::set<std::wstring>{L"CARD1_C1"}));
  // Another family's device arriving is not its business.
  plug("096e", "0702", "OTHER");
  plug_card("CARD1", false);
  ASSERT_TRUE(wait_until([] { return my_certs().empty() && entries(kCfca).empty(); }));
  // "-u" at the end of a longer command line, in capitals, closes it through its window.
  Child u(program_, {L"x", L"now-U"});
  EXPECT_EQ(u.wait(), 0);
  EXPECT_EQ(sentry.wait(), 0);
  EXPECT_EQ(running_window(), nullptr);
}

TEST_F(CardSentryProgram, AtStartPurgesOldEntriesTenAtATimeAndRegistersThePresentCards) {
  make_card("CARD1");
  make_card("CARD2");
  for (int i = 0; i < 12; ++i) {
    wchar_t name[16];
    swprintf(name, 16, L"old%02d", i);
    reg_set_text(HKEY_CURRENT_USER, kProviders + kCfca + L"\\" + name, L"Serial", L"GONE");
  }
  reg_set_text(HKEY_CURRENT_USER, kProviders + kJit + L"\\jit1", L"Serial", L"GONE");
  plug_card("CARD1");
  plug_card("CARD2");
  Child sentry = start();
  ASSERT_TRUE(wait_until([] { return my_certs().size() == 2; }));
  auto cfca = entries(kCfca);
  EXPECT_EQ(cfca.count(L"CARD1_C1") + cfca.count(L"CARD2_C1"), 2u);
  EXPECT_EQ(cfca.size(), 4u);  // two of the twelve old ones wait for the next purge
  EXPECT_TRUE(entries(kJit).empty());
  // Withdrawing one card: the other's certificates are registered again.
  plug_card("CARD1", false);
  ASSERT_TRUE(wait_until([] { return my_certs().size() == 1 && my_certs().count(L"CARD2"); }));
  ASSERT_TRUE(wait_until([] { return entries(kCfca) == std::set<std::wstring>{L"CARD2_C1"}; }));
  EXPECT_EQ(close_running(), 0);
  EXPECT_EQ(sentry.wait(), 0);
}

TEST_F(CardSentryProgram, OneInstanceAndUWithoutOneDoesNothing) {
  EXPECT_EQ(close_running(), 0);
  Child first = start();
  Child second(program_, {});
  EXPECT_EQ(second.wait(), 0);
  EXPECT_TRUE(first.running());
  EXPECT_EQ(close_running(), 0);
  EXPECT_EQ(first.wait(), 0);
}

TEST_F(CardSentryProgram, TheTrayIconsDoubleClickStartsTheAdministrationTool) {
  make_card("CARD1");
  plug_card("CARD1");
  Child sentry = start();
  ASSERT_TRUE(wait_until([] { return my_certs().size() == 1; }));
  ASSERT_TRUE(PostMessageW(running_window(), WM_USER + 10, 130, WM_LBUTTONDBLCLK));
  const std::string log = kova_test::root() + "/run/GP_ADM_JIT.log";
  // The tool creates its log before it writes the line: wait for the line itself.
  // A program of its own starts: room for a slow machine.
  ASSERT_TRUE(wait_until([&] { return fs::exists(log) && !kova_test::read_file(log).empty(); }, 30000));
  EXPECT_EQ(kova_test::read_file(log), "started []\n");
  EXPECT_EQ(close_running(), 0);
}

TEST_F(CardSentryProgram, WithoutTheVendorLibrariesItStaysAndRegistersNothing) {
  fs::remove(program_folder() + "/GP_IFD_JIT.dll");
  make_card("CARD1");
  Child sentry = start();
  plug_card("CARD1");
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  EXPECT_TRUE(my_certs().empty());
  EXPECT_TRUE(sentry.running());
  EXPECT_EQ(close_running(), 0);
  EXPECT_EQ(sentry.wait(), 0);
}

// The dialog in this process: what the balloons say and when the icon shows.
class CardSentryDialog : public CardSentryProgram {
 protected:
  void SetUp() override {
    CardSentryProgram::SetUp();
    host::set_program_path(program_folder() + "/CardSentry.exe");
    auto rules = std::make_shared<host::ui::ScriptedResponder>();
    rules->add_rule(L"always box 数字证书已拔除 => button 确定");
    host::ui::set_responder(rules);
    RegisterCardSentryTemplates();
  }
  void TearDown() override {
    if (dlg_hwnd_) PostMessageW(dlg_hwnd_, WM_CLOSE, 0, 0);
    if (thread_.joinable()) thread_.join();
    host::ui::set_responder(nullptr);
    host::set_program_path("");
    CardSentryProgram::TearDown();
  }
  void run() {
    thread_ = std::thread([this] {
      CardSentry dlg;
      dlg_ = &dlg;
      dlg.DoModal();
      dlg_ = nullptr;
    });
    ASSERT_TRUE(wait_until([this] {
      CardSentry* d = dlg_;
      return d && IsWindow(d->GetSafeHwnd());
    }));
    dlg_hwnd_ = dlg_.load()->GetSafeHwnd();
    // Runs once the dialog's start-up work is done (its window exists before).
    host::call_on_window_thread(dlg_hwnd_, [] {});
  }
  // The last balloon and whether the icon is in the tray, read on the dialog's thread.
  std::wstring balloon() {
    std::string text;
    host::call_on_window_thread(dlg_hwnd_, [&] { text = dlg_.load()->tray().last_balloon(); });
    return host::to_wide(text);
  }
  bool icon_shown() {
    for (const auto& t : host::tray_icons())
      if (t.hwnd == dlg_hwnd_ && t.id == 130) return true;
    return false;
  }

  std::thread thread_;
  std::atomic<CardSentry*> dlg_{nullptr};
  HWND dlg_hwnd_ = nullptr;
};

TEST_F(CardSentryDialog, BalloonsTellTheCertificatesStateAndTheIconFollowsTheCards) {
  make_card("SOON", 31);       // ends 30 days from now
  make_card("OLD", 5, "-10");  // ended five days ago
  make_card("FINE", 365);
  run();
  EXPECT_FALSE(icon_shown());
  struct Case {
    const char* serial;
    const wchar_t* text;
  } cases[] = {
      {"SOON", L"您的证书还有30天即将过期，请您在过期前与澜州CA联系更新您的证书!"},
      {"OLD", L"您的证书已过期，请您与澜州CA联系更新您的证书!"},
      {"FINE", L"数字证书已导入成功!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.serial);
    plug_card(c.serial);
    ASSERT_TRUE(wait_until([&] { return balloon() == c.text; })) << host::utf8(balloon());
    EXPECT_TRUE(icon_shown());
    plug_card(c.serial, false);
    ASSERT_TRUE(wait_until([&] { return balloon() == L"数字证书已拔除，谢谢您的使用!"; }));
    ASSERT_TRUE(wait_until([&] { return !icon_shown(); }));
  }
  // The box of each withdrawal, with the same text and title.
  int boxes = 0;
  for (const auto& r : host::ui::history())
    if (r.kind == host::ui::Kind::Box && r.title == L"CA提示" && !r.texts.empty() &&
        r.texts[0] == L"数字证书已拔除，谢谢您的使用!")
      ++boxes;
  EXPECT_EQ(boxes, 3);
}

// A right click on the tray icon opens menu 130 at the cursor: 管理工具 and
// 关于, each carrying out its command when chosen.
TEST_F(CardSentryDialog, TheTrayIconsRightClickOpensTheMenuOfTheAdministrationToolAndAbout) {
  run();
  auto open_menu = [&] {
    EXPECT_TRUE(PostMessageW(dlg_hwnd_, WM_USER + 10, 130, WM_RBUTTONUP));
    return host::ui::wait_for(host::ui::Kind::Menu, L"关于", 60000);
  };
  auto menu = open_menu();
  ASSERT_TRUE(menu);
  const std::vector<std::wstring> items = menu->texts();
  EXPECT_EQ(items, (std::vector<std::wstring>{L"管理工具", L"关于"}));
  // As laid out to be drawn: the default item first and in bold, a line
  // between the two items that takes no click, the second in the plain font.
  ASSERT_TRUE(host::call_on_window_thread(menu->hwnd(), [&] {
    DuiLib::CPaintManagerUI* pm = host::duilib::paint_manager(menu->hwnd());
    ASSERT_TRUE(pm && host::duilib::snapshot(*pm, SIZE{160, 80}));
    auto* list = static_cast<DuiLib::CContainerUI*>(pm->FindControl(L"menu_32771")->GetParent());
    ASSERT_TRUE(list);
    ASSERT_EQ(list->GetCount(), 3);
    auto* first = static_cast<DuiLib::CMenuElementUI*>(list->GetItemAt(0)->GetInterface(L"MenuElement"));
    auto* last = static_cast<DuiLib::CMenuElementUI*>(list->GetItemAt(2)->GetInterface(L"MenuElement"));
    DuiLib::CControlUI* line = list->GetItemAt(1);
    ASSERT_TRUE(first && last);
    EXPECT_EQ(first->GetName().str(), L"menu_32771");
    EXPECT_TRUE(pm->GetFontInfo(first->GetFont()).bBold);
    EXPECT_FALSE(pm->GetFontInfo(last->GetFont()).bBold);
    EXPECT_FALSE(line->GetInterface(L"MenuElement"));
    EXPECT_GE(line->GetPos().top, first->GetPos().bottom);
    EXPECT_LE(line->GetPos().bottom, last->GetPos().top);
    EXPECT_GT(line->GetPos().bottom, line->GetPos().top);
  }));
  ASSERT_TRUE(menu->click(L"menu_32772"));
  // The menu closes once its choice is carried out; the next one is a new menu.
  ASSERT_TRUE(wait_until([&] { return !menu->is_open(); }));
  auto about = host::ui::wait_for(host::ui::Kind::Box, L"CSP工具v1.0", 60000);
  ASSERT_TRUE(about);
  EXPECT_EQ(about->title(), L"关于");
  ASSERT_TRUE(about->click(L"确定"));
  ASSERT_TRUE(wait_until([&] { return !about->is_open(); }));

  menu = open_menu();
  ASSERT_TRUE(menu);
  ASSERT_TRUE(menu->click(L"menu_32771"));
  const std::string log = kova_test::root() + "/run/GP_ADM_JIT.log";
  // A program of its own starts: room for a slow machine.
  ASSERT_TRUE(wait_until([&] { return fs::exists(log) && !kova_test::read_file(log).empty(); }, 30000));
  EXPECT_EQ(kova_test::read_file(log), "started []\n");
}

// A visible Internet Explorer frame of this process, on a thread of its own.
class IeFrame {
 public:
  IeFrame() {
    thread_ = std::thread([this] {
      WNDCLASSW wc{};
      wc.lpfnWndProc = DefWindowProcW;
      wc.lpszClassName = L"IEFrame";
      RegisterClassW(&wc);
      HWND h = CreateWindowExW(0, L"IEFrame", L"Internet Explorer", WS_OVERLAPPEDWINDOW | WS_VISIBLE, 0, 0, 100, 100,
                               nullptr, nullptr, nullptr, nullptr);
      hwnd_ = h;
      while (!stop_ && IsWindow(h)) {
        MSG m;
        while (PeekMessageW(&m, nullptr, 0, 0, PM_REMOVE)) DispatchMessageW(&m);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      }
      if (IsWindow(h)) DestroyWindow(h);
    });
    wait_until([this] { return hwnd_.load() != nullptr; });
  }
  ~IeFrame() {
    stop_ = true;
    thread_.join();
  }
  bool open() const { return IsWindow(hwnd_.load()) != FALSE; }

 private:
  std::atomic<HWND> hwnd_{nullptr};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

TEST_F(CardSentryDialog, AWithdrawalClosesBrowserWindowsOnlyUnderWindows2000) {
  make_card("CARD1");
  run();
  auto withdraw_once = [] {
    plug_card("CARD1");
    ASSERT_TRUE(wait_until([] { return my_certs().size() == 1; }));
    const size_t boxes = host::ui::history().size();
    plug_card("CARD1", false);
    ASSERT_TRUE(wait_until([&] { return host::ui::history().size() > boxes && my_certs().empty(); }));
  };
  IeFrame xp_frame;
  std::string out;
  ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/kova-machine", "windows", "5.1.2600"}, &out), 0) << out;
  withdraw_once();
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_TRUE(xp_frame.open());
  ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/kova-machine", "windows", "5.0.2195"}, &out), 0) << out;
  withdraw_once();
  EXPECT_TRUE(wait_until([&] { return !xp_frame.open(); }));
}

TEST(CardSentryOs, OnlyWindows2000GivesTheCodeThatClosesBrowserWindows) {
  kova_test::init_machine();
  struct Case {
    const char* version;
    int code;
  } cases[] = {{"5.0.2195", 6}, {"5.1.2600", 7}, {"5.2.3790", 8}, {"6.0.6002", 9}, {"6.1.7601", 0}, {"4.0.1381", 5}};
  for (const auto& c : cases) {
    std::string out;
    ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/kova-machine", "windows", c.version}, &out), 0) << out;
    EXPECT_EQ(CardSentry::GetOsCode(), c.code) << c.version;
  }
}
// The vendor's registration functions as CardSentry calls them.
TEST_F(CardSentryProgram, TheVendorsRegistrationAnswersByTheCertificatesState) {
  HMODULE cos = LoadLibraryW(host::windows_path(program_folder() + "/GP_COS_JIT.dll").c_str());
  ASSERT_NE(cos, nullptr);
  using AddFn = int (*)(int, const char*, int, int, int, int, int);
  using DelFn = int (*)(int, const char*, int, int);
  auto add = reinterpret_cast<AddFn>(GetProcAddress(cos, "HD_AddCertToIE"));
  auto del = reinterpret_cast<DelFn>(GetProcAddress(cos, "HD_DelCertFrIE"));
  ASSERT_TRUE(add && del);
  make_card("SOON", 31);
  make_card("OLD", 5, "-10");
  // A card that is not (or no longer) plugged gets nothing registered.
  EXPECT_EQ(add(0, "GP HD Reader SOON", 0, 0, 0, 0, 0), -1);
  EXPECT_TRUE(my_certs().empty());
  EXPECT_TRUE(entries(kCfca).empty());
  plug_card("SOON");
  plug_card("OLD");
  EXPECT_EQ(add(0, "GP HD Reader SOON", 0, 0, 0, 0, 0), 30);
  // The device path the host gives, whatever its letter case.
  EXPECT_EQ(add(0, "\\\\?\\USB#VID_1677&PID_0107#old#{a5dcbf10-6530-11d2-901f-00c04fb951ed}", 0, 0, 0, 0, 0), -10);
  EXPECT_EQ(my_certs().size(), 2u);
  EXPECT_EQ(entries(kCfca), (std::set<std::wstring>{L"SOON_C1", L"OLD_C1"}));
  // An entry by its name, and a withdrawn device by its path.
  EXPECT_EQ(del(0, "SOON_C1", 0, 0), 0);
  EXPECT_EQ(del(0, "SOON_C1", 0, 0), -1);
  EXPECT_EQ(my_certs().size(), 1u);
  EXPECT_EQ(del(0, "\\\\?\\usb#vid_1677&pid_0107#OLD#{x}", 0, 1), 0);
  EXPECT_TRUE(my_certs().empty());
  EXPECT_TRUE(entries(kCfca).empty());
  EXPECT_EQ(del(0, "\\\\?\\usb#vid_1677&pid_0107#NOSUCH#{x}", 0, 1), -1);
  FreeLibrary(cos);
}
}  // namespace
