// Does an address answer? The internet reachability probe of the main
// program and of its news page.
#pragma once

#include <string>

// Result codes of CInetnetStatus::IsConnect2Internet.
inline constexpr unsigned long kInetOk = 0;
inline constexpr unsigned long kInetNotFoundText = 0xE0010099;
inline constexpr unsigned long kInetBadStatus = 0xE0010003;
inline constexpr unsigned long kInetCannotOpen = 0xE0010001;
inline constexpr unsigned long kInetNoSession = 0xFFFFFFFF;

// Does a GET of an address come back with status 200 within a time limit?
class CInetnetStatus {
 public:
  CInetnetStatus() = default;
  CInetnetStatus(const CInetnetStatus&) = delete;
  CInetnetStatus& operator=(const CInetnetStatus&) = delete;
  ~CInetnetStatus() { CloseSession(); }
  unsigned long IsConnect2Internet(const std::wstring& url, unsigned long timeout_ms);
  void CloseSession();
  bool HasSession() const { return m_session != nullptr; }

 private:
  // The transfer handle of the last successful probe, kept until the next one.
  void* m_session = nullptr;
};
