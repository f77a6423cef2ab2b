// The settings dialog as the user works it: its eleven check boxes and two
// update options written to user.dat only on a confirmed save, shown again
// after a restart; an unchanged save, the defaults, the discarded copy.
#include "daily_fixture.h"

namespace {
using namespace daily_test;

class Settings : public DailyWork {
 protected:
  void Open() {
    Folder();
    Start();
  }
  // The dialog, opened from the tray icon's menu.
  host::ui::SurfacePtr Dialog() {
    host::TrayIcon icon;
    for (auto& t : host::tray_icons())
      if (t.hwnd == hwnd_) icon = t;
    EXPECT_EQ(icon.hwnd, hwnd_);
    PostMessageW(hwnd_, icon.callback_message, icon.id, WM_RBUTTONUP);
    auto menu = host::ui::wait_for(
        [](host::ui::Surface& s) { return s.kind() == host::ui::Kind::Menu && s.is_open() && s.matches(L"退出"); },
        10000);
    if (!menu || !menu->click(L"Menu_Main_Settings")) return nullptr;
    return host::ui::wait_for([](host::ui::Surface& s) { return s.class_name() == L"SettingDialog" && s.is_open(); });
  }
  // The state the dialog shows for a control: "" or its states ("selected", "disabled", ...).
  static std::wstring State(host::ui::Surface& s, const std::wstring& name) {
    const std::wstring dump = s.dump();
    const size_t at = dump.find(L" " + name + L" ");
    if (at == std::wstring::npos) return L"(missing)";
    const std::wstring line = dump.substr(at, dump.find(L'\n', at) - at);
    const size_t open = line.rfind(L'[');
    return open == std::wstring::npos || line.back() != L']' ? L"" : line.substr(open + 1, line.size() - open - 2);
  }
  static bool Checked(host::ui::Surface& s, const std::wstring& name) {
    return State(s, name).find(L"selected") != std::wstring::npos;
  }
  std::string UserDat() { return kova_test::read_file(dir_ + "/user.dat"); }
  // The part of user.dat the dialog shows and changes (the pages keep their check times behind it).
  std::string DialogFields() {
    const std::string all = UserDat();
    return all.size() < 1314 ? all : all.substr(0, 273) + all.substr(1308, 6);
  }
  int BoxesShown(const std::wstring& text) {
    int n = 0;
    for (const auto& r : host::ui::history())
      if (r.class_name == L"CMessageBox" && std::find(r.texts.begin(), r.texts.end(), text) != r.texts.end()) ++n;
    return n;
  }
};

struct Field {
  const wchar_t* page;  // the option that shows its page
  const wchar_t* box;
  size_t offset;
};
const Field kFields[] = {
    {L"setting_OptNormal", L"chk_autoUsbInsertStart", 0}, {L"setting_OptNormal", L"chk_autoStart", 1},
    {L"setting_OptNormal", L"chk_link", 2},               {L"setting_OptNormal", L"chk_news", 1308},
    {L"setting_OptNormal", L"chk_service", 1313},         {L"setting_OptMsg", L"chk_keyIn", 269},
    {L"setting_OptMsg", L"chk_keyOut", 270},              {L"setting_OptMsg", L"chk_keyNews", 271},
};
const Field kFixed[] = {{L"setting_OptNormal", L"chk_cert", 1309},
                        {L"setting_OptNormal", L"chk_driver", 1310},
                        {L"setting_OptNormal", L"chk_control", 1311}};
constexpr wchar_t kSaved[] = L"系统设置成功，您将在下次启动柯斯翎生效！";

TEST_F(Settings, ChangedBoxesAndTheUpdateModeAreSavedToUserDatAndShownAfterARestart) {
  Open();
  auto dlg = Dialog();
  ASSERT_TRUE(dlg);
  // The record's defaults: every box on, the page checks shown but fixed.
  for (const auto& f : kFields) {
    ASSERT_TRUE(dlg->click(f.page));
    EXPECT_TRUE(Checked(*dlg, f.box)) << host::utf8(f.box);
  }
  for (const auto& f : kFixed) {
    EXPECT_TRUE(Checked(*dlg, f.box)) << host::utf8(f.box);
    EXPECT_NE(State(*dlg, f.box).find(L"disabled"), std::wstring::npos);
    EXPECT_FALSE(dlg->click(f.box));
  }
  // Every box the user may change, off; "remind before updating".
  for (const auto& f : kFields) {
    ASSERT_TRUE(dlg->click(f.page));
    ASSERT_TRUE(dlg->click(f.box)) << host::utf8(f.box);
    EXPECT_FALSE(Checked(*dlg, f.box));
  }
  ASSERT_TRUE(dlg->click(L"setting_OptUpdate"));
  // Nothing is written before the save.
  const std::string before = DialogFields();
  ASSERT_TRUE(dlg->click(L"opt_softRemindstart"));
  EXPECT_EQ(DialogFields(), before);
  ASSERT_TRUE(user_->add_rule(std::wstring(L"dialog ") + kSaved + L" => click okbtn"));
  ASSERT_TRUE(dlg->click(L"okbtn"));
  ASSERT_TRUE(WaitUntil([&] { return !dlg->is_open(); }));
  EXPECT_EQ(BoxesShown(kSaved), 1);

  std::string bytes = UserDat();
  ASSERT_EQ(bytes.size(), 1368u);
  for (const auto& f : kFields) EXPECT_EQ(bytes[f.offset], 0) << host::utf8(f.box);
  for (const auto& f : kFixed) EXPECT_EQ(bytes[f.offset], 1) << host::utf8(f.box);
  EXPECT_EQ(bytes[272], 0);  // update mode: remind first
  // In force in the main window at once.
  UserSettings in_window;
  ASSERT_TRUE(host::call_on_window_thread(hwnd_, [&] { in_window = wnd_.load()->Settings(); }));
  EXPECT_EQ(in_window.autoStart, 0);
  EXPECT_EQ(in_window.updateMode, 0);

  // After a restart the dialog shows what was saved; one box back on, saved again.
  Stop();
  Start();
  dlg = Dialog();
  ASSERT_TRUE(dlg);
  for (const auto& f : kFields) {
    ASSERT_TRUE(dlg->click(f.page));
    EXPECT_FALSE(Checked(*dlg, f.box)) << host::utf8(f.box);
  }
  ASSERT_TRUE(dlg->click(L"setting_OptNormal"));
  ASSERT_TRUE(dlg->click(L"chk_autoStart"));
  ASSERT_TRUE(dlg->click(L"setting_OptUpdate"));
  ASSERT_TRUE(dlg->click(L"opt_softAutostart"));
  ASSERT_TRUE(user_->add_rule(std::wstring(L"dialog ") + kSaved + L" => click okbtn"));
  ASSERT_TRUE(dlg->click(L"okbtn"));
  ASSERT_TRUE(WaitUntil([&] { return !dlg->is_open(); }));
  bytes = UserDat();
  ASSERT_EQ(bytes.size(), 1368u);
  EXPECT_EQ(bytes[1], 1);
  EXPECT_EQ(bytes[0], 0);
  EXPECT_EQ(bytes[272], 1);
}

TEST_F(Settings, AnUnchangedSaveWritesNothingAndTheDefaultsAreDiscardedUnlessSaved) {
  Open();
  auto dlg = Dialog();
  ASSERT_TRUE(dlg);
  const std::string before = DialogFields();
  ASSERT_TRUE(dlg->click(L"okbtn"));
  ASSERT_TRUE(WaitUntil([&] { return !dlg->is_open(); }));
  EXPECT_EQ(BoxesShown(kSaved), 0);
  EXPECT_EQ(DialogFields(), before);
  int result = -1;
  for (const auto& r : host::ui::history())
    if (r.class_name == L"SettingDialog") result = r.result;
  EXPECT_EQ(result, 1);

  // A change of the server edit alone asks and saves the record unchanged.
  dlg = Dialog();
  ASSERT_TRUE(dlg);
  ASSERT_TRUE(dlg->click(L"setting_OptNet"));
  ASSERT_TRUE(dlg->type(L"address_tesh", L"10.1.2.3"));
  ASSERT_TRUE(user_->add_rule(std::wstring(L"dialog ") + kSaved + L" => click okbtn"));
  ASSERT_TRUE(dlg->click(L"okbtn"));
  ASSERT_TRUE(WaitUntil([&] { return !dlg->is_open(); }));
  EXPECT_EQ(BoxesShown(kSaved), 1);
  std::string saved = UserDat();
  ASSERT_EQ(saved.size(), 1368u);
  EXPECT_EQ(saved.find("10.1.2.3"), std::string::npos);
  EXPECT_EQ(std::string(saved.c_str() + 3), "127.0.0.1");  // the start server, as the window had it

  // The defaults: declined, nothing; taken, shown with the start server; closed, discarded.
  dlg = Dialog();
  ASSERT_TRUE(dlg);
  ASSERT_TRUE(dlg->click(L"chk_link"));
  EXPECT_FALSE(Checked(*dlg, L"chk_link"));
  ASSERT_TRUE(user_->add_rule(L"dialog 确认恢复默认设置？ => click btnCancle"));
  ASSERT_TRUE(dlg->click(L"defautsetting"));
  ASSERT_TRUE(Answered(*user_, L"确认恢复默认设置？"));
  EXPECT_FALSE(Checked(*dlg, L"chk_link"));
  ASSERT_TRUE(user_->add_rule(L"dialog 确认恢复默认设置？ => click okbtn"));
  ASSERT_TRUE(dlg->click(L"defautsetting"));
  ASSERT_TRUE(Answered(*user_, L"确认恢复默认设置？"));
  EXPECT_TRUE(Checked(*dlg, L"chk_link"));
  ASSERT_TRUE(dlg->click(L"closebtn"));
  ASSERT_TRUE(WaitUntil([&] { return !dlg->is_open(); }));
  EXPECT_EQ(UserDat().substr(0, 273), saved.substr(0, 273));
  for (const auto& r : host::ui::history())
    if (r.class_name == L"SettingDialog") result = r.result;
  EXPECT_EQ(result, 2);
}

TEST_F(Settings, TheUpdateButtonStartsKestrovaneUpdateWithoutArgumentsAndTheDialogStays) {
  Open();
  auto dlg = Dialog();
  ASSERT_TRUE(dlg);
  ASSERT_TRUE(dlg->click(L"setting_OptUpdate"));
  ASSERT_TRUE(dlg->click(L"btnManualUpdate"));
  ASSERT_TRUE(WaitUntil([&] { return kova_test::read_file(starts_file()).find("KestrovaneUpdate.exe") != std::string::npos; }));
  EXPECT_EQ(kova_test::read_file(starts_file()).find("KestrovaneUpdate.exe \n") != std::string::npos ||
                kova_test::read_file(starts_file()).find("KestrovaneUpdate.exe\n") != std::string::npos,
            true)
      << kova_test::read_file(starts_file());
  EXPECT_TRUE(dlg->is_open());
  // The system page shows the host texts; the system text is labelled.
  ASSERT_TRUE(dlg->click(L"setting_OptAudio"));
  auto texts = dlg->texts();
  bool os = false;
  for (const auto& t : texts)
    if (t.rfind(L"操作系统版本: ", 0) == 0) os = true;
  EXPECT_TRUE(os);
  ASSERT_TRUE(dlg->click(L"closebtn"));
}

}  // namespace
