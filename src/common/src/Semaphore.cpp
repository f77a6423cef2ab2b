#include "Semaphore.h"

Semaphore::~Semaphore() { Close(); }

bool Semaphore::Create() {
  m_hSemaphore = CreateSemaphoreW(nullptr, 0, 0x7FFFFFFF, nullptr);
  return m_hSemaphore != nullptr;
}

void Semaphore::Close() {
  if (m_hSemaphore) CloseHandle(m_hSemaphore);
  m_hSemaphore = nullptr;
}

DWORD Semaphore::Wait() { return WaitForSingleObject(m_hSemaphore, INFINITE); }

BOOL Semaphore::Release() { return ReleaseSemaphore(m_hSemaphore, 1, nullptr); }
