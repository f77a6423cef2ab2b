// Every operation through the proxy against the loopback SOF service, which
// checks each request against the service's own message schema.
#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <thread>
#include <vector>

#include "host/codepage.h"
#include "host/extras.h"
#include "sof/soapSender.h"
#include "sof/sof_text.h"
#include "sof_peer.h"

namespace {

class SofRoundTrip : public ::testing::Test {
 protected:
  void SetUp() override { soapSender::SetServer("127.0.0.1", peer.port()); }
  void ExpectCleanRequests() {
    for (const auto& r : peer.requests())
      for (const auto& p : r.problems) ADD_FAILURE() << r.operation << ": " << p;
  }
  sof_peer::Peer peer;
};

// Request members get distinct values: strings name themselves (with a
// character outside ASCII), numbers are 7.
struct Filler {
  std::vector<std::wstring> keep;
  std::wstring expected;  // what the fixture echoes for a string result
  std::wstring* text(const char* name) {
    keep.reserve(16);
    keep.push_back(host::from_utf8(std::string(name) + "-值"));
    expected += L"|" + host::from_utf8(name) + L"=" + keep.back();
    return &keep.back();
  }
  int number(const char* name) {
    expected += L"|" + host::from_utf8(name) + L"=7";
    return 7;
  }
};

#define FILL_Str(name) rq.name = f.text(#name);
#define FILL_Int(name) rq.name = f.number(#name);
#define FILL_Short(name) rq.name = static_cast<short>(f.number(#name));
#define FILL(kind, name) FILL_##kind(name)

#define CHECK_Str(op)                                                                              \
  std::string out = "preset";                                                                       \
  ASSERT_EQ(soapSender::SOF_##op(&rq, out), 0);                                                     \
  EXPECT_EQ(out, host::to_bytes(L"SOF_" #op + f.expected, CP_OEMCP));
#define CHECK_Bool(op)              \
  int out = 7;                      \
  ASSERT_EQ(soapSender::SOF_##op(&rq, out), 0); \
  EXPECT_EQ(out, 1);
#define CHECK_Int(op)               \
  int out = 7;                      \
  ASSERT_EQ(soapSender::SOF_##op(&rq, out), 0); \
  EXPECT_EQ(out, 0);
#define CHECK_Deal(op)                                    \
  std::string out = "preset";                             \
  ASSERT_EQ(soapSender::SOF_##op(&rq, out), 0);           \
  EXPECT_EQ(out, "app:appName-\xd6\xb5");

#define ROUND_TRIP(op, ret, members)                     \
  {                                                      \
    SCOPED_TRACE(#op);                                   \
    Filler f;                                            \
    WS1__SOF_USCORE##op rq;                              \
    members CHECK_##ret(op)                              \
    ASSERT_FALSE(peer.requests().empty());               \
    EXPECT_EQ(peer.requests().back().operation, "SOF_" #op); \
  }

TEST_F(SofRoundTrip, EveryOperationAnswersThroughItsOwnEndpoint) {
  SOF_OPERATIONS(ROUND_TRIP, FILL)
  ExpectCleanRequests();
  // One connection per call, never shared.
  EXPECT_EQ(peer.connections(), 35);
  EXPECT_EQ(peer.requests().size(), 35u);
}

TEST_F(SofRoundTrip, BooleanAndIntegerAnswersReachTheCaller) {
  std::wstring bad = L"bad", cert = L"revoked", other = L"x";
  WS1__SOF_USCOREVerifySignedData v;
  v.base64EncodeCert = &other;
  v.inData = &bad;
  v.signValue = &other;
  int b = 1;
  EXPECT_EQ(soapSender::SOF_VerifySignedData(&v, b), 0);
  EXPECT_EQ(b, 0);

  WS1__SOF_USCOREValidateCert c;
  c.base64EncodeCert = &cert;
  int n = 0;
  EXPECT_EQ(soapSender::SOF_ValidateCert(&c, n), 0);
  EXPECT_EQ(n, -3);
  ExpectCleanRequests();
}

// The runtime's locale becomes the Chinese code page for every thread, and
// stays so; the C library's own (the display toolkit's) is left alone.
TEST_F(SofRoundTrip, GetCertInfoSetsTheRuntimesChineseLocaleAndLeavesTheCLibrarysAlone) {
  std::string before = std::setlocale(LC_ALL, nullptr);
  ASSERT_NE(_wsetlocale(LC_ALL, L"C"), nullptr);
  auto runtime_locale = [] { return std::wstring(_wsetlocale(LC_ALL, nullptr)); };
  WS1__SOF_USCOREGetSignMethod other;
  std::string ignored;
  ASSERT_EQ(soapSender::SOF_GetSignMethod(&other, ignored), 0);
  EXPECT_EQ(runtime_locale(), L"C");
  std::wstring cert = L"MIIB";
  WS1__SOF_USCOREGetCertInfo rq;
  rq.base64EncodeCert = &cert;
  rq.type = 1;
  std::string out;
  ASSERT_EQ(soapSender::SOF_GetCertInfo(&rq, out), 0);
  std::thread([&] {
    EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), before);
    EXPECT_EQ(runtime_locale(), L"Chinese (Simplified)_China.936");
  }).join();
  ASSERT_EQ(soapSender::SOF_GetSignMethod(&other, ignored), 0);
  EXPECT_EQ(runtime_locale(), L"Chinese (Simplified)_China.936");
  EXPECT_EQ(std::string(std::setlocale(LC_ALL, nullptr)), before);
  _wsetlocale(LC_ALL, L"C");
}

TEST_F(SofRoundTrip, ServerChangesWhileAnotherThreadCalls) {
  std::atomic<bool> done{false};
  std::thread setter([&] {
    for (int i = 0; i < 200; ++i) {
      soapSender::SetServer(i % 2 ? "127.0.0.1" : "bad/host", peer.port());
      std::this_thread::yield();
    }
    soapSender::SetServer("127.0.0.1", peer.port());
    done = true;
  });
  int calls = 0;
  while (!done || calls < 5) {
    WS1__SOF_USCOREGetSignMethod rq;
    std::string out;
    int rc = soapSender::SOF_GetSignMethod(&rq, out);
    EXPECT_TRUE(rc == 0 || rc == sof::kSoapTcpError) << rc;
    if (rc == 0) {
      EXPECT_EQ(out, "SOF_GetSignMethod");
    }
    ++calls;
  }
  setter.join();
  ExpectCleanRequests();
}

}  // namespace

TEST(SofText, ResultsUseTheOemCodePageAndItsDefaultCharacter) {
  EXPECT_EQ(WStringToAnsi(L"值A"), "\xd6\xb5" "A");
  EXPECT_EQ(WStringToAnsi(std::wstring(L"\u0e01x")), "?x");
  EXPECT_EQ(WStringToAnsi(std::wstring(L"ab\0cd", 5)), "ab");
  EXPECT_EQ(AnsiToWString("\xd6\xb5" "B"), L"值B");
}
