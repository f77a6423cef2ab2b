// The browser harness itself: a page that fails or never reports ends the
// run with a reason, and no process of that browser is left behind.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "browser.h"
#include "kova_test/support.h"

namespace {

// Processes whose command line names this case's machine root (the
// browser's profile lives there).
int ProcessesUnderRoot() {
  int n = 0;
  std::error_code ec;
  for (const auto& e : std::filesystem::directory_iterator("/proc", ec)) {
    std::string name = e.path().filename().string();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    if (kova_test::read_file(e.path().string() + "/cmdline").find(kova_test::root()) != std::string::npos) ++n;
  }
  return n;
}

}  // namespace

// Whether a browser runs here, asked once for a ctest run (the other cases'
// fixture, ahead of them; see CMakeLists.txt): they read the answer instead
// of starting a browser each for the question.
TEST(BrowserHarness, TheBrowserStartsAndAPageReports) {
  std::string why;
  if (!kova_test::check_browser_once(&why)) GTEST_SKIP() << why;
  EXPECT_EQ(ProcessesUnderRoot(), 0);
}

TEST(BrowserHarness, PagesThatFailOrNeverReportEndWithTheirBrowser) {
  std::string why;
  if (!kova_test::browser_available(&why)) GTEST_SKIP() << why;
  struct Case {
    const char* script;
    const char* reason;
    int timeout_seconds;
  };
  const Case cases[] = {
      {"window.kovaResult = Promise.reject(new Error('refused by the page'));", "refused by the page", 60},
      {"throw new Error('never set');", "the page set no window.kovaResult", 60},
      // Whichever step the limit falls on, the run ends with it.
      {"window.kovaResult = new Promise(() => {});", "no answer within the time limit", 8},
  };
  for (const Case& c : cases) {
    kova_test::BrowserOptions options;
    options.timeout_seconds = c.timeout_seconds;
    kova_test::PageResult r = kova_test::run_page(std::string("<!doctype html><script>") + c.script + "</script>", options);
    EXPECT_FALSE(r.ok) << c.script;
    EXPECT_NE(r.error.find(c.reason), std::string::npos) << c.script << "\n" << r.error;
    EXPECT_EQ(ProcessesUnderRoot(), 0) << c.script;
  }
  // Values other than text come back as their JSON.
  kova_test::PageResult r = kova_test::run_page("<script>window.kovaResult = {a: [1, '中']};</script>");
  ASSERT_TRUE(r.ok) << r.error;
  EXPECT_EQ(r.value, "{\"a\":[1,\"\xe4\xb8\xad\"]}");
}
