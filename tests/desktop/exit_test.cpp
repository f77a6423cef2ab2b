// A program that ends while its display thread is at work ends cleanly: its
// exit handlers never meet the toolkit half way through showing a window or
// sending a balloon (libX11's lock was freed under a window being shown).
#include <gtest/gtest.h>
#include <sys/wait.h>

#include <memory>
#include <string>
#include <vector>

#include "desktop_fixture.h"
#include "kova_test/child.h"
#include "kova_test/support.h"

namespace kova_test::desktop {
namespace {

class ProgramEnd : public DesktopTest, public ::testing::WithParamInterface<const char*> {};

// How the program ended: "exit 0", "signal 11", or "still running" after 30 s.
std::string end_of(Child& c) {
  int status = 0;
  pid_t done = 0;
  kova_test::wait_until([&] { return (done = waitpid(c.pid(), &status, WNOHANG)) != 0; }, 30000, 5);
  if (done != c.pid()) return "still running";
  return WIFEXITED(status) ? "exit " + std::to_string(WEXITSTATUS(status))
                           : "signal " + std::to_string(WTERMSIG(status));
}

TEST_P(ProgramEnd, EndsFiftyTimesInARowWhileItsDesktopIsBusy) {
  ASSERT_FALSE(session_bus().empty()) << "dbus-daemon did not start";
  const std::string probe = kova_test::build_dir() + "/tests/desktop_exit_probe";
  constexpr int kRuns = 50, kAtOnce = 4;
  int ended = 0;
  while (ended < kRuns) {
    std::vector<std::unique_ptr<Child>> runs;
    for (int i = 0; i < kAtOnce && ended + i < kRuns; ++i)
      runs.push_back(std::make_unique<Child>(std::vector<std::string>{probe, GetParam()}));
    for (auto& c : runs) {
      ASSERT_TRUE(c->started()) << probe;
      ASSERT_EQ(end_of(*c), "exit 0") << "run " << ended + 1;
      ++ended;
    }
  }
}

INSTANTIATE_TEST_SUITE_P(ShowingAWindow, ProgramEnd, ::testing::Values("window"));
INSTANTIATE_TEST_SUITE_P(SendingABalloon, ProgramEnd, ::testing::Values("balloon"));

}  // namespace
}  // namespace kova_test::desktop
