// The web browser control loads what it is sent to on its own thread and
// tells a page that could not be shown from one that was: local files that
// exist or not, web pages that answer 200, another status or nothing.
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <thread>

#include "UIlib.h"
#include "host/extras.h"
#include "kova_test/support.h"

namespace {

class Browser : public ::testing::Test {
 protected:
  void SetUp() override {
    kova_test::init_machine();
    server_.Get("/ok", [](const httplib::Request&, httplib::Response& res) { res.set_content("<html/>", "text/html"); });
    server_.Get("/gone", [this](const httplib::Request&, httplib::Response& res) {
      if (back_) res.set_content("back", "text/html");
      else res.status = 404;
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  void TearDown() override {
    server_.stop();
    thread_.join();
  }
  std::wstring Url(const char* path) { return host::to_wide("http://127.0.0.1:" + std::to_string(port_) + path); }
  static long Load(CWebBrowserUI& b, const std::wstring& url) {
    b.Navigate2(url.c_str());
    EXPECT_TRUE(b.WaitLoaded(20000)) << host::utf8(url);
    return b.GetNavigateError();
  }

  std::atomic<bool> back_{false};
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

TEST_F(Browser, ReportsWhatCouldNotBeShownAndKeepsTheHistory) {
  kova_test::write_file(kova_test::root() + "/drive_c/page.html", "<html/>");
  CWebBrowserUI b;
  EXPECT_TRUE(b.IsDelayCreate());
  struct Case {
    std::wstring url;
    long error;
  } cases[] = {
      {L"C:\\page.html", 0},
      {L"file:///C:\\page.html", 0},
      {L"C:\\missing.html", static_cast<long>(0x800C0005L)},
      {Url("/ok"), 0},
      {Url("/gone"), 404},
      {L"http://127.0.0.1:1/nothing", static_cast<long>(0x800C0005L)},
      {L"about:blank", 0},
  };
  for (const Case& c : cases) EXPECT_EQ(Load(b, c.url), c.error) << host::utf8(c.url);
  EXPECT_EQ(b.GetHistory().size(), std::size(cases));
  EXPECT_EQ(b.GetUrl(), L"about:blank");

  Load(b, Url("/gone"));
  EXPECT_NE(b.StateText().find(L"failed=404"), std::wstring::npos) << host::utf8(b.StateText());
  // A refresh loads the same page again; it now answers.
  back_ = true;
  b.Refresh();
  ASSERT_TRUE(b.WaitLoaded(20000));
  EXPECT_EQ(b.GetNavigateError(), 0);
  EXPECT_EQ(b.GetRefreshCount(), 1);
  EXPECT_EQ(b.StateText().find(L"failed"), std::wstring::npos);
}
}  // namespace
