#include "Mutex.h"

CWin32Mutex::~CWin32Mutex() { Close(); }

bool CWin32Mutex::Create() {
  m_hMutex = CreateMutexW(nullptr, FALSE, nullptr);
  return m_hMutex != nullptr;
}

void CWin32Mutex::Close() {
  if (m_hMutex) CloseHandle(m_hMutex);
  m_hMutex = nullptr;
}

DWORD CWin32Mutex::Lock() { return WaitForSingleObject(m_hMutex, INFINITE); }

BOOL CWin32Mutex::Unlock() { return ReleaseMutex(m_hMutex); }
