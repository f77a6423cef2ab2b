// The texts of a request that depend on nothing but their input: form
// encoding, dates, name texts and the reply's elements. Kept free of the
// module's log so that tests build them alone.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <cwchar>

#include "CUser.h"
#include "ManagerAutoDelay.h"
#include "RaReply.h"

namespace {

bool leap(int y) { return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0; }

int days_in(int y, int m) {
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  return m == 2 && leap(y) ? 29 : kDays[(m - 1) % 12];
}

std::wstring trim_blanks(const std::wstring& s) {
  size_t b = s.find_first_not_of(L" \t");
  if (b == std::wstring::npos) return L"";
  size_t e = s.find_last_not_of(L" \t");
  return s.substr(b, e - b + 1);
}

}  // namespace

std::string CManagerAutoDelay::UrlEncode(const std::string& bytes) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(bytes.size() * 3);
  for (unsigned char c : bytes) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

void CManagerAutoDelay::ToBeijingTime(long long seconds, int* year, int* month, int* day, int* hour, int* minute,
                                      int* second) {
  // Four-year cycles of 1461 days from 1972-01-01 00:00 at UTC+8, a leap year first.
  const long long kStart = 63043200;
  long long t = seconds + 8 * 3600 - (kStart + 8 * 3600);
  long long days = t / 86400;
  long long rest = t % 86400;
  if (rest < 0) {
    rest += 86400;
    --days;
  }
  *hour = static_cast<int>(rest / 3600);
  *minute = static_cast<int>(rest / 60 % 60);
  *second = static_cast<int>(rest % 60);
  int y = 1972 + static_cast<int>(days / 1461) * 4;
  long long d = days % 1461;
  for (int i = 0; i < 3; ++i) {
    const int len = i == 0 ? 366 : 365;
    if (d < len) break;
    d -= len;
    ++y;
  }
  int m = 1;
  while (d >= days_in(y, m)) {
    d -= days_in(y, m);
    ++m;
  }
  *year = y;
  *month = m;
  *day = static_cast<int>(d) + 1;
}

std::string CManagerAutoDelay::ExtendedEndDate(int ref_year, int month, int day) {
  const int year = ref_year + (month >= 1 && month <= 3 ? 2 : 1);
  char buf[32];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", year, month, std::min(day, days_in(year, month)));
  return buf;
}

std::wstring CManagerAutoDelay::EscapeDnValue(const std::wstring& value) {
  std::wstring out;
  for (size_t i = 0; i < value.size(); ++i) {
    const wchar_t c = value[i];
    const bool special = c == L',' || c == L'+' || c == L'"' || c == L'\\' || c == L'<' || c == L'>' ||
                         c == L';' || c == L'=' || (i == 0 && (c == L'#' || c == L' ')) ||
                         (i + 1 == value.size() && c == L' ');
    if (c == L'\0') {
      out += L"\\00";
      continue;
    }
    if (c < 0x20) {
      wchar_t buf[4];
      std::swprintf(buf, 4, L"%02X", static_cast<unsigned>(c));
      out += L'\\';
      out += buf;
      continue;
    }
    if (special) out += L'\\';
    out += c;
  }
  return out;
}

// Cuts a name text into its attributes. Separators inside a quoted value, the
// value's own blanks and doubled quotes are the value's; "OID." before a
// dotted name is dropped, as are blanks around names and separators.
void CManagerAutoDelay::SplitDn(std::vector<SubjectItem>& out, std::wstring text) {
  if (text.empty()) return;
  std::vector<std::wstring> tokens;
  std::wstring token;
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    const wchar_t c = text[i];
    if (c == L'"') {
      if (quoted && i + 1 < text.size() && text[i + 1] == L'"') {
        token += L"\"\"";
        ++i;
        continue;
      }
      quoted = !quoted;
      token += c;
    } else if ((c == L',' || c == L';' || c == L'+') && !quoted) {
      tokens.push_back(token);
      token.clear();
    } else {
      token += c;
    }
  }
  tokens.push_back(token);
  for (const auto& t : tokens) {
    const size_t eq = t.find(L'=');
    if (eq == std::wstring::npos) continue;
    std::wstring name = trim_blanks(t.substr(0, eq));
    if (name.empty()) continue;
    if (name.compare(0, 4, L"OID.") == 0) name.erase(0, 4);
    std::wstring raw = trim_blanks(t.substr(eq + 1)), value;
    if (raw.size() >= 2 && raw.front() == L'"' && raw.back() == L'"') {
      for (size_t i = 1; i + 1 < raw.size(); ++i) {
        value += raw[i];
        if (raw[i] == L'"' && i + 2 < raw.size() && raw[i + 1] == L'"') ++i;
      }
    } else {
      value = raw;
    }
    out.push_back({name, L"", value, L""});
  }
}

void CManagerAutoDelay::GetXmlElement(const char* doc, const char* name, CString& out) {
  const std::optional<std::string> text = renewagent::XmlElementText(doc, name);
  if (!text) return;
  CUser user;
  out = user.StrToWStr(*text).c_str();
}

