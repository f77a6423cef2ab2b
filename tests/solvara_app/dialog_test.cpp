// The main dialog on a thread of the test, serving real requests.
#include <json/json.h>

#include <atomic>
#include <chrono>
#include <map>
#include <future>

#include "Base64.h"
#include "CertUtil.h"
#include "MoxlaneDlg.h"
#include "host/extras.h"
#include "host/ui.h"
#include "kova_test/openssl.h"
#include "pin_user.h"
#include "sof_peer.h"
#include "solvara_fixture.h"

namespace {

const char kConfig[] = "[Common]\nLocalServerPort=0\nmode=%d\nversion=2.0\nLogLevel=600\n";

class MainDialog : public ::testing::Test {
 protected:
  void SetUp() override {
    MachineWithSm2Key();
  }
  void TearDown() override {
    if (ui_.joinable()) {
      if (mode_ == 1) PostThreadMessageW(ui_thread_, WM_QUIT, 0, 0);
      ui_.join();
    }
    host::ui::set_responder(nullptr);
  }
  // `more`: lines added to the section of config.ini.
  void Open(int mode, const std::string& more = std::string()) {
    mode_ = mode;
    char config[200];
    std::snprintf(config, sizeof config, kConfig, mode);
    std::string dir = host::to_bytes(host::windows_path(MakeProgramDir(config + more)));
    std::promise<void> started;
    ui_ = std::thread([this, dir, &started] {
      CMoxlaneDlg dlg;
      dlg.SetProgramDir(dir);
      ui_thread_ = GetCurrentThreadId();
      started.set_value();
      result_ = static_cast<int>(dlg.DoModal());
    });
    started.get_future().wait();
    port_ = static_cast<u_short>(WaitForPort());
    ASSERT_NE(port_, 0);
    dialog_ = host::ui::wait_for(host::ui::Kind::Dialog, L"Solvara");
    ASSERT_TRUE(dialog_);
    list_ = GetDlgItem(dialog_->hwnd(), IDC_CERT_LIST);
  }
  // The serial of the plugged key's signing certificate.
  std::string SigningSerial() {
    Json::Value v;
    std::string body = BodyOf(Post(port_, R"({"url":"SOF_GetUserList"})"));
    std::unique_ptr<Json::CharReader> r(Json::CharReaderBuilder().newCharReader());
    r->parse(body.data(), body.data() + body.size(), &v, nullptr);
    std::string users = v["UserList"].asString();
    std::string id = users.substr(users.find("||") + 2);
    return id.substr(0, id.find("&&&"));
  }
  host::mfc::ListView Rows(size_t at_least) {
    host::mfc::ListView lv;
    kova_test::wait_until([&] { return host::mfc::list_view_of(list_, &lv) && lv.rows.size() >= at_least; }, 10000, 5);
    return lv;
  }
  bool WaitShown() {
    return kova_test::wait_until([&] { return IsWindowVisible(dialog_->hwnd()) != FALSE; }, 10000, 5);
  }
  bool WaitHidden() {
    return kova_test::wait_until([&] { return !IsWindowVisible(dialog_->hwnd()); }, 10000, 5);
  }

  std::thread ui_;
  DWORD ui_thread_ = 0;
  int mode_ = 1;
  int result_ = -100;
  u_short port_ = 0;
  host::ui::SurfacePtr dialog_;
  HWND list_ = nullptr;
};

}  // namespace

TEST_F(MainDialog, SelectCertAnswersTheDoubleClickedRowThenHides) {
  Open(1);
  const std::string serial = SigningSerial();
  auto reply = std::async(std::launch::async, [&] { return BodyOf(Post(port_, R"({"url":"SelectCert"})")); });
  host::mfc::ListView lv = Rows(1);
  ASSERT_EQ(lv.rows.size(), 1u);  // the signing certificate only
  EXPECT_EQ(lv.columns.at(0), L"请选择你用来签名的证书");
  EXPECT_EQ(lv.rows[0].at(0).rfind(L"(SM2/SKF+签名)[Li,", 0), 0u) << lv.rows[0][0];
  EXPECT_TRUE(IsWindowVisible(dialog_->hwnd()));
  ASSERT_TRUE(host::mfc::list_user_click(list_, 0, true));
  // The body is exactly as long as its Content-Length: no line break behind it.
  EXPECT_EQ(reply.get(), "{\"resultCode\":\"0\",\"CertID\":\"" + serial + "\"}");
  EXPECT_TRUE(WaitHidden());

  // Closing the dialog while a selection waits cancels it.
  auto cancelled = std::async(std::launch::async, [&] { return BodyOf(Post(port_, R"({"url":"SelectCert"})")); });
  Rows(1);
  ASSERT_TRUE(WaitShown());
  ASSERT_TRUE(dialog_->close());
  EXPECT_EQ(cancelled.get(), "{\"resultCode\":\"1\",\"resultMsg\":\"user cancelled\"}");
  EXPECT_TRUE(WaitHidden());
}

