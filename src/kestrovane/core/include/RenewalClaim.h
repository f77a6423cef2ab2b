#pragma once
#include <atomic>

// The claim of a flag that lets one renewal run at a time (the program's own
// and the outside program's share it). Only the holder clears the flag, and
// it does so however its flow ends: a flow that found the flag taken, or never
// got as far as taking it, leaves another's claim alone.
class RenewalClaim {
 public:
  explicit RenewalClaim(std::atomic<bool>& flag) : flag_(flag) {}
  ~RenewalClaim() { Release(); }
  RenewalClaim(const RenewalClaim&) = delete;
  RenewalClaim& operator=(const RenewalClaim&) = delete;

  // False when another flow holds the flag.
  bool Take() {
    if (!held_) held_ = !flag_.exchange(true);
    return held_;
  }
  void Release() {
    if (held_) flag_ = false;
    held_ = false;
  }

 private:
  std::atomic<bool>& flag_;
  bool held_ = false;
};
