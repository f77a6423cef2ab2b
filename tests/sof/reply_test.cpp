// What the client makes of every kind of reply: faults, broken envelopes,
// odd values, wrong statuses, closed and silent connections.
#include <gtest/gtest.h>
#include <stdsoap2.h>

#include <cstdlib>
#include <string>

#include "binding.h"
#include "sof/soapSender.h"
#include "sof/stubs.h"
#include "sof_peer.h"

namespace {

using sof_peer::envelope;
using sof_peer::http_reply;

std::string response(const std::string& op, const std::string& inner) {
  return "<WS1:SOF_" + op + "Response>" + inner + "</WS1:SOF_" + op + "Response>";
}
std::string fault(const std::string& code, const std::string& more = "") {
  return "<SOAP-ENV:Fault><faultcode>" + code + "</faultcode><faultstring>boom</faultstring>" + more +
         "</SOAP-ENV:Fault>";
}
const char* const kEnv12 = "http://www.w3.org/2003/05/soap-envelope";
std::string envelope12(const std::string& content) {
  return std::string("<?xml version=\"1.0\"?><e:Envelope xmlns:e=\"") + kEnv12 + "\"><e:Body>" + content +
         "</e:Body></e:Envelope>";
}

class SofReply : public ::testing::Test {
 protected:
  void SetUp() override { soapSender::SetServer("127.0.0.1", peer.port()); }
  int CallText(const std::string& http, std::string* out) {
    peer.reply_raw(http);
    WS1__SOF_USCOREGenRandom rq;
    rq.len = 4;
    return soapSender::SOF_GenRandom(&rq, *out);
  }
  int CallBool(const std::string& http, int* out) {
    peer.reply_raw(http);
    WS1__SOF_USCOREVerifySignedDataXML rq;
    rq.inData = nullptr;
    return soapSender::SOF_VerifySignedDataXML(&rq, *out);
  }
  std::string Endpoint(const char* op = "GenRandom") {
    return "http://127.0.0.1:" + std::to_string(peer.port()) + "/camanager/webservice/sOF_" + op;
  }
  sof_peer::Peer peer;
};

TEST_F(SofReply, FaultCodesMapToTheirResults) {
  const struct {
    std::string body;
    int status;
    int code;
  } cases[] = {
      {envelope(fault("SOAP-ENV:Server", "<detail><why>x</why></detail>")), 200, sof::kSoapSvrFault},
      {envelope(fault("SOAP-ENV:Server")), 500, sof::kSoapSvrFault},
      {envelope(fault("SOAP-ENV:Client")), 500, sof::kSoapCliFault},
      {envelope(fault("SOAP-ENV:Client")), 400, sof::kSoapCliFault},
      {envelope(fault("SOAP-ENV:Receiver")), 500, sof::kSoapSvrFault},
      {envelope(fault("SOAP-ENV:Sender")), 200, sof::kSoapCliFault},
      {envelope(fault("SOAP-ENV:MustUnderstand")), 500, sof::kSoapMustUnderstand},
      {envelope(fault("SOAP-ENV:VersionMismatch")), 500, sof::kSoapVersionMismatch},
      {envelope(fault("WS1:NoSuchCert")), 500, sof::kSoapFault},
      // Another prefix bound to the SOAP 1.1 envelope namespace.
      {envelope("<s:Fault xmlns:s=\"http://schemas.xmlsoap.org/soap/envelope/\"><faultcode>s:Server</faultcode>"
                "</s:Fault>"),
       500, sof::kSoapSvrFault},
      {envelope12("<e:Fault><e:Code><e:Value>e:Receiver</e:Value></e:Code><e:Reason><e:Text>why</e:Text>"
                  "</e:Reason></e:Fault>"),
       500, sof::kSoapSvrFault},
      // Unreadable: an envelope element that is no Fault member.
      {envelope(fault("SOAP-ENV:Server", "<SOAP-ENV:Body/>")), 500, sof::kSoapTagMismatch},
      // Neither the response nor a Fault.
      {envelope("<WS1:Other/>"), 200, sof::kSoapTagMismatch},
      {envelope(response("SignData", "<return>x</return>")), 200, sof::kSoapTagMismatch},
  };
  for (const auto& c : cases) {
    std::string out = "preset";
    EXPECT_EQ(CallText(http_reply(c.body, c.status), &out), c.code) << c.body;
    EXPECT_EQ(out, "preset");
  }
}

TEST_F(SofReply, FaultMembersStayInTheContext) {
  const struct {
    std::string body;
    int code;
    const char* faultcode;
    const char* faultstring;
  } cases[] = {
      {envelope("<SOAP-ENV:Fault><faultstring>first</faultstring><faultstring>second</faultstring>"
                "<faultcode>SOAP-ENV:Client</faultcode></SOAP-ENV:Fault>"),
       sof::kSoapCliFault, "SOAP-ENV:Client", "first"},
      {envelope12("<e:Fault><e:Code><e:Value>e:Receiver</e:Value></e:Code><e:Reason><e:Text>why</e:Text>"
                  "</e:Reason></e:Fault>"),
       sof::kSoapSvrFault, "SOAP-ENV:Receiver", "why"},
      {envelope("<WS1:Other/>"), sof::kSoapTagMismatch, "SOAP-ENV:Client", nullptr},
  };
  for (const auto& c : cases) {
    peer.reply_raw(http_reply(c.body, 500));
    struct soap s;
    WS1__SOF_USCOREGenRandom rq;
    rq.len = 1;
    WS1__SOF_USCOREGenRandomResponse rs;
    EXPECT_EQ(soap_call___WS1__SOF_USCOREGenRandom(&s, Endpoint().c_str(), &rq, rs), c.code) << c.body;
    EXPECT_STREQ(*soap_faultcode(&s), c.faultcode);
    if (c.faultstring) {
      EXPECT_STREQ(*soap_faultstring(&s), c.faultstring);
    }
    soap_destroy(&s);
    soap_end(&s);
    soap_done(&s);
  }
}

TEST_F(SofReply, FaultDetailIsReadByTypeOrKeptAsMarkup) {
  for (bool known : {true, false}) {
    std::string detail = known ? "<detail><WS1:sofSecurityEngineDeal><alias>a</alias></WS1:sofSecurityEngineDeal></detail>"
                               : "<detail><code xmlns=\"urn:x\">7</code></detail>";
    peer.reply_raw(http_reply(envelope(fault("SOAP-ENV:Server", detail)), 500));
    struct soap s;
    WS1__SOF_USCOREGenRandom rq;
    rq.len = 1;
    WS1__SOF_USCOREGenRandomResponse rs;
    ASSERT_EQ(soap_call___WS1__SOF_USCOREGenRandom(&s, Endpoint().c_str(), &rq, rs), sof::kSoapSvrFault);
    SOAP_ENV__Detail* d = s.fault->detail;
    ASSERT_NE(d, nullptr);
    if (known) {
      EXPECT_EQ(d->__type, 45);
      ASSERT_NE(d->fault, nullptr);
      EXPECT_EQ(*static_cast<WS1__sofSecurityEngineDeal*>(d->fault)->alias, L"a");
    } else {
      EXPECT_EQ(d->fault, nullptr);
      ASSERT_NE(d->__any, nullptr);
      EXPECT_NE(std::string(d->__any).find("7</code>"), std::string::npos) << d->__any;
    }
    soap_destroy(&s);
    soap_end(&s);
    soap_done(&s);
  }
}

TEST_F(SofReply, BrokenEnvelopesAndStatuses) {
  const std::string ok = envelope(response("GenRandom", "<return>r</return>"));
  const struct {
    const char* what;
    std::string http;
    int code;
  } cases[] = {
      {"html 200", http_reply("<html><body>x</body></html>", 200, "text/html"), sof::kSoapVersionMismatch},
      {"html 500", http_reply("<html><body>x</body></html>", 500, "text/html"), sof::kSoapVersionMismatch},
      {"html 404", http_reply("<html>not found</html>", 404, "text/html"), 404},
      {"html 503", http_reply("<html>busy</html>", 503, "text/html"), 503},
      {"empty http body", http_reply("", 200), sof::kSoapVersionMismatch},
      {"empty Body", http_reply(envelope(""), 200), sof::kSoapNoTag},
      {"truncated envelope", http_reply(ok).substr(0, http_reply(ok).size() - 40), sof::kSoapEof},
      {"closed in the head", "HTTP/1.1 200 OK\r\nContent-Ty", sof::kSoapEof},
      {"unknown trailing element", http_reply(envelope(response("GenRandom", "<return>r</return>") + "<x>1</x>")),
       sof::kSoapTagMismatch},
  };
  for (const auto& c : cases) {
    std::string out = "preset";
    EXPECT_EQ(CallText(c.http, &out), c.code) << c.what;
    EXPECT_EQ(out, "preset") << c.what;
  }
}

TEST_F(SofReply, ResponseShapesThatAreRead) {
  const std::string ns = sof_peer::kNamespace;
  const struct {
    const char* what;
    std::string body;
    const char* out;
  } cases[] = {
      {"no return", response("GenRandom", ""), "preset"},
      {"nil return", response("GenRandom", "<return xsi:nil=\"true\"/>"), "preset"},
      {"empty return", response("GenRandom", "<return/>"), ""},
      {"interim status first", "", "c"},
      {"prefixed return", response("GenRandom", "<WS1:return>p</WS1:return>"), "p"},
      {"default namespace",
       "<SOF_GenRandomResponse xmlns=\"" + ns + "\"><return>d</return></SOF_GenRandomResponse>", "d"},
      {"unknown children and a second return",
       response("GenRandom", "<a>1</a><return>first</return><return>second</return><b/>"), "first"},
      {"known trailing elements",
       response("GenRandom", "<return>t</return>") + "<WS1:sofSecurityEngineDeal/><y xsi:type=\"xsd:string\">s</y>",
       "t"},
  };
  for (const auto& c : cases) {
    std::string out = "preset";
    std::string http = c.body.empty() ? "HTTP/1.1 100 Continue\r\n\r\n" +
                                            http_reply(envelope(response("GenRandom", "<return>c</return>")))
                                      : http_reply(envelope(c.body));
    EXPECT_EQ(CallText(http, &out), 0) << c.what;
    EXPECT_EQ(out, c.out) << c.what;
  }
  std::string out;
  EXPECT_EQ(CallText(http_reply(envelope(response("GenRandom", "<return>" + std::string(1 << 20, 'L') + "</return>"))),
                     &out),
            0);
  EXPECT_EQ(out.size(), 1u << 20);
  // A name longer than the reader's tag buffer.
  out = "preset";
  std::string name(3000, 'n');
  EXPECT_EQ(CallText(http_reply(envelope(response("GenRandom", "<" + name + ">x</" + name + "><return>z</return>"))),
                     &out),
            0);
  EXPECT_EQ(out, "z");
  EXPECT_EQ(CallText(http_reply(envelope("<WS1:SOF_GenRandomResponse xmlns:WS1=\"urn:other\"><return>o</return>"
                                         "</WS1:SOF_GenRandomResponse>")),
                     &out),
            sof::kSoapTagMismatch);
}

TEST_F(SofReply, HeadersAreDroppedUnlessTheyMustBeUnderstood) {
  auto with_header = [](const std::string& header) {
    return std::string("<?xml version=\"1.0\"?><SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\" "
                       "xmlns:WS1=\"") +
           sof_peer::kNamespace + "\">" + header + "<SOAP-ENV:Body>" + response("GenRandom", "<return>h</return>") +
           "</SOAP-ENV:Body></SOAP-ENV:Envelope>";
  };
  const struct {
    std::string header;
    int code;
  } cases[] = {
      {"", 0},
      {"<SOAP-ENV:Header/>", 0},
      {"<SOAP-ENV:Header><t:Tx xmlns:t=\"urn:t\" SOAP-ENV:mustUnderstand=\"1\">5</t:Tx></SOAP-ENV:Header>",
       sof::kSoapMustUnderstand},
      {"<SOAP-ENV:Header><t:Tx xmlns:t=\"urn:t\" SOAP-ENV:mustUnderstand=\"true\">5</t:Tx></SOAP-ENV:Header>",
       sof::kSoapMustUnderstand},
      {"<SOAP-ENV:Header><t:Tx xmlns:t=\"urn:t\" SOAP-ENV:mustUnderstand=\"0\">5</t:Tx></SOAP-ENV:Header>", 0},
      {"<SOAP-ENV:Header><t:Tx xmlns:t=\"urn:t\" SOAP-ENV:mustUnderstand=\"1\" SOAP-ENV:actor=\"urn:other\">5"
       "</t:Tx></SOAP-ENV:Header>",
       0},
  };
  for (const auto& c : cases) {
    std::string out = "preset";
    EXPECT_EQ(CallText(http_reply(with_header(c.header)), &out), c.code) << c.header;
    EXPECT_EQ(out, c.code ? "preset" : "h") << c.header;
  }
}

TEST_F(SofReply, BooleanAndIntegerTexts) {
  const struct {
    const char* text;
    int code;
    int value;
  } booleans[] = {{"true", 0, 1}, {"false", 0, 0}, {"1", 0, 1},  {"0", 0, 0},
                  {"2", 0, 1},    {"", 0, 0},      {"TRUE", sof::kSoapType, 5}, {"yes", sof::kSoapType, 5}};
  for (const auto& b : booleans) {
    int out = 5;
    std::string ret = std::string("<return>") + b.text + "</return>";
    EXPECT_EQ(CallBool(http_reply(envelope(response("VerifySignedDataXML", ret))), &out), b.code) << b.text;
    EXPECT_EQ(out, b.value) << b.text;
  }
  int out = 5;
  EXPECT_EQ(CallBool(http_reply(envelope(response("VerifySignedDataXML", ""))), &out), 0);
  EXPECT_EQ(out, 0);

  const struct {
    const char* ret;
    int code;
    int value;
  } integers[] = {{"<return>-3</return>", 0, -3},
                  {"", 0, 0},
                  {"<return xsi:type=\"xsd:string\">1</return>", sof::kSoapType, 9},
                  {"<return xsi:type=\"xsd:short\">2</return>", 0, 2},
                  {"<return>12x</return>", sof::kSoapType, 9},
                  {"<return>4294967296</return>", sof::kSoapType, 9}};
  for (const auto& i : integers) {
    peer.reply_raw(http_reply(envelope(response("ValidateCert", i.ret))));
    WS1__SOF_USCOREValidateCert rq;
    rq.base64EncodeCert = nullptr;
    int n = 9;
    EXPECT_EQ(soapSender::SOF_ValidateCert(&rq, n), i.code) << i.ret;
    EXPECT_EQ(n, i.value) << i.ret;
  }
}

TEST_F(SofReply, GetInstanceAnswersWithItsStructure) {
  const struct {
    const char* ret;
    int code;
    const char* out;
  } cases[] = {{"", 1, "preset"},
               {"<return><alias>a</alias></return>", 0, "preset"},
               {"<return><webAppName>w</webAppName><alias>a</alias><valtime>t</valtime></return>", 0, "w"}};
  for (const auto& c : cases) {
    peer.reply_raw(http_reply(envelope(response("GetInstance", c.ret))));
    WS1__SOF_USCOREGetInstance rq;
    std::string out = "preset";
    EXPECT_EQ(soapSender::SOF_GetInstance(&rq, out), c.code) << c.ret;
    EXPECT_EQ(out, c.out) << c.ret;
  }
}

TEST_F(SofReply, CreateTimeStampResponseExpectsItsOwnResponseElement) {
  std::wstring in = L"i";
  WS1__SOF_USCORECreateTimeStampResponse rq;
  rq.inData = &in;
  std::string out = "preset";
  peer.reply_raw(http_reply(envelope("<WS1:SOF_CreateTimeStampResponse><return>x</return></WS1:SOF_CreateTimeStampResponse>")));
  EXPECT_EQ(soapSender::SOF_CreateTimeStampResponse(&rq, out), sof::kSoapTagMismatch);
  EXPECT_EQ(out, "preset");
  EXPECT_EQ(soapSender::SOF_CreateTimeStampResponse(&rq, out), 0);
  EXPECT_EQ(out, "SOF_CreateTimeStampResponse|inData=i");
}

TEST_F(SofReply, ConnectionsThatFail) {
  int b = 5;
  peer.reply_close();
  EXPECT_EQ(CallBool("", &b), sof::kSoapEof);  // the scripted close answers; the raw reply stays unused
  EXPECT_EQ(b, 5);

  // Nothing listening.
  int port;
  {
    sof_peer::Peer gone;
    port = gone.port();
  }
  soapSender::SetServer("127.0.0.1", port);
  WS1__SOF_USCOREVerifySignedDataXML rq;
  rq.inData = nullptr;
  EXPECT_EQ(soapSender::SOF_VerifySignedDataXML(&rq, b), sof::kSoapTcpError);
  EXPECT_EQ(b, 5);

  struct soap s;
  WS1__SOF_USCOREGenRandom g;
  g.len = 1;
  WS1__SOF_USCOREGenRandomResponse r;
  EXPECT_EQ(soap_call___WS1__SOF_USCOREGenRandom(&s, "https://127.0.0.1:1/camanager/webservice/sOF_GenRandom", &g, r),
            sof::kSoapSslError);
  soap_destroy(&s);
  soap_end(&s);
  soap_done(&s);
}

TEST_F(SofReply, APeerThatNeverAnswersTimesOut) {
  setenv("KOVA_TIME_SCALE", "100", 1);
  peer.reply_silent();
  int b = 5;
  WS1__SOF_USCOREVerifySignedDataXML rq;
  rq.inData = nullptr;
  EXPECT_EQ(soapSender::SOF_VerifySignedDataXML(&rq, b), sof::kSoapEof);
  EXPECT_EQ(b, 5);
  unsetenv("KOVA_TIME_SCALE");
}

}  // namespace
