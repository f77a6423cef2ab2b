// The certificate check dialog of the certificate page on a software SM2 key
// through the registered NetONEX controls: the PIN asked once per holder, a
// wrong PIN told with the key's remaining tries, the result lines, and the
// states handed back to the page only by the close button.
#include "daily_fixture.h"
// After the window's header, which brings the platform's calling conventions.
#include "check_support.h"


namespace {
using namespace daily_test;

class CheckDialog : public DailyWork {
 protected:
  void SetUp() override {
    DailyWork::SetUp();
    host::ui::set_responder(nullptr);
    std::string out;
    ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/softtoken", "register-all", kova_test::stage_dir()}, &out), 0)
        << out;
    ASSERT_EQ(check_test::regsvr32("NetONEX.dll"), 0);
    Folder();
    kova_test::write_file(dir_ + "/conf/certCheckCfg.ini",
                          "[CertCheckCfg]\r\nSHOWMSGBOX=false\r\nENC_DEC_STR=secret\r\nPKCS1_STR=abc\r\n"
                          "PKCS7_STR=xyz\r\nENC_FILE_PATH=NULL\r\nDEC_FILE_PATH=NULL\r\nAFTER_FILEPATH=NULL\r\n"
                          "ISCHECKCRL=false\r\n");
    seal_test::KeySpec key;
    key.serial = "CHKDLG01";
    key.subject = {{"CN", "Wang Wu"}, {"O", "Kova Test"}};
    key.user_pin = "12345678";
    seal_test::make_key(key);
    ASSERT_EQ(seal_test::plug(key.serial), 0);
    Start();
    ASSERT_TRUE(WaitUntil([&] { return wnd_.load()->CertPage().CopyCertList().size() == 2; }, 30000));
    // and for the rows it posts to be drawn.
    ASSERT_TRUE(CertRowsShown());
  }
  template <class Fn>
  void OnUi(Fn fn) {
    ASSERT_TRUE(host::call_on_window_thread(hwnd_, fn));
  }
  host::ui::SurfacePtr Main() {
    return host::ui::wait_for([this](host::ui::Surface& s) { return s.hwnd() == hwnd_; }, 60000);
  }
  // The check results the page's rows show, top row first.
  std::vector<std::wstring> RowStates() {
    std::vector<std::wstring> out;
    OnUi([&] {
      auto* list = static_cast<DuiLib::CListUI*>(wnd_.load()->GetPaintManager()->FindControl(L"cert_list_tab"));
      for (int i = 0; list && i < list->GetCount(); ++i) {
        DuiLib::CControlUI* b = list->GetItemAt(i)->FindControl(
            [](DuiLib::CControlUI* c, LPVOID) -> DuiLib::CControlUI* {
              return c->GetName() == L"btn_CheckResult" ? c : nullptr;
            },
            nullptr, UIFIND_ALL);
        out.push_back(b ? b->GetText().str() : L"?");
      }
    });
    return out;
  }
  static bool Has(const std::vector<std::wstring>& texts, const std::wstring& part) {
    for (const auto& t : texts)
      if (t.find(part) != std::wstring::npos) return true;
    return false;
  }
  // Opens the certificate tab and presses its start button; the dialog runs modally.
  void StartCheck() {
    ASSERT_TRUE(Main()->click(L"toolbar_cert"));
    OnUi([&] { wnd_.load()->ShowHomePage(false); });
    clicker_ = std::thread([this] { Main()->click(L"certcheckbtn"); });
  }
  void TearDown() override {
    if (clicker_.joinable()) clicker_.join();
    DailyWork::TearDown();
  }
  std::thread clicker_;
};

// The check dialog and its first PIN prompt come after the page, the key and
// the check have started: on a busy machine that took close to 20 s.
TEST_F(CheckDialog, AWrongPinIsToldWithTheTriesLeftTheRightOneServesBothCertificatesAndCloseHandsTheStatesBack) {
  StartCheck();
  auto dialog = host::ui::wait_for([](host::ui::Surface& s) { return s.class_name() == L"CCertCheckDlg"; }, 60000);
  ASSERT_TRUE(dialog);
  auto pin = host::ui::wait_for([](host::ui::Surface& s) { return s.class_name() == L"CCertPinDlg"; }, 60000);
  ASSERT_TRUE(pin);
  EXPECT_EQ(pin->title(), L"请输入CA密码");
  ASSERT_TRUE(pin->type(L"old_password", L"11111111"));
  ASSERT_TRUE(pin->click(L"okbtn"));
  auto wrong = host::ui::wait_for(host::ui::Kind::Dialog, L"CA证书密码错误, 您还有 ", 60000);
  ASSERT_TRUE(wrong) << "no wrong-PIN notice";
  ASSERT_TRUE(wrong->click(L"okbtn"));
  // Asked again; the right PIN is then kept for the holder's second certificate.
  auto again = host::ui::wait_for(
      [&](host::ui::Surface& s) { return s.class_name() == L"CCertPinDlg" && s.hwnd() != pin->hwnd(); }, 60000);
  ASSERT_TRUE(again);
  ASSERT_TRUE(again->type(L"old_password", L"12345678"));
  ASSERT_TRUE(again->click(L"okbtn"));
  ASSERT_TRUE(WaitUntil(
      [&] {
        auto t = dialog->texts();
        int results = 0;
        for (const auto& line : t)
          if (line.find(L"检测结果") != std::wstring::npos) ++results;
        return results == 4;
      },
      60000))
      << host::utf8(dialog->dump());
  auto texts = dialog->texts();
  EXPECT_TRUE(Has(texts, L"     PKCS1签名检测结果                         正常")) << host::utf8(dialog->dump());
  EXPECT_TRUE(Has(texts, L"     PKCS7签名检测结果                         正常"));
  EXPECT_TRUE(Has(texts, L"     字符串加解密检测结果                      正常"));
  EXPECT_TRUE(Has(texts, L"     文件加解密检测结果                        正常"));
  EXPECT_TRUE(Has(texts, L" (签名证书)"));
  EXPECT_TRUE(Has(texts, L" (加密证书)"));
  // No third PIN prompt: the second certificate used the cached PIN.
  int prompts = 0;
  for (const auto& r : host::ui::history())
    if (r.class_name == L"CCertPinDlg") ++prompts;
  EXPECT_EQ(prompts, 2);
  // Before the hand-back the rows still wait for their check.
  for (const auto& s : RowStates()) EXPECT_EQ(s, L"待检测");
  ASSERT_TRUE(dialog->click(L"closebtn"));
  clicker_.join();
  ASSERT_TRUE(WaitUntil([&] {
    auto states = RowStates();
    return states.size() == 2 && states[0] == L"正常" && states[1] == L"正常";
  }));
}

TEST_F(CheckDialog, ACancelledPinEndsTheCertificateWithOneRedLineAndOkDropsTheResults) {
  StartCheck();
  auto dialog = host::ui::wait_for([](host::ui::Surface& s) { return s.class_name() == L"CCertCheckDlg"; }, 60000);
  ASSERT_TRUE(dialog);
  // Both certificates ask (nothing is cached after a cancel); both are cancelled.
  for (int i = 0; i < 2; ++i) {
    auto pin =
        host::ui::wait_for([](host::ui::Surface& s) { return s.class_name() == L"CCertPinDlg" && s.is_open(); }, 60000);
    ASSERT_TRUE(pin);
    ASSERT_TRUE(pin->click(L"closebtn"));
    ASSERT_TRUE(WaitUntil([&] { return !pin->is_open(); }));
  }
  ASSERT_TRUE(WaitUntil([&] {
    auto t = dialog->texts();
    return Has(t, L"     PKCS1签名检测结果                           用户取消检测") &&
           Has(t, L"     字符串加解密检测结果                        用户取消检测");
  })) << host::utf8(dialog->dump());
  ASSERT_TRUE(dialog->click(L"okbtn"));
  clicker_.join();
  Sleep(300);
  for (const auto& s : RowStates()) EXPECT_EQ(s, L"待检测");
}
}  // namespace
