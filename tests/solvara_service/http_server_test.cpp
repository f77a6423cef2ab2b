// The local HTTP server: framing, replies, hosts, limits, time-outs and what it logs.
#include <gtest/gtest.h>
#include <host/extras.h>
#include <winsock2.h>

#include <grp.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <log4cpp/Category.hh>
#include <log4cpp/PatternLayout.hh>
#include <log4cpp/LayoutAppender.hh>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <ctime>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "AllowedCallers.h"
#include "HttpServer.h"
#include "PortChoice.h"
#include "RequestFraming.h"
#include "RequestLog.h"
#include "ServiceLog.h"
#include "ThirdInterface.h"
#include "host/ui.h"
#include "key_service.h"
#include "kova_test/support.h"
#include "loopback.h"

namespace {

std::string Request(const std::string& body, const std::string& host = "127.0.0.1") {
  return "POST /caclient HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

std::string ReplyBody(const std::string& reply) {
  size_t sep = reply.find("\r\n\r\n");
  return reply.substr(sep + 4);
}

class LocalServer : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string dir = kova_test::root() + "/Solvara";
    kova_test::write_file(dir + "/config/config.ini", "[Common]\r\nversion=2.1.0.8\r\n");
    std::wstring wdir = host::windows_path(dir);
    dispatcher_.SetProgramDir(host::to_bytes(wdir));
    server_ = ChooseAndStartServer(0, [&](u_short p) {
      auto s = std::make_unique<CHttpServer>(nullptr, p, &dispatcher_);
      if (!s->Start()) s.reset();
      return s;
    });
    ASSERT_TRUE(server_);
    port_ = server_->Port();
    host_ = "127.0.0.1:" + std::to_string(port_);
  }
  void TearDown() override { server_.reset(); }

  CThirdInterface dispatcher_;
  std::unique_ptr<CHttpServer> server_;
  u_short port_ = 0;
  std::string host_;
};
}  // namespace

TEST_F(LocalServer, GetVersionAnswersWithTheExactHeadersAndAStyledBody) {
  EXPECT_GE(port_, 32000);
  Client c(port_);
  c.Send(Request(R"({"url":"SOF_GetVersion"})", host_));
  std::string reply = c.Reply();
  std::string expected_body = "{\n   \"puiVersion\" : \"2.1.0.8\",\n   \"resultCode\" : \"0\"\n}\n";
  ASSERT_EQ(reply.find("HTTP/1.1 200 OK\r\nServer: Apache-Coyote/1.1\r\nAccess-Control-Allow-Origin: *\r\n"
                       "Content-Type: application/json;charset=UTF-8\r\nContent-Length: " +
                       std::to_string(expected_body.size()) + "\r\nDate: "),
            0u);
  EXPECT_NE(reply.find(" GMT\r\n\r\n"), std::string::npos);
  EXPECT_EQ(ReplyBody(reply), expected_body);
  // Nothing follows the Content-Length bytes: a byte behind them would be
  // read as the start of the next reply.
  c.Send(Request(R"({"url":"SOF_GetVersion"})", host_));
  EXPECT_EQ(c.Reply().find("HTTP/1.1 200 OK\r\n"), 0u);
}

// The version is the configuration's of at most a second ago, whatever
// replies were written for the one before.
TEST_F(LocalServer, GetVersionFollowsTheConfigurationsVersion) {
  Client c(port_);
  c.Send(Request(R"({"url":"SOF_GetVersion"})", host_));
  ASSERT_NE(ReplyBody(c.Reply()).find("\"2.1.0.8\""), std::string::npos);
  kova_test::write_file(kova_test::root() + "/Solvara/config/config.ini", "[Common]\r\nversion=2.1.10.0\r\n");
  const std::string want = "{\n   \"puiVersion\" : \"2.1.10.0\",\n   \"resultCode\" : \"0\"\n}\n";
  std::string body;
  for (auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
       body != want && std::chrono::steady_clock::now() < until;) {
    c.Send(Request(R"({"url":"SOF_GetVersion"})", host_));
    body = ReplyBody(c.Reply());
    ASSERT_TRUE(body == want || body.find("\"2.1.0.8\"") != std::string::npos) << body;
  }
  EXPECT_EQ(body, want);
}

TEST_F(LocalServer, EnvelopeErrorsAndNames) {
  struct Case {
    std::string body;
    std::string msg;
  };
  const Case cases[] = {
      {"not json", "msg format error"},
      {"[1,2]", "msg format error"},
      {"\"text\"", "msg format error"},
      {"null", "msg format error"},
      {"{}", "msg format unknown"},
      {R"({"url":12})", "msg format unknown"},
      {R"({"url":"sof_getversion"})", "msg format unknown"},
      {R"({"url":" SOF_GetVersion"})", "msg format unknown"},
      {R"({"url":"Login"})", "msg format unknown"},
  };
  Client c(port_);
  for (const auto& k : cases) {
    c.Send(Request(k.body, host_));
    std::string body = ReplyBody(c.Reply());
    EXPECT_EQ(body, "{\n   \"resultCode\" : \"1\",\n   \"resultMsg\" : \"" + k.msg + "\"\n}\n") << k.body;
  }
  // Both names of an operation reach one handler.
  c.Send(Request(R"({"url":"GetVersion"})", host_));
  EXPECT_NE(c.Reply().find("2.1.0.8"), std::string::npos);
}

TEST_F(LocalServer, FramingOfPiecesKeptAliveConnectionsAndDiscardedTexts) {
  Client c(port_);
  std::string req = Request(R"({"url":"SOF_GetVersion"})", host_);
  // Pieces cut anywhere make one request: inside the prefix, before the
  // Content-Length line, between head and body.
  const size_t cuts[] = {8, req.find("Content-Length"), req.find("\r\n\r\n") + 4};
  for (size_t cut : cuts) {
    c.Send(req.substr(0, cut));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.Send(req.substr(cut));
    EXPECT_NE(c.Reply().find("2.1.0.8"), std::string::npos) << cut;
  }
  // Requests sent one behind the other without waiting are answered in
  // their order; bytes behind a body that are no request end the connection
  // after the reply.
  c.Send(req + req + Request(R"({"url":"Login"})", host_));
  EXPECT_NE(c.Reply().find("2.1.0.8"), std::string::npos);
  EXPECT_NE(c.Reply().find("2.1.0.8"), std::string::npos);
  EXPECT_NE(c.Reply().find("msg format unknown"), std::string::npos);
  c.Send(req + "xx");
  EXPECT_NE(c.Reply().find("2.1.0.8"), std::string::npos);
  EXPECT_TRUE(c.Closed());

  // Discarded without a reply, and the connection closed at once: another
  // method or path, no Content-Length.
  const std::string discarded[] = {
      "GET / HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n",
      "POST /other HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Length: 2\r\n\r\n{}",
      "POST /caclient HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n{}",
  };
  for (const auto& text : discarded) {
    Client d(port_);
    d.Send(text);
    EXPECT_TRUE(d.Closed()) << text;
  }
}

TEST_F(LocalServer, HostHeaderMustNameThisMachineAtThisPort) {
  struct Case {
    std::string host;
    bool answered;
  };
  const Case cases[] = {
      {"127.0.0.1:" + std::to_string(port_), true},
      {"localhost:" + std::to_string(port_), true},
      {"LOCALHOST:" + std::to_string(port_), true},
      {"[::1]:" + std::to_string(port_), true},
      {"evil.example:" + std::to_string(port_), false},
      {"127.0.0.1:" + std::to_string(port_ + 1), false},
      {"127.0.0.1", false},
  };
  for (const auto& k : cases) {
    Client c(port_);
    c.Send(Request(R"({"url":"SOF_GetVersion"})", k.host));
    // A foreign Host closes the connection: its sender does not wait for a reply.
    if (k.answered)
      EXPECT_NE(c.Reply().find("2.1.0.8"), std::string::npos) << k.host;
    else
      EXPECT_TRUE(c.Closed()) << k.host;
  }
}

TEST_F(LocalServer, ChineseTextIsConvertedBothWaysAndCountedInUtf8) {
  // The request's UTF-8 reaches the handler as GBK; the reply goes back as UTF-8.
  Client c(port_);
  c.Send(Request("{\"url\":\"\xe4\xb8\xad\xe6\x96\x87\"}", host_));
  std::string reply = c.Reply();
  EXPECT_NE(reply.find("msg format unknown"), std::string::npos);
  // Invalid UTF-8 does not stop the service.
  c.Send(Request("{\"url\":\"\xff\xfe\"}", host_));
  EXPECT_NE(c.Reply().find("msg format unknown"), std::string::npos);
}

TEST_F(LocalServer, RequestsOfExactlyOneReceiveAreaAndPastTheBound) {
  // A request of exactly 65536 bytes arriving in one piece is answered.
  std::string head = Request("", host_);
  std::string filler(65536 - head.size() - 40, 'a');
  std::string body = R"({"url":"SOF_GetVersion","pad":")" + filler + "\"}";
  std::string req = Request(body, host_);
  while (req.size() < 65536) {
    body.insert(body.size() - 2, "a");
    req = Request(body, host_);
  }
  while (req.size() > 65536) {
    body.erase(body.size() - 3, 1);
    req = Request(body, host_);
  }
  ASSERT_EQ(req.size(), 65536u);
  Client c(port_);
  c.Send(req);
  EXPECT_NE(c.Reply().find("2.1.0.8"), std::string::npos);

  // A text past the bound closes its connection; the service keeps serving.
  {
    SOCKET big = ConnectLoopback(port_);
    std::string header = "POST /caclient HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Length: 999999999\r\n\r\n";
    send(big, header.data(), static_cast<int>(header.size()), 0);
    std::string block(1 << 20, 'x');
    bool closed = false;
    for (size_t sent = 0; sent <= 2 * solvara::kMaxRequestBytes && !closed; sent += block.size())
      closed = send(big, block.data(), static_cast<int>(block.size()), 0) != static_cast<int>(block.size());
    EXPECT_TRUE(closed);
    closesocket(big);
  }
  Client after(port_);
  after.Send(Request(R"({"url":"SOF_GetVersion"})", host_));
  EXPECT_NE(after.Reply().find("2.1.0.8"), std::string::npos);
}

