// A rules file (KOVA_UI_SCRIPT) answers a PIN entry whose wrong PIN opens a
// box: the rule's later actions wait until the box is answered, so the same
// entry takes a second and a third PIN.
#include <gtest/gtest.h>

#include <string>

#include "kova_test/support.h"

namespace {
std::string pin_peer() { return kova_test::build_dir() + "/tests/ui_pin_peer"; }
}  // namespace

TEST(RulesFile, ARulesActionsWaitForTheBoxTheLastOneOpened) {
  const struct {
    const char* name;
    const char* entry_rule;
    const char* ending;
  } cases[] = {
      {"three wrong PINs on a six-try key, then cancel",
       "dialog PIN码 => type 1007 1111; click 1; type 1007 2222; click 1; type 1007 3333; click 1; click 2",
       "dialog=2 wrong=3 tries=3"},
      {"a wrong PIN, then the right one in the same dialog",
       "dialog PIN码 => type 1007 0000; click 1; type 1007 12345678; click 1", "dialog=1 wrong=1 tries=6"},
      {"six wrong PINs lock the key",
       "dialog PIN码 => type 1007 1; click 1; click 1; click 1; click 1; click 1; click 1", "dialog=3 wrong=6 tries=0"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kova_test::init_machine();
    const std::string rules = kova_test::root() + "/rules.txt";
    kova_test::write_file(rules, std::string(c.entry_rule) +
                                     "\n"
                                     "always box 错误 => button 确定\n"
                                     "box 请求已取消 => button 确定\n");
    std::string out;
    // The peer is stopped if a rule's action is lost and the entry waits for it.
    ASSERT_EQ(
        kova_test::run({"/usr/bin/env", "-u", "KOVA_UI", "KOVA_UI_SCRIPT=" + rules, "timeout", "60", pin_peer()}, &out),
        0)
        << out;
    EXPECT_NE(out.find(c.ending), std::string::npos) << out;
  }
}