TEST_F(MainDialog, OutsideBackgroundModeTheButtonsShowAndClosingEndsTheService) {
  Open(0);
  std::wstring dump = dialog_->dump();
  EXPECT_NE(dump.find(L"导出证书"), std::wstring::npos) << dump;
  EXPECT_NE(dump.find(L"登录请求"), std::wstring::npos) << dump;
  // Export without a selection says so.
  ASSERT_TRUE(dialog_->click(L"1002"));
  auto box = host::ui::wait_for(host::ui::Kind::Box, L"请先选择证书", 60000);
  ASSERT_TRUE(box);
  box->click(L"确定");
  // The login request button lists the certificates; no request waits.
  ASSERT_TRUE(dialog_->click(L"1010"));
  EXPECT_EQ(Rows(1).rows.size(), 1u);
  // Export of the selected row: the Base64 of the certificate, one line.
  ASSERT_TRUE(host::mfc::list_user_click(list_, 0, false));
  ASSERT_TRUE(dialog_->click(L"1002"));
  auto save = host::ui::wait_for(host::ui::Kind::Dialog, L"另存为", 60000);
  ASSERT_TRUE(save);
  const std::string target = kova_test::root() + "/exported.txt";
  kova_test::write_file(target, "an earlier, longer content that the export replaces");
  ASSERT_TRUE(save->type(L"1152", host::windows_path(target)));
  ASSERT_TRUE(save->click(L"1"));
  auto overwrite = host::ui::wait_for(host::ui::Kind::Box, L"exported.txt", 60000);
  ASSERT_TRUE(overwrite);
  overwrite->click(L"是");
  // Until the file holds a whole certificate: the earlier content goes first.
  std::string text;
  kova_test::wait_until(
      [&] {
        text = kova_test::read_file(target);
        return !SerialOfBase64Cert(text).empty();
      },
      10000, 5);
  EXPECT_EQ(text.find('\n'), std::string::npos);
  EXPECT_EQ(SerialOfBase64Cert(text), SigningSerial());
  ASSERT_TRUE(dialog_->close());
  ui_.join();
  EXPECT_EQ(result_, IDCANCEL);
}

