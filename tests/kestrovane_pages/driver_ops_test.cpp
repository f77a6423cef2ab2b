// The driver tab's operations as the user runs them: the one-key dialog's
// install and uninstall of a key model and the uninstall from a row of the
// driver list, each through TokenSetup and the vendor's own programs, with
// the progress the user waits on, the outcome shown and the list afterwards.
#include "driver_fixture.h"

namespace {
using namespace driver_test;

// The vendor's installer and uninstaller succeed ("ok") or fail ("fail").
std::string PlanWith(const std::string& install, const std::string& uninstall) {
  std::string plan = kPlan;
  auto set = [&](const std::string& section, const std::string& mode) {
    const size_t at = plan.find("Mode=ok", plan.find("[" + section + "]"));
    plan.replace(at, 7, "Mode=" + mode);
  };
  set(kPackage, install);
  set("unins000.exe", uninstall);
  return plan;
}

// The row of the vendor of vid_055c&pid_e618 in the one-key dialog: the models stand in their fixed order.
constexpr int kModelRow = 11;

class DriverOps : public DriverTab {
 protected:
  void UsePlan(const std::string& install, const std::string& uninstall) {
    kova_test::write_file(kova_test::root() + "/drive_c/FakeVendor/plan.ini", PlanWith(install, uninstall));
  }
  void OpenTab() {
    ASSERT_TRUE(WaitUntil([&] { return wnd_.load()->ServerState() == 3; }, 60000));
    ASSERT_TRUE(Main()->click(L"toolbar_driver"));
    OnUi([&] { wnd_.load()->ShowHomePage(false); });
    ASSERT_TRUE(WaitUntil([&] { return Text(L"driverlistbtn") == L"开始"; }, 60000));
  }
  // True once a pass of the list that began after this call ended with `n` rows
  // (each operation, and each report to the server, checks the list again, and
  // a pass begun before may still hold what was there before); `rows` gets them.
  bool ListHas(size_t n, std::vector<std::vector<std::wstring>>* rows = nullptr) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (std::chrono::steady_clock::now() < deadline) {
      std::vector<std::vector<std::wstring>> seen;
      if (!NextFreshPass(&seen)) return false;
      if (seen.size() == n) {
        if (rows) *rows = seen;
        return true;
      }
    }
    return false;
  }
  // The rows a pass of the list begun after this call left when it ended.
  // The window's messages are watched on its own thread: a mark goes into its
  // queue, then two more passes are asked for. A pass at work at the mark ends
  // behind it, so the second pass to end behind the mark began after it, and
  // the two asked for make sure that it comes. Its rows are read where the
  // window takes its end, before any later pass clears them. False when it
  // did not come in time.
  bool NextFreshPass(std::vector<std::vector<std::wstring>>* rows) {
    OnUi([&] {
      PassWatch& w = Watch();
      if (w.hwnd != hwnd_) {
        w = PassWatch{};
        w.hwnd = hwnd_;
        w.fixture = this;
        w.next = reinterpret_cast<WNDPROC>(
            SetWindowLongPtrW(hwnd_, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&DriverOps::Watched)));
      }
      w.marked = false;
      w.ended = 0;
      w.rows.clear();
      // Posted work and posted messages are taken in the order they came.
      host::post_to_window_thread(hwnd_, [] { Watch().marked = true; });
      wnd_.load()->DriverPage().RequestCheck();
      wnd_.load()->DriverPage().RequestCheck();
    });
    bool done = false;
    WaitUntil(
        [&] {
          OnUi([&] {
            done = Watch().ended >= 2;
            if (done) *rows = Watch().rows;
          });
          return done;
        },
        60000);
    return done;
  }
  // What the window's thread saw of the list's passes; that thread's alone.
  struct PassWatch {
    HWND hwnd = nullptr;
    WNDPROC next = nullptr;
    DriverOps* fixture = nullptr;
    bool marked = false;
    int ended = 0;                                // passes that ended behind the mark
    std::vector<std::vector<std::wstring>> rows;  // left by the second of them
  };
  static PassWatch& Watch() {
    static PassWatch w;
    return w;
  }
  static LRESULT CALLBACK Watched(HWND h, UINT msg, WPARAM wparam, LPARAM lparam) {
    PassWatch& w = Watch();
    const LRESULT r = CallWindowProcW(w.next, h, msg, wparam, lparam);
    if (h == w.hwnd && msg == WM_KOVA_DRIVER_DONE && w.marked && ++w.ended == 2) w.rows = w.fixture->Rows();
    return r;
  }
  // The progress dialog was shown with this text.
  static bool ProgressShown(const std::wstring& text) {
    for (const auto& r : host::ui::history())
      if (r.class_name == L"tabDriverfresh" && std::find(r.texts.begin(), r.texts.end(), text) != r.texts.end())
        return true;
    return false;
  }
  // Opens the one-key dialog from the tab and presses `button` on the model's row; the dialog stays open.
  void OneKey(Press* open, host::ui::SurfacePtr* dialog, DuiLib::CPaintManagerUI** pm) {
    open->t = std::thread([this] { Main()->click(L"oneKeyBtn"); });
    *dialog = host::ui::wait_for([](host::ui::Surface& s) { return s.class_name() == L"CDriverOneKey"; }, 60000);
    ASSERT_TRUE(*dialog);
    *pm = PaintManagerOf(*dialog);
    ASSERT_NE(*pm, nullptr);
  }
  // The driver operations the suite's server was told of, by their code.
  size_t Reported(const std::string& code) {
    size_t n = 0;
    for (const auto& r : server_.received(kReportPath)) {
      Json::Value v = ParseJson(ReportText(r));
      n += v["OPERATION"]["oprObjType"].asString() == "01" && v["OPERATION"]["oprCode"].asString() == code;
    }
    return n;
  }
  static bool Exists(const std::string& windows_relative) {
    return fs::exists(kova_test::root() + "/drive_c/" + windows_relative);
  }
};

