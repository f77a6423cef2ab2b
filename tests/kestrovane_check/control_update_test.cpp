// The browser-control page's update rows through the window: a control that
// the suite's server has in a newer version is listed with its update button,
// the button downloads the server's file and installs it, the page says how
// it went, and the next check lists the control in its new state.
#include <filesystem>
#include <thread>

#include "daily_fixture.h"
#include "host/extras.h"
#include "host/ui.h"
#include "winver.h"

namespace {
namespace fs = std::filesystem;
using namespace daily_test;

constexpr char kControl[] = "TestCtlC.dll";

std::string Built(const std::string& version) { return std::string(PLUGGUARD_CONTROLS) + "/" + version + "/" + kControl; }

std::string Md5(const std::string& path) {
  std::string out;
  kova_test::run({"/usr/bin/openssl", "md5", "-r", path}, &out);
  return out.substr(0, 32);
}

struct ControlRow {
  std::wstring name, version, status;
  bool update_enabled = false;
};

struct UpdateCase {
  const char* name;
  bool list_mended;  // the server's list carries the file's digest by the time the user presses the button
  const wchar_t* notice;
  const char* installed_after;
  const wchar_t* status_after;
};

void PrintTo(const UpdateCase& c, std::ostream* os) { *os << c.name; }

class ControlUpdate : public DailyWork, public ::testing::WithParamInterface<UpdateCase> {
 protected:
  void SetUp() override {
    DailyWork::SetUp();
    host::ui::set_responder(nullptr);
    Folder();
    Servers({{server_.port(), "test"}});
    Services();
    // Version 1.0.0.9 installed and registered, its copy in control\, the list asking for no more.
    const std::string system32 = kova_test::root() + "/drive_c/Windows/System32/";
    fs::copy_file(Built("1.0.0.9"), system32 + kControl, fs::copy_options::overwrite_existing);
    ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/regsvr32.exe", "/s",
                              std::string("C:\\Windows\\System32\\") + kControl}),
              0);
    fs::create_directories(dir_ + "/control");
    fs::copy_file(Built("1.0.0.9"), dir_ + "/control/" + kControl);
    kova_test::write_file(dir_ + "/conf/controlConfig.xml",
                          "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<config>\n<controls>\n<control name=\"" +
                              std::string(kControl) +
                              "\"><info id=\"3\" edition=\"1.0.0.9\" registerFlag=\"0\" progID=\"Kova.TestCtlC.1\" "
                              "appType=\"common\" appName=\"测试控件\" url=\"\"/></control>\n</controls>\n</config>\n");
    server_.set_answer("/files/TestCtlC.dll", kova_test::read_file(Built("1.0.0.12")));
    // Controls are taken only with the publisher's signature: the fake server signs with the demo key.
    const std::string keys = kova_test::source_dir() + "/tests/peers/suite_server/demo-key";
    fs::copy_file(keys + "/package-sign.pub.pem", dir_ + "/conf/PackageKey.pem", fs::copy_options::overwrite_existing);
    server_.set_signing_key(kova_test::read_file(keys + "/package-sign.pem"));
  }
  // The server's list of controls offers 1.0.0.12 under this digest.
  void Offer(const std::string& digest) {
    server_.set_version_list(3, "{\"data\":[{\"verId\":27,\"verName\":\"TestCtlC.dll\",\"verVersion\":\"1.0.0.12\","
                                "\"verUrl\":\"http://" + server_.host_port() +
                                    "/files/TestCtlC.dll\",\"ownerCode\":\"" + digest + "\",\"verType\":3}]}");
  }
  template <class Fn>
  void OnUi(Fn fn) {
    ASSERT_TRUE(host::call_on_window_thread(hwnd_, fn));
  }
  std::wstring Text(const wchar_t* name) {
    std::wstring out;
    OnUi([&] {
      if (DuiLib::CControlUI* c = wnd_.load()->GetPaintManager()->FindControl(name)) out = c->GetText().str();
    });
    return out;
  }
  // The control tab's rows: the three labels and the state of the update button.
  std::vector<ControlRow> Rows() {
    std::vector<ControlRow> rows;
    OnUi([&] {
      auto* list = static_cast<DuiLib::CListUI*>(wnd_.load()->GetPaintManager()->FindControl(L"control_list_tab"));
      for (int i = 0; list && i < list->GetCount(); ++i) {
        auto* row = static_cast<DuiLib::CContainerUI*>(list->GetItemAt(i)->GetInterface(L"Container"));
        ControlRow r;
        for (int j = 0; j < row->GetCount(); ++j) {
          DuiLib::CControlUI* c = row->GetItemAt(j);
          const std::wstring name = c->GetName().str();
          if (name == L"name") r.name = c->GetText().str();
          if (name == L"version") r.version = c->GetText().str();
          if (name == L"status") r.status = c->GetText().str();
          if (auto* box = static_cast<DuiLib::CContainerUI*>(c->GetInterface(L"Container")))
            if (box->GetCount() > 0 && box->GetItemAt(0)->GetName() == L"btnUpdate")
              r.update_enabled = box->GetItemAt(0)->IsEnabled();
        }
        rows.push_back(r);
      }
    });
    return rows;
  }
  // A check from the tab's start button, to its end.
  void Check() {
    auto main = host::ui::wait_for([this](host::ui::Surface& s) { return s.hwnd() == hwnd_; }, 60000);
    ASSERT_TRUE(main);
    ASSERT_TRUE(main->click(L"controllistbtn"));
    ASSERT_TRUE(WaitUntil([&] { return Text(L"controllistbtn") == L"开始" && Rows().size() == 1; }, 60000));
  }
  // Presses the update button of the first row as the user does; the press ends when the notice is answered.
  std::thread PressUpdate() {
    return std::thread([this] {
      host::call_on_window_thread(hwnd_, [this] {
        auto* list = static_cast<DuiLib::CListUI*>(wnd_.load()->GetPaintManager()->FindControl(L"control_list_tab"));
        DuiLib::CControlUI* row = list && list->GetCount() > 0 ? list->GetItemAt(0) : nullptr;
        DuiLib::CControlUI* button =
            row ? row->FindControl(
                      [](DuiLib::CControlUI* c, LPVOID) -> DuiLib::CControlUI* {
                        return c->GetName() == L"btnUpdate" ? c : nullptr;
                      },
                      nullptr, UIFIND_ALL)
                : nullptr;
        if (button) button->Activate();
      });
    });
  }
  std::string Installed() { return kova_test::file_version(kova_test::root() + "/drive_c/Windows/System32/" + kControl); }
  int Downloads() {
    int n = 0;
    for (const auto& r : server_.received())
      n += r.path == "/files/TestCtlC.dll";
    return n;
  }

  peers::SuiteServer server_;
};

