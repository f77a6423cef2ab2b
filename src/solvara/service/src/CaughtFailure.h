// What the service makes of an exception it stops: a line of its log that
// says what failed and what was caught, so that no failure passes unseen.
#pragma once

#include <cstddef>

namespace solvara {
// The exception being handled, as text: a standard exception's what(), a
// fixed text for anything else. Only inside a catch block.
const char* CaughtText() noexcept;

// Logs "<what>: <the caught exception>" as one error line. Never throws:
// where the log itself fails, the debugger output gets the line. Only
// inside a catch block.
void LogCaught(const char* what) noexcept;

// A failure that may come again at every turn of a loop (no memory for the
// next connection): the first of a run is logged with what was caught, and
// the run's length once the loop gets through again, rather than a line
// for every turn.
class RepeatedFailure {
 public:
  // Inside a catch block.
  void Caught(const char* what) noexcept;
  // The turn got through.
  void Passed(const char* what) noexcept {
    if (count_) Ended(what);
  }

 private:
  void Ended(const char* what) noexcept;
  size_t count_ = 0;
};
}  // namespace solvara
