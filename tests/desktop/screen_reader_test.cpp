// What a screen reader finds of the drawn windows, through AT-SPI: a
// session bus of the test's own, the accessibility bus and registry that
// at-spi2-core starts on it, and pyatspi as the screen reader
// (atspi_probe.py). Solvara runs as a program of its own with the desktop's
// accessibility bridge on, as a person's desktop has it.
#include <json/json.h>

#include <cstdlib>
#include <future>
#include <sstream>
#include <thread>

#include "MainWnd.h"
// After the window's header, which brings the platform's calling conventions.
#include "desktop_fixture.h"
#include "host/extras.h"
#include "host/ui.h"
#include "kova_test/support.h"
#include "kova_test/tools.h"
#include "program_folder.h"
#include "seal_support.h"
#include "solvara_process.h"

namespace kova_test::desktop {
namespace {

// One object as the probe prints it.
struct Found {
  std::string role, name, states, actions;
  int depth = 0;  // 1: a window of the program
};

std::vector<Found> objects_of(DWORD pid) {
  std::string out;
  kova_test::run(
      {"/usr/bin/python3", kova_test::source_dir() + "/tests/desktop/atspi_probe.py", "dump", std::to_string(pid)},
      &out);
  std::vector<Found> found;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::vector<std::string> f;
    std::istringstream fields(line);
    for (std::string x; std::getline(fields, x, '\t');) f.push_back(x);
    f.resize(5);
    found.push_back(Found{f[1], f[2], f[3], f[4], std::atoi(f[0].c_str())});
  }
  return found;
}

const Found* find(const std::vector<Found>& all, const std::string& role, const std::string& name) {
  for (const Found& f : all)
    if (f.role == role && f.name == name) return &f;
  return nullptr;
}

bool has(const std::string& list, const std::string& word) {
  return ("," + list + ",").find("," + word + ",") != std::string::npos;
}

class ScreenReader : public DesktopTest {
 protected:
  void SetUp() override {
    DesktopTest::SetUp();
    kova_test::init_machine();
    host::ui::set_responder(nullptr);
    std::string out;
    ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/softtoken", "register-all", kova_test::stage_dir()}, &out), 0)
        << out;
  }
};

TEST_F(ScreenReader, FindsThePinDialogsEditAndOkByRoleAndNameAndOksActionAnswersTheDialog) {
  ASSERT_FALSE(session_bus().empty()) << "dbus-daemon did not start";
  std::string out;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"create", "R1", "--user-pin", "222222", "--retries", "6"},
        std::vector<std::string>{"container", "R1", "RSA_C", "--type", "rsa"},
        std::vector<std::string>{"issue", "R1", "RSA_C", "--subject", "CN=Rsa Signer,O=Org,C=CN", "--only", "sign"},
        std::vector<std::string>{"plug", "R1"}})
    ASSERT_EQ(kova_test::softtoken_tool(args, &out), 0) << out;

  // Solvara with the bridge on; this process keeps it off.
  const desktop_test::SolvaraProcess solvara(true);
  ASSERT_TRUE(solvara.started());
  ASSERT_FALSE(solvara.url().empty()) << "no port published";
  auto post = [&](const std::string& body) { return solvara.Post(body); };
  const std::string id = solvara.FirstCertId();
  ASSERT_FALSE(id.empty());
  std::future<Json::Value> reply = std::async(std::launch::async, [&] {
    Json::Value req;
    req["url"] = "SOF_SignData";
    req["CertID"] = id;
    req["InData"] = "read to me";
    return post(Json::FastWriter().write(req));
  });
  XWindow pin;
  ASSERT_TRUE(find_window("Solvara", &pin)) << "the PIN dialog is not on the screen";

  // The dialog's controls, once the program has told the bridge of them.
  std::vector<Found> all;
  ASSERT_TRUE(kova_test::wait_until(
      [&] {
        all = objects_of(solvara.pid());
        return find(all, "password text", "PIN码") && find(all, "push button", "确定");
      },
      60000, 500))
      << "the PIN dialog's edit and 确定 are not found; found " << all.size() << " objects";
  const Found* edit = find(all, "password text", "PIN码");
  EXPECT_TRUE(has(edit->states, "focused") && has(edit->states, "editable")) << edit->states;
  const Found* ok = find(all, "push button", "确定");
  EXPECT_TRUE(has(ok->states, "enabled")) << ok->states;
  EXPECT_EQ(ok->actions, "click");
  EXPECT_TRUE(find(all, "push button", "取消"));
  EXPECT_TRUE(find(all, "label", "PIN码"));

  // The PIN typed into the focused edit, and 确定 pressed by its action.
  ASSERT_TRUE(move_pointer(pin.x + 2, pin.y + 2));
  ASSERT_TRUE(type_text("222222"));
  ASSERT_EQ(kova_test::run({"/usr/bin/python3", kova_test::source_dir() + "/tests/desktop/atspi_probe.py", "act",
                            std::to_string(solvara.pid()), "push button", "确定"}),
            0);
  ASSERT_EQ(reply.wait_for(std::chrono::seconds(90)), std::future_status::ready);
  Json::Value r = reply.get();
  EXPECT_EQ(r["resultCode"].asString(), "0") << r;
  EXPECT_FALSE(r["SignData"].asString().empty()) << r;
}

