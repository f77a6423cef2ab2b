// The base library's HTTP client against a local server: status, headers, cookies, transport failures.
#include <gtest/gtest.h>

#include <curl/curl.h>

#include "HttpClient.h"
#include "suite_server.h"
#include "kova_test/support.h"

namespace {
std::string url(const peers::SuiteServer& s, const std::string& path) { return s.host_port() + path; }
}  // namespace

TEST(HttpClient, ErrorStatusIsACompletedTransferAndTheBodyIsAppended) {
  peers::SuiteServer server;
  server.set_answer("/nowhere", "<html>404 not found</html>", 404);
  HttpClient http;
  std::string reply = "old|";
  EXPECT_EQ(http.Post(url(server, "/nowhere"), "a=1", "", &reply), 0);
  EXPECT_EQ(reply.rfind("old|<html>", 0), 0u) << reply;
  EXPECT_NE(reply.find("404"), std::string::npos);

  server.set_status(500);
  reply.clear();
  EXPECT_EQ(http.Get(url(server, "/vane/QueryVer.asp?VerType=1"), &reply, 15, 60), 0);
  EXPECT_NE(reply.find("error 500"), std::string::npos);

  // A body is sent as a zero-terminated text.
  server.set_status(0);
  std::string body("ab\0cd", 5);
  EXPECT_EQ(http.PostShort(url(server, "/Vaen_New/ClientReport.asp"), body, "", &reply), 0);
  auto got = server.received();
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[2].method, "POST");
  EXPECT_EQ(got[2].body, "ab");
  EXPECT_EQ(got[1].params["VerType"], "1");
}

TEST(HttpClient, HeadersOnlyWhereAskedAndCookiesOnlyWithAPath) {
  peers::SuiteServer server;
  server.set_cookie("sid=abc123; Path=/");
  HttpClient http;
  std::string reply;
  std::string jar = kova_test::root() + "/cookie_jar_of_forty_characters_.txt";
  EXPECT_EQ(http.PostWithHeaders(url(server, "/a"), "x=1", jar, &reply), 0);
  EXPECT_EQ(http.Post(url(server, "/b"), "x=1", "", &reply), 0);
  auto got = server.received();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].headers["Accept-Encoding"], "gzip, deflate");
  EXPECT_EQ(got[0].headers["User-Agent"], "Mozilla/4.0 (compatible; MSIE 8.0; Windows NT 5.1; CIBA)");
  EXPECT_EQ(got[0].headers["Content-Type"], "text/html");
  EXPECT_EQ(got[1].headers.count("Accept-Encoding"), 0u);
  EXPECT_EQ(got[1].headers["Content-Type"], "application/x-www-form-urlencoded");
  EXPECT_NE(kova_test::read_file(jar).find("abc123"), std::string::npos);
  // The jar is read back on the next request.
  EXPECT_EQ(http.Post(url(server, "/c"), "x=1", jar, &reply), 0);
  EXPECT_NE(server.received()[2].headers["Cookie"].find("sid=abc123"), std::string::npos);
}

TEST(HttpClient, TransportFailuresGiveLibcurlCodes) {
  HttpClient http;
  std::string reply;
  int free_port;
  {
    peers::SuiteServer gone;
    free_port = gone.port();
  }
  EXPECT_EQ(http.Post("127.0.0.1:" + std::to_string(free_port) + "/x", "", "", &reply), CURLE_COULDNT_CONNECT);

  peers::SuiteServer server;
  server.set_answer("/big", std::string(4000, 'z'));
  server.set_truncate(true);
  reply.clear();
  EXPECT_EQ(http.Get(url(server, "/big"), &reply, 5, 10), CURLE_PARTIAL_FILE);
  EXPECT_EQ(reply, std::string(2000, 'z'));

  // A peer that never answers: the fixed 5 s limit of PostShort holds.
  server.set_truncate(false);
  server.set_delay_ms(30000);
  reply.clear();
  EXPECT_EQ(http.PostShort(url(server, "/slow"), "a", "", &reply), CURLE_OPERATION_TIMEDOUT);
  EXPECT_TRUE(reply.empty());
}
