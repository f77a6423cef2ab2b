// The suite's windows as a person sees them on an X server: the main window's
// home and certificate pages, the certificate detail, a message box,
// CipherDesk's certificate choice and Solvara's PIN dialog. Each shows at the
// size its skin or template gives, with its title in _NET_WM_NAME, and a few
// regions of the screenshot match the references under
// tests/desktop/references (KOVA_UPDATE_REFERENCES=1 rewrites them after a
// layout changed on purpose; KOVA_DESKTOP_SHOTS=<folder> keeps the
// screenshots). The mouse and the keyboard go through the X
// server with xdotool.
#include <json/json.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <cstdlib>
#include <future>
#include <thread>

#include "Cert.h"
#include "MainWnd.h"
#include "PopUpWnd.h"
// After the window's header, which brings the platform's calling conventions.
#include "KovaLogging.h"
#include "desktop_fixture.h"
#include "fixture.h"
#include "host/dialog_view.h"
#include "host/extras.h"
#include "host/ui.h"
#include "kova_test/openssl.h"
#include "kova_test/support.h"
#include "kova_test/tools.h"
#include "solvara_process.h"
#include "program_folder.h"
#include "seal_support.h"

KOVA_LOGGING_SHARED

namespace kova_test::desktop {
namespace {

// The pointer parks here before a screenshot, so that no control shows its hot state.
constexpr int kParkX = 5, kParkY = 5;

// What the window manager is told of a window: its kind, the window it
// belongs to, its states, its frame (none for a skinned window) and what the
// person may do with it.
std::string window_type(const XWindow& w) { return property(w.id, "_NET_WM_WINDOW_TYPE"); }
std::string states(const XWindow& w) { return property(w.id, "_NET_WM_STATE"); }
std::string transient_for(const XWindow& w) { return property(w.id, "WM_TRANSIENT_FOR"); }
std::string id_hex(const XWindow& w) {
  char text[32];
  std::snprintf(text, sizeof text, "0x%lx", w.id);
  return text;
}
// Under a window manager: the frame it put round the window (it sets
// _NET_FRAME_EXTENTS a moment after it took the window).
RECT frame_of(const XWindow& w) {
  RECT f{-1, -1, -1, -1};
  kova_test::wait_until([&] { return frame_extents(w.id, &f); }, 10000, 50);
  return f;
}
bool no_frame(const RECT& f) { return f.left == 0 && f.top == 0 && f.right == 0 && f.bottom == 0; }
bool can_maximise(const XWindow& w) {
  return property(w.id, "_NET_WM_ALLOWED_ACTIONS").find("_NET_WM_ACTION_MAXIMIZE") != std::string::npos;
}

RECT offset(const RECT& r, int dx, int dy) { return RECT{r.left + dx, r.top + dy, r.right + dx, r.bottom + dy}; }
POINT centre(const RECT& r) { return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2}; }

// A screenshot once the screen has stopped changing inside `area` (the
// window has painted what it was asked to): two shots in a row agree there.
std::string settled_shot(const std::string& name, const RECT& area) {
  const std::string path = kova_test::root() + "/" + name + ".png";
  const std::string prev_path = path + ".prev.png";
  Pixels prev;
  bool have_prev = false;
  std::string last;
  kova_test::wait_until(
      [&] {
        if (!screenshot(path)) return false;
        Pixels now;
        if (!read_png(path, &now)) return false;
        bool same = have_prev && now.width == prev.width && now.height == prev.height;
        for (int y = area.top; same && y < area.bottom && y < now.height; ++y)
          for (int x = area.left; same && x < area.right && x < now.width; ++x) same = now.at(x, y) == prev.at(x, y);
        prev = std::move(now);
        have_prev = true;
        return same;
      },
      20000, 100);
  // KOVA_DESKTOP_SHOTS=<folder> keeps the screenshots for a person to look at.
  if (const char* keep = std::getenv("KOVA_DESKTOP_SHOTS"))
    kova_test::write_file(std::string(keep) + "/" + name + ".png", kova_test::read_file(path));
  return path;
}

class SuiteWindows : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    // SealKeeper passes every 200 ms of real time.
    setenv("KOVA_TIME_SCALE", "10", 1);
    kova_test::init_machine();
    host::ui::set_responder(nullptr);
    host::ui::clear_history();
    std::string out;
    ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/softtoken", "register-all", kova_test::stage_dir()}, &out), 0)
        << out;
    move_pointer(kParkX, kParkY);
  }
  void TearDown() override {
    if (ui_.joinable()) {
      if (hwnd_ && IsWindow(hwnd_)) {
        wnd_->RequestExit();
        PostMessageW(hwnd_, WM_CLOSE, 8, 0);
      }
      ui_.join();
    }
    unsetenv("KOVA_TIME_SCALE");
  }

  // The main window in this process, on a program folder of the stage's files.
  void StartMainWindow() {
    kes_test::FolderOptions o;
    o.solvara = false;
    dir_ = kes_test::MakeProgramFolder(o);
    host::set_program_path(dir_ + "/Kestrovane.exe");
    SetCurrentDirectoryW(host::windows_path(dir_).c_str());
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
    ASSERT_TRUE(find_window("柯斯翎", &main_)) << "the main window is not on the screen";
  }
  template <class Fn>
  void OnUi(Fn fn) {
    ASSERT_TRUE(host::call_on_window_thread(hwnd_, fn));
  }
  // A control's rectangle in the main window, empty when it is not there or hidden.
  RECT PosOf(const wchar_t* name) {
    RECT r{};
    OnUi([&] {
      DuiLib::CControlUI* c = wnd_->GetPaintManager()->FindControl(name);
      if (c && c->IsVisible()) r = c->GetPos();
    });
    return r;
  }
  bool Visible(const wchar_t* name) {
    bool v = false;
    OnUi([&] {
      DuiLib::CControlUI* c = wnd_->GetPaintManager()->FindControl(name);
      v = c && c->IsVisible();
    });
    return v;
  }
  int Rows(const wchar_t* list_name) {
    int n = 0;
    OnUi([&] {
      if (auto* list = static_cast<DuiLib::CListUI*>(wnd_->GetPaintManager()->FindControl(list_name)))
        n = list->GetCount();
    });
    return n;
  }
  // A click of the mouse on a control of the main window, at its middle.
  bool ClickControl(const RECT& r) {
    POINT p = centre(offset(r, main_.x, main_.y));
    return click(p.x, p.y);
  }
  // Clicks the named control until `done`, as a person clicks again when a
  // window still busy with its start did not take the first click; where the
  // window stands is read anew for each click.
  template <class Done>
  bool ClickUntil(const wchar_t* name, Done done) {
    return kova_test::wait_until(
        [&] {
          if (!find_window("柯斯翎", &main_, 5000)) return false;
          const RECT r = PosOf(name);
          return r.right > r.left && ClickControl(r) && kova_test::wait_until(done, 10000);
        },
        60000, 0);
  }

  std::string dir_;
  std::thread ui_;
  CMainWnd* wnd_ = nullptr;
  HWND hwnd_ = nullptr;
  XWindow main_;
};

