// The service's locks in a form clang's thread-safety analysis can follow:
// the standard mutexes carry no capability attributes of their own.
#pragma once

#include <mutex>

#include "thread_annotations.h"

namespace solvara {

template <class M>
class CAPABILITY("mutex") AnnotatedMutex {
 public:
  void lock() ACQUIRE() { m_.lock(); }
  void unlock() RELEASE() { m_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return m_.try_lock(); }

 private:
  M m_;
};

using Mutex = AnnotatedMutex<std::mutex>;
// Taken again by the thread that holds it: a request's steps (refresh, look
// up, sign) each lock the key list on their own.
using RecursiveMutex = AnnotatedMutex<std::recursive_mutex>;

// Holds a lock for its scope.
template <class M>
class SCOPED_CAPABILITY Guard {
 public:
  explicit Guard(M& m) ACQUIRE(m) : m_(m) { m_.lock(); }
  ~Guard() RELEASE() { m_.unlock(); }
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  M& m_;
};

}  // namespace solvara