TEST_F(LocalServer, APeerThatClosesMidRequestLeavesTheServiceServing) {
  {
    Client c(port_);
    std::string req = Request(R"({"url":"SOF_GetVersion"})", host_);
    c.Send(req.substr(0, req.size() - 5));
  }
  Client c(port_);
  c.Send(Request(R"({"url":"SOF_GetVersion"})", host_));
  EXPECT_NE(c.Reply().find("2.1.0.8"), std::string::npos);
}

TEST(SecretMasking, PinsKeysAndDecryptedDataNeverReachTheLog) {
  std::string masked = solvara::MaskSecrets(
      R"({"url":"SOF_Login","PassWd":"123456","OldPassWd" : "a\"b","NewPassWd":"x","SymmKey":"k","DecryptData":"plain","CertID":"01"})");
  for (const char* secret : {"123456", "a\\\"b", "\"x\"", "\"k\"", "plain"})
    EXPECT_EQ(masked.find(secret), std::string::npos) << secret;
  EXPECT_NE(masked.find("\"CertID\":\"01\""), std::string::npos);
}

TEST(PortChoice, APreferredPortInUseOrOutOfRangeFallsBackToTheScan) {
  // A listener of another program on the preferred port makes it count as busy.
  SOCKET other = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  a.sin_port = 0;
  bind(other, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(other, 5);
  int len = sizeof a;
  getsockname(other, reinterpret_cast<sockaddr*>(&a), &len);
  u_short busy = ntohs(a.sin_port);
  EXPECT_FALSE(IsLocalPortFree(busy));
  std::vector<u_short> tried;
  auto make = [&](u_short p) {
    tried.push_back(p);
    return std::unique_ptr<CHttpServer>();  // nothing starts: the scan goes on
  };
  EXPECT_EQ(ChooseAndStartServer(busy, make), nullptr);
  ASSERT_FALSE(tried.empty());
  EXPECT_NE(tried.front(), busy);
  EXPECT_GE(tried.front(), 32000);
  tried.clear();
  ChooseAndStartServer(70000, make);
  ASSERT_FALSE(tried.empty());
  EXPECT_GE(tried.front(), 32000);
  // After 32700 the scan goes on at 1.
  auto it = std::find(tried.begin(), tried.end(), 32700);
  if (it != tried.end() && it + 1 != tried.end()) {
    EXPECT_LT(*(it + 1), 32000);
  }
  closesocket(other);
}

// A port that neither the scan of a service (which the tests running beside
// this one start) nor the kernel's choice for an outgoing connection takes:
// above the ephemeral range (or between the scan and it). It stays bound by
// `hold` (not listening, so a service may still bind and listen on it) so
// that nothing else takes it before the service starts.
u_short HeldQuietPort(SOCKET* hold) {
  int low = 32768, high = 60999;
  if (FILE* f = std::fopen("/proc/sys/net/ipv4/ip_local_port_range", "r")) {
    if (std::fscanf(f, "%d %d", &low, &high) != 2) low = 32768, high = 60999;
    std::fclose(f);
  }
  std::vector<int> quiet;
  for (int p = high + 1; p <= 65535; ++p) quiet.push_back(p);
  for (int p = 32701; p < low; ++p) quiet.push_back(p);
  for (size_t i = 0; i < quiet.size(); ++i) {
    const u_short port = static_cast<u_short>(quiet[(GetCurrentProcessId() + i) % quiet.size()]);
    SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = inet_addr("127.0.0.1");
    a.sin_port = htons(port);
    if (bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 && IsLocalPortFree(port)) {
      *hold = s;
      return port;
    }
    closesocket(s);
  }
  return 0;
}

TEST(StartLocalServer, PublishesThePortItStartedOn) {
  std::string dir = kova_test::root() + "/svc";
  kova_test::write_file(dir + "/config/config.ini", "[Common]\r\nLocalServerPort=0\r\n");
  CThirdInterface dispatcher;
  auto server = StartLocalServer(host::to_bytes(host::windows_path(dir + "/config/config.ini")), nullptr, &dispatcher);
  ASSERT_TRUE(server);
  HKEY key;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\KOVA\\Solvara", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD port = 0, size = sizeof port, type = 0;
  ASSERT_EQ(RegQueryValueExW(key, L"HTTP Port", nullptr, &type, reinterpret_cast<BYTE*>(&port), &size), ERROR_SUCCESS);
  RegCloseKey(key);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(port, server->Port());
  EXPECT_GE(port, 32000u);

  // A preferred port that is free is used as it is.
  server.reset();
  SOCKET hold = INVALID_SOCKET;
  const u_short wanted = HeldQuietPort(&hold);
  ASSERT_NE(wanted, 0);
  kova_test::write_file(dir + "/config/config.ini", "[Common]\r\nLocalServerPort=" + std::to_string(wanted) + "\r\n");
  server = StartLocalServer(host::to_bytes(host::windows_path(dir + "/config/config.ini")), nullptr, &dispatcher);
  closesocket(hold);
  ASSERT_TRUE(server);
  EXPECT_EQ(server->Port(), wanted);
}

// ---- Hostile requests: what any page or local program can send. ----

namespace {

// Every line the service logs while it lives, as the message alone. The
// service's worker logs while the test reads, so the lines are kept under a lock.
class CaptureAppender : public log4cpp::LayoutAppender {
 public:
  CaptureAppender() : log4cpp::LayoutAppender("capture") {}
  bool reopen() override { return true; }
  void close() override {}
  std::vector<std::string> Lines() {
    std::lock_guard<std::mutex> lock(mu_);
    return lines_;
  }

 protected:
  void _append(const log4cpp::LoggingEvent& event) override {
    std::string line = _getLayout().format(event);
    std::lock_guard<std::mutex> lock(mu_);
    lines_.push_back(std::move(line));
  }

 private:
  std::mutex mu_;
  std::vector<std::string> lines_;
};

class LogCapture {
 public:
  LogCapture() : category_(log4cpp::Category::getInstance(GetLogCategoryName())) {
    appender_ = new CaptureAppender;
    auto* layout = new log4cpp::PatternLayout;
    layout->setConversionPattern("%m");
    appender_->setLayout(layout);
    category_.addAppender(appender_);
  }
  ~LogCapture() { category_.removeAppender(appender_); }
  std::vector<std::string> Lines() { return appender_->Lines(); }
  // The lines that contain `text`.
  std::vector<std::string> With(const std::string& text) {
    std::vector<std::string> out;
    for (auto& l : Lines())
      if (l.find(text) != std::string::npos) out.push_back(l);
    return out;
  }

 private:
  log4cpp::Category& category_;
  CaptureAppender* appender_;
};

// The service as Solvara starts it: settings from config\config.ini below
// Solvara\ in a program folder under the machine root.
class ConfiguredServer : public ::testing::Test {
 protected:
  void Start(const std::string& common_lines) {
    program_ = kova_test::root() + "/program";
    std::string dir = program_ + "/Solvara";
    kova_test::write_file(dir + "/config/config.ini", "[Common]\r\nversion=2.1.0.8\r\n" + common_lines);
    dispatcher_.SetProgramDir(host::to_bytes(host::windows_path(dir)));
    server_ = StartLocalServer(host::to_bytes(host::windows_path(dir + "/config/config.ini")), nullptr, &dispatcher_);
    ASSERT_TRUE(server_);
    port_ = server_->Port();
    host_ = "127.0.0.1:" + std::to_string(port_);
  }
  void TearDown() override {
    server_.reset();
    unsetenv("KOVA_TIME_SCALE");
  }
  static bool Closed(SOCKET s, DWORD wait_ms = 3000) { return ClosedWithoutReply(s, wait_ms); }
  // Under a time scale the wait is program time too.
  std::string Version(DWORD wait_ms = 3000) {
    Client c(port_);
    c.Send(Request(R"({"url":"SOF_GetVersion"})", host_));
    return c.Reply(wait_ms);
  }

  std::string program_;
  CThirdInterface dispatcher_;
  std::unique_ptr<CHttpServer> server_;
  u_short port_ = 0;
  std::string host_;
};

std::string WithOrigin(const std::string& body, const std::string& host, const std::string& origin) {
  return "POST /caclient HTTP/1.1\r\nHost: " + host + "\r\nOrigin: " + origin +
         "\r\nContent-Type: text/plain;charset=UTF-8\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
         body;
}

}  // namespace

TEST_F(LocalServer, DeeplyNestedBodiesAreFormatErrorsAndTheServiceGoesOn) {
  const std::string bodies[] = {
      std::string(1000, '['),
      std::string(100000, '['),
      std::string(200, '[') + std::string(200, ']'),
      [] {
        std::string s;
        for (int i = 0; i < 5000; ++i) s += "{\"a\":";
        return s;
      }(),
  };
  Client c(port_);
  for (const auto& body : bodies) {
    c.Send(Request(body, host_));
    EXPECT_EQ(ReplyBody(c.Reply()), "{\n   \"resultCode\" : \"1\",\n   \"resultMsg\" : \"msg format error\"\n}\n")
        << body.substr(0, 20);
  }
  // A request nested a little, as a structured member might be, still parses.
  c.Send(Request(R"({"url":"SOF_GetVersion","x":[[[{"y":[1]}]]]})", host_));
  EXPECT_NE(c.Reply().find("2.1.0.8"), std::string::npos);
}

TEST(SecretMasking, TakesTimeInProportionToTheText) {
  // Eight megabytes of secret members: one pass, however many there are.
  std::string body = "{\"url\":\"SOF_Login\"";
  while (body.size() < 8u * 1024 * 1024) body += ",\"PassWd\":\"12345678\"";
  body += "}";
  std::string masked;
  std::atomic<bool> done{false};
  std::thread t([&] {
    masked = solvara::MaskSecrets(body);
    done = true;
  });
  // Far beyond what one pass needs on a loaded machine; a pass per member
  // would take hours.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!done && std::chrono::steady_clock::now() < deadline)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(done) << "masking did not end within a minute";
  t.join();
  EXPECT_EQ(masked.find("12345678"), std::string::npos);
  EXPECT_NE(masked.find("\"PassWd\":\"******\""), std::string::npos);
}

TEST(SecretMasking, NamesAreReadAsTheJsonReaderReadsThem) {
  struct Case {
    std::string text, secret;
  };
  const Case cases[] = {
      {R"({"url":"SOF_Login","Pass\u0057d":"s3cret","CertID":"01"})", "s3cret"},
      {R"({"New\u0050assWd" : "n3w","OldPassWd"/* why */:"0ld"})", "n3w"},
      {R"({"OldPassWd"/* why */:"0ld"})", "0ld"},
      {"{\"SymmKey\"\n//note\n:\"k3y\"}", "k3y"},
      {R"({"PassWd":123456})", "123456"},
      {R"({"PassWd":["a1","b2"]})", "a1"},
      {R"({"inner":{"DecryptData":"pl4in"}})", "pl4in"},
      {R"({"PassWd":"a\"b\\c"})", "b\\\\c"},
  };
  for (const auto& k : cases) {
    std::string masked = solvara::MaskSecrets(k.text);
    EXPECT_EQ(masked.find(k.secret), std::string::npos) << k.text << " -> " << masked;
    EXPECT_NE(masked.find("******"), std::string::npos) << k.text;
  }
  // Only names count: the same text as a value, or another member, stays.
  EXPECT_EQ(solvara::MaskSecrets(R"({"CertID":"PassWd","x":"1"})"), R"({"CertID":"PassWd","x":"1"})");
  EXPECT_EQ(solvara::MaskSecrets(R"({"passwd":"1"})"), R"({"passwd":"1"})");
  // Only as far as the limit, with or without a secret before it.
  EXPECT_EQ(solvara::MaskSecrets(R"({"CertID":"01","x":"1"})", 9), R"({"CertID")");
  EXPECT_EQ(solvara::MaskSecrets(R"({"PassWd":"12","x":"1"})", 14), R"({"PassWd":"******")");
}