// Two keys: "BAI LU" (RSA) and "CHEN YU" (SM2), two certificates each.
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
  sm2.subject = {{"O", "Kova Test"}, {"CN", "Chen Yu"}};
  sm2.days = 365;
  seal_test::make_key(sm2);
  ASSERT_EQ(seal_test::plug(rsa.serial), 0);
  ASSERT_EQ(seal_test::plug(sm2.serial), 0);
}

TEST_F(SuiteWindows, TheMainWindowsHomePageShowsAtItsSkinsSizeWithItsTitleBarAndHeading) {
  StartMainWindow();
  EXPECT_EQ(main_.width, 860);
  EXPECT_EQ(main_.height, 600);
  EXPECT_EQ(text_property(main_.id, "_NET_WM_NAME"), "柯斯翎");
  const RECT window{main_.x, main_.y, main_.x + main_.width, main_.y + main_.height};
  const std::string shot = settled_shot("home", window);
  // The title bar: the logo, the name, the toolbar's tabs with "消息" chosen, the boxes.
  EXPECT_TRUE(region_matches(shot, offset(PosOf(L"titlebar"), main_.x, main_.y), "home_titlebar.png"));
  // The heading and the check button below it.
  EXPECT_TRUE(region_matches(shot, offset(PosOf(L"layoutMainIcon"), main_.x, main_.y), "home_heading.png"));
  EXPECT_TRUE(region_matches(shot, offset(PosOf(L"btnAllCheck"), main_.x, main_.y), "home_check_button.png"));
  EXPECT_TRUE(region_matches(shot, offset(PosOf(L"layoutHomePageBottom"), main_.x, main_.y), "home_buttons.png"));
}

