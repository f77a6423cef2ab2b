// An unnamed Win32 counting semaphore owned by one object, on which a worker
// sleeps until another thread hands it work: the count starts at 0, each
// release lets one wait return, releases made meanwhile are kept.
#pragma once

#include <windows.h>

class Semaphore {
 public:
  Semaphore() = default;
  virtual ~Semaphore();
  Semaphore(const Semaphore&) = delete;
  Semaphore& operator=(const Semaphore&) = delete;

  // Once, before any other call: initial count 0, maximum 0x7FFFFFFF.
  bool Create();
  void Close();
  // WaitForSingleObject without time-out; its result.
  DWORD Wait();
  // Adds one to the count.
  BOOL Release();

 private:
  HANDLE m_hSemaphore = nullptr;
};
