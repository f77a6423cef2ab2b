// Request bodies with long string members read as jsoncpp reads them, and
// replies written as jsoncpp's styled writer writes them.
#include <gtest/gtest.h>
#include <json/json.h>

#include <cmath>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "RequestJson.h"
#include "ThirdInterface.h"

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

// A reply's text is jsoncpp's own styled text, byte for byte: nesting, the
// one-line arrays and where they break, every byte of a string, numbers.
TEST(StyledJson, WritesWhatJsoncppWrites) {
  Json::StreamWriterBuilder b;
  b["indentation"] = "   ";
  b["emitUTF8"] = true;
  b["commentStyle"] = "None";
  const auto jsoncpp = [&](const Json::Value& v) { return Json::writeString(b, v) + "\n"; };

  std::string every_byte;
  for (int c = 255; c >= 0; --c) every_byte.push_back(static_cast<char>(c));
  const auto array_of = [](int n, const Json::Value& each) {
    Json::Value a(Json::arrayValue);
    for (int i = 0; i < n; ++i) a.append(each);
    return a;
  };
  const auto pair = [](const std::string& first, const std::string& second) {
    Json::Value a(Json::arrayValue);
    a.append(first);
    a.append(second);
    return a;
  };
  Json::Value values[] = {
      Json::Value(),
      Json::Value(Json::objectValue),
      Json::Value(Json::arrayValue),
      Json::Value(Json::stringValue),
      Json::Value(true),
      Json::Value(Json::Int64(-9223372036854775807LL - 1)),
      Json::Value(Json::UInt64(18446744073709551615ULL)),
      Json::Value(every_byte),
      Json::Value(std::string("a\0b", 3)),
      // A line of 73 characters stays, one of 74 breaks: 23 elements and 24.
      array_of(23, 1),
      array_of(24, 1),
      pair(std::string(31, 'x'), std::string(32, 'x')),
      pair(std::string(32, 'x'), std::string(32, 'x')),
      array_of(3, Json::Value(Json::arrayValue)),
      array_of(2, array_of(2, 1)),
      array_of(2, Json::Value(Json::objectValue)),
  };
  std::vector<Json::Value> cases(std::begin(values), std::end(values));
  for (const char* text : {
           R"({"code":"0","msg":"","data":{"version":"1.0","list":[1,2.5,-3e300,0.1,null,true,"\u00e4"]}})",
           R"([{"a":{}},[],[[1,[2,[3]]]],{"b":[{"c":"d"}],"": "empty name","\u0001":1}])",
           R"({"z":1,"a":2,"Z":[3],"aa":{"x":[{}]},"a\u0000":"nul in a name"})",
       }) {
    Json::Value v;
    ASSERT_TRUE(Json::Reader().parse(text, v)) << text;
    cases.push_back(v);
  }
  // A comment kept by the reader puts an array on several lines.
  Json::Value commented;
  ASSERT_TRUE(Json::Reader().parse("[1, // one\n 2]", commented, true));
  cases.push_back(commented);
  cases.push_back(Json::Value(std::nan("")));
  cases.push_back(Json::Value(-0.0));
  Json::Value all(Json::objectValue);
  for (size_t i = 0; i < cases.size(); ++i) all[std::to_string(i)] = cases[i];
  cases.push_back(all);
  cases.push_back(array_of(3, all));

  for (size_t i = 0; i < cases.size(); ++i) EXPECT_EQ(StyledJson(cases[i]), jsoncpp(cases[i])) << "case " << i;
}