TEST_F(SuiteWindows, AClickOnMyCertificatesShowsTwoKeysAndADetailsClickOpensTheDetailThatItsCloseBoxCloses) {
  MakeTwoKeys();
  StartMainWindow();
  ASSERT_TRUE(ClickUntil(L"btnCertPage", [&] { return Visible(L"layoutTab") && Visible(L"tabCertpage"); }))
      << "the certificate page is not shown";
  EXPECT_FALSE(Visible(L"layoutMainIcon"));
  ASSERT_TRUE(kes_test::WaitUntil([&] { return Rows(L"cert_list_tab") == 4; })) << Rows(L"cert_list_tab");
  ASSERT_TRUE(move_pointer(kParkX, kParkY));

  const RECT list = PosOf(L"cert_list_tab");
  const RECT window{main_.x, main_.y, main_.x + main_.width, main_.y + main_.height};
  const std::string shot = settled_shot("certificates", window);
  // The page's tabs with "我的证书" chosen, and the list's header (the rows' dates change from day to day).
  RECT page = PosOf(L"tabCertContent");
  page.bottom = list.top + 28;
  EXPECT_TRUE(region_matches(shot, offset(page, main_.x, main_.y), "cert_page.png"));
  // The names of the four rows (their dates change with the day, their names do not).
  RECT names{list.left, list.top, list.left + 110, list.bottom};
  EXPECT_TRUE(region_matches(shot, offset(names, main_.x, main_.y), "cert_page_names.png"));

  // "详情" of the top row opens the detail dialog as a window of its own.
  RECT details{};
  OnUi([&] {
    auto* l = static_cast<DuiLib::CListUI*>(wnd_->GetPaintManager()->FindControl(L"cert_list_tab"));
    DuiLib::CControlUI* row = l ? l->GetItemAt(0) : nullptr;
    std::wstring name = L"btnCert";
    DuiLib::CControlUI* b = row ? row->FindControl(
                                      [](DuiLib::CControlUI* c, LPVOID d) -> DuiLib::CControlUI* {
                                        return c->GetName().str() == *static_cast<std::wstring*>(d) ? c : nullptr;
                                      },
                                      &name, UIFIND_ALL)
                                : nullptr;
    if (b) {
      EXPECT_EQ(b->GetText().str(), L"详情");
      details = b->GetPos();
    }
  });
  ASSERT_GT(details.right, details.left) << "no 详情 in the top row";
  ASSERT_TRUE(ClickControl(details));
  XWindow detail;
  ASSERT_TRUE(find_window("证书详情", &detail)) << "the detail dialog is not on the screen";
  EXPECT_EQ(detail.width, 480);
  EXPECT_EQ(detail.height, 460);
  ASSERT_TRUE(move_pointer(kParkX, kParkY));
  const std::string dshot =
      settled_shot("detail", RECT{detail.x, detail.y, detail.x + detail.width, detail.y + detail.height});
  // The title bar and the column of field names.
  EXPECT_TRUE(
      region_matches(dshot, RECT{detail.x, detail.y, detail.x + detail.width, detail.y + 34}, "detail_titlebar.png"));
  EXPECT_TRUE(region_matches(dshot, RECT{detail.x, detail.y + 34, detail.x + 140, detail.y + 34 + 13 * 26},
                             "detail_labels.png"));
  // The close box, the title bar's rightmost 34 pixels.
  ASSERT_TRUE(click(detail.x + detail.width - 17, detail.y + 17));
  EXPECT_TRUE(kova_test::wait_until(
      [&] {
        XWindow w;
        return !window_info(detail.id, &w) || !w.viewable;
      },
      20000))
      << "the close box did not close the detail";
  XWindow still;
  EXPECT_TRUE(window_info(main_.id, &still) && still.viewable) << "the main window went with the detail";
}

TEST_F(SuiteWindows, AMessageBoxShowsItsTitleTextAndButton) {
  std::thread box([] { MessageBoxW(nullptr, L"证书密码错误，还可以再试5次！", L"提示", MB_OK | MB_ICONWARNING); });
  XWindow w;
  ASSERT_TRUE(find_window("提示", &w)) << "no message box on the screen";
  EXPECT_GT(w.width, 200);
  EXPECT_GT(w.height, 80);
  const std::string shot = settled_shot("message_box", RECT{w.x, w.y, w.x + w.width, w.y + w.height});
  // The whole box: its size is the reference's.
  EXPECT_TRUE(region_matches(shot, RECT{w.x, w.y, w.x + w.width, w.y + w.height}, "message_box.png"));
  // A dialog of the desktop's own making: the window manager frames it.
  EXPECT_EQ(window_type(w), "_NET_WM_WINDOW_TYPE_DIALOG");
  if (!window_manager().empty()) {
    const RECT f = frame_of(w);
    EXPECT_GT(f.top, 0) << "no title bar of the window manager's";
    EXPECT_FALSE(can_maximise(w));
  }
  // Enter presses its one button, with the pointer over the box.
  ASSERT_TRUE(move_pointer(w.x + w.width / 2, w.y + 10));
  ASSERT_TRUE(key("Return"));
  box.join();
}

