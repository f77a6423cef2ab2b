// The 404 users' file: its lines read, a holder added once, the text written.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Users404.h"

namespace {

using Lines = std::vector<std::string>;

TEST(Users404, TheFilesLinesWithEitherLineEnd) {
  const struct {
    std::string bytes;
    Lines users;
  } cases[] = {
      {"", {}},
      {"a", {"a"}},
      {"a\r\nb\r\n", {"a", "b"}},
      {"a\nb", {"a", "b"}},
      {"a\r\n\r\nb", {"a", "", "b"}},
      {"\n", {""}},
      {"a\r\r\n", {"a\r"}},
      {"\xD5\xC5\xC8\xFD\r\n", {"\xD5\xC5\xC8\xFD"}},
  };
  for (const auto& c : cases) EXPECT_EQ(kova::Parse404Users(c.bytes), c.users) << c.bytes;
}

TEST(Users404, AHolderIsAddedOnceAndEveryNameEndsItsLine) {
  Lines users = kova::Parse404Users("a\r\nb\r\n");
  EXPECT_FALSE(kova::Add404User(users, "a"));
  EXPECT_TRUE(kova::Add404User(users, "A"));
  EXPECT_FALSE(kova::Add404User(users, "A"));
  EXPECT_TRUE(kova::Add404User(users, "a "));
  EXPECT_EQ(users, (Lines{"a", "b", "A", "a "}));
  const std::string text = kova::Users404Text(users);
  EXPECT_EQ(text, "a\r\nb\r\nA\r\na \r\n");
  EXPECT_EQ(kova::Parse404Users(text), users);
  EXPECT_EQ(kova::Users404Text({}), "");
}

}  // namespace
