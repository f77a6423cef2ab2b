// The request text itself: escaping, absent and empty members, numbers,
// shared values, and the endpoints a server setting may give.
#include <gtest/gtest.h>

#include <string>

#include "sof/soapSender.h"
#include "sof_peer.h"

namespace {

class SofWire : public ::testing::Test {
 protected:
  void SetUp() override { soapSender::SetServer("127.0.0.1", peer.port()); }
  // The request element as sent, from its start tag to its end tag.
  std::string RequestElement() {
    auto rs = peer.requests();
    if (rs.empty()) return "";
    for (const auto& p : rs.back().problems) ADD_FAILURE() << p;
    const std::string& b = rs.back().body;
    size_t s = b.find("<SOAP-ENV:Body>") + 15;
    return b.substr(s, b.find("</SOAP-ENV:Body>") - s);
  }
  sof_peer::Peer peer;
};

TEST_F(SofWire, StringsAreEscapedAsTheServiceReadsThem) {
  std::wstring in = L"a<b>&c\"d\te\r\nf\u00e9\u503c";
  WS1__SOF_USCORESignData rq;
  rq.inData = &in;
  std::string out;
  ASSERT_EQ(soapSender::SOF_SignData(&rq, out), 0);
  EXPECT_EQ(RequestElement(),
            "<WS1:SOF_SignData><inData>a&lt;b&gt;&amp;c\"d\te&#xD;&#xA;f&#233;&#20540;</inData></WS1:SOF_SignData>");
}

TEST_F(SofWire, AbsentAndEmptyMembersAndMemberlessRequests) {
  std::wstring empty;
  WS1__SOF_USCOREDecryptData d;
  d.key = nullptr;
  d.inData = &empty;
  std::string out;
  ASSERT_EQ(soapSender::SOF_DecryptData(&d, out), 0);
  EXPECT_EQ(RequestElement(), "<WS1:SOF_DecryptData><inData></inData></WS1:SOF_DecryptData>");

  WS1__SOF_USCOREGetInstance g;
  ASSERT_EQ(soapSender::SOF_GetInstance(&g, out), 0);
  EXPECT_EQ(RequestElement(), "<WS1:SOF_GetInstance></WS1:SOF_GetInstance>");

  WS1__SOF_USCOREQueryCertTrustListAltNames q;
  ASSERT_EQ(soapSender::SOF_QueryCertTrustListAltNames(&q, out), 0);
  EXPECT_EQ(RequestElement(), "<WS1:SOF_QueryCertTrustListAltNames></WS1:SOF_QueryCertTrustListAltNames>");
}

TEST_F(SofWire, NumbersAreDecimal) {
  std::string out;
  WS1__SOF_USCOREGenRandom r;
  r.len = 8;
  ASSERT_EQ(soapSender::SOF_GenRandom(&r, out), 0);
  EXPECT_EQ(RequestElement(), "<WS1:SOF_GenRandom><len>8</len></WS1:SOF_GenRandom>");

  std::wstring x = L"x";
  WS1__SOF_USCOREGetXMLSignatureInfo s;
  s.XMLSignedData = &x;
  s.type = -32768;
  ASSERT_EQ(soapSender::SOF_GetXMLSignatureInfo(&s, out), 0);
  EXPECT_EQ(RequestElement(),
            "<WS1:SOF_GetXMLSignatureInfo><XMLSignedData>x</XMLSignedData><type>-32768</type>"
            "</WS1:SOF_GetXMLSignatureInfo>");
}

TEST_F(SofWire, OneStringInTwoMembersIsSentOnceWithAReference) {
  std::wstring same = L"s";
  WS1__SOF_USCOREVerifySignedFile rq;
  rq.base64EncodeCert = &same;
  rq.inFile = nullptr;
  rq.signValue = &same;
  int b = 0;
  ASSERT_EQ(soapSender::SOF_VerifySignedFile(&rq, b), 0);
  EXPECT_EQ(RequestElement(),
            "<WS1:SOF_VerifySignedFile><base64EncodeCert id=\"_1\">s</base64EncodeCert>"
            "<signValue href=\"#_1\"></signValue></WS1:SOF_VerifySignedFile>");
}

TEST_F(SofWire, OnlyAHostAndAPortReachTheEndpoint) {
  const struct {
    std::string server;
    int port;
  } cases[] = {{"", 1},           {"127.0.0.1/evil", 1}, {"127.0.0.1:9", 1},     {"127.0.0.1?q", 1},
               {"u@127.0.0.1", 1}, {"127.0.0.1#f", 1},   {"127.0.0.1 x", 1},      {"127.0.0.1", 0},
               {"127.0.0.1", -1},  {"127.0.0.1", 65536}, {std::string(190, 'a'), 1}};
  for (const auto& c : cases) {
    soapSender::SetServer(c.server, c.port == 1 ? peer.port() : c.port);
    int b = 5;
    std::string s = "preset";
    WS1__SOF_USCOREVerifySignedDataXML v;
    v.inData = nullptr;
    EXPECT_EQ(soapSender::SOF_VerifySignedDataXML(&v, b), sof::kSoapTcpError) << c.server << ":" << c.port;
    EXPECT_EQ(b, 5);
    WS1__SOF_USCOREGetSignMethod g;
    EXPECT_EQ(soapSender::SOF_GetSignMethod(&g, s), sof::kSoapTcpError);
    EXPECT_EQ(s, "preset");
  }
  EXPECT_EQ(peer.connections(), 0);

  soapSender::SetServer("localhost", peer.port());
  WS1__SOF_USCOREGetSignMethod g;
  std::string s;
  EXPECT_EQ(soapSender::SOF_GetSignMethod(&g, s), 0);
  EXPECT_EQ(s, "SOF_GetSignMethod");
}

}  // namespace
