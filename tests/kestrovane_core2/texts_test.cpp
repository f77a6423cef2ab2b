// The pieces of the daily work that need no window: the server's time, the
// day count to expiry, the certificate name rule, the progress texts, URL
// escaping and the reachability probe's result codes.
#include <gtest/gtest.h>

#include "KestrovaneNet.h"
#include "MainWnd.h"
#include "RenewTipDialogs.h"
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
    EXPECT_EQ(CMainWnd::GetDaysToExpiry(cert, now), c.days) << c.seconds_left;
  }
}

TEST(ServerTime, BaseNameStopsAtTheFirstParenthesis) {
  EXPECT_EQ(CString(CMainWnd::BaseCertName(L"澜州测试(签名)")), CString(L"澜州测试"));
  EXPECT_EQ(CString(CMainWnd::BaseCertName(L"NoMark")), CString(L"NoMark"));
  EXPECT_EQ(CString(CMainWnd::BaseCertName(L"(x)")), CString(L""));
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

TEST(Reachability, CodesForOkNotFoundAndNoServer) {
  peers::SuiteServer server;
  server.set_answer("/", "<html>home</html>");
  CInetnetStatus probe;
  const std::wstring base = L"http://127.0.0.1:" + std::to_wstring(server.port());
  EXPECT_EQ(probe.IsConnect2Internet(base + L"/", 3000), kInetOk);
  // A successful probe keeps its session until the next one or the end.
  EXPECT_TRUE(probe.HasSession());
  EXPECT_EQ(probe.IsConnect2Internet(base + L"/missing", 3000), kInetBadStatus);
  EXPECT_FALSE(probe.HasSession());
  int gone;
  {
    peers::SuiteServer tmp;
    gone = tmp.port();
  }
  EXPECT_EQ(probe.IsConnect2Internet(L"http://127.0.0.1:" + std::to_wstring(gone) + L"/", 3000), kInetCannotOpen);
  // A server that answers late counts as unreachable within the limit.
  server.set_delay_ms(4000);
  EXPECT_EQ(probe.IsConnect2Internet(base + L"/", 1000), kInetCannotOpen);
}

}  // namespace