TEST_P(ControlUpdate, TheRowOfAnOlderControlUpdatesFromTheServer) {
  const UpdateCase& c = GetParam();
  // The list first names a digest that no file has: the check's own update is refused.
  Offer(std::string(32, '0'));
  Start();
  ASSERT_TRUE(WaitUntil([&] { return wnd_.load()->ServerState() == 3; }, 60000));
  auto main = host::ui::wait_for([this](host::ui::Surface& s) { return s.hwnd() == hwnd_; }, 60000);
  ASSERT_TRUE(main);
  ASSERT_TRUE(main->click(L"toolbar_control"));
  OnUi([&] { wnd_.load()->ShowHomePage(false); });
  Check();
  auto rows = Rows();
  EXPECT_EQ(rows[0].name, L"TestCtlC.dll");
  EXPECT_EQ(rows[0].version, L"1.0.0.9");
  EXPECT_EQ(rows[0].status, L"修复失败");
  EXPECT_TRUE(rows[0].update_enabled);
  EXPECT_EQ(Installed(), "1.0.0.9");
  const int downloads = Downloads();
  EXPECT_GE(downloads, 1);

  if (c.list_mended) Offer(Md5(Built("1.0.0.12")));
  std::thread press = PressUpdate();
  auto box = host::ui::wait_for(
      [](host::ui::Surface& s) { return s.class_name() == L"CMessageBox" && s.is_open(); }, 60000);
  EXPECT_TRUE(box && box->matches(c.notice)) << (box ? host::utf8(box->dump()) : "no notice");
  if (box) box->click(L"okbtn");
  press.join();
  // The button fetched the file again, whatever became of it.
  EXPECT_EQ(Downloads(), downloads + 1);
  EXPECT_EQ(Installed(), c.installed_after);

  // The next check lists the control as it stands now.
  Check();
  rows = Rows();
  EXPECT_EQ(rows[0].version, host::to_wide(c.installed_after));
  EXPECT_EQ(rows[0].status, c.status_after);
  EXPECT_EQ(rows[0].update_enabled, std::wstring(c.status_after) != L"正常");
  EXPECT_EQ(Text(L"check_result"), L"检测完成");
}

INSTANTIATE_TEST_SUITE_P(Server, ControlUpdate,
                         ::testing::Values(UpdateCase{"mended", true, L"更新成功", "1.0.0.12", L"正常"},
                                           UpdateCase{"still_wrong", false, L"更新失败", "1.0.0.9", L"修复失败"}),
                         [](const auto& info) { return std::string(info.param.name); });
}  // namespace
