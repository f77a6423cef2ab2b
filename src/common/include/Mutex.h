// An unnamed Win32 mutex owned by one object: serialises the threads of one
// process. Recursive for the thread that holds it; waits have no time-out.
// Locks of the suite's own state are kova::Mutex (annotated_mutex.h), which
// the thread-safety analysis follows.
#pragma once

#include <windows.h>

class CWin32Mutex {
 public:
  CWin32Mutex() = default;
  virtual ~CWin32Mutex();
  CWin32Mutex(const CWin32Mutex&) = delete;
  CWin32Mutex& operator=(const CWin32Mutex&) = delete;

  // Once, before any other call: true when the mutex was made.
  bool Create();
  void Close();
  // WaitForSingleObject without time-out; its result.
  DWORD Lock();
  BOOL Unlock();

 private:
  HANDLE m_hMutex = nullptr;
};

// Holds a CWin32Mutex from construction to the end of the scope.
class CWin32MutexHold {
 public:
  explicit CWin32MutexHold(CWin32Mutex& m) : m_(m) { m_.Lock(); }
  ~CWin32MutexHold() { m_.Unlock(); }
  CWin32MutexHold(const CWin32MutexHold&) = delete;
  CWin32MutexHold& operator=(const CWin32MutexHold&) = delete;

 private:
  CWin32Mutex& m_;
};