// A reply sent in pieces is logged from its beginning: the line is the one
// its whole body would give, a secret in the head masked, the length told.
TEST(SecretMasking, ABodyLoggedFromItsHeadReadsAsTheWholeBody) {
  const std::string secret = R"({"PassWd":"s3cret",)";
  for (size_t size : {0u, 100u, 4095u, 4096u, 4097u, 20000u}) {
    for (const std::string& start : {std::string(), secret, std::string(4090, 'a') + secret}) {
      std::string body = start + std::string(size, 'b');
      SCOPED_TRACE(std::to_string(body.size()) + " bytes");
      const std::string whole = solvara::BodyForLog(body);
      EXPECT_EQ(solvara::BodyForLog(std::string_view(body).substr(0, solvara::kLoggedHead), body.size()), whole);
      EXPECT_EQ(whole.find("s3cret"), std::string::npos);
    }
  }
}

TEST_F(LocalServer, TheLogShowsNoSecretAndABodyOnlyAsFarAsItsHead) {
  LogCapture log;
  Client c(port_);
  // A secret under an escaped name, one in a body that is not JSON at all,
  // and a body of a megabyte.
  c.Send(Request(R"({"url":"SOF_GetVersion","Pass\u0057d":"s3cret1"})", host_));
  EXPECT_NE(c.Reply().find("2.1.0.8"), std::string::npos);
  c.Send(Request(R"({"url":"SOF_Login","PassWd":"s3cret2",)" + std::string(5000, '!'), host_));
  EXPECT_NE(c.Reply().find("msg format error"), std::string::npos);
  c.Send(Request("{PassWd:'s3cret3'}", host_));
  EXPECT_NE(c.Reply().find("msg format error"), std::string::npos);
  std::string big = R"({"url":"SOF_GetVersion","pad":")" + std::string(1 << 20, 'p') + "\"}";
  c.Send(Request(big, host_));
  EXPECT_NE(c.Reply().find("2.1.0.8"), std::string::npos);
  for (const auto& line : log.Lines()) {
    for (const char* secret : {"s3cret1", "s3cret2", "s3cret3"}) EXPECT_EQ(line.find(secret), std::string::npos) << line;
    EXPECT_LT(line.size(), 8192u) << line.substr(0, 200);
  }
  auto invalid = log.With("input json format is invalid");
  ASSERT_EQ(invalid.size(), 2u);
  EXPECT_NE(invalid[0].find("(5038 bytes)"), std::string::npos) << invalid[0];
  auto inputs = log.With("The third interface input=");
  ASSERT_EQ(inputs.size(), 4u);
  EXPECT_NE(inputs[3].find("...(" + std::to_string(big.size()) + " bytes)"), std::string::npos);
}

// A request answered at once has one line, its input and its reply's body
// together; one whose handler may log or wait has its input's line first,
// then the handler's, then its reply's.
TEST_F(LocalServer, ARequestAnsweredAtOnceHasOneLineForInputAndReply) {
  LogCapture log;
  Client c(port_);
  c.Send(Request(R"({"url":"SOF_GetVersion"})", host_));
  std::string shown_reply = ReplyBody(c.Reply());
  for (size_t at = 0; (at = shown_reply.find('\n', at)) != std::string::npos; at += 2)
    shown_reply.replace(at, 1, "\\n");
  c.Send(Request(R"({"url":"SOF_ExportUserCert","CertID":"01"})", host_));
  EXPECT_NE(c.Reply().find("no find cert"), std::string::npos);
  const auto lines = log.Lines();
  EXPECT_EQ(log.With("SOF_GetVersion"),
            std::vector<std::string>{R"(The third interface input={"url":"SOF_GetVersion"} output=)" + shown_reply});
  EXPECT_EQ(log.With("\"puiVersion\"").size(), 1u);
  auto index_of = [&](const std::string& text) {
    for (size_t i = 0; i < lines.size(); ++i)
      if (lines[i].find(text) != std::string::npos) return i;
    return lines.size();
  };
  const size_t input = index_of("The third interface input={\"url\":\"SOF_ExportUserCert\""),
               handler = index_of("no find cert by"), reply = index_of("\"resultMsg\" : \"no find cert");
  EXPECT_LT(input, handler);
  EXPECT_LT(handler, reply);
  ASSERT_LT(reply, lines.size());
  EXPECT_EQ(lines[input].find(" output="), std::string::npos) << lines[input];
  EXPECT_EQ(lines[reply].find("input="), std::string::npos) << lines[reply];
}

// Text above ASCII is converted in whichever piece of the request it came:
// the handler and its log line get GBK (中文 is D6 D0 CE C4), never UTF-8.
TEST_F(LocalServer, TextAboveAsciiInAnyPieceOfARequestIsConverted) {
  const std::string body = "{\"url\":\"SOF_GetVersion\",\"a\":\"\xe4\xb8\xad\xe6\x96\x87\",\"b\":\"tail\"}";
  const std::string req = Request(body, host_);
  for (const std::string& cut : {std::string("\xe4"), std::string("tail")}) {
    LogCapture log;
    Client c(port_);
    const size_t at = req.find(cut);
    c.Send(req.substr(0, at));
    // Apart, so that the service takes them in two receives.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.Send(req.substr(at));
    EXPECT_NE(c.Reply().find("2.1.0.8"), std::string::npos);
    const auto lines = log.With("The third interface input=");
    ASSERT_EQ(lines.size(), 1u) << cut;
    EXPECT_NE(lines[0].find("\xd6\xd0\xce\xc4"), std::string::npos) << lines[0];
    EXPECT_EQ(lines[0].find("\xe4\xb8\xad"), std::string::npos) << lines[0];
  }
}

TEST_F(LocalServer, OutsideTextCannotWriteALineOfItsOwn) {
  LogCapture log;
  Client c(port_);
  const std::string forged = "2026-01-01 00:00:00,000: ERROR [S1P1]->Solvara.exe: forged";
  // Text behind the JSON object, and a control character in a member value.
  c.Send(Request("{\"url\":\"SOF_GetVersion\"}\r\n" + forged, host_));
  EXPECT_NE(c.Reply().find("2.1.0.8"), std::string::npos);
  c.Send(Request("{\"url\":\"SOF_ExportUserCert\",\"CertID\":\"01\\n" + forged + "\"}", host_));
  EXPECT_NE(c.Reply().find("no find cert"), std::string::npos);
  c.Send("POST /caclient HTTP/1.1\r\nHost: evil\r\nContent-Length: 2\r\n\r\n\x1b[2J");
  EXPECT_EQ(c.Reply(300), "");
  bool seen = false;
  for (const auto& line : log.Lines()) {
    for (char ch : line) EXPECT_TRUE(static_cast<unsigned char>(ch) >= 0x20 || ch == '\n') << line;
    // A line may end with the line break its format asks for, and only there.
    EXPECT_EQ(line.find('\n'), line.empty() || line.back() != '\n' ? std::string::npos : line.size() - 1) << line;
    seen = seen || line.find("\\r\\n" + forged) != std::string::npos || line.find("\\n" + forged) != std::string::npos;
  }
  EXPECT_TRUE(seen);
}