constexpr char kP11[] = "Program Files/LMKey/GM3000KOVA/lmkeygm3000kova_p11.dll";

struct OneKeyCase {
  const char* install;
  const char* uninstall;
  const wchar_t* install_notice;
  const wchar_t* uninstall_notice;  // null: no uninstall
};

void PrintTo(const OneKeyCase& c, std::ostream* os) { *os << c.install << "/" << c.uninstall; }

class OneKeyOps : public DriverOps, public ::testing::WithParamInterface<OneKeyCase> {};

TEST_P(OneKeyOps, InstallAndUninstallOfAModelSayWhatTheVendorsProgramsDid) {
  const OneKeyCase& c = GetParam();
  UsePlan(c.install, c.uninstall);
  // No key is plugged: the list starts empty.
  Start();
  OpenTab();
  ASSERT_TRUE(ListHas(0));

  Press open;
  host::ui::SurfacePtr dialog;
  DuiLib::CPaintManagerUI* pm = nullptr;
  OneKey(&open, &dialog, &pm);
  {
    Press install;
    install.t = PressInRow(L"ListControl", kModelRow, L"btnInstall", pm);
    Answer(c.install_notice);
    install.Join();
  }
  EXPECT_TRUE(ProgressShown(L"正在一键安装驱动，请稍候..."));
  EXPECT_NE(Runs().find(std::string(kPackage) + "|/VERYSILENT /SP-"), std::string::npos) << Runs();
  const bool installed = std::wstring(c.install_notice) == L"驱动安装成功！";
  EXPECT_EQ(Exists(kP11), installed);
  // Again: a driver found installed already counts as installed, a package that fails fails again.
  {
    Press again;
    again.t = PressInRow(L"ListControl", kModelRow, L"btnInstall", pm);
    Answer(c.install_notice);
    again.Join();
  }
  EXPECT_EQ(Exists(kP11), installed);

  if (c.uninstall_notice) {
    // Asked first; a cancel leaves the driver alone.
    {
      Press uninstall;
      uninstall.t = PressInRow(L"ListControl", kModelRow, L"btnUninstall", pm);
      Answer(L"卸载前请先拔出该驱动对应的KEY，确认卸载当前驱动？", L"btnCancle");
      uninstall.Join();
    }
    EXPECT_EQ(Runs().find("unins000.exe|"), std::string::npos) << Runs();
    EXPECT_TRUE(Exists(kP11));
    {
      Press uninstall;
      uninstall.t = PressInRow(L"ListControl", kModelRow, L"btnUninstall", pm);
      Answer(L"卸载前请先拔出该驱动对应的KEY，确认卸载当前驱动？");
      Answer(c.uninstall_notice);
      uninstall.Join();
    }
    EXPECT_TRUE(ProgressShown(L"正在卸载当前驱动，请稍候..."));
    EXPECT_NE(Runs().find("unins000.exe|"), std::string::npos) << Runs();
    EXPECT_EQ(Exists(kP11), std::wstring(c.uninstall_notice) != L"驱动卸载成功！");
  }
  ASSERT_TRUE(dialog->click(L"closebtn"));
  open.Join();

  // The server hears of a driver installed and of each uninstall that ran.
  EXPECT_TRUE(WaitUntil([&] { return Reported("00") == (installed ? 1u : 0u); }, 30000));
  EXPECT_TRUE(WaitUntil([&] { return Reported("01") == (c.uninstall_notice ? 1u : 0u); }, 30000));
  // The tab's list, checked again after each operation, shows what is installed now.
  const bool still = installed && (!c.uninstall_notice || std::wstring(c.uninstall_notice) != L"驱动卸载成功！");
  std::vector<std::vector<std::wstring>> rows;
  ASSERT_TRUE(ListHas(still ? 1 : 0, &rows)) << Rows().size();
  if (still) {
    ASSERT_GE(rows[0].size(), 2u);
    EXPECT_EQ(rows[0][0], L"GM3000KOVA_Setup.exe");
    EXPECT_EQ(rows[0][1], L"1.0.0.1");
  }
}

