#include "Thread.h"

#include "CaughtText.h"
#include "KovaLogging.h"

CThread::~CThread() {
  Stop();
  if (m_hStop) CloseHandle(m_hStop);
}

bool CThread::Start(void* owner) {
  if (m_hThread) return false;
  if (!m_hStop) m_hStop = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  if (!m_hStop) return false;
  ResetEvent(m_hStop);
  m_pOwner = owner;
  m_hThread = CreateThread(nullptr, 0, &CThread::ThreadMain, this, 0, &m_dwThreadId);
  return m_hThread != nullptr;
}

void CThread::Stop() {
  if (!m_hThread) return;
  SetEvent(m_hStop);
  WaitForSingleObject(m_hThread, INFINITE);
  CloseHandle(m_hThread);
  m_hThread = nullptr;
}

bool CThread::WaitForStop(DWORD ms) const { return WaitForSingleObject(m_hStop, ms) == WAIT_OBJECT_0; }

DWORD WINAPI CThread::ThreadMain(LPVOID self) {
  auto* t = static_cast<CThread*>(self);
  // Nothing may leave a thread body.
  try {
    t->OnBeforeRun();
    t->m_dwExitCode = t->Run(t->m_pOwner);
    t->OnAfterRun();
  } catch (...) {
    LOG(ERROR) << "worker thread ended: " << kova::CaughtText();
    t->m_dwExitCode = 1;
  }
  return t->m_dwExitCode;
}
