// Pages in a real browser: headless Chromium, driven over its DevTools pipe.
//
// A page is served from a small HTTP server on 127.0.0.1 that lives for one
// run, so it has a real http origin on the loopback address (a file:// page
// has an opaque origin, which the browser's local-network rules treat as a
// stranger). The page reports by setting `window.kovaResult`, while it loads,
// to a string or to a promise of one (any other value comes back as its JSON
// text); a rejected promise or a thrown error comes back as the run's error.
//
//   std::string why;
//   if (!kova_test::browser_available(&why)) GTEST_SKIP() << why;
//   auto r = kova_test::run_page("<script>window.kovaResult = fetch(...).then(x => x.text());</script>");
//   ASSERT_TRUE(r.ok) << r.error;
//   use(r.value);
//
// Every run starts its own browser with a fresh profile under the case's
// machine root and ends it (with every process it started) before returning.
#pragma once

#include <string>
#include <vector>

namespace kova_test {

struct BrowserOptions {
  // The whole run (start, load, the page's work, shut-down) must fit in it.
  int timeout_seconds = 60;
  // Host name of the page's own address: "127.0.0.1", "localhost", or
  // another loopback address (such as "127.0.0.2"), which it is then served from.
  std::string page_host = "127.0.0.1";
  // Port the page is served from (0: one the system picks), so that a test
  // can name the page's exact origin to the service beforehand.
  int page_port = 0;
  // Further command-line switches, e.g. "--host-resolver-rules=MAP a.test 127.0.0.1".
  std::vector<std::string> extra_args;
  // The address loaded instead of `html` served here: a page the test serves
  // itself (over https, say). The page reports as above.
  std::string url;
  // Permissions the page's origin holds before it loads, as the person's
  // "Allow" at the browser's prompt gives them (DevTools' names, such as
  // "loopbackNetwork").
  std::vector<std::string> granted;
};

struct PageResult {
  bool ok = false;     // the page reported a value
  std::string value;   // what it reported
  std::string error;   // otherwise: what went wrong, with the end of the browser's own log
  std::string url;     // where the page was served
};

// The browser program: $KOVA_CHROMIUM, else /usr/bin/chromium; empty when
// neither is an executable file.
std::string chromium_path();

// True when the browser starts and answers on its DevTools pipe; otherwise
// false with the reason in `why` (for GTEST_SKIP). The answer is worked out
// once per test program, or read from the file KOVA_BROWSER_VERDICT names
// when check_browser_once wrote it there for this run.
bool browser_available(std::string* why = nullptr);
// Works the answer out with a browser of its own and, when KOVA_BROWSER_VERDICT
// names a file, writes it there for the other cases of the run (ctest runs
// this first as their fixture).
bool check_browser_once(std::string* why = nullptr);

// Serves `html` as "/" of a fresh server on 127.0.0.1 (at options.page_host)
// and loads it in a fresh headless browser, or loads options.url when it is
// set (html unused); returns what the page reported.
PageResult run_page(const std::string& html, const BrowserOptions& options = {});

}  // namespace kova_test
