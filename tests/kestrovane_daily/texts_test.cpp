// The pieces of the daily work that need no window: the server's time, the
// day count to expiry, the certificate name rule, the progress texts, URL
// escaping and the reachability probe's result codes.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>

#include <chrono>
#include <mutex>
#include <thread>
#include <vector>

#include "InetStatus.h"
#include "KestrovaneNet.h"
#include "RenewTipDialogs.h"
#include "RenewalDecision.h"
#include "loopback_server.h"
#include "suite_server.h"

namespace {

TEST(ServerTime, FourteenDigitsOfARealTimeOnly) {
  const struct {
    const char* text;
    bool ok;
  } cases[] = {
      {"20261215083000", true},  {"20240229235959", true},  {"2026121508300", false},  {"202612150830000", false},
      {"19691231235959", false}, {"20261315083000", false}, {"20261200083000", false}, {"20260230083000", false},
      {"20230229083000", false}, {"20261215240000", false}, {"20261215236000", false}, {"20261215235960", false},
      {"2026-12-15 08:3", false}, {"", false},
  };
  for (const auto& c : cases) {
    ATL::CTime t;
    EXPECT_EQ(kova::ParseServerTimeText(c.text, &t), c.ok) << c.text;
  }
  ATL::CTime t;
  ASSERT_TRUE(kova::ParseServerTimeText("20261215083005", &t));
  EXPECT_EQ(t.GetYear(), 2026);
  EXPECT_EQ(t.GetMonth(), 12);
  EXPECT_EQ(t.GetDay(), 15);
  EXPECT_EQ(t.GetHour(), 8);
  EXPECT_EQ(t.GetMinute(), 30);
  EXPECT_EQ(t.GetSecond(), 5);
}

TEST(ServerTime, DaysToExpiryCountWholeDaysAndAMinuteAfterTheEndAsExpired) {
  const ATL::CTime now(2026, 6, 1, 12, 0, 0);
  const struct {
    LONGLONG seconds_left;
    int days;
  } cases[] = {
      {91LL * 86400, 91}, {90LL * 86400 + 5, 90}, {3600, 0}, {-30, 0}, {-61, -1}, {-(2LL * 86400 + 3 * 3600), -2},
  };
  for (const auto& c : cases) {
    tagCertInfo cert;
    cert.tmNotAfter = ATL::CTime(now.GetTime() + c.seconds_left);
    EXPECT_EQ(kova::DaysToExpiry(cert.tmNotAfter, now), c.days) << c.seconds_left;
  }
}

TEST(ServerTime, BaseNameStopsAtTheFirstParenthesis) {
  EXPECT_EQ(CString(kova::BaseCertName(L"澜州测试(签名)")), CString(L"澜州测试"));
  EXPECT_EQ(CString(kova::BaseCertName(L"NoMark")), CString(L"NoMark"));
  EXPECT_EQ(CString(kova::BaseCertName(L"(x)")), CString(L""));
}

TEST(RenewTexts, ExtensionAndUpdateTablesWithTheirDefaults) {
  EXPECT_EQ(GetRenewStepText(8, nullptr), L"自动延期成功!");
  EXPECT_EQ(GetRenewStepText(9, nullptr), LR"(延期失败，请重试或请执行"在线延期"功能。)");
  for (int code : {27, 30, 37, 58, 61, 63, 1000, -1}) EXPECT_EQ(GetRenewStepText(code, nullptr), GetRenewStepText(9, nullptr)) << code;
  EXPECT_EQ(GetRenewStepText(31, nullptr), L"-20013");
  EXPECT_EQ(GetUpdateStepText(8), L"证书更新成功!");
  EXPECT_EQ(GetUpdateStepText(62), L"正在查询国税登录码，请稍候...");
  for (int code : {32, 58, 63, 1000}) EXPECT_EQ(GetUpdateStepText(code), L"更新失败！ 未知错误. 请重试") << code;
  EXPECT_EQ(GetUpdateStepText(57),
            L"该项目不支持证书更新。提醒：证书更新只支持国税和地税的证书，另外务必拔出其它不需要更新的CA证书。");
  // Texts that carry a blank at the end keep it.
  EXPECT_EQ(GetRenewStepText(18, nullptr).back(), L' ');
}

TEST(RenewTexts, OnlyTheMarkedExtensionFailuresOpenTheOnlinePage) {
  CTipMessage dialog(nullptr);
  for (int code : {0, 3, 8, 9, 11, 17, 22, 29, 61}) {
    dialog.SetOpenOnlinePage(false);
    GetRenewStepText(code, &dialog);
    EXPECT_FALSE(dialog.OpensOnlinePage()) << code;
  }
  for (int code : {10, 12, 13, 14, 15, 16, 18, 19, 20, 21, 25, 26, 28}) {
    dialog.SetOpenOnlinePage(false);
    GetRenewStepText(code, &dialog);
    EXPECT_TRUE(dialog.OpensOnlinePage()) << code;
  }
}

TEST(UrlEscape, EverythingButTheUnreservedBytes) {
  EXPECT_EQ(kova::UrlEscape("aZ09-_.~"), "aZ09-_.~");
  EXPECT_EQ(kova::UrlEscape("a b&c=d/\\\"%"), "a%20b%26c%3Dd%2F%5C%22%25");
  EXPECT_EQ(kova::UrlEscape("\xc4\xe3"), "%C4%E3");
}

// A server that answers every request with its pieces, pausing between
// them when told to; with no pieces it says nothing and holds the
// connection until the client lets go. It keeps the requests' texts.
class RawHttp {
 public:
  explicit RawHttp(std::vector<std::string> pieces, int pause_ms = 0) : pieces_(std::move(pieces)), pause_ms_(pause_ms) {
    server_.start([this](int fd) { Serve(fd); });
  }
  std::wstring Url() const { return L"http://127.0.0.1:" + std::to_wstring(server_.port()) + L"/"; }
  std::vector<std::string> Requests() {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

 private:
  void Serve(int fd) {
    std::string request;
    char buf[2048];
    while (request.find("\r\n\r\n") == std::string::npos) {
      const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) return;
      request.append(buf, static_cast<size_t>(n));
    }
    {
      std::lock_guard<std::mutex> lock(mu_);
      requests_.push_back(request);
    }
    for (size_t i = 0; i < pieces_.size(); ++i) {
      if (i > 0 && pause_ms_ > 0) std::this_thread::sleep_for(std::chrono::milliseconds(pause_ms_));
      if (::send(fd, pieces_[i].data(), pieces_[i].size(), MSG_NOSIGNAL) < 0) return;
    }
    // Until the client closes (or, silent, gives up).
    while (!server_.stopping()) {
      pollfd p{fd, POLLIN, 0};
      if (::poll(&p, 1, 20) > 0 && ::recv(fd, buf, sizeof buf, 0) <= 0) return;
    }
  }

