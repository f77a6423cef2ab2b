// What the wait functions need of an object: for the host areas that add
// waitable objects of their own (processes), not for the suite's code.
#pragma once

#include "annotated_mutex.h"
#include "host/base.h"

namespace host {
// All state that decides whether a waitable object is signalled is read and
// changed under wait_lock(); whoever changes it calls wake_waiters() after.
kova::Mutex& wait_lock();
// Wakes every waiting thread to look at its objects again. Call it with
// wait_lock() held or not.
void wake_waiters();

class Waitable : public KernelObject {
 public:
  // Under wait_lock(): true when a wait by thread `tid` would be satisfied now.
  virtual bool signalled(DWORD tid) REQUIRES(wait_lock()) = 0;
  // Under wait_lock(), right after signalled() said true: takes the object
  // (resets an auto-reset event, takes a count or the ownership). True when
  // the object was an abandoned mutex.
  virtual bool acquire(DWORD tid) REQUIRES(wait_lock()) {
    (void)tid;
    return false;
  }
  // Under wait_lock(), after each look that did not take the object: gives
  // back what signalled() had to hold to answer (a cross-process lock).
  virtual void settle() REQUIRES(wait_lock()) {}
  // True when the state can change without a wake_waiters() call (another
  // process changes it), so a waiter must look again from time to time.
  virtual bool needs_polling() const { return false; }
};
}  // namespace host