TEST_F(LocalServer, ARequestWithoutAHostHeaderIsDiscarded) {
  std::string body = R"({"url":"SOF_GetVersion"})";
  Client c(port_);
  c.Send("POST /caclient HTTP/1.1\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body);
  EXPECT_TRUE(c.Closed());
  Client next(port_);
  next.Send(Request(body, host_));
  EXPECT_NE(next.Reply().find("2.1.0.8"), std::string::npos);
}

TEST_F(LocalServer, AHugeHeadThatNeverEndsIsNotScannedAgainAndAgain) {
  // 48 MB of head lines without the blank line that ends a head. Scanning
  // the whole text again after every receive would cost the service's one
  // worker a minute of processor time, and the second half three times
  // what the first half cost. Read once, each half costs the same: the copy
  // through the loopback, both sides of which run in this process. The two
  // halves are compared, not timed, so that a slow or instrumented build
  // gives the same answer.
  //
  // A half is counted once the worker has read all of it: the loopback's
  // buffers hold megabytes the worker has not read yet when the last send
  // returns, and counted at that point the first half would leave its tail
  // to the second. The worker has read everything when the process stops
  // using the processor while this thread sleeps.
  auto settled_clock = [] {
    for (int i = 0; i < 600; ++i) {
      std::clock_t before = std::clock();
      Sleep(250);
      std::clock_t after = std::clock();
      if (after - before < CLOCKS_PER_SEC / 500) return after;
    }
    return std::clock();
  };
  SOCKET s = ConnectLoopback(port_);
  std::string head = "POST /caclient HTTP/1.1\r\nHost: " + host_ + "\r\nContent-Length: 10\r\n";
  send(s, head.data(), static_cast<int>(head.size()), 0);
  std::string lines;
  while (lines.size() < 65536) lines += "X: a\r\n";
  const size_t kHalf = 24u * 1024 * 1024;
  double halves[2] = {};
  std::clock_t before = settled_clock();
  for (double& half : halves) {
    for (size_t sent = 0; sent < kHalf; sent += lines.size())
      ASSERT_EQ(send(s, lines.data(), static_cast<int>(lines.size()), 0), static_cast<int>(lines.size()));
    std::clock_t after = settled_clock();
    half = static_cast<double>(after - before) / CLOCKS_PER_SEC;
    before = after;
  }
  // Served in between: the worker is not held up.
  Client other(port_);
  other.Send(Request(R"({"url":"SOF_GetVersion"})", host_));
  EXPECT_NE(other.Reply().find("2.1.0.8"), std::string::npos);
  closesocket(s);
  EXPECT_LT(halves[1], 2 * halves[0]) << "first half " << halves[0] << " s, second half " << halves[1] << " s";
}

// A connection that owes no reply and sends nothing is closed after the
// idle time-out, whatever it is at: silent since it was opened, stalled in a
// request, or kept alive after a reply.
TEST_F(ConfiguredServer, AnIncompleteRequestIsClosedAfterTheIdleTimeOut) {
  setenv("KOVA_TIME_SCALE", "100", 1);  // 60 s of program time in 0.6 s
  // Waits below are program time too: 300 s are 3 s.
  const DWORD kLong = 300000;
  Start("");
  SOCKET partial = ConnectLoopback(port_);
  std::string req = Request(R"({"url":"SOF_GetVersion"})", host_);
  send(partial, req.data(), static_cast<int>(req.size() - 3), 0);
  SOCKET silent = ConnectLoopback(port_);
  Client kept(port_);
  kept.Send(Request(R"({"url":"SOF_GetVersion"})", host_));
  EXPECT_NE(kept.Reply(kLong).find("2.1.0.8"), std::string::npos);
  Sleep(30000);  // half the time-out: still open
  EXPECT_FALSE(Closed(partial, 100));
  EXPECT_FALSE(Closed(silent, 100));
  // Used again within the time-out, it counts from then.
  kept.Send(Request(R"({"url":"SOF_GetVersion"})", host_));
  EXPECT_NE(kept.Reply(kLong).find("2.1.0.8"), std::string::npos);
  Sleep(40000);
  EXPECT_TRUE(Closed(partial, kLong));
  EXPECT_TRUE(Closed(silent, kLong));
  EXPECT_TRUE(kept.Closed(kLong));
  closesocket(partial);
  closesocket(silent);
  EXPECT_NE(Version(kLong).find("2.1.0.8"), std::string::npos);
}

TEST_F(ConfiguredServer, PendingRequestsPastTheLimitCloseTheLargest) {
  Start("PendingLimit=4\r\n");
  const size_t mib = 1024 * 1024;
  auto padded = [&](size_t size) {
    std::string body = R"({"url":"SOF_GetVersion","pad":")" + std::string(size, 'p') + "\"}";
    return Request(body, host_);
  };
  std::string r1 = padded(mib), r2 = padded(mib), r3 = padded(3 * mib);
  SOCKET s1 = ConnectLoopback(port_), s2 = ConnectLoopback(port_), s3 = ConnectLoopback(port_);
  send(s1, r1.data(), static_cast<int>(r1.size() - 10), 0);
  send(s2, r2.data(), static_cast<int>(r2.size() - 10), 0);
  // Past 2 MiB of the third, the three hold more than 4 MiB; it is the largest.
  int sent3 = send(s3, r3.data(), static_cast<int>(r3.size() - 10), 0);
  (void)sent3;
  EXPECT_TRUE(Closed(s3));
  closesocket(s3);
  for (auto [s, r] : {std::pair<SOCKET, std::string*>{s1, &r1}, {s2, &r2}}) {
    send(s, r->data() + r->size() - 10, 10, 0);
    DWORD ms = 5000;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    char tmp[4096];
    int n = recv(s, tmp, sizeof tmp, 0);
    ASSERT_GT(n, 0);
    EXPECT_NE(std::string(tmp, static_cast<size_t>(n)).find("2.1.0.8"), std::string::npos);
    closesocket(s);
  }
}

TEST_F(ConfiguredServer, OriginsOutsideTheListRunNothingAndReadTheirRefusal) {
  Start("AllowedOrigins=http://127.0.0.1:8000, http://localhost, https://sign.example:8443/\r\n");
  struct Case {
    std::string origin;
    bool allowed;
  };
  // Each entry is one origin: its scheme, host and port (the scheme's own
  // when it names none).
  const Case cases[] = {
      {"http://127.0.0.1:8000", true},
      {"http://localhost", true},
      {"HTTP://LOCALHOST:80", true},
      {"https://sign.example:8443", true},
      {"http://localhost:1", false},
      {"http://127.0.0.1", false},
      {"http://127.0.0.1:8001", false},
      {"https://127.0.0.1:8000", false},
      {"https://sign.example", false},
      {"http://127.0.0.2:8000", false},
      {"null", false},
      {"http://evil.test", false},
      {"http://127.0.0.1.evil", false},
  };
  const std::string body = R"({"url":"SOF_GetVersion"})";
  for (const auto& k : cases) {
    Client c(port_);
    c.Send(WithOrigin(body, host_, k.origin));
    std::string reply = c.Reply();
    if (k.allowed) {
      EXPECT_NE(reply.find("2.1.0.8"), std::string::npos) << k.origin;
      // The reply names the page's origin, never any page.
      EXPECT_NE(reply.find("\r\nAccess-Control-Allow-Origin: " + k.origin + "\r\nVary: Origin\r\n"), std::string::npos)
          << reply;
    } else {
      EXPECT_EQ(ReplyBody(reply), "{\n   \"resultCode\" : \"1\",\n   \"resultMsg\" : \"origin not allowed\"\n}\n")
          << k.origin;
      // Named, so that the page can read why; never any page.
      EXPECT_NE(reply.find("\r\nAccess-Control-Allow-Origin: " + k.origin + "\r\nVary: Origin\r\n"), std::string::npos)
          << reply;
      EXPECT_EQ(reply.find("Access-Control-Allow-Origin: *"), std::string::npos) << k.origin;
      EXPECT_EQ(reply.find("HTTP/1.1 200 OK\r\n"), 0u);
    }
  }
  // Without an Origin header (a local program, curl): served as ever.
  EXPECT_NE(Version().find("2.1.0.8"), std::string::npos);
}

// The list is the configuration's as it stands: an origin added (or taken
// out) while the service runs counts within a second or so, without a restart.
TEST_F(ConfiguredServer, AnOriginAddedToTheConfigurationCountsWhileTheServiceRuns) {
  Start("AllowedOrigins=http://a.test\r\n");
  const std::string ini = program_ + "/Solvara/config/config.ini";
  const std::string body = R"({"url":"SOF_GetVersion"})";
  auto served = [&](const std::string& origin) {
    Client c(port_);
    c.Send(WithOrigin(body, host_, origin));
    return c.Reply().find("2.1.0.8") != std::string::npos;
  };
  EXPECT_TRUE(served("http://a.test"));
  EXPECT_FALSE(served("http://b.test"));
  kova_test::write_file(ini, "[Common]\r\nversion=2.1.0.8\r\nAllowedOrigins=http://a.test, http://b.test\r\n");
  EXPECT_TRUE(kova_test::wait_until([&] { return served("http://b.test"); }, 10000, 100));
  EXPECT_TRUE(served("http://a.test"));
  kova_test::write_file(ini, "[Common]\r\nversion=2.1.0.8\r\nAllowedOrigins=http://b.test\r\n");
  EXPECT_TRUE(kova_test::wait_until([&] { return !served("http://a.test"); }, 10000, 100));
  EXPECT_TRUE(served("http://b.test"));
}

