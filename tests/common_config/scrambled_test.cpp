// Scrambled configuration files: read through a temporary plain copy that is removed after use.
#include <gtest/gtest.h>

#include <windows.h>

#include <cctype>
#include <filesystem>
#include <set>

#include "ScrambledConfig.h"
#include "host/extras.h"
#include "kova_test/support.h"

namespace fs = std::filesystem;

namespace {
std::string plain_bytes() {
  std::string s = "<?xml version=\"1.0\"?><urls/>";
  for (int b = 0; b < 256; ++b) s.push_back(static_cast<char>(b));
  return s;
}

std::string scrambled(const std::string& plain) {
  std::string s = plain;
  for (auto& c : s) c = static_cast<char>(ScrambleByte(static_cast<unsigned char>(c)));
  return s;
}

std::string temp_dir() { return kova_test::root() + "/users/" + host::user_name() + "/AppData/Local/Temp"; }

std::set<std::string> temp_files() {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(temp_dir(), ec)) out.insert(e.path().filename().string());
  return out;
}

// Windows path of a file under drive_c, written with `bytes`.
std::string make(const std::string& rest, const std::string& bytes) {
  std::string unix = kova_test::root() + "/drive_c/" + rest;
  fs::create_directories(fs::path(unix).parent_path());
  kova_test::write_file(unix, bytes);
  return host::utf8(host::windows_path(unix));
}
}  // namespace

TEST(Scrambled, CopiesIntoAGuidNamedTemporaryFile) {
  std::string plain = plain_bytes();
  std::string src = make("Kova/conf/data/urlConfig.dax", scrambled(plain));
  std::string copy = MakePlainTempCopy(src);
  ASSERT_FALSE(copy.empty());
  std::string folder = host::utf8(host::windows_path(temp_dir())) + "\\";
  ASSERT_EQ(copy.rfind(folder, 0), 0u) << copy;
  std::string name = copy.substr(folder.size());
  ASSERT_EQ(name.size(), 40u) << name;
  EXPECT_EQ(name.substr(36), ".xml");
  for (size_t i = 0; i < 36; ++i) {
    bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    EXPECT_TRUE(dash ? name[i] == '-' : std::isxdigit(static_cast<unsigned char>(name[i])) && !std::islower(name[i]))
        << name;
  }
  EXPECT_EQ(kova_test::read_file(host::unix_path_a(copy.c_str())), plain);

  // Each read makes a copy of its own.
  std::string again = MakePlainTempCopy(src);
  EXPECT_NE(again, copy);
  EXPECT_EQ(temp_files().size(), 2u);
}

TEST(Scrambled, ExtensionsPairAsTheTableSays) {
  const struct {
    const char* name;
    const char* ext;  // null: no copy
  } cases[] = {
      {"a.dai", ".ini"}, {"a.dal", ".dat"}, {"a.dab", ".bat"}, {"a.DAX", nullptr},
      {"a.xml", nullptr}, {"noext", nullptr}, {"dir.dax/file", nullptr},
  };
  for (const auto& c : cases) {
    std::string src = make(std::string("x/") + c.name, scrambled("k=v"));
    std::string copy = MakePlainTempCopy(src);
    if (!c.ext) {
      EXPECT_EQ(copy, "") << c.name;
      continue;
    }
    ASSERT_GE(copy.size(), 4u) << c.name;
    EXPECT_EQ(copy.substr(copy.size() - 4), c.ext);
    EXPECT_EQ(kova_test::read_file(host::unix_path_a(copy.c_str())), "k=v");
  }
  EXPECT_EQ(temp_files().size(), 3u);  // the refused ones wrote nothing
}

TEST(Scrambled, EmptyAndMissingFiles) {
  std::string empty = MakePlainTempCopy(make("e/empty.dax", ""));
  ASSERT_FALSE(empty.empty());
  EXPECT_EQ(kova_test::read_file(host::unix_path_a(empty.c_str())), "");
  EXPECT_EQ(MakePlainTempCopy("C:\\nowhere\\urlConfig.dax"), "");
  EXPECT_FALSE(DescrambleCfgFile("C:\\nowhere\\a.dax", "C:\\out.xml"));
  EXPECT_EQ(temp_files().size(), 1u);
}

TEST(Scrambled, TheScopedCopyIsRemovedAfterUse) {
  std::string src = make("conf/data/urlConfig.dax", scrambled("<a/>"));
  std::string seen;
  {
    PlainTempCopy copy(src);
    seen = copy.path();
    ASSERT_FALSE(seen.empty());
    EXPECT_EQ(kova_test::read_file(host::unix_path_a(seen.c_str())), "<a/>");
  }
  EXPECT_FALSE(fs::exists(host::unix_path_a(seen.c_str())));
  EXPECT_TRUE(temp_files().empty());
  PlainTempCopy none("C:\\nowhere\\x.dax");
  EXPECT_EQ(none.path(), "");
}