TEST_F(SuiteWindows, CipherDesksCertificateChoiceShowsAtItsTemplatesSize) {
  // A key in "MY", as the key middleware puts it there, and the machine's providers and controls.
  cipherdesk_test::prepare_machine();
  std::string out;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"create", "R1", "--user-pin", "111111"},
        std::vector<std::string>{"container", "R1", "C_rsa", "--type", "rsa"},
        std::vector<std::string>{"issue", "R1", "C_rsa", "--subject", "CN=Zhang San,O=Org,C=CN"},
        std::vector<std::string>{"plug", "R1"}})
    ASSERT_EQ(kova_test::softtoken_tool(args, &out), 0) << out;
  host::set_program_path(kova_test::stage_dir() + "/CipherDesk.exe");
  RegisterCipherDeskResources();
  std::promise<bool> filled;
  std::thread dialog([&] {
    CCert cert;
    CCertSelDlg dlg;
    bool ok = cert.FillCertList(dlg, 0, 1, 1) == 0 && dlg.Rows().size() == 1;
    filled.set_value(ok);
    if (ok) dlg.DoModal();
  });
  ASSERT_TRUE(filled.get_future().get()) << "the key's certificate is not in the list";
  XWindow w;
  ASSERT_TRUE(find_window("选择证书", &w)) << "the certificate choice is not on the screen";
  // 269 x 199 dialog units of its font.
  const RECT px = host::ui::dlu_to_pixels(0, 0, 269, 199, host::ui::base_units(host::ui::dialog_font(10)));
  EXPECT_EQ(w.width, px.right);
  EXPECT_EQ(w.height, px.bottom);
  const std::string shot = settled_shot("cert_choice", RECT{w.x, w.y, w.x + w.width, w.y + w.height});
  auto region = [&](int x, int y, int cx, int cy) {
    RECT r = host::ui::dlu_to_pixels(x, y, cx, cy, host::ui::base_units(host::ui::dialog_font(10)));
    return offset(r, w.x, w.y);
  };
  // The prompt, and the buttons' row.
  EXPECT_TRUE(region_matches(shot, region(7, 9, 251, 21), "cert_choice_prompt.png"));
  EXPECT_TRUE(region_matches(shot, region(90, 170, 172, 18), "cert_choice_buttons.png"));
  // Esc cancels.
  ASSERT_TRUE(move_pointer(w.x + w.width / 2, w.y + 10));
  ASSERT_TRUE(key("Escape"));
  dialog.join();
}