TEST_F(ConfiguredServer, TheDefaultListIsTheAuthoritysHttpsSitesAndStarAllowsAll) {
  kova_test::write_file(kova_test::root() + "/program/conf/urlService.xml",
                        "<?xml version=\"1.0\" encoding=\"UTF-8\"?><services>"
                        "<service name=\"QueryVer\"><url>http://www.kovaca.test:8181/vane/QueryVer.asp</url></service>"
                        "<service name=\"Renew\"><url>https://ra.kovaca.test/renew</url></service>"
                        "<service name=\"Sign\"><url>https://sign.kovaca.test:8443/s</url></service>"
                        "<service name=\"Local\"><url>/vane/QueryCert.asp</url></service></services>");
  Start("");
  const std::string body = R"({"url":"SOF_GetVersion"})";
  struct Case {
    std::string origin;
    bool allowed;
  };
  // Pages of the authority's hosts over https; no loopback or plain-http page.
  const Case cases[] = {
      {"https://www.kovaca.test", true},
      {"https://ra.kovaca.test", true},
      {"https://sign.kovaca.test:8443", true},
      {"https://sign.kovaca.test", true},
      {"http://www.kovaca.test", false},
      {"http://www.kovaca.test:8181", false},
      {"https://www.kovaca.test:8181", false},
      {"https://ra.kovaca.test:8443", false},
      {"http://127.0.0.1:5000", false},
      {"https://localhost", false},
      {"http://[::1]:80", false},
      {"http://kovaca.test", false},
      {"http://evil.test", false},
  };
  for (const auto& k : cases) {
    Client c(port_);
    c.Send(WithOrigin(body, host_, k.origin));
    EXPECT_EQ(c.Reply().find("2.1.0.8") != std::string::npos, k.allowed) << k.origin;
  }
  server_.reset();
  Start("AllowedOrigins=*\r\n");
  Client c(port_);
  c.Send(WithOrigin(body, host_, "http://evil.test"));
  const std::string reply = c.Reply();
  EXPECT_NE(reply.find("2.1.0.8"), std::string::npos);
  EXPECT_NE(reply.find("\r\nAccess-Control-Allow-Origin: http://evil.test\r\n"), std::string::npos) << reply;
}

TEST_F(LocalServer, HeadsThatBreakHttpRulesAreDiscardedAndCloseTheConnection) {
  const std::string body = R"({"url":"SOF_GetVersion"})";
  const std::string n = std::to_string(body.size());
  const std::string ok_host = "Host: " + host_ + "\r\n";
  const std::string length = "Content-Length: " + n + "\r\n";
  struct Case {
    std::string head;  // behind the request line, up to the blank line
    bool served;
    std::string request_line = "POST /caclient HTTP/1.1";
  };
  const Case cases[] = {
      {ok_host + length, true},
      // Names in any case, blanks around a value, leading zeros.
      {"hOsT: " + host_ + "\r\ncontent-length:\t 00" + n + " \r\n", true},
      // A Content-Length text inside another field's value is that value.
      {ok_host + "X-Note: Content-Length: 99\r\n" + length, true},
      {ok_host + "X-Note: Content-Length: " + n + "\r\n", false},
      {ok_host + length + "Connection: keep-alive\r\n", true},
      // A blank between the field name and its colon.
      {ok_host + length + "Origin : http://evil.example\r\n", false},
      {"Host : " + host_ + "\r\n" + length, false},
      {ok_host + "Content-Length : " + n + "\r\n", false},
      // Fields that count once, twice.
      {ok_host + "Host: evil.example\r\n" + length, false},
      {"Host: evil.example\r\n" + ok_host + length, false},
      {ok_host + length + "Origin: http://127.0.0.1\r\nOrigin: http://evil.example\r\n", false},
      {ok_host + length + length, false},
      // A Content-Length that is not all digits.
      {ok_host + "Content-Length: +" + n + "\r\n", false},
      {ok_host + "Content-Length: " + n + "abc\r\n", false},
      {ok_host + "Content-Length: " + n + ", " + n + "\r\n", false},
      {ok_host + "Content-Length: -1\r\n", false},
      {ok_host + "Content-Length:\r\n", false},
      // Lines that are not field lines, and line ends of one byte.
      {ok_host + length + " folded\r\n", false},
      {ok_host + length + "NoColon\r\n", false},
      {ok_host + length + ": no name\r\n", false},
      {ok_host + "X: a\nContent-Length: " + n + "\r\n", false},
      {ok_host + "X: a\rb\r\n" + length, false},
      {ok_host + length + "X: \x01\r\n", false},
      // A body the service cannot frame by its length.
      {ok_host + length + "Transfer-Encoding: chunked\r\n", false},
      // Request lines.
      {ok_host + length, true, "POST /caclient?x=1 HTTP/1.0"},
      {ok_host + length, false, "POST /caclient  HTTP/1.1"},
      {ok_host + length, false, "POST /caclient HTTP/1.1 "},
      {ok_host + length, false, "POST /caclient"},
      // Only the one path, and only the versions the service speaks.
      {ok_host + length, false, "POST /caclientXYZ HTTP/1.1"},
      {ok_host + length, false, "POST /caclient/x HTTP/1.1"},
      {ok_host + length, false, "POST /caclient HTTP/2.0"},
      {ok_host + length, false, "POST /caclient HTTP/1.2"},
      {ok_host + length, false, "POST /caclient HTTP/0.9"},
      // OPTIONS that is no browser's preflight.
      {ok_host + length, false, "OPTIONS /caclient HTTP/1.1"},
  };
  LogCapture log;
  int malformed = 0;
  for (const auto& k : cases) {
    Client c(port_);
    c.Send(k.request_line + "\r\n" + k.head + "\r\n" + body);
    if (k.served) {
      EXPECT_NE(c.Reply().find("2.1.0.8"), std::string::npos) << k.request_line << "|" << k.head;
    } else {
      EXPECT_TRUE(c.Closed()) << k.request_line << "|" << k.head;
      ++malformed;
    }
  }
  // Each discarded request is logged once, by what was wrong with it.
  size_t discarded = log.With("Malformed request").size() + log.With("Host not allowed").size() +
                     log.With("Get msg type error").size();
  EXPECT_EQ(discarded, static_cast<size_t>(malformed));
}

TEST(RequestLog, WithoutAKnownBodyStartNoSecretIsShown) {
  const std::string cases[] = {
      "POST /caclient HTTP/1.1\r\nHost: h\r\n\r\n{\"PassWd\":\"s3cret\"}",
      "POST /caclient HTTP/1.1\nHost: h\nContent-Length: 19\n\n{\"PassWd\":\"s3cret\"}",
      "POST /caclient HTTP/1.1\r\nX: \"\r\n\n{\"Pass\\u0057d\":\"s3cret\"}",
      "PUT / HTTP/1.1\r\n\r\nPassWd=s3cret",
      "POST /caclient HTTP/1.1\r\nX: a\r\n\r\n{'passwd':'s3cret'}",
  };
  for (const auto& text : cases) {
    const std::string shown = solvara::RequestForLog(text, std::string::npos);
    EXPECT_EQ(shown.find("s3cret"), std::string::npos) << shown;
    EXPECT_NE(shown.find("bytes)"), std::string::npos) << shown;
  }
  // A head read as sound is shown whole, its body masked.
  const std::string sound = "POST /caclient HTTP/1.1\r\nsec-ch-ua: \"Chromium\"\r\nContent-Length: 19\r\n\r\n";
  const std::string shown = solvara::RequestForLog(sound + "{\"PassWd\":\"s3cret\"}", sound.size() - 4);
  EXPECT_EQ(shown.find("s3cret"), std::string::npos);
  EXPECT_EQ(shown.find(sound), 0u);
}

TEST_F(LocalServer, APinNeverReachesTheLogWhateverTheFramingMakesOfItsRequest) {
  LogCapture log;
  auto pin_request = [&](const std::string& pin) {
    return Request(R"({"url":"SOF_Login","CertID":"01","PassWd":")" + pin + "\"}", host_);
  };
  {
    // Split before its Content-Length line: kept, not dropped, and served.
    Client c(port_);
    const std::string req = pin_request("s3cretA");
    const size_t cut = req.find("Content-Length");
    c.Send(req.substr(0, cut));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.Send(req.substr(cut));
    EXPECT_NE(c.Reply().find("Not find cert"), std::string::npos);
  }
  {
    // No Content-Length at all: discarded.
    Client c(port_);
    c.Send("POST /caclient HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n{\"url\":\"SOF_Login\",\"PassWd\":\"s3cretB\"}");
    EXPECT_TRUE(c.Closed());
  }
  {
    // Lines ended by bare line feeds: a head that never ends.
    Client c(port_);
    c.Send("POST /caclient HTTP/1.1\nHost: " + host_ + "\nContent-Length: 19\n\n{\"PassWd\":\"s3cretC\"}");
    for (int i = 0; i < 300 && log.With("msg is not all").empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(log.With("msg is not all").empty());
  }
  {
    // The rest of a request whose start went elsewhere.
    Client c(port_);
    c.Send("Content-Length: 21\r\n\r\n{\"PassWd\":\"s3cretD\"}");
    EXPECT_TRUE(c.Closed());
  }
  Client after(port_);
  after.Send(Request(R"({"url":"SOF_GetVersion"})", host_));
  EXPECT_NE(after.Reply().find("2.1.0.8"), std::string::npos);
  for (const auto& line : log.Lines())
    for (const char* pin : {"s3cretA", "s3cretB", "s3cretC", "s3cretD"}) EXPECT_EQ(line.find(pin), std::string::npos) << line;
}