  const std::vector<std::string> pieces_;
  const int pause_ms_;
  std::mutex mu_;
  std::vector<std::string> requests_;
  peer::LoopbackServer server_;
};

TEST(Reachability, EachResultCodeAndTheBrowserNameSent) {
  // "错" in the machine's code page (GBK), as a gateway writes it.
  const std::string not_found = "404\xB4\xED";
  const struct {
    const char* name;
    std::string answer;
    unsigned long code;
  } cases[] = {
      {"200", "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", kInetOk},
      {"200 saying 404错", "HTTP/1.1 200 OK\r\nContent-Length: " + not_found + "\r\n\r\n<html>404</html>",
       kInetNotFoundText},
      {"200 with 404 alone", "HTTP/1.1 200 OK\r\nContent-Length: 404\r\n\r\n" + std::string(404, 'x'), kInetOk},
      {"404 saying 404错", "HTTP/1.1 404 Not Found\r\nContent-Length: " + not_found + "\r\n\r\n", kInetBadStatus},
      {"500", "HTTP/1.1 500 Internal Server Error\r\nContent-Length: 0\r\n\r\n", kInetBadStatus},
      {"no HTTP at all", "SSH-2.0-OpenSSH\r\n", kInetCannotOpen},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    RawHttp server({c.answer});
    CInetnetStatus probe;
    EXPECT_EQ(probe.IsConnect2Internet(server.Url(), 3000), c.code);
    // A 200 keeps its session until the next probe or the end; a bad status closes it.
    EXPECT_EQ(probe.HasSession(), c.code == kInetOk || c.code == kInetNotFoundText || c.code == kInetCannotOpen);
    const auto requests = server.Requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].rfind("GET / HTTP/1.1\r\n", 0), 0u) << requests[0];
    EXPECT_NE(requests[0].find("\r\nUser-Agent: KOVA Kestrovne\r\n"), std::string::npos) << requests[0];
  }
  // Nobody listening.
  int gone;
  {
    peers::SuiteServer tmp;
    gone = tmp.port();
  }
  CInetnetStatus probe;
  EXPECT_EQ(probe.IsConnect2Internet(L"http://127.0.0.1:" + std::to_wstring(gone) + L"/", 3000), kInetCannotOpen);
}

TEST(Reachability, TheLimitHoldsForEachWaitNotForTheWhole) {
  // The headers come one at a time, each well within the limit, the last of
  // them (the one that tells) later than twice the limit.
  std::vector<std::string> pieces = {"HTTP/1.1 200 OK\r\n"};
  for (int i = 0; i < 7; ++i) pieces.push_back("X-Part: " + std::to_string(i) + "\r\n");
  pieces.push_back("Content-Length: 404\xB4\xED\r\n\r\n<html>404</html>");
  RawHttp slow(pieces, 300);
  CInetnetStatus probe;
  EXPECT_EQ(probe.IsConnect2Internet(slow.Url(), 1000), kInetNotFoundText);
  // Connected, and then nothing comes; or the status and then nothing.
  RawHttp silent({});
  EXPECT_EQ(probe.IsConnect2Internet(silent.Url(), 1000), kInetCannotOpen);
  EXPECT_EQ(silent.Requests().size(), 1u);
  RawHttp stalled({"HTTP/1.1 200 OK\r\n"});
  EXPECT_EQ(probe.IsConnect2Internet(stalled.Url(), 1000), kInetCannotOpen);
}

}  // namespace
