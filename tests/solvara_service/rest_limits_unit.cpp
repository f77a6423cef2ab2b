// The clients of the authority's REST server against a server that does not
// play fair: it stalls, trickles, lies about its length or sends a gigabyte.
// Each exchange must end within its limits with a failure, and hold no more
// than the largest reply a server gives.
#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "HttpsClient.h"
#include "RestClient.h"
#include "RestHttp.h"
#include "unruly_peer.h"

namespace {

constexpr unsigned long long kGigabyte = 1ull << 30;

// Whether the client hung up on a server that held the connection open.
std::atomic<bool> g_hung_up{false};
void hold(unruly::Connection& c) { g_hung_up = c.client_closed_within(20000); }

// Sends `total` bytes of body in blocks, as long as the client takes them.
void stream(unruly::Connection& c, unsigned long long total) {
  const std::string block(1 << 16, 'x');
  for (unsigned long long sent = 0; sent < total; sent += block.size())
    if (!c.send(block)) return;
}

class RestLimits : public ::testing::Test {
 protected:
  void SetUp() override {
    solvara::RestLimits l;
    l.connect_ms = 5000;
    l.receive_ms = 400;
    l.reply_ms = 3000;
    solvara::SetRestLimits(l);
  }
  void TearDown() override {
    solvara::SetRestLimits(solvara::RestLimits());
    HttpsClient::SetTrustedRoots("");
  }
  // One HTTPS exchange with `peer`: the client's result and its reply text.
  static bool Https(unruly::Peer& peer, std::string* reply) {
    HttpsClient::SetTrustedRoots(peer.certificate_pem());
    HttpsExchange exchange("127.0.0.1", peer.port());
    const bool ok = exchange.Post("standard/genRandom", "{}");
    *reply = exchange.Reply();
    return ok;
  }
};

struct Unfair {
  const char* what;
  std::function<void(unruly::Connection&)> answer;
  bool holds = false;  // the server keeps the connection until the client hangs up
};

// Servers whose answer is never whole: the client gives up and keeps nothing.
const std::vector<Unfair>& unfair_servers() {
  static const std::vector<Unfair> cases = {
      {"says nothing", [](unruly::Connection& c) { hold(c); }, true},
      {"keeps the connection after a head without a length",
       [](unruly::Connection& c) {
         c.send(unruly::head("Content-Type: application/json\r\n") + "{\"resultCode\":\"0\"}");
         hold(c);
       },
       true},
      {"trickles a byte at a time",
       [](unruly::Connection& c) {
         if (!c.send(unruly::head(""))) return;
         while (c.send("x") && !c.client_closed_within(50)) {
         }
       }},
      {"announces more than it sends",
       [](unruly::Connection& c) {
         c.send(unruly::head("Content-Length: 100\r\n") + "0123456789");
         hold(c);
       },
       true},
      {"announces more than it sends, then closes",
       [](unruly::Connection& c) { c.send(unruly::head("Content-Length: 100\r\n") + "0123456789"); }},
      // Lengths a careless reading takes for small ones (a wrap past 2^64, a
      // sign, a list, another base), and two that differ.
      {"a length past 2^64",
       [](unruly::Connection& c) {
         c.send(unruly::head("Content-Length: 18446744073709551615\r\n") + "{}");
         c.client_closed_within(20000);
       }},
      {"a length of 21 digits",
       [](unruly::Connection& c) {
         c.send(unruly::head("Content-Length: 100000000000000000002\r\n") + "{}");
         c.client_closed_within(20000);
       }},
      {"a negative length", [](unruly::Connection& c) { c.send(unruly::head("Content-Length: -1\r\n") + "{}"); }},
      {"a length with a sign", [](unruly::Connection& c) { c.send(unruly::head("Content-Length: +2\r\n") + "{}"); }},
      {"a list of lengths", [](unruly::Connection& c) { c.send(unruly::head("Content-Length: 2, 2\r\n") + "{}"); }},
      {"a length in hexadecimal",
       [](unruly::Connection& c) { c.send(unruly::head("Content-Length: 0x2\r\n") + "{}"); }},
      {"two lengths that differ",
       [](unruly::Connection& c) { c.send(unruly::head("Content-Length: 2\r\nContent-Length: 3\r\n") + "{}x"); }},
      {"a length and chunks",
       [](unruly::Connection& c) {
         c.send(unruly::head("Content-Length: 7\r\nTransfer-Encoding: chunked\r\n") + "2\r\n{}\r\n0\r\n\r\n");
       }},
      {"announces a gigabyte",
       [](unruly::Connection& c) {
         if (c.send(unruly::head("Content-Length: " + std::to_string(kGigabyte) + "\r\n"))) stream(c, kGigabyte);
       }},
      {"sends a gigabyte without a length",
       [](unruly::Connection& c) {
         if (c.send(unruly::head(""))) stream(c, kGigabyte);
       }},
  };
  return cases;
}

TEST_F(RestLimits, HttpsGivesUpOnEveryUnfairServerAndKeepsNothing) {
  solvara::RestLimits l = solvara::CurrentRestLimits();
  for (const Unfair& u : unfair_servers()) {
    SCOPED_TRACE(u.what);
    // The trickle is ended by the limit of the whole reply, all else sooner
    // (the gigabyte by the size limit, however busy the machine).
    l.reply_ms = std::string(u.what).find("trickles") != std::string::npos ? 1500 : 20000;
    solvara::SetRestLimits(l);
    unruly::Peer peer(true);
    peer.script(u.answer);
    std::string reply = "before";
    g_hung_up = false;
    EXPECT_FALSE(Https(peer, &reply));
    EXPECT_EQ(reply, "");
    // The client hung up: the server's script ended, and a flood stopped
    // near the limit of a reply instead of going on to its gigabyte.
    EXPECT_TRUE(peer.wait_finished(1, 30000));
    if (u.holds) {
      EXPECT_TRUE(g_hung_up);
    }
    EXPECT_LT(peer.bytes_sent(), 2 * solvara::kMaxRestReplyBytes);
  }
}

TEST_F(RestLimits, HttpsTakesAWholeReplyAndNothingAfterIt) {
  unruly::Peer peer(true);
  std::string request;
  const std::string body = "{\"resultCode\":\"0\",\"resultData\":\"" + std::string(70000, 'd') + "\"}";
  peer.script([&](unruly::Connection& c) {
    request = c.request();
    // More than the length, and the connection left open: the length decides.
    c.send(unruly::head("Content-Length: " + std::to_string(body.size()) + "\r\n") + body + "garbage");
    c.client_closed_within(20000);
  });
  std::string reply;
  ASSERT_TRUE(Https(peer, &reply));
  EXPECT_EQ(reply, unruly::head("Content-Length: " + std::to_string(body.size()) + "\r\n") + body);
  ASSERT_TRUE(peer.wait_finished(1, 30000));
  EXPECT_NE(request.find("\r\nConnection: close\r\n"), std::string::npos) << request;
  // Without a length, the reply ends with the server's close.
  peer.script([&](unruly::Connection& c) { c.send(unruly::head("Content-Type: application/json\r\n") + body); });
  ASSERT_TRUE(Https(peer, &reply));
  EXPECT_EQ(reply, unruly::head("Content-Type: application/json\r\n") + body);
  // The REST call reads the member out of it.
  g_strSSL = "RSA";
  HttpsClient::SetTrustedRoots(peer.certificate_pem());
  std::string text;
  EXPECT_EQ(RestPost(Json::Value(Json::objectValue), "127.0.0.1", static_cast<unsigned short>(peer.port()),
                     "standard/getCertInfo", &text),
            0);
  EXPECT_EQ(GetJsonStringMember("resultData", &text), 0);
  EXPECT_EQ(text, std::string(70000, 'd'));
  // A wrapping length made a reply of the head alone, which the call took.
  peer.script([&](unruly::Connection& c) {
    c.send(unruly::head("Content-Length: 18446744073709551615\r\n") + "{\"resultCode\":\"0\"}");
    c.client_closed_within(20000);
  });
  text = "kept";
  EXPECT_EQ(RestPost(Json::Value(Json::objectValue), "127.0.0.1", static_cast<unsigned short>(peer.port()),
                     "standard/getCertInfo", &text),
            -1);
  EXPECT_EQ(text, "kept");
  g_strSSL.clear();
}

TEST_F(RestLimits, HttpsGivesUpOnAServerThatNeverTakesTheConnection) {
  unruly::FullListener gone;
  solvara::RestLimits l = solvara::CurrentRestLimits();
  l.connect_ms = 500;
  solvara::SetRestLimits(l);
  HttpsClient client;
  EXPECT_FALSE(client.Connect("127.0.0.1", gone.port()));
}

TEST_F(RestLimits, PlainHttpGivesUpOnEveryUnfairServerAndKeepsNothing) {
  solvara::RestLimits l = solvara::CurrentRestLimits();
  l.receive_ms = 1000;  // libcurl's unit
  for (const Unfair& u : unfair_servers()) {
    SCOPED_TRACE(u.what);
    const std::string what = u.what;
    // libcurl reads chunks (the length then does not count), and a list of
    // lengths is a field it refuses by itself.
    if (what == "a length and chunks") continue;
    l.reply_ms = what.find("trickles") != std::string::npos ? 2500 : 30000;
    solvara::SetRestLimits(l);
    unruly::Peer peer(false);
    peer.script(u.answer);
    std::string received, error;
    long status = 0;
    g_hung_up = false;
    EXPECT_FALSE(solvara::HttpPostJson("http://127.0.0.1:" + std::to_string(peer.port()) + "/camanager/x", "{}",
                                       &received, &status, &error));
    EXPECT_EQ(received, "");
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(peer.wait_finished(1, 30000));
    if (u.holds) {
      EXPECT_TRUE(g_hung_up);
    }
    EXPECT_LT(peer.bytes_sent(), 2 * solvara::kMaxRestReplyBytes);
  }
}

}  // namespace
