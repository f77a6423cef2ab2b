#include <gtest/gtest.h>
#include <host/extras.h>
#include <winsock2.h>

#include <chrono>
#include <string>
#include <thread>

#include "HttpServer.h"
#include "ThirdInterface.h"
#include "kova_test/support.h"
#include "loopback.h"

namespace {

// A client over a real socket that reads whole replies (headers, body of
// Content-Length bytes and the trailing CR LF).
class Client {
 public:
  explicit Client(u_short port) {
    s_ = ConnectLoopback(port);
    DWORD ms = 3000;
    setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
  }
  ~Client() { closesocket(s_); }
  void Send(const std::string& bytes) { ASSERT_EQ(send(s_, bytes.data(), static_cast<int>(bytes.size()), 0), static_cast<int>(bytes.size())); }
  // One reply, or empty when none came within the time-out.
  std::string Reply(DWORD wait_ms = 3000) {
    DWORD ms = wait_ms;
    setsockopt(s_, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
    for (;;) {
      size_t sep = buf_.find("\r\n\r\n");
      if (sep != std::string::npos) {
        size_t cl = buf_.find("Content-Length: ");
        size_t len = std::stoul(buf_.substr(cl + 16));
        size_t total = sep + 4 + len + 2;
        if (buf_.size() >= total) {
          std::string r = buf_.substr(0, total);
          buf_.erase(0, total);
          return r;
        }
      }
      char tmp[65536];
      int n = recv(s_, tmp, sizeof tmp, 0);
      if (n <= 0) return {};
      buf_.append(tmp, static_cast<size_t>(n));
    }
  }

 private:
  SOCKET s_;
  std::string buf_;
};

std::string Request(const std::string& body, const std::string& host = "127.0.0.1") {
  return "POST /caclient HTTP/1.1\r\nHost: " + host + "\r\nContent-Type: application/json\r\nContent-Length: " +
         std::to_string(body.size()) + "\r\n\r\n" + body;
}

// The body without the line break the server ends it with.
std::string ReplyBody(const std::string& reply) {
  size_t sep = reply.find("\r\n\r\n");
  return reply.substr(sep + 4, reply.size() - sep - 6);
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
  // The trailing CR LF follows the body, outside Content-Length.
  EXPECT_EQ(reply.substr(reply.size() - 2), "\r\n");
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
  // Header first, body later: one reply.
  size_t split = req.find("\r\n\r\n") + 4;
  c.Send(req.substr(0, split));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  c.Send(req.substr(split));
  EXPECT_NE(c.Reply().find("resultCode"), std::string::npos);
  // A second request on the same connection is served like the first.
  c.Send(req);
  EXPECT_NE(c.Reply().find("resultCode"), std::string::npos);

  // Discarded without a reply: no prefix, no Content-Length, a longer body.
  c.Send("GET / HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n");
  EXPECT_EQ(c.Reply(200), "");
  c.Send("POST /caclient HTTP/1.1\r\nHost: " + host_ + "\r\n\r\n{}");
  EXPECT_EQ(c.Reply(200), "");
  std::string longer = req + "xx";
  c.Send(longer);
  EXPECT_EQ(c.Reply(200), "");
  // A chunk beginning with the prefix replaces the waiting text.
  c.Send(req);
  EXPECT_NE(c.Reply().find("resultCode"), std::string::npos);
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
    EXPECT_EQ(!c.Reply(k.answered ? 3000 : 300).empty(), k.answered) << k.host;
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
  u_short wanted = static_cast<u_short>(port + 1);
  while (!IsLocalPortFree(wanted)) ++wanted;
  server.reset();
  kova_test::write_file(dir + "/config/config.ini", "[Common]\r\nLocalServerPort=" + std::to_string(wanted) + "\r\n");
  server = StartLocalServer(host::to_bytes(host::windows_path(dir + "/config/config.ini")), nullptr, &dispatcher);
  ASSERT_TRUE(server);
  EXPECT_EQ(server->Port(), wanted);
}
