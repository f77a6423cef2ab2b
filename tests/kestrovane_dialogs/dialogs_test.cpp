// The main program's dialogs: the message box from a worker, the about dialog and its link.
#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

#include "AboutDialog.h"
#include "Commfunc.h"
#include "MessageBox.h"
#include "host/extras.h"
#include "host/files.h"
#include "host/ui.h"
#include "kova_test/support.h"

// The main window as the About dialog sees it.
class CMainWnd {
 public:
  tagVersionIni version;
  std::string current_version_format;  // ANSI
};
tagVersionIni MainWndReloadVersion(CMainWnd* owner) {
  g_Commfunc.ReadVersionIni(owner->version);  // unreadable: the record keeps what it had
  return owner->version;
}
std::string MainWndUiText(CMainWnd* owner, const char* name) {
  return std::string(name) == "update_current_version" ? owner->current_version_format : std::string();
}

namespace {

namespace fs = std::filesystem;
constexpr DWORD kDialogStyle = 0x96C80000;
constexpr DWORD kDialogExStyle = 0x100;

// A program folder in the machine root with the staged skins and a version file.
class Dialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = kova_test::root() + "/prog";
    fs::create_directories(dir + "/conf");
    fs::copy(kova_test::stage_dir() + "/skin", dir + "/skin", fs::copy_options::recursive);
    kova_test::write_file(dir + "/conf/version.ini",
                          "[versioninfo]\r\nMajorVersion=2\r\nMinorVersion=0\r\nBuild=1\r\nPrivateNumber=15\r\n");
    host::set_program_path(dir + "/Kestrovane.exe");
    responder_ = std::make_shared<host::ui::ScriptedResponder>();
    host::ui::set_responder(responder_);
  }
  void TearDown() override { host::ui::set_responder(nullptr); }
  std::shared_ptr<host::ui::ScriptedResponder> responder_;
};

// What InitWindow left in the skin.
struct ProbeBox : CMessageBox {
  void InitWindow() override {
    CMessageBox::InitWindow();
    ok_left = m_PaintManager.FindControl(L"okbtn")->GetPadding().left;
    cancel_left = m_PaintManager.FindControl(L"btnCancle")->GetPadding().left;
    cancel_shown = m_PaintManager.FindControl(L"btnCancle")->IsVisible();
    msg = m_PaintManager.FindControl(L"msg")->GetText().str();
  }
  LONG ok_left = -1, cancel_left = -1;
  bool cancel_shown = false;
  std::wstring msg;
};

struct BoxCase {
  bool question;
  const wchar_t* action;
  UINT result;
};

TEST_F(Dialogs, MessageBoxResultsAndLayoutFromAWorkerThread) {
  const BoxCase cases[] = {
      {true, L"click okbtn", 1}, {true, L"click btnCancle", 2}, {true, L"close", 2},
      {false, L"click okbtn", 1}, {false, L"close", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.action);
    ASSERT_TRUE(responder_->add_rule(std::wstring(L"dialog 请确认 => ") + c.action));
    ProbeBox probe;
    UINT result = 0;
    // Worker threads of the main program open their boxes themselves.
    std::thread worker([&] {
      probe.SetMsgText(L"请确认：继续延期？");
      probe.SetShowCancel(c.question);
      ASSERT_NE(probe.Create(nullptr, L"", kDialogStyle, kDialogExStyle, CW_USEDEFAULT, CW_USEDEFAULT,
                             CW_USEDEFAULT, CW_USEDEFAULT, nullptr),
                nullptr);
      result = probe.ShowModal();
    });
    worker.join();
    EXPECT_EQ(result, c.result);
    EXPECT_EQ(probe.msg, L"请确认：继续延期？");
    EXPECT_EQ(probe.cancel_shown, c.question);
    // The skin puts okbtn at 60; alone it moves 80 to the right.
    EXPECT_EQ(probe.ok_left, c.question ? 60 : 140);
    EXPECT_EQ(probe.cancel_left, 30);
  }
  EXPECT_EQ(responder_->rules_left(), 0u);
  auto h = host::ui::history();
  ASSERT_EQ(h.size(), 5u);
  EXPECT_EQ(h[0].class_name, L"CMessageBox");
  EXPECT_EQ(h[4].result, 2);
}

