// The client report's JSON: optional members in fixed order, values escaped.
#include <gtest/gtest.h>
#include <json/json.h>

#include "ClientReport.h"
#include "host/codepage.h"
#include "host/extras.h"

namespace {
Json::Value parse(const std::wstring& text) {
  Json::Value v;
  Json::Reader r;
  EXPECT_TRUE(r.parse(host::utf8(text), v)) << host::utf8(text);
  return v;
}
}  // namespace

TEST(ClientReport, OptionalMembersInFixedOrderWithOneCommaEach) {
  ClientInfos r;
  EXPECT_EQ(r.ToJson(), L"{\"UUID\":\"\"}");

  r.UUID = L"u-1";
  KeyItem k;
  k.PIDVID = L"vid_055c&pid_e618";
  k.DRIVER_ID = L"7";
  r.keys.push_back(k);
  EXPECT_EQ(r.ToJson(),
            L"{\"UUID\":\"u-1\",\"KEYS\":[{\"ID\":\"\",\"PIDVID\":\"vid_055c&pid_e618\",\"DRIVER_ID\":7,"
            L"\"DRIVER_NAME\":\"\",\"DRIVER_PATH\":\"\",\"DRIVER_VER\":\"\",\"DRIVER_STATUS\":\"\","
            L"\"DRIVER_PROCESS\":\"\",\"DRIVER_INSTALLTM\":\"\"}]}");

  ClientInfos op;
  op.hasClientInfo = true;
  op.systemInfo.MAC = L"[\"00-11\",\"22-33\"]";
  op.hasOperation = true;
  op.operation.oprCode = L"3";
  Json::Value v = parse(op.ToJson());
  EXPECT_EQ(v.getMemberNames(), (std::vector<std::string>{"ClientInfo", "OPERATION", "UUID"}));
  EXPECT_EQ(v["ClientInfo"]["MAC"][1].asString(), "22-33");
  EXPECT_EQ(v["OPERATION"]["oprCode"].asString(), "3");
  std::wstring text = op.ToJson();
  EXPECT_LT(text.find(L"\"ClientInfo\""), text.find(L"\"OPERATION\""));
  EXPECT_EQ(text.find(L' '), std::wstring::npos);

  ClientInfos full;
  full.hasClientInfo = true;
  full.systemInfo.MAC = L"\"00-11\"";
  full.keys.push_back(k);
  full.certs.emplace_back();
  full.hasInstall = true;
  full.hasOperation = true;
  std::wstring t = full.ToJson();
  size_t a = t.find(L"\"ClientInfo\""), b = t.find(L"\"KEYS\""), c = t.find(L"\"CERTS\""),
         d = t.find(L"\"INSTALL\":{\"verId\":0,"), e = t.find(L"\"OPERATION\"");
  EXPECT_TRUE(a < b && b < c && c < d && d < e) << host::utf8(t);
  EXPECT_NE(t.find(L"\"certArithmetic\":-1,\"certcharging\":-1,"), std::wstring::npos);
  EXPECT_NE(t.find(L"\"certType\":-1,\"certValid\":-1,"), std::wstring::npos);
  parse(t);
}

TEST(ClientReport, ValuesAreEscapedSoTheReportStaysJson) {
  ClientInfos r;
  r.UUID = L"id";
  CertItem c;
  c.orgName = L"某\"公司\" A\\B";
  c.name = L"line\nbreak\x01";
  r.certs.push_back(c);
  Json::Value v = parse(r.ToJson());
  EXPECT_EQ(v["CERTS"][0]["orgName"].asString(), host::utf8(L"某\"公司\" A\\B"));
  EXPECT_EQ(v["CERTS"][0]["name"].asString(), "line\nbreak\x01");
  EXPECT_NE(r.ToJson().find(L"\\u0001"), std::wstring::npos);
}