// Solvara in a process of its own: a page's signing request opens the PIN
// dialog on the screen, the PIN is typed, Return presses OK, and the reply's
// signature verifies with openssl.
TEST_F(SuiteWindows, ASignDataRequestOpensThePinDialogWhereTheTypedPinSigns) {
  std::string out;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"create", "R1", "--user-pin", "222222", "--retries", "6"},
        std::vector<std::string>{"container", "R1", "RSA_C", "--type", "rsa"},
        std::vector<std::string>{"issue", "R1", "RSA_C", "--subject", "CN=Rsa Signer,O=Org,C=CN", "--sig", "sha1",
                                 "--only", "sign"},
        std::vector<std::string>{"plug", "R1"}})
    ASSERT_EQ(kova_test::softtoken_tool(args, &out), 0) << out;
  // At the real pace: the PIN dialog closes by itself after 45 s of its clock.
  unsetenv("KOVA_TIME_SCALE");

  const desktop_test::SolvaraProcess solvara;
  ASSERT_TRUE(solvara.started());
  ASSERT_FALSE(solvara.url().empty()) << "no port published";
  auto post = [&](const std::string& body) { return solvara.Post(body); };
  const std::string id = solvara.FirstCertId();
  ASSERT_FALSE(id.empty());

  const std::string data = "hello from the page";
  std::future<Json::Value> reply = std::async(std::launch::async, [&] {
    Json::Value req;
    req["url"] = "SOF_SignData";
    req["CertID"] = id;
    req["InData"] = data;
    return post(Json::FastWriter().write(req));
  });
  XWindow pin;
  ASSERT_TRUE(find_window("Solvara", &pin)) << "the PIN dialog is not on the screen";
  // 187 x 101 dialog units of its 8-point font.
  const SIZE units = host::ui::base_units(host::ui::dialog_font(8));
  const RECT size = host::ui::dlu_to_pixels(0, 0, 187, 101, units);
  EXPECT_EQ(pin.width, size.right);
  EXPECT_EQ(pin.height, size.bottom);
  ASSERT_TRUE(move_pointer(pin.x + 2, pin.y + 2));
  const std::string shot = settled_shot("pin", RECT{pin.x, pin.y, pin.x + pin.width, pin.y + pin.height});
  EXPECT_TRUE(region_matches(shot, RECT{pin.x, pin.y, pin.x + pin.width, pin.y + pin.height}, "pin_dialog.png"));

  // Into the PIN edit: a click there, the PIN typed, Return for the default button.
  const RECT edit = offset(host::ui::dlu_to_pixels(62, 32, 87, 14, units), pin.x, pin.y);
  const POINT in_edit = centre(edit);
  ASSERT_TRUE(click(in_edit.x, in_edit.y));
  ASSERT_TRUE(type_text("222222"));
  // The edit shows dots, not the digits.
  const std::string typed = settled_shot("pin_typed", edit);
  EXPECT_TRUE(region_matches(typed, edit, "pin_edit_dots.png", 48, 0.04));
  ASSERT_TRUE(key("Return"));

  ASSERT_EQ(reply.wait_for(std::chrono::seconds(90)), std::future_status::ready);
  Json::Value r = reply.get();
  ASSERT_EQ(r["resultCode"].asString(), "0") << r;
  const std::string sig_file = kova_test::root() + "/sig.bin", msg_file = kova_test::root_file("msg", data);
  const std::string cert_der = kova_test::root() + "/cert.der";
  kova_test::write_file(kova_test::root() + "/sig.b64", r["SignData"].asString());
  kova_test::write_file(kova_test::root() + "/cert.b64", r["Cert"].asString());
  ASSERT_EQ(kova_test::run(
                {"/usr/bin/openssl", "base64", "-d", "-A", "-in", kova_test::root() + "/sig.b64", "-out", sig_file}),
            0);
  ASSERT_EQ(kova_test::run(
                {"/usr/bin/openssl", "base64", "-d", "-A", "-in", kova_test::root() + "/cert.b64", "-out", cert_der}),
            0);
  const std::string pub = kova_test::public_key_pem(kova_test::read_file(cert_der));
  EXPECT_TRUE(kova_test::openssl_verifies({"dgst", "-sha1", "-verify", pub, "-signature", sig_file, msg_file}));
  XWindow gone;
  EXPECT_TRUE(kova_test::wait_until([&] { return !window_info(pin.id, &gone) || !gone.viewable; }, 20000));
}

