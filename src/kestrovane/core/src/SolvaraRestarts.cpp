#include "SolvaraRestarts.h"

#include <algorithm>

namespace kova {

DWORD SolvaraRestarts::WaitBeforeStart(DWORD now) {
  const bool quick = started_ && now - started_at_ < kSolvaraQuickEndMs;
  wait_ = quick ? std::min<DWORD>(wait_ ? 2 * wait_ : 1000, kSolvaraProbePeriodMs) : 0;
  return wait_;
}

void SolvaraRestarts::Started(DWORD now, bool after_kill) {
  started_ = true;
  started_at_ = now;
  if (after_kill) wait_ = 0;
}

DWORD TicksLeft(DWORD due, DWORD now) { return static_cast<LONG>(due - now) > 0 ? due - now : 0; }

}  // namespace kova
