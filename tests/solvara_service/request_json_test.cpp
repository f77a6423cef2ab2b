// Request bodies with long string members read as jsoncpp reads them.
#include <gtest/gtest.h>
#include <json/json.h>

#include <memory>
#include <string>

#include "RequestJson.h"

namespace {
// jsoncpp alone, as the service read requests before.
bool plain(const std::string& body, Json::Value* out) {
  Json::CharReaderBuilder rb;
  rb["collectComments"] = false;
  rb["stackLimit"] = 64;
  std::unique_ptr<Json::CharReader> r(rb.newCharReader());
  std::string errors;
  try {
    return r->parse(body.data(), body.data() + body.size(), out, &errors);
  } catch (const std::exception&) {
    return false;
  }
}
}  // namespace

TEST(RequestJson, LongMembersReadAsTheReaderReadsThem) {
  const std::string big(5000, 'A'), bytes = std::string(4500, 'b') + "\xd6\xd0\x01\x7f" + std::string(10, 'c');
  const std::string cases[] = {
      R"({"url":"SignData","InData":")" + big + R"("})",
      R"({"url":"x","a":[")" + big + R"(",{"b":")" + bytes + R"("}],"c":")" + big + "B" + R"("})",
      // A long name stays a name; a long value with escapes is the reader's.
      R"({")" + big + R"(" : "v", "e":")" + big + R"(\"\n\u4e2d"})",
      // Comments, with quotes inside, before and between members.
      "/* \"x\" */ {\"a\" : // \"y\"\n\"" + big + "\" /**/ , \"b\":1}",
      // Not JSON, or not all of it: the reader's verdict stands.
      R"({"a":")" + big + R"(")",
      R"({"a":")" + big + R"(" "b":1})",
      R"({"a":")" + big + R"("} trailing)",
      R"({"a":")" + big + R"(",})",
      R"({"a": /* )" + big + " */ 1}",
      R"({"a":")" + big,
      // A value that looks like a lifted one is left as it is.
      R"({"a":"solvara-long-0000000000000000-0","b":")" + big + R"("})",
  };
  for (const auto& body : cases) {
    Json::Value want, got;
    const bool ok = plain(body, &want);
    EXPECT_EQ(solvara::ParseRequestJson(body, 64, &got), ok) << body.substr(0, 80);
    if (ok) {
      EXPECT_TRUE(got == want) << body.substr(0, 80);
    }
  }
}

TEST(RequestJson, DepthLimitHoldsWithLongMembers) {
  std::string deep = std::string(70, '[') + "\"" + std::string(5000, 'x') + "\"" + std::string(70, ']');
  Json::Value v;
  EXPECT_FALSE(solvara::ParseRequestJson(deep, 64, &v));
  std::string ok = std::string(10, '[') + "\"" + std::string(5000, 'x') + "\"" + std::string(10, ']');
  ASSERT_TRUE(solvara::ParseRequestJson(ok, 64, &v));
  const Json::Value* inner = &v;
  for (int i = 0; i < 10; ++i) inner = &(*inner)[0];
  EXPECT_EQ(inner->asString(), std::string(5000, 'x'));
}

// Read without putting the long values back: each stays a stand-in that
// gives its own text, a member put back alone equals the reader's, and so
// does the whole body put back, nested values included.
TEST(RequestJson, LongValuesStayInTheBodyUntilRead) {
  const std::string a(5000, 'a'), b = std::string(6000, 'b') + "\xd6\xd0";
  const std::string body = R"({"url":"SignData","InData":")" + a + R"(","list":["x",")" + b + R"("],"short":"s"})";
  Json::Value want;
  ASSERT_TRUE(plain(body, &want));
  Json::Value got;
  solvara::LiftedValues lifted;
  ASSERT_TRUE(solvara::ParseRequestJson(body, 64, &got, &lifted));
  ASSERT_EQ(lifted.size(), 2u);
  EXPECT_NE(got["InData"].asString(), a);
  std::string text;
  ASSERT_TRUE(solvara::LiftedText(got["InData"], body, lifted, &text));
  EXPECT_EQ(text, a);
  ASSERT_TRUE(solvara::LiftedText(got["list"][1], body, lifted, &text));
  EXPECT_EQ(text, b);
  EXPECT_FALSE(solvara::LiftedText(got["short"], body, lifted, &text));
  EXPECT_FALSE(solvara::LiftedText(got["url"], body, lifted, &text));
  Json::Value one = got["InData"];
  solvara::PutBackLifted(&one, body, lifted);
  EXPECT_EQ(one.asString(), a);
  solvara::PutBackLifted(&got, body, lifted);
  EXPECT_TRUE(got == want);
}
