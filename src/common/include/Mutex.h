// An unnamed Win32 mutex owned by one object: serialises the threads of one
// process. Recursive for the thread that holds it; waits have no time-out.
#pragma once

#include <windows.h>

class Mutex {
 public:
  Mutex() = default;
  virtual ~Mutex();
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  // Once, before any other call: true when the mutex was made.
  bool Create();
  void Close();
  // WaitForSingleObject without time-out; its result.
  DWORD Lock();
  BOOL Unlock();

 private:
  HANDLE m_hMutex = nullptr;
};

// Holds a Mutex from construction to the end of the scope.
class MutexHold {
 public:
  explicit MutexHold(Mutex& m) : m_(m) { m_.Lock(); }
  ~MutexHold() { m_.Unlock(); }
  MutexHold(const MutexHold&) = delete;
  MutexHold& operator=(const MutexHold&) = delete;

 private:
  Mutex& m_;
};