INSTANTIATE_TEST_SUITE_P(Outcomes, OneKeyOps,
                         ::testing::Values(OneKeyCase{"ok", "ok", L"驱动安装成功！", L"驱动卸载成功！"},
                                           OneKeyCase{"ok", "fail", L"驱动安装成功！", L"驱动卸载失败！"},
                                           OneKeyCase{"fail", "ok", L"驱动安装失败！ 原因：驱动安装程序未能完成安装",
                                                      nullptr}),
                         [](const auto& info) {
                           return std::string("install_") + info.param.install + "_uninstall_" +
                                  (info.param.uninstall_notice ? info.param.uninstall : "none");
                         });

struct RowCase {
  const char* uninstall;
  const wchar_t* state;
  size_t rows_after;
};

void PrintTo(const RowCase& c, std::ostream* os) { *os << c.uninstall; }

class RowUninstall : public DriverOps, public ::testing::WithParamInterface<RowCase> {};

TEST_P(RowUninstall, AsksRunsTheUninstallerAndShowsTheNewList) {
  const RowCase& c = GetParam();
  UsePlan("ok", c.uninstall);
  // The key plugged at start has its driver installed.
  ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/kova-machine", "plug", "055c", "e618", "DRV1"}), 0);
  Start();
  ASSERT_TRUE(Shown(L"驱动安装成功！")) << host::utf8(Text(L"stateinfo"));
  OpenTab();
  // Once the server has heard of the install, whose report checks the list once more.
  ASSERT_TRUE(WaitUntil([&] { return Reported("00") == 1; }, 30000));
  std::vector<std::vector<std::wstring>> rows;
  ASSERT_TRUE(ListHas(1, &rows));
  ASSERT_GE(rows[0].size(), 5u);
  EXPECT_EQ(rows[0][4], L"卸载");
  DuiLib::CPaintManagerUI* pm = wnd_.load()->GetPaintManager();

  {
    Press cancel;
    cancel.t = PressInRow(L"driver_list_tab", 0, L"btnUnInstall", pm);
    Answer(L"卸载前请先拔出该驱动对应的KEY，确认卸载当前驱动？", L"btnCancle");
    cancel.Join();
  }
  EXPECT_EQ(Runs().find("unins000.exe|"), std::string::npos) << Runs();

  {
    Press uninstall;
    uninstall.t = PressInRow(L"driver_list_tab", 0, L"btnUnInstall", pm);
    Answer(L"卸载前请先拔出该驱动对应的KEY，确认卸载当前驱动？");
    uninstall.Join();
  }
  // The outcome stands on the tab until the next pass of the list.
  EXPECT_EQ(Text(L"stateinfo"), c.state);
  EXPECT_TRUE(ProgressShown(L"正在卸载当前驱动，请稍候..."));
  EXPECT_NE(Runs().find("unins000.exe|"), std::string::npos) << Runs();
  ASSERT_TRUE(WaitUntil([&] { return Reported("01") == 1; }, 30000));
  ASSERT_TRUE(ListHas(c.rows_after)) << Rows().size();
  EXPECT_EQ(Exists(kP11), c.rows_after == 1);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, RowUninstall,
                         ::testing::Values(RowCase{"ok", L"驱动卸载成功！", 0}, RowCase{"fail", L"驱动卸载失败！", 1}),
                         [](const auto& info) { return std::string("uninstaller_") + info.param.uninstall; });

// The window closes while a pass of the list has handed it rows it never takes:
// the page still frees them (the leak checker of the test build watches).
TEST_F(DriverOps, ClosingWhileTheListArrivesLeavesNoRowBehind) {
  ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/kova-machine", "plug", "055c", "e618", "DRV1"}), 0);
  Start();
  ASSERT_TRUE(Shown(L"驱动安装成功！")) << host::utf8(Text(L"stateinfo"));
  OpenTab();
  ASSERT_TRUE(ListHas(1));
  bool queued = false;
  host::call_on_window_thread(hwnd_, [&] {
    wnd_.load()->DriverPage().RequestCheck();
    // The window thread waits here, so the pass's rows stay in its queue.
    MSG m;
    queued = kova_test::wait_until(
        [&] { return PeekMessageW(&m, hwnd_, WM_KOVA_DRIVER_DONE, WM_KOVA_DRIVER_DONE, PM_NOREMOVE) != FALSE; }, 30000);
    SendMessageW(hwnd_, WM_CLOSE, 8, 0);
  });
  EXPECT_TRUE(queued);
  EXPECT_TRUE(WaitUntil([&] { return ended_.load(); }, 30000));
}
}  // namespace
