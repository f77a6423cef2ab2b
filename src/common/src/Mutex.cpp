#include "Mutex.h"

Mutex::~Mutex() { Close(); }

bool Mutex::Create() {
  m_hMutex = CreateMutexW(nullptr, FALSE, nullptr);
  return m_hMutex != nullptr;
}

void Mutex::Close() {
  if (m_hMutex) CloseHandle(m_hMutex);
  m_hMutex = nullptr;
}

DWORD Mutex::Lock() { return WaitForSingleObject(m_hMutex, INFINITE); }

BOOL Mutex::Unlock() { return ReleaseMutex(m_hMutex); }
