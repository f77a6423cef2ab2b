// The PIN prompt of the certificate check and the key's PIN change, driven
// as the user drives them, over the real SealKeeper module and PIN library
// on a software key; the detail dialog's texts for the edge dates.
#include <gtest/gtest.h>

#include <future>

#include "MainWnd.h"
// After the window's header, which brings the platform's calling conventions.
#include "CertDialogs.h"
#include "host/extras.h"
#include "host/ui.h"
#include "kova_test/support.h"
#include "seal_support.h"
#include "softtoken/token.h"

namespace {
constexpr DWORD kDialogStyle = 0x96C80000;
constexpr DWORD kDialogExStyle = 0x100;

bool UserPinIs(const std::string& serial, const std::string& pin) {
  softtoken::Token t;
  if (!softtoken::load(serial, &t)) return false;
  softtoken::Pin p = t.apps.at(0).user_pin;  // a copy: the check counts nothing down on the key
  return softtoken::check_pin(&p, pin) == softtoken::PinResult::ok;
}

class PinDialogs : public ::testing::Test {
 protected:
  void SetUp() override {
    kova_test::init_machine();
    host::ui::set_responder(nullptr);
    host::ui::clear_history();
    std::string out;
    ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/softtoken", "register-all", kova_test::stage_dir()}, &out), 0)
        << out;
    // The staged program folder: its skins, and SetUserPIN.dll beside the program.
    host::set_program_path(kova_test::stage_dir() + "/Kestrovane.exe");
  }
  void TearDown() override {
    if (ui_.joinable()) ui_.join();
    host::set_program_path("");
  }
  // Runs `dlg` modally on a thread of its own; its result arrives in result_.
  template <class Dlg>
  host::ui::SurfacePtr Open(Dlg* dlg, const wchar_t* cls, const wchar_t* title) {
    ui_ = std::thread([this, dlg, title] {
      UINT r = 0;
      if (dlg->Create(nullptr, title, kDialogStyle, kDialogExStyle)) r = dlg->ShowModal();
      result_ = static_cast<int>(r);
      delete dlg;
    });
    return host::ui::wait_for([cls](host::ui::Surface& s) { return s.class_name() == cls; }, 60000);
  }
  // Presses the dialog's "okbtn"; the text of the message box it showed
  // (empty when none came), which is then confirmed.
  std::wstring PressOk(const host::ui::SurfacePtr& dlg) {
    std::thread press([dlg] { dlg->click(L"okbtn"); });
    std::wstring text;
    auto box = host::ui::wait_for(
        [](host::ui::Surface& s) { return s.class_name() == L"CMessageBox" && s.is_open(); }, 3000);
    if (box) {
      for (const auto& t : box->texts())
        if (t != L"提示" && t != L"×" && t != L"确定" && t != L"取消") text = t;
      box->click(L"okbtn");
      kova_test::wait_until([&] { return !box->is_open(); });
    }
    press.join();
    return text;
  }
  std::thread ui_;
  std::atomic<int> result_{-1};
};

TEST_F(PinDialogs, PinPromptTakesSixToFifteenCharacters) {
  auto dlg = Open(new CCertPinDlg(L"cert_pin.xml"), L"CCertPinDlg", L"请输入CA密码");
  ASSERT_TRUE(dlg);
  for (const wchar_t* pin : {L"12345", L"1234567890123456"}) {
    ASSERT_TRUE(dlg->type(L"old_password", pin));
    EXPECT_EQ(PressOk(dlg), L"密码长度不正确，正确的长度为6至15位!") << host::utf8(pin);
    // The edit is emptied and the prompt stays.
    auto texts = dlg->texts();
    EXPECT_EQ(std::count(texts.begin(), texts.end(), std::wstring(L"*****")), 0);
    EXPECT_TRUE(dlg->is_open());
  }
  ASSERT_TRUE(dlg->type(L"old_password", L"123456789012345"));
  EXPECT_EQ(PressOk(dlg), L"");
  ui_.join();
  EXPECT_EQ(result_, 1);
}

TEST_F(PinDialogs, ChangePinRefusesEachBadEntryThenReportsTheKeysAnswer) {
  seal_test::KeySpec spec;
  spec.serial = "PGPIN001";
  spec.user_pin = "12345678";
  seal_test::make_key(spec);
  ASSERT_EQ(seal_test::plug(spec.serial), 0);
  seal_test::Module keeper;
  ASSERT_TRUE(keeper.loaded());
  auto* owner = new CMainWnd;
  auto dlg = Open(new CChangePwdDlg(L"change_password.xml", 19, keeper.get(), owner), L"CChangePwdDlg", L"密码修改");
  ASSERT_TRUE(dlg);

  const struct {
    const wchar_t *old_pin, *new_pin, *sure, *message;
  } cases[] = {
      {L"", L"abcdefg", L"abcdefg", L"原始密码不能为空!"},
      {L"12345678", L"", L"abcdefg", L"新密码不能为空!"},
      {L"12345678", L"abcdefg", L"", L"新密码不能为空!"},
      {L"1234567中", L"abcdefg", L"abcdefg", L"原始密码中不可以有中文!"},
      // A full-width character is refused before the length.
      {L"12345678", L"a中", L"a中", L"新密码中不可以有中文!"},
      {L"12345", L"abcdefg", L"abcdefg", L"原始密码长度不正确，正确的长度为6至15位!"},
      {L"12345678", L"abcdefghijklmnop", L"abcdefghijklmnop", L"新密码不正确，正确的长度为6至15位!!"},
      {L"12345678", L"abcdefg", L"abcdefh", L"两次新密码输入不一致!"},
      {L"Abcdefg1", L"aBCDEFG1", L"aBCDEFG1", L"新口令和旧口令不可以相同!"},
      // The key's own answers: a wrong old PIN with nine tries left, then the right one.
      {L"11111111", L"87654321", L"87654321", L"原始密码错误，再输入9次错误后usbkey将被锁定!"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(host::utf8(c.message));
    ASSERT_TRUE(dlg->type(L"old_password", c.old_pin));
    ASSERT_TRUE(dlg->type(L"new_password", c.new_pin));
    ASSERT_TRUE(dlg->type(L"sure_password", c.sure));
    EXPECT_EQ(PressOk(dlg), c.message);
    EXPECT_TRUE(dlg->is_open());
  }
  EXPECT_TRUE(UserPinIs(spec.serial, "12345678"));
  EXPECT_FALSE(owner->ReinsertFlag());

  ASSERT_TRUE(dlg->type(L"old_password", L"12345678"));
  EXPECT_EQ(PressOk(dlg), L"密码修改成功， 请重新插拔CA证书！");
  ui_.join();
  EXPECT_EQ(result_, 1);
  EXPECT_TRUE(UserPinIs(spec.serial, "87654321"));
  EXPECT_TRUE(owner->ReinsertFlag());
  // No PIN reached the history of what was shown.
  for (const auto& r : host::ui::history())
    for (const auto& t : r.texts)
      for (const wchar_t* pin : {L"12345678", L"87654321", L"11111111"}) EXPECT_EQ(t.find(pin), std::wstring::npos);
  delete owner;
}

TEST(CertDetailTexts, ExpiryBrandAndType) {
  const ATL::CTime now(2026, 6, 1, 12, 0, 0);
  EXPECT_EQ(kova::ExpiryText(now + ATL::CTimeSpan(90, 0, 0, 0), now), L"您的证书还有90天即将到期，请尽快延期!");
  EXPECT_EQ(kova::ExpiryText(now + ATL::CTimeSpan(91, 0, 0, 0), now), L"良好");
  EXPECT_EQ(kova::ExpiryText(now + ATL::CTimeSpan(0, 5, 0, 0), now), L"您的证书还有0天即将到期，请尽快延期!");
  EXPECT_EQ(kova::ExpiryText(now - ATL::CTimeSpan(0, 3, 0, 0), now), L"您的证书已过期，请立即延期!");
  EXPECT_EQ(kova::ExpiryText(now - ATL::CTimeSpan(0, 0, 10, 0), now), L"您的证书已过期，请立即延期!");
  EXPECT_EQ(kova::ExpiryText(now - ATL::CTimeSpan(2, 0, 0, 0), now), L"您的证书已过期，请立即延期!");
  EXPECT_EQ(kova::KeyBrandName(L""), L"未知类型");
  EXPECT_EQ(kova::KeyBrandName(L"vid_8829&pid_4001"), L"大明国密");
  EXPECT_EQ(kova::KeyBrandName(L"VID_8829&PID_4001"), L"未知类型");
  EXPECT_EQ(kova::CertTypeText(2, true), L"根证书");
  EXPECT_EQ(kova::CertTypeText(2, false), L"");
  EXPECT_EQ(kova::CertTypeText(7, true), L"");
  EXPECT_EQ(CChangePwdDlg::ResultText(static_cast<int>(0xE0200015u)), L"原始密码错误，再输入5次错误后usbkey将被锁定!");
  EXPECT_EQ(CChangePwdDlg::ResultText(static_cast<int>(0xE0010100u)), L"出现未知错误,请与CA联系!");
  EXPECT_EQ(CChangePwdDlg::ResultText(static_cast<int>(0xE0200010u)), L"澜州CA证书密码已锁，请联系012-34567！");
}
}  // namespace
