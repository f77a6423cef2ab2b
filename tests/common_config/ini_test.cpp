// The base library's INI reader: sections, items, comments, syntax errors and long lines.
#include <gtest/gtest.h>

#include <filesystem>

#include "IniFile.h"
#include "kova_test/support.h"

namespace {
std::string write_ini(const std::string& text) {
  std::string path = kova_test::root() + "/t.ini";
  kova_test::write_file(path, text);
  return path;
}

struct Loaded {
  int result;
  std::string errors;
};
Loaded load(IniFile& ini, const std::string& path) {
  testing::internal::CaptureStderr();
  int r = ini.Load(path);
  return {r, testing::internal::GetCapturedStderr()};
}

const char* kSample =
    "top=1\n"
    "# about the section\n"
    "; second line\n"
    "[server] ; trailing\n"
    "key = value ; note\n"
    "url=a#b\n"
    "dup=first\n"
    "dup=second\n"
    "no separator here\n"
    "=empty key\n"
    "[]\n"
    "lost=1\n"
    "[next]\n"
    "x=y\n";
}  // namespace

TEST(IniFile, ReadsSectionsItemsAndComments) {
  for (bool crlf : {false, true}) {
    std::string text = kSample;
    if (crlf) {
      std::string t;
      for (char c : text) t += c == '\n' ? std::string("\r\n") : std::string(1, c);
      text = t;
    }
    IniFile ini;
    Loaded l = load(ini, write_ini(text));
    ASSERT_EQ(l.result, 0) << crlf;
    EXPECT_EQ(l.errors, "解析参数失败[no separator here]\n段为空\n参数不属于任何段[lost=1]\n");

    std::string value, comment;
    ASSERT_EQ(ini.GetValue("server", "key", value, comment), 0);
    EXPECT_EQ(value, "value");
    EXPECT_EQ(comment, "; note");
    ASSERT_EQ(ini.GetValue("server", "url", value, comment), 0);
    EXPECT_EQ(value, "a");
    EXPECT_EQ(comment, "#b");
    EXPECT_EQ(ini.GetStringValue("server", "dup", nullptr), "first");
    EXPECT_EQ(ini.GetStringValue("server", "", nullptr), "empty key");
    EXPECT_EQ(ini.GetStringValue("", "top", nullptr), "1");
    EXPECT_EQ(ini.GetStringValue("next", "x", nullptr), "y");
    ASSERT_NE(ini.GetSection("server"), nullptr);
    EXPECT_EQ(ini.GetSection("server")->comment, "# about the section\n; second line; trailing");
    EXPECT_EQ(ini.GetSection("server")->items.size(), 5u);

    // Names are compared exactly; a miss leaves the outputs alone.
    value = "kept";
    EXPECT_EQ(ini.GetValue("Server", "key", value, comment), -1);
    EXPECT_EQ(ini.GetValue("server", "KEY", value, comment), -1);
    EXPECT_EQ(value, "kept");
    int rc = 0;
    EXPECT_EQ(ini.GetStringValue("server", "missing", &rc), "");
    EXPECT_EQ(rc, -1);
  }
}

TEST(IniFile, FatalSyntaxErrorsStopTheReading) {
  const struct {
    const char* text;
    const char* error;
  } cases[] = {
      {"[a]\nk=1\n[b\nk=2\n", "没有找到匹配的]\n"},
      {"[a]\nk=1\n[a]\n", "此段已存在:a\n"},
      {"[a]\nk=1\n[b;c]\n", "没有找到匹配的]\n"},  // the comment cut takes the "]"
  };
  for (const auto& c : cases) {
    IniFile ini;
    Loaded l = load(ini, write_ini(c.text));
    EXPECT_EQ(l.result, -1) << c.text;
    EXPECT_EQ(l.errors, c.error);
    // What was read before the error stays until the next load.
    EXPECT_EQ(ini.GetStringValue("a", "k", nullptr), "1");
  }
  IniFile ini;
  Loaded l = load(ini, kova_test::root() + "/missing.ini");
  EXPECT_EQ(l.result, -1);
  EXPECT_EQ(l.errors, "");
  EXPECT_EQ(ini.GetSection(""), nullptr);
}

TEST(IniFile, ReadsLongLinesWhole) {
  std::string longvalue(5000, 'v');
  std::string path = write_ini("[s]\nk=" + longvalue + "\n\n");
  IniFile ini;
  ASSERT_EQ(load(ini, path).result, 0);
  EXPECT_EQ(ini.GetStringValue("s", "k", nullptr), longvalue);

  FILE* fp = std::fopen(path.c_str(), "r");
  ASSERT_NE(fp, nullptr);
  std::string line;
  EXPECT_EQ(ini.GetLine(line, fp), 4);
  EXPECT_EQ(ini.GetLine(line, fp), 5003);
  EXPECT_EQ(ini.GetLine(line, fp), 1);  // a line break alone
  EXPECT_EQ(ini.GetLine(line, fp), 0);
  std::fclose(fp);
}
