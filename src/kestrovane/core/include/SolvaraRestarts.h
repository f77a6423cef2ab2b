// The Solvara watchdog's timing: how long it waits before it starts again a
// Solvara that ended, and how long is left until the next probe. Tick
// counts in, milliseconds out; no process, no clock read here.
#pragma once

#include <windows.h>

namespace kova {

// 12001 ticks of 10 ms from the end of one probe to the start of the next.
constexpr DWORD kSolvaraProbePeriodMs = 12001 * 10;
// A Solvara that ends sooner than this after the watchdog started it (its
// configuration missing, another instance running) is not started again at once.
constexpr DWORD kSolvaraQuickEndMs = 10000;

// Starts of the watchdog's own: one that ends quickly waits longer each time
// (1 s, doubled, at most a probe period) before the next start; one that
// lasted starts again at once. The main program's own start is not judged.
class SolvaraRestarts {
 public:
  // The wait before the start due at `now` (Solvara ended, or none runs).
  DWORD WaitBeforeStart(DWORD now);
  // A start was made at `now`; after a hung Solvara was ended the waits begin anew.
  void Started(DWORD now, bool after_kill = false);

 private:
  bool started_ = false;
  DWORD started_at_ = 0;
  DWORD wait_ = 0;
};

// Milliseconds from `now` to `due` across the tick count's wrap, none once it passed.
DWORD TicksLeft(DWORD due, DWORD now);

}  // namespace kova