TEST_F(ConfiguredServer, ARequestTricklingInIsClosedAtItsDeadlineFromTheFirstByte) {
  setenv("KOVA_TIME_SCALE", "50", 1);  // 120 s of program time in 2.4 s
  Start("IdleTimeout=60\r\nRequestTimeout=120\r\n");
  const std::string req = Request(R"({"url":"SOF_GetVersion"})", host_);
  SOCKET slow = ConnectLoopback(port_);
  const DWORD first = GetTickCount();
  DWORD closed_at = 0;
  // A byte every 10 s: never idle for the 60 s of the idle time-out.
  for (size_t i = 0; i + 1 < req.size() && !closed_at; ++i) {
    if (send(slow, req.data() + i, 1, 0) != 1 || Closed(slow, 10000)) closed_at = GetTickCount();
  }
  closesocket(slow);
  ASSERT_NE(closed_at, 0u) << "the trickling request was never closed";
  EXPECT_GE(closed_at - first, 120000u);
  // Others are served meanwhile and after (within the idle time-out: 1.2 s).
  EXPECT_NE(Version(60000).find("2.1.0.8"), std::string::npos);
}

TEST_F(ConfiguredServer, PastTheConnectionCapTheConnectionIdleLongestCloses) {
  // On a port no other test's port scan looks at: a look is a connection,
  // and one more connection closes one of these.
  SOCKET hold = INVALID_SOCKET;
  const u_short quiet = HeldQuietPort(&hold);
  ASSERT_NE(quiet, 0);
  Start("MaxConnections=3\r\nLocalServerPort=" + std::to_string(quiet) + "\r\n");
  closesocket(hold);
  ASSERT_EQ(port_, quiet);
  const std::string req = Request(R"({"url":"SOF_GetVersion"})", host_);
  Client a(port_), b(port_), c(port_);
  for (Client* k : {&a, &b, &c, &a}) {
    k->Send(req);
    ASSERT_NE(k->Reply().find("2.1.0.8"), std::string::npos);
  }
  // a was used last, b has been idle longest: the fourth connection closes b.
  Client d(port_);
  EXPECT_TRUE(b.Closed());
  for (Client* k : {&a, &c, &d}) {
    k->Send(req);
    EXPECT_NE(k->Reply().find("2.1.0.8"), std::string::npos);
  }
}

// Forty connections at once, more than one wake-up's worth: each is taken in
// its turn and answered, and each keeps its connection.
TEST_F(LocalServer, ABurstOfConnectionsIsTakenOneAfterAnotherAndEachAnswered) {
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < 40; ++i) clients.push_back(std::make_unique<Client>(port_));
  const std::string req = Request(R"({"url":"SOF_GetVersion"})", host_);
  for (auto& c : clients) c->Send(req);
  for (auto& c : clients) EXPECT_NE(c->Reply().find("\"resultCode\" : \"0\""), std::string::npos);
  for (auto& c : clients) c->Send(req);
  for (auto& c : clients) EXPECT_NE(c->Reply().find("200 OK"), std::string::npos);
}

// The framing's three results on texts as they grow, by name.
TEST(RequestFraming, ResultsForPiecesWholeRequestsAndOtherTexts) {
  const u_short port = 32000;
  const std::vector<std::string> hosts = solvara::DefaultAllowedHosts();
  const std::string whole = Request(R"({"url":"SOF_GetVersion"})", "127.0.0.1:32000");
  struct Case {
    std::string text;
    int result;
  } cases[] = {
      {whole.substr(0, 10), solvara::kFrameIncomplete},
      {whole.substr(0, whole.find("\r\n\r\n") + 4), solvara::kFrameIncomplete},
      {whole.substr(0, whole.size() - 1), solvara::kFrameIncomplete},
      {whole, solvara::kFrameComplete},
      // Bytes behind the body are the next request's: this one is whole.
      {whole + "x", solvara::kFrameComplete},
      {whole + whole, solvara::kFrameComplete},
      // A browser's preflight has a head only.
      {"OPTIONS /caclient HTTP/1.1\r\nHost: 127.0.0.1:32000\r\nOrigin: https://a.test\r\n"
       "Access-Control-Request-Method: POST\r\n\r\n",
       solvara::kFrameComplete},
      {"OPTIONS /caclient HTTP/1.1\r\nHost: 127.0.0.1:32000\r\n\r\n", solvara::kFrameDiscard},
      {"POST /caclient HTTP/2.0\r\nHost: 127.0.0.1:32000\r\nContent-Length: 0\r\n\r\n", solvara::kFrameDiscard},
      {"POST /caclientXYZ HTTP/1.1\r\n", solvara::kFrameIncomplete},
      {"POST /caclientXYZ HTTP/1.1\r\nHost: 127.0.0.1:32000\r\nContent-Length: 0\r\n\r\n", solvara::kFrameDiscard},
      {"GET / HTTP/1.1\r\n\r\n", solvara::kFrameDiscard},
      {"POST /caclient HTTP/1.1\r\nHost: 127.0.0.1:32000\r\n\r\n", solvara::kFrameDiscard},
      {Request("{}", "elsewhere.example"), solvara::kFrameDiscard},
  };
  for (const Case& c : cases) {
    solvara::RequestScan scan;
    EXPECT_EQ(solvara::FrameRequest(c.text.data(), c.text.size(), &scan, hosts, port), c.result) << c.text;
  }
  EXPECT_EQ(solvara::kFrameComplete, 0);
  EXPECT_EQ(solvara::kFrameIncomplete, -1);
  EXPECT_EQ(solvara::kFrameDiscard, -2);
}

// Out of descriptors, the service cannot take a connection; it keeps trying
// and, once descriptors are free, takes the connection that waited and
// answers it.
TEST_F(LocalServer, AConnectionThatCouldNotBeTakenForWantOfDescriptorsIsTakenWhenSomeAreFree) {
  const std::string req = Request(R"({"url":"SOF_GetVersion"})", host_);
  {
    // One request served first: the sanitizers check a type the first time
    // they meet it through a pipe of their own, which a full table refuses,
    // and then report a fault that is not there.
    Client first(port_);
    first.Send(req);
    ASSERT_NE(first.Reply().find("200 OK"), std::string::npos);
  }
  rlimit old{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
  char buf[4096];
  // A descriptor the service's own start let go of after the table was
  // filled serves the connection at once and proves nothing: tried again.
  bool waited = false;
  SOCKET s = INVALID_SOCKET;
  for (int attempt = 0; attempt < 5 && !waited; ++attempt) {
    if (s != INVALID_SOCKET) closesocket(s);
    // The client's socket is made before the table is full; it connects after.
    s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ASSERT_NE(s, INVALID_SOCKET);
    const int lowest_free = dup(0);
    ASSERT_GE(lowest_free, 0);
    close(lowest_free);
    rlimit tight = old;
    tight.rlim_cur = static_cast<rlim_t>(lowest_free + 1);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &tight), 0);
    std::vector<int> fillers;
    auto fill = [&] {
      for (int fd = dup(0); fd >= 0; fd = dup(0)) fillers.push_back(fd);
    };
    fill();
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(port_);
    ASSERT_EQ(connect(s, reinterpret_cast<sockaddr*>(&to), sizeof to), 0);
    ASSERT_EQ(send(s, req.data(), static_cast<int>(req.size()), 0), static_cast<int>(req.size()));
    // No descriptor for the service to take it with: nothing comes yet.
    DWORD ms = 10;
    setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    waited = true;
    for (int look = 0; look < 30 && waited; ++look) {
      fill();
      waited = recv(s, buf, sizeof buf, 0) < 0;
    }
    for (int fd : fillers) close(fd);
    ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
  }
  ASSERT_TRUE(waited) << "answered without a free descriptor in every try";
  DWORD ms = 10000;
  setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  std::string reply;
  while (reply.find("}\n", reply.find("\r\n\r\n") + 1) == std::string::npos) {
    int n = recv(s, buf, sizeof buf, 0);
    if (n <= 0) break;
    reply.append(buf, static_cast<size_t>(n));
  }
  EXPECT_NE(reply.find("\"resultCode\" : \"0\""), std::string::npos) << reply;
  closesocket(s);
  Client next(port_);
  next.Send(req);
  EXPECT_NE(next.Reply().find("200 OK"), std::string::npos);
}

// ---- What a page of another origin, another user, or many silent connections can do. ----

namespace {
// A refused page's request whose body holds, at `offset` bytes from the
// connection's first byte, a whole request of its own without an Origin.
std::string BodyHidingARequest(const std::string& host, size_t offset, std::string* hidden_out) {
  const std::string hidden = Request(R"({"url":"SOF_GetVersion"})", host);
  *hidden_out = hidden;
  const size_t body_size = offset + hidden.size() + 1000;
  std::string head = "POST /caclient HTTP/1.1\r\nHost: " + host +
                     "\r\nOrigin: http://evil.test\r\nContent-Type: text/plain;charset=UTF-8\r\nContent-Length: ";
  // The head's length depends on the number it carries; it is the same for every offset tried here.
  head += std::to_string(body_size) + "\r\n\r\n";
  std::string body = "{\"url\":\"SOF_GetUserList\",\"pad\":\"";
  body.resize(offset - head.size(), 'p');
  body += hidden;
  body.resize(body_size, 'q');
  return head + body;
}
}  // namespace