// The skinned windows draw their own caption: the main window and its
// message box have no frame of the window manager's, the box is the main
// window's modal dialog named by its caption, and neither can be maximised.
TEST_F(SuiteWindows, SkinnedWindowsHaveOneCaptionTheirOwnAndTheirKindAndOwner) {
  StartMainWindow();
  EXPECT_EQ(window_type(main_), "_NET_WM_WINDOW_TYPE_NORMAL");
  if (!window_manager().empty()) {
    EXPECT_TRUE(no_frame(frame_of(main_))) << property(main_.id, "_NET_FRAME_EXTENTS");
    EXPECT_FALSE(can_maximise(main_)) << property(main_.id, "_NET_WM_ALLOWED_ACTIONS");
  }
  // Its own caption moves it, with the pointer, held as a person holds it: a
  // button released before the program turned the press into a move is a
  // click, so the button stays down until the window follows the pointer,
  // which moves on a pixel at a time until the move has begun.
  const POINT from{main_.x + 300, main_.y + 20};
  ASSERT_TRUE(move_pointer(from.x, from.y));
  ASSERT_EQ(kova_test::run({"/usr/bin/xdotool", "mousedown", "1"}), 0);
  XWindow moved = main_;
  int nudge = 0;
  const bool following = kova_test::wait_until(
      [&] {
        const int dx = 40 + (nudge++ % 2);
        return move_pointer(from.x + dx, from.y + 20) && window_info(main_.id, &moved) && moved.x >= main_.x + 40 &&
               moved.y == main_.y + 20;
      },
      30000, 50);
  EXPECT_TRUE(following) << "the window stayed at " << moved.x << "," << moved.y << " under the held pointer";
  ASSERT_TRUE(move_pointer(from.x + 100, from.y + 60));
  kova_test::wait_until([&] { return window_info(main_.id, &moved) && moved.x == main_.x + 100; });
  ASSERT_EQ(kova_test::run({"/usr/bin/xdotool", "mouseup", "1"}), 0);
  const bool dragged = kova_test::wait_until([&] {
    return window_info(main_.id, &moved) && std::abs(moved.x - (main_.x + 100)) <= 2 &&
           std::abs(moved.y - (main_.y + 60)) <= 2;
  });
  EXPECT_TRUE(dragged) << "dragged from " << main_.x << "," << main_.y << " to " << moved.x << "," << moved.y;
  main_ = moved;
  ASSERT_TRUE(host::post_to_window_thread(hwnd_, [this] { wnd_->ShowMessageBox(L"没有检测到冲突.", true); }));
  XWindow box;
  ASSERT_TRUE(find_window("提示", &box)) << "the message box is not on the screen, or not named by its caption";
  EXPECT_EQ(window_type(box), "_NET_WM_WINDOW_TYPE_DIALOG");
  EXPECT_NE(transient_for(box).find(id_hex(main_)), std::string::npos) << transient_for(box);
  settled_shot("skinned_box", RECT{box.x, box.y, box.x + box.width, box.y + box.height});
  if (!window_manager().empty()) {
    EXPECT_TRUE(kova_test::wait_until([&] { return states(box).find("_NET_WM_STATE_MODAL") != std::string::npos; }))
        << states(box);
    EXPECT_TRUE(no_frame(frame_of(box))) << property(box.id, "_NET_FRAME_EXTENTS");
    EXPECT_FALSE(can_maximise(box));
  }
  // Its own close box, the caption's rightmost 34 pixels, answers it.
  ASSERT_TRUE(click(box.x + box.width - 17, box.y + 17));
  EXPECT_TRUE(kova_test::wait_until([&] {
    XWindow w;
    return !window_info(box.id, &w) || !w.viewable;
  })) << "the box's close box did not close it";
}

// The main menu (≡) opens at the click: its right edge at the pointer, its
// top at the pointer's height, as its alignment asks.
void ExpectMenuAtTheClick(const RECT& button, const XWindow& main, double scale) {
  const std::vector<unsigned long> known = top_level_windows();
  // A few pixels left of the button's middle, so that a menu at the button rather than the click shows.
  const POINT at{main.x + static_cast<int>((button.left + (button.right - button.left) / 3) * scale),
                 main.y + static_cast<int>((button.top + (button.bottom - button.top) / 2) * scale)};
  ASSERT_TRUE(click(at.x, at.y));
  XWindow menu;
  ASSERT_TRUE(kova_test::wait_until([&] {
    for (const XWindow& w : new_windows(known))
      if (w.width > 40 && w.height > 40) {
        menu = w;
        return true;
      }
    return false;
  })) << "no menu opened";
  EXPECT_NEAR(menu.x + menu.width, at.x, scale) << "the menu's left " << menu.x << ", width " << menu.width;
  EXPECT_NEAR(menu.y, at.y, scale);
  settled_shot(scale > 1 ? "main_menu_scale2" : "main_menu",
               RECT{main.x, main.y, menu.x + menu.width, menu.y + menu.height});
  ASSERT_TRUE(key("Escape"));
}

TEST_F(SuiteWindows, TheMainMenuOpensAtTheClick) {
  StartMainWindow();
  ExpectMenuAtTheClick(PosOf(L"menubtn"), main_, 1);
}

class SuiteWindowsAtTwiceTheScale : public SuiteWindows {
 protected:
  void SetUp() override {
    // The main window's 860 x 600 at twice the scale, with room around it.
    setenv("KOVA_TEST_SCREEN", "2400x1600", 1);
    setenv("GDK_SCALE", "2", 1);
    SuiteWindows::SetUp();
  }
};

TEST_F(SuiteWindowsAtTwiceTheScale, TheMainMenuOpensAtTheClick) {
  StartMainWindow();
  EXPECT_EQ(main_.width, 2 * 860);
  ExpectMenuAtTheClick(PosOf(L"menubtn"), main_, 2);
}

// A screen smaller than the main window (860 x 600 logical pixels) at
// either scale: centred, the window keeps its top left at the work area's,
// so that its caption with the logo and its tabs are on the screen (its
// close box, at the right of a window wider than the screen, cannot be).
struct SmallScreen {
  const char* size;
  int scale;
};
class SuiteWindowsOnASmallScreen : public SuiteWindows, public ::testing::WithParamInterface<SmallScreen> {
 protected:
  void SetUp() override {
    setenv("KOVA_TEST_SCREEN", GetParam().size, 1);
    setenv("GDK_SCALE", std::to_string(GetParam().scale).c_str(), 1);
    SuiteWindows::SetUp();
  }
};