// The main window in this process, with the bridge on for it (before the
// desktop starts here): its toolbar's tabs, its home page's buttons, and,
// once 我的证书's action has opened the certificate page, the list of the
// key's certificates, a row each with its 详情 button.
TEST_F(ScreenReader, FindsTheMainWindowsTabsButtonsAndCertificateListAndAButtonsActionOpensItsPage) {
  ASSERT_FALSE(session_bus().empty()) << "dbus-daemon did not start";
  unsetenv("NO_AT_BRIDGE");
  setenv("KOVA_TIME_SCALE", "10", 1);  // SealKeeper passes every 200 ms of real time
  seal_test::KeySpec key;
  key.serial = "PGSM2001";
  key.subject = {{"O", "Kova Test"}, {"CN", "Chen Yu"}};
  key.days = 365;
  seal_test::make_key(key);
  ASSERT_EQ(seal_test::plug(key.serial), 0);
  kes_test::FolderOptions o;
  o.solvara = false;
  const std::string dir = kes_test::MakeProgramFolder(o);
  host::set_program_path(dir + "/Kestrovane.exe");
  SetCurrentDirectoryW(host::windows_path(dir).c_str());
  std::promise<HWND> created;
  CMainWnd* wnd = nullptr;
  std::thread ui([&] {
    wnd = new CMainWnd;
    HWND h = wnd->Create(nullptr, kMainWndTitle, WS_VISIBLE | WS_OVERLAPPEDWINDOW, WS_EX_WINDOWEDGE);
    created.set_value(h);
    if (h) wnd->RunModal(true);
    delete wnd;
  });
  const HWND h = created.get_future().get();
  struct Ender {
    std::thread& t;
    HWND h;
    CMainWnd*& wnd;
    ~Ender() {
      if (h && IsWindow(h)) {
        host::call_on_window_thread(h, [&] { wnd->RequestExit(); });
        PostMessageW(h, WM_CLOSE, 8, 0);
      }
      t.join();
      unsetenv("KOVA_TIME_SCALE");
      setenv("NO_AT_BRIDGE", "1", 1);
    }
  } ender{ui, h, wnd};
  ASSERT_NE(h, nullptr);
  XWindow main;
  ASSERT_TRUE(find_window("柯斯翎", &main)) << "the main window is not on the screen";

  const DWORD self = GetCurrentProcessId();
  std::vector<Found> all;
  ASSERT_TRUE(kova_test::wait_until(
      [&] {
        all = objects_of(self);
        return find(all, "page tab", "证书") && find(all, "push button", "我的证书");
      },
      60000, 500))
      << "the main window's tabs and buttons are not found; found " << all.size() << " objects";
  const Found* news = find(all, "page tab", "消息");
  ASSERT_TRUE(news);
  EXPECT_TRUE(has(news->states, "selected")) << news->states;
  EXPECT_FALSE(has(find(all, "page tab", "证书")->states, "selected"));
  EXPECT_EQ(find(all, "push button", "我的证书")->actions, "click");
  // A sign of a caption is read by its tooltip.
  EXPECT_TRUE(find(all, "push button", "关闭"));
  EXPECT_TRUE(find(all, "push button", "主菜单"));

  ASSERT_EQ(kova_test::run({"/usr/bin/python3", kova_test::source_dir() + "/tests/desktop/atspi_probe.py", "act",
                            std::to_string(self), "push button", "我的证书"}),
            0);
  // The certificate page: the key's two certificates, a row each, named by their texts.
  std::vector<Found> rows;
  EXPECT_TRUE(kova_test::wait_until(
      [&] {
        all = objects_of(self);
        rows.clear();
        for (const Found& f : all)
          if (f.role == "list item" && f.name.find("CHEN YU") != std::string::npos) rows.push_back(f);
        return rows.size() == 2 && find(all, "push button", "详情");
      },
      60000, 500))
      << "the certificate list is not found; found " << all.size() << " objects, " << rows.size() << " rows" << [&] {
           std::string t;
           for (const Found& f : all) t += "\n" + f.role + " | " + f.name + " | " + f.states;
           return t;
         }();
  EXPECT_TRUE(find(all, "list", ""));
  EXPECT_FALSE(find(all, "push button", "我的证书")) << "the home page's button is still shown";

  // 详情's action opens the detail over the main window, which takes no
  // input meanwhile: its controls read as disabled and have no action.
  auto act = [&](const std::string& role, const std::string& name) {
    return kova_test::run({"/usr/bin/python3", kova_test::source_dir() + "/tests/desktop/atspi_probe.py", "act",
                           std::to_string(self), role, name});
  };
  ASSERT_EQ(act("push button", "详情"), 0);
  XWindow detail;
  ASSERT_TRUE(find_window("证书详情", &detail)) << "the detail dialog is not on the screen";
  EXPECT_TRUE(kova_test::wait_until(
      [&] {
        all = objects_of(self);
        const Found* tab = find(all, "page tab", "证书");
        return tab && !has(tab->states, "enabled") && tab->actions.empty() && find(all, "dialog", "证书详情");
      },
      30000, 500))
      << "the main window's tabs still read as usable under the detail";
  EXPECT_NE(act("page tab", "驱动"), 0);
  // The detail's own close box, found by its tooltip, closes it.
  ASSERT_EQ(act("push button", "关闭"), 0);
  EXPECT_TRUE(kova_test::wait_until(
      [&] {
        XWindow w;
        return !window_info(detail.id, &w) || !w.viewable;
      },
      20000))
      << "the detail's close box did not close it";

  // The program's own skinned box (冲突检测's answer) reads as an alert, not
  // as a dialog, its text a label; its 确定 closes it.
  const std::string text = "没有检测到冲突.";
  ASSERT_TRUE(kova_test::wait_until([&] { return act("push button", "冲突检测") == 0; }, 20000))
      << "冲突检测 is not usable again after the detail";
  const Found* box = nullptr;
  EXPECT_TRUE(kova_test::wait_until(
      [&] {
        all = objects_of(self);
        // The window that holds the text.
        box = nullptr;
        const Found* window = nullptr;
        for (const Found& f : all) {
          if (f.depth == 1) window = &f;
          if (f.role == "label" && f.name == text) box = window;
        }
        return box != nullptr;
      },
      30000, 500))
      << "the box and its text are not found; found" << [&] {
           std::string t;
           for (const Found& f : all) t += "\n" + std::to_string(f.depth) + " " + f.role + " | " + f.name;
           return t;
         }();
  ASSERT_TRUE(box);
  EXPECT_EQ(box->role, "alert");
  ASSERT_EQ(act("push button", "确定"), 0);
  EXPECT_TRUE(kova_test::wait_until(
      [&] {
        all = objects_of(self);
        return !find(all, "label", text);
      },
      20000, 500))
      << "the box's 确定 did not close it";
}

}  // namespace
}  // namespace kova_test::desktop
