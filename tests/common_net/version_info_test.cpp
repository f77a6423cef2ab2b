// The version lists of the update server: parsing, member order and failures.
#include <gtest/gtest.h>

#include "CUser.h"
#include "KovaLogging.h"
#include "VersionInfo.h"
#include "kova_test/support.h"

KOVA_LOGGING_OWN

namespace {
Json::Value parse(const std::string& text) {
  Json::Value v;
  Json::Reader r;
  EXPECT_TRUE(r.parse(text, v));
  return v;
}
std::wstring wide_path(const std::string& p) { return std::wstring(p.begin(), p.end()); }
}  // namespace

TEST(VersionList, MembersBySortedNameArraysOfObjectsOnly) {
  auto list = JsonToVersionList(parse(
      R"({"b":[{"verId":2}],"a":[{"verId":1,"verMain":3.9,"verEnable":true},7,"x",null],"c":{"verId":9},"d":5})"));
  ASSERT_EQ(list.size(), 3u);
  EXPECT_EQ(list[0].verId, 1);
  EXPECT_EQ(list[0].verMain, 3);
  EXPECT_EQ(list[0].verEnable, 1);
  EXPECT_EQ(list[0].verPatch, 0);  // missing number reads as 0
  EXPECT_EQ(list[1].verId, 0);     // the null element
  EXPECT_TRUE(list[1].verName.empty());
  EXPECT_EQ(list[2].verId, 2);
  EXPECT_TRUE(JsonToVersionList(parse("[1,2]")).empty());
  VersionInfo fresh;
  EXPECT_EQ(fresh.verId, -1);
  EXPECT_EQ(fresh.verMain, -1);
  EXPECT_EQ(fresh.ownerId, 0);

  // Texts are ANSI bytes widened; true reads as "true".
  auto t = JsonToVersionInfo(parse("{\"verName\":\"\xb0\xb2\xd7\xb0.zip\",\"verUrl\":true}"));
  EXPECT_EQ(t.verName, L"安装.zip");
  EXPECT_EQ(t.verUrl, L"true");
  EXPECT_THROW(JsonToVersionInfo(parse(R"({"verId":"2"})")), Json::Exception);
  EXPECT_THROW(JsonToVersionInfo(parse(R"({"verVersion":3})")), Json::Exception);
  EXPECT_THROW(JsonToVersionInfo(parse(R"({"verId":4294967295})")), Json::Exception);
}

TEST(VersionList, ParseJsonAppendsAndFailsCleanly) {
  std::string good = kova_test::root() + "/v.json";
  kova_test::write_file(good, R"({"data":[{"verId":5,"verVersion":"1.2.3.4"}]})");
  std::vector<VersionInfo> list;
  ASSERT_EQ(ParseJSON(wide_path(good).c_str(), &list), 0);
  ASSERT_EQ(ParseJSON(wide_path(good).c_str(), &list), 0);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[1].verVersion, L"1.2.3.4");

  struct Bad {
    const char* name;
    std::string content;
  } bad[] = {{"empty", ""}, {"broken", "{\"data\":[{\"verId\":"}, {"kind", R"({"data":[{"verId":"x"}]})"},
             {"zero", std::string("\0{\"data\":[{}]}", 14)}};
  for (const Bad& b : bad) {
    std::string p = kova_test::root() + "/" + b.name;
    kova_test::write_file(p, b.content);
    EXPECT_EQ(ParseJSON(wide_path(p).c_str(), &list), -1) << b.name;
  }
  EXPECT_EQ(ParseJSON(L"/no/such/file", &list), -1);
  EXPECT_EQ(list.size(), 2u);

  // A zero byte ends the text.
  std::string z = kova_test::root() + "/z.json";
  kova_test::write_file(z, std::string("{\"a\":[{\"verId\":3}]}\0garbage", 27));
  EXPECT_EQ(ReadWholeFile(z), "{\"a\":[{\"verId\":3}]}");
  EXPECT_EQ(ParseJSON(wide_path(z).c_str(), &list), 0);
  EXPECT_EQ(list.back().verId, 3);
}

// A version list nested past the reader's limit fails like any other
// unreadable list instead of throwing out of ParseJSON.
TEST(VersionList, ListsNestedTooDeeplyFailCleanly) {
  std::vector<VersionInfo> list;
  for (const std::string& text : {std::string(1001, '['), "{\"data\":" + std::string(5000, '[')}) {
    const std::string p = kova_test::root() + "/deep.json";
    kova_test::write_file(p, text);
    EXPECT_EQ(ParseJSON(wide_path(p).c_str(), &list), -1);
  }
  EXPECT_TRUE(list.empty());
}
