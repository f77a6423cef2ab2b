// Small pieces of the main program's traffic with its server: the server's
// time and URL escaping.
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