TEST_F(Dialogs, PlatformMessageBoxOnAWorkerIsAnsweredByAScriptFile) {
  std::string script = kova_test::root() + "/ui.script";
  kova_test::write_file(script, "# answers\nbox 请先选择证书 => button 确定\nalways box 删除 => button 否\n");
  ASSERT_TRUE(responder_->load_file(script));
  int first = 0, second = 0, third = 0;
  std::thread worker([&] {
    first = MessageBoxW(nullptr, L"请先选择证书", L"Solvara", MB_OK);
    second = MessageBoxW(nullptr, L"删除证书？", L"Solvara", MB_YESNO);
    third = MessageBoxW(nullptr, L"再删除一个？", L"Solvara", MB_YESNO);
  });
  worker.join();
  EXPECT_EQ(first, IDOK);
  EXPECT_EQ(second, IDNO);
  EXPECT_EQ(third, IDNO);
  EXPECT_EQ(responder_->rules_left(), 1u);  // the "always" rule stays
  EXPECT_FALSE(responder_->add_rule(L"box x => explode"));
}

struct AboutCase {
  bool with_owner;
  const wchar_t* action;
  UINT result;
  const wchar_t* version_text;
};

TEST_F(Dialogs, AboutDialogShowsTheVersionOnDiskAndEndsWithItsButtons) {
  CMainWnd owner;
  owner.current_version_format = host::to_bytes(L"当前版本：%s.%s.%s.%s");
  owner.version = tagVersionIni{"9", "9", "9", "9"};
  const AboutCase cases[] = {
      {true, L"click okbtn", 1, L"当前版本：2.0.1.15"},
      {true, L"click closebtn", 2, L"当前版本：2.0.1.15"},
      {false, L"click okbtn", 1, L"当前版本："},  // the skin's own text
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.version_text);
    std::wstring shown;
    auto* about = new CAboutDialog(L"About.xml", c.with_owner ? &owner : nullptr);
    ASSERT_NE(about->Create(nullptr, L"关于", kDialogStyle, kDialogExStyle), nullptr);
    std::thread user([&] {
      auto s = host::ui::wait_for(host::ui::Kind::Dialog, L"关于");
      ASSERT_NE(s, nullptr);
      EXPECT_EQ(s->class_name(), L"AboutDialog");
      for (auto& t : s->texts())
        if (t.rfind(L"当前版本", 0) == 0) shown = t;
      EXPECT_TRUE(s->click(c.action + 6));
    });
    UINT r = about->ShowModal();
    user.join();
    delete about;
    EXPECT_EQ(r, c.result);
    EXPECT_EQ(shown, c.version_text);
  }
  EXPECT_EQ(owner.version.Build, "1");  // refilled from conf/version.ini
}

TEST_F(Dialogs, AboutLinkOpensItsOwnTextInTheBrowser) {
  auto* about = new CAboutDialog(L"About.xml", nullptr);
  ASSERT_NE(about->Create(nullptr, L"关于", kDialogStyle, kDialogExStyle), nullptr);
  std::thread user([&] {
    auto s = host::ui::wait_for(host::ui::Kind::Dialog, L"关于");
    ASSERT_NE(s, nullptr);
    EXPECT_TRUE(s->click(L"officeaddress"));
    EXPECT_TRUE(s->is_open());  // the link leaves the dialog open
    s->click(L"okbtn");
  });
  EXPECT_EQ(about->ShowModal(), 1u);
  user.join();
  delete about;
  std::string log = kova_test::read_file(kova_test::root() + "/run/opened.log");
  EXPECT_NE(log.find("http://www.kova-ca.cn"), std::string::npos) << log;
}

}  // namespace
