// The Solvara watchdog's waits before a start and until the next probe.
#include <gtest/gtest.h>

#include <vector>

#include "SolvaraRestarts.h"

namespace {

TEST(SolvaraRestarts, QuickEndsWaitDoublingUpToAProbePeriodAndALastingRunStartsAtOnce) {
  // Each step: Solvara is found ended `lived` ms after the watchdog's last
  // start; the wait before the next start, made when the wait is over.
  struct Step {
    DWORD lived;
    DWORD wait;
  };
  const struct {
    const char* what;
    std::vector<Step> steps;
  } cases[] = {
      {"the first end, the main program's own start", {{0, 0}}},
      {"ends at once, again and again",
       {{0, 0},
        {100, 1000},
        {100, 2000},
        {9999, 4000},
        {5, 8000},
        {5, 16000},
        {5, 32000},
        {5, 64000},
        {5, 120010},
        {5, 120010}}},
      {"a run that lasted starts the count anew", {{0, 0}, {100, 1000}, {100, 2000}, {10000, 0}, {100, 1000}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    kova::SolvaraRestarts restarts;
    DWORD now = 0xFFFFF000;  // across the tick count's wrap
    for (const Step& s : c.steps) {
      now += s.lived;
      const DWORD wait = restarts.WaitBeforeStart(now);
      EXPECT_EQ(wait, s.wait) << s.lived;
      now += wait;
      restarts.Started(now);
    }
  }
  // After a hung Solvara was ended and started, its quick end waits 1 s again.
  kova::SolvaraRestarts restarts;
  restarts.Started(0);
  EXPECT_EQ(restarts.WaitBeforeStart(10), 1000u);
  restarts.Started(1010);
  EXPECT_EQ(restarts.WaitBeforeStart(1020), 2000u);
  restarts.Started(3020, true);
  EXPECT_EQ(restarts.WaitBeforeStart(3030), 1000u);
}

TEST(SolvaraRestarts, TheTimeLeftToAProbeAcrossTheWrap) {
  const struct {
    DWORD due, now, left;
  } cases[] = {
      {1000, 400, 600}, {1000, 1000, 0}, {1000, 1500, 0}, {0x10, 0xFFFFFFF0, 0x20}, {0xFFFFFFF0, 0x10, 0},
  };
  for (const auto& c : cases) EXPECT_EQ(kova::TicksLeft(c.due, c.now), c.left) << c.due << " " << c.now;
}

}  // namespace