// Once a head has been read, its Content-Length bytes are body, whatever
// they hold and however they arrive: a request hidden at a receive's border
// (16, 64 and 128 KiB into the stream, or after a pause) is never served.
TEST_F(ConfiguredServer, ARequestHiddenInABodyIsBodyWhereverItStarts) {
  Start("");
  LogCapture log;
  struct Case {
    size_t offset;
    bool pause;  // the hidden request comes in a write of its own, a moment later
  };
  const Case cases[] = {{16384, false}, {65536, false}, {131072, false}, {16384, true}, {65536, true}, {131072, true}};
  for (const Case& k : cases) {
    std::string hidden;
    const std::string text = BodyHidingARequest(host_, k.offset, &hidden);
    ASSERT_EQ(text.compare(k.offset, hidden.size(), hidden), 0);
    Client c(port_);
    if (k.pause) {
      c.Send(text.substr(0, k.offset));
      Sleep(100);
      c.Send(text.substr(k.offset));
    } else {
      c.Send(text);
    }
    const std::string reply = c.Reply();
    EXPECT_EQ(ReplyBody(reply), "{\n   \"resultCode\" : \"1\",\n   \"resultMsg\" : \"origin not allowed\"\n}\n")
        << k.offset << " " << k.pause;
    // The refused page's own origin, so that it reads the refusal; no other.
    EXPECT_NE(reply.find("\r\nAccess-Control-Allow-Origin: http://evil.test\r\n"), std::string::npos) << reply;
    EXPECT_EQ(reply.find("Access-Control-Allow-Origin: *"), std::string::npos);
    // Nothing else comes: the hidden request was read as body.
    EXPECT_EQ(c.Reply(300), "") << k.offset << " " << k.pause;
  }
  EXPECT_TRUE(log.With("The third interface input").empty());
  EXPECT_TRUE(log.With("2.1.0.8").empty());
}

// HTTP/1.1 as curl speaks it: a reply that says it closes the connection
// where the request asks or speaks HTTP/1.0; other versions and paths
// refused; a body longer than its Content-Length; a browser's preflight of a
// listed origin and of another one.
TEST_F(ConfiguredServer, Http11AsCurlSpeaksIt) {
  Start("AllowedOrigins=http://page.test:8000\r\n");
  const std::string version = R"({"url":"SOF_GetVersion"})";
  struct Case {
    const char* what;
    std::vector<std::string> args;
    std::string path;
    std::string status;  // as curl gives it; 000: no reply
    std::vector<std::string> in_reply;
    std::vector<std::string> not_in_reply;
  };
  const Case cases[] = {
      {"HTTP/1.1", {"--data", version}, "/caclient", "200", {"2.1.0.8"}, {"Connection: close"}},
      {"HTTP/1.0", {"-0", "--data", version}, "/caclient", "200", {"2.1.0.8", "Connection: close\r\n"}, {}},
      {"Connection: close",
       {"-H", "Connection: close", "--data", version},
       "/caclient",
       "200",
       {"2.1.0.8", "Connection: close\r\n"},
       {}},
      {"HTTP/2", {"--http2-prior-knowledge", "--data", version}, "/caclient", "000", {}, {"2.1.0.8"}},
      {"another path", {"--data", version}, "/caclientXYZ", "000", {}, {"2.1.0.8"}},
      {"a query", {"--data", version}, "/caclient?t=1", "200", {"2.1.0.8"}, {}},
      {"a longer body", {"-H", "Content-Length: 24", "--data", version + "xx"}, "/caclient", "200", {"2.1.0.8"}, {}},
      {"a preflight of the listed origin",
       {"-X", "OPTIONS", "-H", "Origin: http://page.test:8000", "-H", "Access-Control-Request-Method: POST", "-H",
        "Access-Control-Request-Headers: content-type"},
       "/caclient",
       "200",
       {"Access-Control-Allow-Origin: http://page.test:8000\r\n", "Access-Control-Allow-Methods: POST\r\n",
        "Access-Control-Allow-Headers: Content-Type\r\n"},
       {}},
      {"a preflight of another origin",
       {"-X", "OPTIONS", "-H", "Origin: http://page.test:8001", "-H", "Access-Control-Request-Method: POST"},
       "/caclient",
       "403",
       {},
       {"Access-Control-Allow"}},
      // A public page's browser asks leave to reach this machine's address.
      {"a private network preflight of the listed origin",
       {"-X", "OPTIONS", "-H", "Origin: http://page.test:8000", "-H", "Access-Control-Request-Method: POST", "-H",
        "Access-Control-Request-Private-Network: true"},
       "/caclient",
       "200",
       {"Access-Control-Allow-Origin: http://page.test:8000\r\n", "Access-Control-Allow-Private-Network: true\r\n"},
       {}},
      {"a preflight of the listed origin without that question",
       {"-X", "OPTIONS", "-H", "Origin: http://page.test:8000", "-H", "Access-Control-Request-Method: POST"},
       "/caclient",
       "200",
       {"Access-Control-Allow-Origin: http://page.test:8000\r\n"},
       {"Private-Network"}},
      {"a private network preflight of another origin",
       {"-X", "OPTIONS", "-H", "Origin: http://page.test:8001", "-H", "Access-Control-Request-Method: POST", "-H",
        "Access-Control-Request-Private-Network: true"},
       "/caclient",
       "403",
       {},
       {"Access-Control-Allow"}},
  };
  for (const Case& k : cases) {
    std::vector<std::string> argv = {"/usr/bin/curl", "-sS", "-i", "--max-time", "20", "-w", "\n@%{http_code}@"};
    argv.insert(argv.end(), k.args.begin(), k.args.end());
    argv.push_back("http://127.0.0.1:" + std::to_string(port_) + k.path);
    std::string out;
    kova_test::run(argv, &out);
    EXPECT_NE(out.find("\n@" + k.status + "@"), std::string::npos) << k.what << ": " << out;
    for (const auto& t : k.in_reply) EXPECT_NE(out.find(t), std::string::npos) << k.what << ": " << out;
    for (const auto& t : k.not_in_reply) EXPECT_EQ(out.find(t), std::string::npos) << k.what << ": " << out;
  }
  // Exactly the Content-Length bytes follow the head, so curl finds nothing
  // in excess and takes the same connection for the next request.
  {
    std::string out;
    const std::string url = "http://127.0.0.1:" + std::to_string(port_) + "/caclient";
    kova_test::run({"/usr/bin/curl", "-sS", "-v", "--max-time", "20", "-w", "[connects %{num_connects}]", "--data",
                    version, url, url},
                   &out);
    EXPECT_NE(out.find("[connects 1]"), std::string::npos) << out;
    EXPECT_NE(out.find("[connects 0]"), std::string::npos) << out;
    EXPECT_EQ(out.find("xcess"), std::string::npos) << out;
  }
  // Whether the connection goes on after the reply, by what the request says.
  struct Kept {
    std::string request_line, header;
    bool stays;
  };
  const Kept kept[] = {
      {"POST /caclient HTTP/1.1", "", true},
      {"POST /caclient HTTP/1.1", "Connection: keep-alive\r\n", true},
      {"POST /caclient HTTP/1.1", "Connection: Close\r\n", false},
      {"POST /caclient HTTP/1.1", "Connection: te, close\r\n", false},
      {"POST /caclient HTTP/1.0", "", false},
  };
  for (const Kept& k : kept) {
    Client c(port_);
    const std::string req = k.request_line + "\r\nHost: " + host_ + "\r\n" + k.header +
                            "Content-Length: " + std::to_string(version.size()) + "\r\n\r\n" + version;
    // A second request right behind it is served only on a connection that stays.
    c.Send(req + Request(version, host_));
    EXPECT_NE(c.Reply().find("2.1.0.8"), std::string::npos) << k.request_line << " " << k.header;
    if (k.stays)
      EXPECT_NE(c.Reply().find("2.1.0.8"), std::string::npos) << k.request_line << " " << k.header;
    else
      EXPECT_TRUE(c.Closed()) << k.request_line << " " << k.header;
  }
}