TEST_P(SuiteWindowsOnASmallScreen, TheCentredMainWindowShowsItsTopLeftInTheWorkArea) {
  StartMainWindow();
  const int scale = GetParam().scale;
  ASSERT_EQ(main_.width, 860 * scale);
  ASSERT_GT(main_.height, screen().cy) << "the screen leaves the window room";
  RECT area{0, 0, screen().cx, screen().cy};
  if (!window_manager().empty()) {
    ASSERT_TRUE(net_work_area(&area));
  }
  XWindow at = main_;
  const auto at_origin = [&] { return window_info(main_.id, &at) && at.x == area.left && at.y == area.top; };
  EXPECT_TRUE(kova_test::wait_until(at_origin)) << "the main window's top left is at " << at.x << "," << at.y;
  const RECT tabs = PosOf(L"toolbar_news");
  ASSERT_GT(tabs.right, tabs.left);
  EXPECT_GE(at.y + tabs.top * scale, area.top) << "the tabs are above the screen";
  EXPECT_LE(at.x + tabs.right * scale, area.right) << "the first tab is off the screen";
  settled_shot(scale > 1 ? "small_screen_scale2" : "small_screen", RECT{0, 0, screen().cx, screen().cy});
}

INSTANTIATE_TEST_SUITE_P(BothScales, SuiteWindowsOnASmallScreen,
                         ::testing::Values(SmallScreen{"800x500", 1}, SmallScreen{"1600x1000", 2}),
                         [](const ::testing::TestParamInfo<SmallScreen>& p) {
                           return "Scale" + std::to_string(p.param.scale);
                         });

// A pushed message's pop-up: in the corner of the work area that a panel
// with a strut at the screen's bottom leaves, named by the message's title,
// a notice that leaves the keyboard with the window the person works in.
TEST_F(SuiteWindows, ThePopUpSitsInTheWorkAreasCornerAndLeavesTheFocusWhereItWas) {
  Panel bottom;
  bottom.edge = "bottom";
  bottom.align = "right";
  bottom.width = 120;
  bottom.height = 40;
  bottom.dock = true;
  auto panel = start_panel(bottom);
  ASSERT_TRUE(panel->started()) << "trayer did not start (is the package trayer installed?)";
  const SIZE screen_size = screen();
  // Without a window manager the program takes the panel's strut off the screen itself.
  RECT area{0, 0, screen_size.cx, screen_size.cy - 40};
  if (!window_manager().empty()) {
    ASSERT_TRUE(kova_test::wait_until([&] { return net_work_area(&area) && area.bottom == screen_size.cy - 40; }))
        << "the window manager left the panel's strut in the work area: " << area.bottom;
  }
  StartMainWindow();
  // The person works in the main window.
  ASSERT_TRUE(click(main_.x + 300, main_.y + 20));
  ASSERT_TRUE(kova_test::wait_until([&] { return focused_window() == main_.id; })) << focused_window();

  std::atomic<HWND> shown{nullptr};
  std::thread popup([&] {
    CPopUpWnd toast;
    if (!toast.Create(nullptr, L"", 0x96C80000, WS_EX_TOPMOST | WS_EX_WINDOWEDGE)) return;
    PopMsgInfo msg;
    msg.msgId = "7";
    msg.msgTitle = "Kova notice";
    msg.msgContent = "A message from the authority";
    toast.SetPopMsg(msg);
    shown = toast.GetHWND();
    toast.ShowModal();
  });
  XWindow w;
  const bool found = find_window("Kova notice", &w);
  EXPECT_TRUE(found) << "the pop-up is not on the screen, or not named by its message's title";
  if (found) {
    EXPECT_EQ(window_type(w), "_NET_WM_WINDOW_TYPE_NOTIFICATION");
    EXPECT_EQ(w.width, 300);
    EXPECT_EQ(w.height, 200);
    EXPECT_EQ(w.x, area.right - area.left - 300);
    EXPECT_EQ(w.y, area.bottom - area.top - 200);
    settled_shot("popup", RECT{w.x, w.y, w.x + w.width, w.y + w.height});
    if (!window_manager().empty()) {
      EXPECT_TRUE(no_frame(frame_of(w)));
    }
    // Still the main window's keyboard, all the while after the pop-up
    // came: watched, so that a focus taken and given back counts too.
    EXPECT_EQ(focused_window(), main_.id);
    EXPECT_FALSE(kova_test::wait_until([&] { return focused_window() != main_.id; }, 500, 20))
        << "the pop-up took the keyboard";
  }
  ASSERT_TRUE(kova_test::wait_until([&] { return shown.load() != nullptr; }));
  PostMessageW(shown.load(), WM_CLOSE, 0, 0);
  popup.join();
}

