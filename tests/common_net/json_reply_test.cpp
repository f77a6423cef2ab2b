// The readers of the server's JSON replies, and their refusal of replies nested too deeply.
#include <gtest/gtest.h>

#include "JsonReply.h"

TEST(JsonReply, TaxpayerAndCertChangeReplies) {
  DiShuiReply d;
  EXPECT_EQ(ParseDiShuiResponse(R"({"msg":"ok","data":{"nsrmc":"A","djxh":"1"}})", &d), 1);
  EXPECT_EQ(d.msg, L"ok");
  ASSERT_EQ(d.data.size(), 1u);
  EXPECT_EQ(d.data[0].nsrmc, L"A");
  EXPECT_EQ(d.data[0].djxh, L"1");
  EXPECT_TRUE(d.data[0].shxydm.empty());
  EXPECT_EQ(ParseDiShuiResponse(R"({"data":[{"nsrmc":"B"},7,{"nsrmc":"C","djxh":12}]})", &d), 1);
  ASSERT_EQ(d.data.size(), 4u);
  EXPECT_TRUE(d.data[2].nsrmc.empty());
  EXPECT_EQ(d.data[3].nsrmc, L"C");
  EXPECT_TRUE(d.data[3].djxh.empty());  // a number where a text belongs reads as empty

  CertChangeReply c{false, {}};
  EXPECT_EQ(ParseCertChangeReply(R"({"success":true,"msg":"{\"message\":\"m\",\"reId\":\"9\"}"})", &c), 1);
  EXPECT_TRUE(c.success);
  ASSERT_EQ(c.entries.size(), 1u);
  EXPECT_EQ(c.entries[0].message, L"m");
  EXPECT_EQ(c.entries[0].reId, L"9");
  EXPECT_EQ(ParseCertChangeReply(R"({"success":"false","msg":"not json"})", &c), 1);
  EXPECT_TRUE(c.success);  // a string leaves it as it was
  EXPECT_EQ(c.entries.size(), 2u);
  EXPECT_EQ(ParseCertChangeReply("{broken", &c), -1);
  EXPECT_EQ(c.entries.size(), 2u);
}

TEST(JsonReply, SmallReadersAndMessageLists) {
  RevokeReply rv{false, L"keep"};
  EXPECT_EQ(ParseRevokeReply(R"({"isRevoked":true,"description":1})", &rv), 1);
  EXPECT_TRUE(rv.isRevoked);
  EXPECT_EQ(rv.description, L"keep");
  std::wstring status = L"x";
  EXPECT_EQ(ParseStatusReply(R"(["status"])", &status), 1);
  EXPECT_EQ(status, L"x");
  EXPECT_EQ(ParseStatusReply(R"({"status":"\u6b63\u5e38"})", &status), 1);
  EXPECT_FALSE(status.empty());
  EXPECT_EQ(ParseStatusReply("", &status), -1);

  std::vector<std::string> ids;
  EXPECT_EQ(ParseMsgIdList(R"({"mids":[{"mid":"1"},{"mid":"2"},3]})", &ids), 1);
  EXPECT_EQ(ParseMsgIdList(R"({"mids":{"mid":"9"}})", &ids), 1);
  EXPECT_EQ(ParseMsgIdList(R"({"mids":null})", &ids), 1);
  EXPECT_EQ(ids, (std::vector<std::string>{"1", "2", "9", ""}));

  std::vector<PopMsgInfo> pops;
  EXPECT_EQ(ParsePopMsgList(R"({"msg":[{"msgid":"5","msgtitle":"t","msgUrl":"u"},"x"]})", &pops), 1);
  EXPECT_EQ(ParsePopMsgList(R"({"msg":{"msgid":"6"}})", &pops), 1);
  ASSERT_EQ(pops.size(), 2u);
  EXPECT_EQ(pops[0].msgTitle, "t");
  EXPECT_EQ(pops[0].msgUrl, "u");
  EXPECT_TRUE(pops[0].msgPopTime.empty());
  EXPECT_EQ(pops[1].msgId, "6");

  EXPECT_EQ(GetJsonValue(R"({"a":"text","b":{"x":1},"c":5,"d":null})", "a"), "text");
  EXPECT_EQ(GetJsonValue(R"({"b":{"x":1}})", "b"), "{\n   \"x\" : 1\n}\n");
  EXPECT_EQ(GetJsonValue(R"({"c":5})", "c"), "");
  EXPECT_EQ(GetJsonValue(R"({"d":null})", "d"), "null\n");
  EXPECT_EQ(GetJsonValue("nope", "a"), "");
}

// A server reply nested deeper than the reader's limit (1 001 "[", or
// objects) is a reply that is not JSON: every reader returns -1 instead of
// throwing out of the updater or TokenSetup.
TEST(JsonReply, RepliesNestedTooDeeplyAreRefusedNotThrown) {
  const std::string deep[] = {std::string(1001, '['), std::string(100000, '['), [] {
                                std::string s;
                                for (int i = 0; i < 1001; ++i) s += "{\"a\":";
                                return s + "1" + std::string(1001, '}');
                              }()};
  for (const std::string& text : deep) {
    DiShuiReply dishui;
    CertChangeReply change;
    RevokeReply revoke{};
    std::wstring status;
    std::vector<std::string> ids;
    std::vector<PopMsgInfo> pops;
    EXPECT_EQ(ParseDiShuiResponse(text, &dishui), -1);
    EXPECT_EQ(ParseCertChangeReply(text, &change), -1);
    EXPECT_EQ(ParseRevokeReply(text, &revoke), -1);
    EXPECT_EQ(ParseStatusReply(text, &status), -1);
    EXPECT_EQ(ParseMsgIdList(text, &ids), -1);
    EXPECT_EQ(ParsePopMsgList(text, &pops), -1);
    EXPECT_EQ(GetJsonValue(text, "a"), "");
  }
  // Nesting the suite's replies could plausibly carry still reads.
  std::vector<std::string> ids;
  EXPECT_EQ(ParseMsgIdList(R"({"mids":[{"mid":"1"}],"x":)" + std::string(100, '[') + std::string(100, ']') + "}", &ids),
            1);
  EXPECT_EQ(ids, std::vector<std::string>{"1"});
}
