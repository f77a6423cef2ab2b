// The news tab's browser and the service tab's network page: the news page
// is probed and loaded, a page that does not answer is loaded once and then
// only refreshed, the error page comes from the program folder.
#include "daily_fixture.h"

namespace {
using namespace daily_test;

class NewsAndService : public DailyWork {
 protected:
  void SetUp() override {
    DailyWork::SetUp();
    host::ui::set_responder(nullptr);
    Folder();
    fs::copy_file(kova_test::stage_dir() + "/error.html", dir_ + "/error.html");
    fs::copy_file(kova_test::stage_dir() + "/Network.html", dir_ + "/Network.html");
    Servers({{server_.port(), "test"}});
    Services();
    server_.set_answer("/news/index.asp", "<html><body>news</body></html>");
    Start();
  }
  template <class Fn>
  void OnUi(Fn fn) {
    ASSERT_TRUE(host::call_on_window_thread(hwnd_, fn));
  }
  DuiLib::CWebBrowserUI* Browser() {
    DuiLib::CWebBrowserUI* b = nullptr;
    OnUi([&] {
      DuiLib::CControlUI* c = wnd_.load()->GetPaintManager()->FindControl(L"newsweb");
      b = c ? static_cast<DuiLib::CWebBrowserUI*>(c->GetInterface(L"WebBrowser")) : nullptr;
    });
    return b;
  }
  void SetUrl(const std::wstring& url) {
    OnUi([&] { wnd_.load()->NewsPage().SetUrl(url); });
  }

  peers::SuiteServer server_;
};

TEST_F(NewsAndService, TheNewsPageLoadsWhatAnswersRefreshesWhatDoesNotAndShowsTheErrorPage) {
  DuiLib::CWebBrowserUI* browser = Browser();
  ASSERT_NE(browser, nullptr);
  const std::wstring news = host::to_wide("http://" + server_.host_port() + "/news/index.asp");
  SetUrl(news);
  EXPECT_FALSE(browser->IsDelayCreate());
  EXPECT_EQ(browser->GetUrl(), news);
  ASSERT_TRUE(browser->WaitLoaded(20000));
  EXPECT_EQ(browser->GetNavigateError(), 0);
  EXPECT_FALSE(server_.received("/news/index.asp").empty());

  // Nothing answers there: loaded once, then only refreshed.
  const std::wstring dead = L"http://127.0.0.1:1/news/index.asp";
  SetUrl(dead);
  SetUrl(dead);
  auto history = browser->GetHistory();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(history[1], dead);
  EXPECT_EQ(browser->GetRefreshCount(), 1);
  ASSERT_TRUE(browser->WaitLoaded(20000));
  EXPECT_EQ(browser->GetNavigateError(), static_cast<long>(0x800C0005L));

  // The error page of the program folder; the next failing address loads again.
  OnUi([&] { wnd_.load()->NewsPage().ShowErrorPage(); });
  EXPECT_EQ(host::unix_path(browser->GetUrl().str()), dir_ + "/error.html");
  ASSERT_TRUE(browser->WaitLoaded(20000));
  EXPECT_EQ(browser->GetNavigateError(), 0);
  SetUrl(dead);
  EXPECT_EQ(browser->GetHistory().size(), 4u);
  EXPECT_EQ(browser->GetUrl(), dead);
  EXPECT_EQ(browser->GetRefreshCount(), 1);
}

TEST_F(NewsAndService, TheNetworkButtonOpensTheProgramFoldersNetworkPage) {
  OnUi([&] {
    wnd_.load()->ShowHomePage(false);
    static_cast<DuiLib::CTabLayoutUI*>(wnd_.load()->GetPaintManager()->FindControl(L"maintab"))->SelectItem(4);
  });
  auto main = host::ui::wait_for([this](host::ui::Surface& s) { return s.hwnd() == hwnd_; }, 60000);
  ASSERT_TRUE(main);
  ASSERT_TRUE(main->click(L"setting_OptNetWork"));
  const std::string log = kova_test::root() + "/run/opened.log";
  ASSERT_TRUE(WaitUntil([&] { return kova_test::read_file(log).find("Network.html") != std::string::npos; }))
      << kova_test::read_file(log);
  EXPECT_NE(kova_test::read_file(log).find(host::to_bytes(wnd_.load()->ServicePage().NetworkPage())), std::string::npos)
      << kova_test::read_file(log);
}
}  // namespace
