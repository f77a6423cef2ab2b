// The driver tab's ground: the main window with the real TokenSetup module
// over a vendor's package (tests/peers/fake_driver) in drivers\, the fake
// suite server offering the package's newer version, and the user's hands on
// the tab's rows and on the dialogs it opens.
#pragma once

#include "daily_fixture.h"
#include "CUser.h"
// After the window's header, which brings the platform's calling conventions.
#include "DriverDialogs.h"

namespace driver_test {
using namespace daily_test;

inline constexpr char kPackage[] = "GM3000KOVA_Setup.exe";

// The vendor package of the key model vid_055c&pid_e618 as conf\DrvCheckConfig.ini describes it.
inline constexpr char kPlan[] =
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

inline std::string Md5(const std::string& path) {
  std::string out;
  kova_test::run({"/usr/bin/md5sum", path}, &out);
  return out.substr(0, 32);
}

// A thread that presses something and returns when its dialogs have closed;
// a failed step closes what is still open so that the case ends.
struct Press {
  std::thread t;
  ~Press() {
    if (!t.joinable()) return;
    for (auto& s : host::ui::open_surfaces())
      if (s->class_name() != L"MainWnd" && s->kind() != host::ui::Kind::Window) s->close();
    t.join();
  }
  void Join() { t.join(); }
};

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
    // Driver packages are taken only with the publisher's signature: the fake server signs with the demo key.
    const std::string keys = kova_test::source_dir() + "/tests/peers/suite_server/demo-key";
    fs::copy_file(keys + "/package-sign.pub.pem", dir_ + "/conf/PackageKey.pem", fs::copy_options::overwrite_existing);
    server_.set_signing_key(kova_test::read_file(keys + "/package-sign.pem"));
  }
  template <class Fn>
  void OnUi(Fn fn) {
    ASSERT_TRUE(host::call_on_window_thread(hwnd_, fn));
  }
  host::ui::SurfacePtr Main() {
    return host::ui::wait_for([this](host::ui::Surface& s) { return s.hwnd() == hwnd_; }, 60000);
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
    // A pass of the list that starts in between empties it and adds its rows
    // again: the press waits for the row's button as a person would.
    return std::thread([=] {
      HWND owner = pm->GetPaintWindow();
      bool pressed = false;
      for (int tries = 0; !pressed && tries < 600; ++tries) {
        if (tries) Sleep(100);
        bool reached = host::call_on_window_thread(owner, [&] {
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
          pressed = target && target->Activate();
        });
        if (!reached) break;  // the window is gone
      }
    });
  }
  // The paint manager of an open dialog of the window thread, to reach its rows as the user does.
  DuiLib::CPaintManagerUI* PaintManagerOf(const host::ui::SurfacePtr& dialog) {
    DuiLib::CPaintManagerUI* pm = nullptr;
    OnUi([&] {
      auto* wnd = reinterpret_cast<DuiLib::CWindowWnd*>(GetWindowLongPtrW(dialog->hwnd(), GWLP_USERDATA));
      if (auto* base = dynamic_cast<DuiLib::WindowImplBase*>(wnd)) pm = base->GetPaintManager();
    });
    return pm;
  }
  // Answers the message box that shows `text` with its OK button (or the one named).
  void Answer(const std::wstring& text, const wchar_t* button = L"okbtn") {
    auto box = host::ui::wait_for(
        [&](host::ui::Surface& s) { return s.class_name() == L"CMessageBox" && s.matches(text); }, 120000);
    std::string open;
    for (auto& s : host::ui::open_surfaces()) open += host::utf8(s->class_name() + L": " + s->dump()) + "\n";
    ASSERT_TRUE(box) << host::utf8(text) << "\n" << open;
    ASSERT_TRUE(box->click(button)) << host::utf8(text) << "\n" << open;
    ASSERT_TRUE(WaitUntil([&] { return !box->is_open(); }));
  }
  // The page's status line said `text` at the end of an operation: the
  // window's log tells, as the line itself may be replaced by the next check
  // before anyone looks (the start's key scan and the certificate page's
  // scan each check the plugged key).
  bool Shown(const std::wstring& text) {
    const std::string line = "the page shows: " + CUser().WStrToStr(text);
    return WaitUntil([&] { return Log().find(line) != std::string::npos; }, 60000);
  }
  std::string Runs() { return kova_test::read_file(kova_test::root() + "/drive_c/FakeVendor/runs.log"); }

  peers::SuiteServer server_;
};

}  // namespace driver_test
