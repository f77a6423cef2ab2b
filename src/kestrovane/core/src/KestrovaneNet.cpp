#include "KestrovaneNet.h"

#include <cstdlib>

namespace kova {

bool ParseServerTimeText(const std::string& text, ATL::CTime* out) {
  if (text.size() != 14) return false;
  for (char c : text)
    if (c < '0' || c > '9') return false;
  auto field = [&](size_t at, size_t n) { return std::atoi(text.substr(at, n).c_str()); };
  const int year = field(0, 4), month = field(4, 2), day = field(6, 2);
  const int hour = field(8, 2), minute = field(10, 2), second = field(12, 2);
  if (year < 1970 || month < 1 || month > 12) return false;
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int days = kDays[month - 1];
  if (month == 2 && ((year % 4 == 0 && year % 100 != 0) || year % 400 == 0)) days = 29;
  if (day < 1 || day > days) return false;
  // 24:00 and a 60th minute or second would roll over into another time.
  if (hour > 23 || minute > 59 || second > 59) return false;
  *out = ATL::CTime(year, month, day, hour, minute, second, -1);
  return true;
}

std::string UrlEscape(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : bytes) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace kova
