// Locks the thread-safety analysis can follow (std::mutex carries no
// annotations in libstdc++): members marked GUARDED_BY(mu_) are then checked
// by clang's -Wthread-safety to be used only under the lock.
//
//   kova::Mutex mu_;
//   int count_ GUARDED_BY(mu_);
//   ...
//   kova::MutexLock lock(mu_);   // waits with kova::CondVar work on it too
#pragma once

#include <condition_variable>
#include <mutex>

#include "thread_annotations.h"

namespace kova {

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  std::mutex m_;
};

// A lock the holding thread may take again.
class CAPABILITY("mutex") RecursiveMutex {
 public:
  RecursiveMutex() = default;
  RecursiveMutex(const RecursiveMutex&) = delete;
  RecursiveMutex& operator=(const RecursiveMutex&) = delete;
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  std::recursive_mutex m_;
};

// Holds a lock for its scope; unlock() and lock() let it go and take it
// again in between (a condition variable wait does the same).
template <class M>
class SCOPED_CAPABILITY BasicLock {
 public:
  explicit BasicLock(M& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  ~BasicLock() RELEASE() {
    if (held_) m_.unlock();
  }
  BasicLock(const BasicLock&) = delete;
  BasicLock& operator=(const BasicLock&) = delete;
  void lock() ACQUIRE() {
    m_.lock();
    held_ = true;
  }
  void unlock() RELEASE() {
    held_ = false;
    m_.unlock();
  }

 private:
  M& m_;
  bool held_ = true;
};
using MutexLock = BasicLock<Mutex>;
using RecursiveMutexLock = BasicLock<RecursiveMutex>;

// Waits on a MutexLock (wait, wait_for, wait_until as std::condition_variable).
using CondVar = std::condition_variable_any;

}  // namespace kova
