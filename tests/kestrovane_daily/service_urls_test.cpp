// The addresses of the update services carry their extra query text as the
// service file gives it: what is escaped there already stays as it is.
#include "daily_fixture.h"

namespace {
using namespace daily_test;

class ServiceUrls : public DailyWork {};

TEST_F(ServiceUrls, TheExtraQueryGoesOnAsGiven) {
  peers::SuiteServer server;
  Folder();
  Servers({{server.port(), "up"}});
  Services(
      "<service name=\"CertUpdate\"><type>remote</type><url>/vane/CertUpdate.asp?op=update</url>"
      "<exdata>from=a%2Fb&amp;to=x%25y&amp;who=kova client</exdata></service>"
      "<service name=\"QueryCodeUrl\"><type>remote</type><url>/vane/QueryCode.asp?x=1</url>"
      "<exdata>k=%E4%B8%AD&amp;n=1</exdata></service>");
  Start();
  const std::string base = "127.0.0.1:" + std::to_string(server.port());
  std::string update, code;
  // The addresses have their server once the server thread found it.
  ASSERT_TRUE(WaitUntil([&] {
    host::call_on_window_thread(hwnd_, [&] {
      update = wnd_.load()->GetCertUpdateUrl(false);
      code = wnd_.load()->GetQueryCodeUrl();
    });
    return !update.empty() && !code.empty();
  }));
  // Only the blank, which no address can carry, is escaped.
  EXPECT_EQ(update, base + "/vane/CertUpdate.asp?op=update&from=a%2Fb&to=x%25y&who=kova%20client");
  EXPECT_EQ(code, base + "/vane/QueryCode.asp?x=1&k=%E4%B8%AD&n=1");
}

}  // namespace
