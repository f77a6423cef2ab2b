// Small pieces of the main program's traffic with its server: the server's
// time, URL escaping, and the internet reachability probe.
#pragma once

#include <atltime.h>

#include <string>

namespace kova {
// Reads the server's time "YYYYMMDDhhmmss" (exactly 14 characters). False for
// any other length, a year before 1970, or a field outside its calendar range
// (month 1-12, a day the month has, hour 0-23, minute and second 0-59).
bool ParseServerTimeText(const std::string& text, ATL::CTime* out);
// Percent-escapes every byte except the unreserved ones (RFC 3986), so that a
// text taken from a certificate or a server stays one value of a URL or form.
std::string UrlEscape(const std::string& bytes);
}  // namespace kova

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