bool running(DWORD pid) {
  HANDLE p = OpenProcess(SYNCHRONIZE, FALSE, pid);
  if (!p) return false;
  const bool alive = WaitForSingleObject(p, 0) == WAIT_TIMEOUT;
  CloseHandle(p);
  return alive;
}

// Kestrovane.exe as a person starts it, a program of its own with the
// Solvara it starts, beside trayer's tray: its icon is in the tray, a right
// click there opens its tray menu at the pointer, the menu stays while the
// pointer goes to "退出", and that click ends Kestrovane and its Solvara.
TEST_F(SuiteWindows, KestrovanesTrayMenuOpensAtTheIconAndItsExitEndsKestrovaneAndItsSolvara) {
  ASSERT_FALSE(session_bus().empty()) << "dbus-daemon did not start";
  auto tray = start_tray();
  ASSERT_TRUE(tray->started()) << "trayer did not start (is the package trayer installed?)";
  kes_test::FolderOptions o;
  o.copy_program = true;
  dir_ = kes_test::MakeProgramFolder(o);
  const std::wstring exe = host::windows_path(dir_ + "/Kestrovane.exe");
  std::wstring cmd = L"\"" + exe + L"\"";
  const std::wstring cwd = host::windows_path(dir_);
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, cwd.c_str(), &si, &pi));
  CloseHandle(pi.hThread);
  struct Ender {
    HANDLE h;
    DWORD pid;
    ~Ender() {
      for (DWORD s : kes_test::SolvaraChildren(pid))
        if (HANDLE p = OpenProcess(PROCESS_TERMINATE, FALSE, s)) {
          TerminateProcess(p, 1);
          CloseHandle(p);
        }
      TerminateProcess(h, 1);
      WaitForSingleObject(h, 10000);
      CloseHandle(h);
    }
  } ender{pi.hProcess, pi.dwProcessId};
  ASSERT_TRUE(find_window("柯斯翎", &main_)) << "the main window is not on the screen";
  std::vector<DWORD> solvara;
  ASSERT_TRUE(kes_test::WaitUntil([&] { return !(solvara = kes_test::SolvaraChildren(pi.dwProcessId)).empty(); }))
      << "Kestrovane started no Solvara";

  // Its icon is the tray's first; a right click there opens its menu under the pointer.
  ASSERT_TRUE(wait_tray_icon(kova_test::root() + "/tray.png")) << "no icon in the tray";
  XWindow menu;
  ASSERT_TRUE(open_tray_menu(&menu)) << "no menu opened at the tray icon";
  // Three items: 系统设置, 关于, 退出, from the pointer's place down (the
  // menu cannot rise above the screen's top).
  EXPECT_GE(menu.width, 120);
  EXPECT_GE(menu.height, 3 * 20);
  EXPECT_EQ(menu.y, 0);
  EXPECT_EQ(menu.x, kIconX);

  // The pointer goes down the menu to its last item and the menu stays.
  const POINT exit_item{menu.x + menu.width / 2, menu.y + menu.height - 3 - (menu.height - 6) / 6};
  ASSERT_TRUE(move_pointer(menu.x + menu.width / 2, menu.y + 8));
  ASSERT_TRUE(move_pointer(exit_item.x, exit_item.y));
  const std::string shot = settled_shot("tray_menu", RECT{menu.x, menu.y, menu.x + menu.width, menu.y + menu.height});
  XWindow still;
  ASSERT_TRUE(window_info(menu.id, &still) && still.viewable) << "the menu went away; the screen is in " << shot;

  ASSERT_TRUE(click(exit_item.x, exit_item.y));
  EXPECT_EQ(WaitForSingleObject(pi.hProcess, 60000), WAIT_OBJECT_0) << "Kestrovane did not end";
  EXPECT_TRUE(kes_test::WaitUntil([&] {
    for (DWORD s : solvara)
      if (running(s)) return false;
    return true;
  })) << "its Solvara did not end";
}

}  // namespace
}  // namespace kova_test::desktop