// The service is its user's alone: a program of another user gets its
// connection closed without a byte, and the refusal is logged once.
TEST_F(ConfiguredServer, OnlyTheServicesOwnUserIsServed) {
  if (geteuid() != 0) GTEST_SKIP() << "a client of another user needs root";
  Start("");
  LogCapture log;
  const std::string req = Request(R"({"url":"SOF_GetVersion"})", host_);
  for (int attempt = 0; attempt < 2; ++attempt) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      // nobody; only calls that are safe between fork and exit in a threaded program.
      const uid_t nobody = 65534;
      if (setgroups(0, nullptr) != 0 || setresgid(nobody, nobody, nobody) != 0 ||
          setresuid(nobody, nobody, nobody) != 0)
        _exit(3);
      SOCKET s = socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
      sockaddr_in a{};
      a.sin_family = AF_INET;
      a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      a.sin_port = htons(port_);
      if (connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) _exit(2);
      send(s, req.data(), static_cast<int>(req.size()), 0);
      DWORD ms = 10000;
      setsockopt(s, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
      char b[64];
      _exit(recv(s, b, sizeof b, 0) > 0 ? 1 : 0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "1: answered, 2: no connection, 3: no other user";
  }
  EXPECT_NE(Version().find("2.1.0.8"), std::string::npos);
  EXPECT_EQ(log.With("connection of another user (65534) refused").size(), 1u);
}

// A program of another user that connects, sends and closes before the
// service takes its connection leaves a socket that no longer says whose it
// was (the kernel gives root as the user of a closed socket): its request
// is refused as well, when the service runs as root too. The service is
// held (stopped) until the sender has gone, so that it takes the
// connection only then.
TEST(ServiceAsRoot, ARequestWhoseSenderClosedBeforeTheAcceptIsRefused) {
  if (geteuid() != 0) GTEST_SKIP() << "the service as root and a client of another user need root";
  kova_test::init_machine();
  const std::string dir = kova_test::root() + "/program/Solvara";
  kova_test::write_file(dir + "/Solvara.exe", kova_test::read_file(kova_test::stage_dir() + "/Solvara/Solvara.exe"));
  chmod((dir + "/Solvara.exe").c_str(), 0755);
  kova_test::write_file(dir + "/config/config.ini", "[Common]\r\nversion=2.1.0.8\r\n");
  const std::wstring exe = host::to_wide(dir + "/Solvara.exe", CP_UTF8);
  std::wstring cmd = L"\"" + exe + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(exe.c_str(), &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  CloseHandle(pi.hThread);
  DWORD port = 0;
  kova_test::wait_until([&] {
    HKEY key = nullptr;
    DWORD size = sizeof port;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"SoftWare\\KOVA\\Solvara", 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegQueryValueExW(key, L"HTTP Port", nullptr, nullptr, reinterpret_cast<BYTE*>(&port), &size);
    RegCloseKey(key);
    return port != 0;
  });
  ASSERT_NE(port, 0u);
  const std::string host = "127.0.0.1:" + std::to_string(port);
  {
    Client first(static_cast<u_short>(port));
    first.Send(Request(R"({"url":"SOF_GetVersion"})", host));
    ASSERT_NE(first.Reply(10000).find("2.1.0.8"), std::string::npos);
  }
  const std::string tag = "sent-and-gone";
  ASSERT_EQ(kill(static_cast<pid_t>(pi.dwProcessId), SIGSTOP), 0);
  // Every thread of it stopped before the client comes.
  const std::string tasks = "/proc/" + std::to_string(pi.dwProcessId) + "/task";
  ASSERT_TRUE(kova_test::wait_until([&] {
    for (const auto& t : std::filesystem::directory_iterator(tasks)) {
      const std::string stat = kova_test::read_file(t.path().string() + "/stat");
      const size_t end = stat.rfind(')');
      if (end == std::string::npos || stat.compare(end + 2, 1, "T") != 0) return false;
    }
    return true;
  }));
  std::string out;
  const int rc =
      kova_test::run({"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", "--", "/bin/bash", "-c",
                      "exec 3<>/dev/tcp/127.0.0.1/" + std::to_string(port) + " && printf %s \"$1\" >&3", "bash",
                      Request(R"({"url":"SOF_GetVersion","tag":")" + tag + "\"}", host)},
                     &out);
  EXPECT_EQ(rc, 0) << out;
  // Taken once the sender's end has finished closing (its FIN answered).
  EXPECT_TRUE(kova_test::wait_until([&] {
    std::string sockets;
    kova_test::run({"/usr/bin/ss", "-tanH", "state", "fin-wait-1", "dport = :" + std::to_string(port)}, &sockets);
    return sockets.find(':') == std::string::npos;
  }));
  ASSERT_EQ(kill(static_cast<pid_t>(pi.dwProcessId), SIGCONT), 0);
  const std::string log_file = dir + "/Solvara.log";
  EXPECT_TRUE(kova_test::wait_until(
      [&] {
        const std::string log = kova_test::read_file(log_file);
        return log.find("its owner could not be told") != std::string::npos || log.find(tag) != std::string::npos;
      },
      20000));
  // Still serving its own user.
  Client next(static_cast<u_short>(port));
  next.Send(Request(R"({"url":"SOF_GetVersion"})", host));
  EXPECT_NE(next.Reply(10000).find("2.1.0.8"), std::string::npos);
  TerminateProcess(pi.hProcess, 1);
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hProcess);
  const std::string log = kova_test::read_file(log_file);
  EXPECT_EQ(log.find(tag), std::string::npos) << log;
  EXPECT_NE(log.find("connection refused: its owner could not be told"), std::string::npos) << log;
}

// Under a descriptor limit of 1024 that cannot be raised, 1100 connections
// that never send a byte leave the service able to take a client and answer
// it within the time-out: connections stay below the limit, less a reserve,
// and the silent ones are closed.
TEST(ServiceUnderADescriptorLimit, SilentConnectionsLeaveAClientServed) {
#if defined(__SANITIZE_THREAD__)
  // Its waits run on the test clock, 3 s in all: the thread sanitizer's
  // program takes that long for the connections alone on a loaded machine.
  GTEST_SKIP() << "a test of the limit's timing, not of threads";
#endif
  rlimit own{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &own), 0);
  if (own.rlim_max != RLIM_INFINITY && own.rlim_max < 1400) GTEST_SKIP() << "hard limit " << own.rlim_max;
  rlimit raised = own;
  raised.rlim_cur = own.rlim_max == RLIM_INFINITY || own.rlim_max > 4096 ? 4096 : own.rlim_max;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &raised), 0);
  kova_test::init_machine();
  const std::string dir = kova_test::root() + "/program/Solvara";
  kova_test::write_file(dir + "/Solvara.exe", kova_test::read_file(kova_test::stage_dir() + "/Solvara/Solvara.exe"));
  chmod((dir + "/Solvara.exe").c_str(), 0755);
  kova_test::write_file(dir + "/config/config.ini", "[Common]\r\nversion=2.1.0.8\r\nIdleTimeout=60\r\n");
  // 60 s of program time in 3 s, in the service and in this test's waits.
  setenv("KOVA_TIME_SCALE", "20", 1);
  // prlimit takes the program's own path, and runs it in its place.
  std::wstring cmd = L"/usr/bin/prlimit --nofile=1024:1024 \"" + host::to_wide(dir + "/Solvara.exe", CP_UTF8) + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi{};
  ASSERT_TRUE(CreateProcessW(L"/usr/bin/prlimit", &cmd[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi));
  CloseHandle(pi.hThread);
  DWORD port = 0;
  kova_test::wait_until([&] {
    HKEY key = nullptr;
    DWORD size = sizeof port;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"SoftWare\\KOVA\\Solvara", 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
    RegQueryValueExW(key, L"HTTP Port", nullptr, nullptr, reinterpret_cast<BYTE*>(&port), &size);
    RegCloseKey(key);
    return port != 0;
  });
  ASSERT_NE(port, 0u);
  std::vector<SOCKET> silent;
  for (int i = 0; i < 1100; ++i) silent.push_back(ConnectLoopback(static_cast<u_short>(port)));
  Client c(static_cast<u_short>(port));
  c.Send(Request(R"({"url":"SOF_GetVersion"})", "127.0.0.1:" + std::to_string(port)));
  EXPECT_NE(c.Reply(60000).find("2.1.0.8"), std::string::npos);
  // And every silent one is closed by the cap or its time-out.
  size_t closed = 0;
  for (SOCKET s : silent) closed += ClosedWithoutReply(s, 120000) ? 1 : 0;
  EXPECT_EQ(closed, silent.size());
  for (SOCKET s : silent) closesocket(s);
  TerminateProcess(pi.hProcess, 1);
  WaitForSingleObject(pi.hProcess, 10000);
  CloseHandle(pi.hProcess);
  unsetenv("KOVA_TIME_SCALE");
  setrlimit(RLIMIT_NOFILE, &own);
  const std::string log = kova_test::read_file(dir + "/Solvara.log");
  EXPECT_NE(log.find("at most 896 connections (1024 descriptors)"), std::string::npos) << log.substr(0, 2000);
}

namespace {
class HeldRequest : public KeyOperations {
 protected:
  void TearDown() override { host::ui::set_responder(nullptr); }
};
}  // namespace

// A request's line is in the log file when it is dispatched, secrets
// masked: a request the PIN dialog holds (and that may never be answered,
// if the service is ended meanwhile) has left its line already.
TEST_F(HeldRequest, ItsLineIsInTheFileWhileTheDialogHoldsIt) {
  const std::string file = kova_test::root() + "/held.log";
  log4cpp::Category& cat = log4cpp::Category::getInstance(GetLogCategoryName());
  log4cpp::Appender* appender = solvara::NewServiceFileAppender(host::to_bytes(host::windows_path(file)));
  ASSERT_TRUE(appender);
  cat.addAppender(appender);
  const std::string list = call(port(), R"({"url":"SOF_GetUserList"})")["UserList"].asString();
  const std::string id = list.substr(list.find("||") + 2, list.find("&&&") - list.find("||") - 2);
  std::string line_seen;
  std::thread user([&] {
    auto dlg = host::ui::wait_for(host::ui::Kind::Dialog, L"PIN码");
    if (!dlg) return;
    kova_test::wait_until([&] { return kova_test::read_file(file).find("held-request-marker") != std::string::npos; },
                          5000);
    line_seen = kova_test::read_file(file);
    dlg->click(L"2");
  });
  const Json::Value r = call(
      port(), R"({"url":"SOF_SignData","CertID":")" + id + R"(","InData":"held-request-marker","PassWd":"s3cretH"})");
  user.join();
  cat.removeAppender(appender);
  EXPECT_EQ(r["resultMsg"].asString(), "user cancelled");
  const size_t at = line_seen.find("The third interface input=");
  ASSERT_NE(line_seen.find("held-request-marker", at == std::string::npos ? 0 : at), std::string::npos) << line_seen;
  EXPECT_EQ(line_seen.find("s3cretH"), std::string::npos);
  EXPECT_NE(line_seen.find("\"PassWd\":\"******\""), std::string::npos) << line_seen;
}
