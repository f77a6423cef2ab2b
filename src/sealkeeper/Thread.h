// A thin thread wrapper: the body runs on a thread of its own with the owner
// handed to Start, between two hooks; a stop request is an event the body
// waits on, so that a stop ends a wait at once.
#pragma once

#include <windows.h>

class CThread {
 public:
  CThread() = default;
  virtual ~CThread();
  CThread(const CThread&) = delete;
  CThread& operator=(const CThread&) = delete;

  // Starts the body with `owner`; false when the thread could not be made.
  bool Start(void* owner);
  // Sets the stop request, waits until the body has ended and closes the thread.
  void Stop();

 protected:
  virtual DWORD Run(void* owner) = 0;
  virtual void OnBeforeRun() {}
  virtual void OnAfterRun() {}
  // Waits up to `ms` for the stop request; true when it is set.
  bool WaitForStop(DWORD ms) const;

 private:
  static DWORD WINAPI ThreadMain(LPVOID self);

  HANDLE m_hThread = nullptr;
  DWORD m_dwThreadId = 0;
  void* m_pOwner = nullptr;
  DWORD m_dwExitCode = 0;
  HANDLE m_hStop = nullptr;
};