// The server-verified login: SetServer names the SOF web service, the
// dialog lists the key's certificate, the user picks it and types the PIN,
// the key signs the server's random and the server judges the signature.
TEST_F(MainDialog, LoginByServerSignsTheServersRandomForTheServerToJudge) {
  sof_peer::Peer soap;
  Open(1);
  EXPECT_NE(BodyOf(Post(port_, R"({"url":"loginbyServer"})")).find("Please set the server address first "),
            std::string::npos);
  ASSERT_NE(BodyOf(Post(port_, R"({"url":"SetServer","sServer":"127.0.0.1","nPort":)" +
                                   std::to_string(soap.port()) + "}"))
                .find("\"resultCode\" : \"0\""),
            std::string::npos);
  const std::string serial = SigningSerial();
  auto login = [&] {
    auto reply = std::async(std::launch::async, [&] { return BodyOf(Post(port_, R"({"url":"loginbyServer"})")); });
    EXPECT_TRUE(WaitShown());
    EXPECT_EQ(Rows(1).rows.size(), 1u);
    return reply;
  };
  // A dialog shown again fills its list anew: the rows read above may be the
  // last request's, and the click waits until the list has its row again.
  auto pick = [&] { return kova_test::wait_until([&] { return host::mfc::list_user_click(list_, 0, true); }, 10000); };

  auto accepted = login();
  {
    PinUser user({L"111111"}, false);
    ASSERT_TRUE(pick());
    EXPECT_EQ(accepted.get(), "{\"resultCode\":\"0\",\"resultMsg\":\"CA认证成功！\"}");
  }
  EXPECT_TRUE(WaitHidden());
  // What the server got: a random of 8 asked for, then the signature over
  // that random exactly as it sent it, with the key's signing certificate.
  std::vector<sof_peer::Request> got = soap.requests();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].operation, "SOF_GenRandom");
  EXPECT_EQ(got[1].operation, "SOF_VerifySignedData");
  std::map<std::string, std::string> members(got[1].children.begin(), got[1].children.end());
  EXPECT_EQ(members["inData"], "SOF_GenRandom|len=8");
  EXPECT_EQ(SerialOfBase64Cert(members["base64EncodeCert"]), serial);
  EXPECT_TRUE(kova_test::sm2_signature_verifies(Base64Decode(members["base64EncodeCert"]), members["inData"],
                                                Base64Decode(members["signValue"])));
  for (const auto& r : got) EXPECT_TRUE(r.problems.empty()) << r.operation << ": " << r.problems.front();

  // The server refuses the signature.
  soap.reply_envelope("<WS1:SOF_GenRandomResponse><return>c2VydmVyIHJhbmRvbQ==</return></WS1:SOF_GenRandomResponse>");
  soap.reply_envelope("<WS1:SOF_VerifySignedDataResponse><return>false</return></WS1:SOF_VerifySignedDataResponse>");
  auto refused = login();
  {
    PinUser user({L"111111"}, false);
    ASSERT_TRUE(pick());
    EXPECT_EQ(refused.get(), "{\"resultCode\":\"1\",\"resultMsg\":\"CA认证失败！\"}");
  }
  got = soap.requests();
  ASSERT_EQ(got.size(), 4u);
  members = std::map<std::string, std::string>(got[3].children.begin(), got[3].children.end());
  EXPECT_EQ(members["inData"], "c2VydmVyIHJhbmRvbQ==");
  EXPECT_TRUE(WaitHidden());

  // No random from the server: the user is told, the request keeps waiting
  // until the user closes the dialog.
  soap.reply_close();
  auto waiting = login();
  ASSERT_TRUE(pick());
  auto box = host::ui::wait_for(host::ui::Kind::Box, L"从服务器获得随机数失败", 60000);
  ASSERT_TRUE(box);
  box->click(L"确定");
  // Still waiting a while after the box: an answer that must not come has no event to wait for.
  EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(200)), std::future_status::timeout);
  ASSERT_TRUE(dialog_->close());
  EXPECT_EQ(waiting.get(), "{\"resultCode\":\"1\",\"resultMsg\":\"user cancelled\"}");
}

// The login's PIN entry names the page whose request waits in the dialog.
TEST_F(MainDialog, TheLoginsPinEntryNamesThePageThatAsks) {
  sof_peer::Peer soap;
  Open(1, "AllowedOrigins=https://a.example\n");
  ASSERT_NE(
      BodyOf(Post(port_, R"({"url":"SetServer","sServer":"127.0.0.1","nPort":)" + std::to_string(soap.port()) + "}"))
          .find("\"resultCode\" : \"0\""),
      std::string::npos);
  Client page(port_);
  std::string request = RequestTo(port_, R"({"url":"loginbyServer"})");
  request.insert(request.find("\r\n") + 2, "Origin: https://a.example\r\n");
  page.Send(request);
  ASSERT_TRUE(WaitShown());
  ASSERT_TRUE(kova_test::wait_until([&] { return host::mfc::list_user_click(list_, 0, true); }, 10000));
  host::ui::SurfacePtr entry = host::ui::wait_for(host::ui::Kind::Dialog, L"PIN码");
  ASSERT_TRUE(entry);
  const std::vector<std::wstring> texts = entry->texts();
  EXPECT_NE(std::find(texts.begin(), texts.end(), L"请求来源：https://a.example"), texts.end());
  entry->click(L"2");
  ASSERT_TRUE(dialog_->close());
  EXPECT_NE(page.Reply(10000).find("user cancelled"), std::string::npos);
}
