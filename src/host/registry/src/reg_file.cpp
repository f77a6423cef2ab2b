// .reg files: the text regedit reads with "/s" and writes with "/e".
#include "host/extras.h"
#include <cstdio>
#include <cstring>
#include <cwctype>
#include <fstream>
#include <sstream>

#include "host/codepage.h"
#include "registry_internal.h"

#include "host/files.h"

namespace host::reg {
namespace {

constexpr const wchar_t* kVersion5 = L"Windows Registry Editor Version 5.00";
constexpr const wchar_t* kVersion4 = L"REGEDIT4";

struct RootName {
  const wchar_t* name;
  const wchar_t* abbrev;
  HKEY key;
};

const RootName* roots() {
  static const RootName r[] = {{L"HKEY_LOCAL_MACHINE", L"HKLM", HKEY_LOCAL_MACHINE},
                               {L"HKEY_CURRENT_USER", L"HKCU", HKEY_CURRENT_USER},
                               {L"HKEY_CLASSES_ROOT", L"HKCR", HKEY_CLASSES_ROOT},
                               {L"HKEY_USERS", L"HKU", HKEY_USERS},
                               {L"HKEY_CURRENT_CONFIG", L"HKCC", HKEY_CURRENT_CONFIG},
                               {nullptr, nullptr, nullptr}};
  return r;
}

// Splits "HKEY_LOCAL_MACHINE\SOFTWARE\X" into its root and the rest.
bool split_root(const std::wstring& path, HKEY* root, std::wstring* rest) {
  const size_t cut = path.find(L'\\');
  const std::wstring head = fold(path.substr(0, cut));
  for (const RootName* r = roots(); r->name; ++r) {
    if (head == r->name || head == r->abbrev) {
      *root = r->key;
      *rest = cut == std::wstring::npos ? std::wstring() : path.substr(cut + 1);
      return true;
    }
  }
  return false;
}

std::wstring decode_file(const std::string& bytes) {
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE)
    return from_utf16(bytes.data() + 2, bytes.size() - 2);
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) return from_utf8(bytes.substr(3));
  return to_wide(bytes, CP_ACP);
}

std::vector<std::wstring> physical_lines(const std::wstring& text) {
  std::vector<std::wstring> lines;
  std::wstring cur;
  for (size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    if (c == L'\r' || c == L'\n') {
      lines.push_back(cur);
      cur.clear();
      if (c == L'\r' && i + 1 < text.size() && text[i + 1] == L'\n') ++i;
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) lines.push_back(cur);
  return lines;
}

std::wstring trim(const std::wstring& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::iswspace(static_cast<wint_t>(s[a]))) ++a;
  while (b > a && std::iswspace(static_cast<wint_t>(s[b - 1]))) --b;
  return s.substr(a, b - a);
}

// Reads a quoted text from s[*pos] (at the opening quote), undoing \\ and \".
bool read_quoted(const std::wstring& s, size_t* pos, std::wstring* out) {
  if (*pos >= s.size() || s[*pos] != L'"') return false;
  out->clear();
  for (size_t i = *pos + 1; i < s.size(); ++i) {
    wchar_t c = s[i];
    if (c == L'\\' && i + 1 < s.size() && (s[i + 1] == L'\\' || s[i + 1] == L'"')) {
      *out += s[++i];
    } else if (c == L'"') {
      *pos = i + 1;
      return true;
    } else {
      *out += c;
    }
  }
  return false;
}

int hex_digit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

bool parse_hex_bytes(const std::wstring& s, std::string* out) {
  out->clear();
  size_t i = 0;
  auto skip = [&] {
    while (i < s.size() && std::iswspace(static_cast<wint_t>(s[i]))) ++i;
  };
  skip();
  if (i == s.size()) return true;
  for (;;) {
    skip();
    if (i >= s.size()) return false;
    int hi = i < s.size() ? hex_digit(s[i]) : -1;
    int lo = i + 1 < s.size() ? hex_digit(s[i + 1]) : -1;
    if (hi < 0) return false;
    if (lo < 0) {
      // A single digit stands for one byte, as regedit reads "0".
      out->push_back(static_cast<char>(hi));
      ++i;
    } else {
      out->push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
    }
    skip();
    if (i == s.size()) return true;
    if (s[i] != L',') return false;
    ++i;
    skip();
    if (i == s.size()) return true;  // a trailing comma before the end
  }
}

bool parse_number(const std::wstring& s, DWORD max, DWORD* out) {
  if (s.empty() || s.size() > 8) return false;
  DWORD v = 0;
  for (wchar_t c : s) {
    int d = hex_digit(c);
    if (d < 0) return false;
    v = v * 16 + static_cast<DWORD>(d);
  }
  if (v > max) return false;
  *out = v;
  return true;
}

class Importer {
 public:
  explicit Importer(bool v4) : v4_(v4) {}
  ~Importer() { close(); }
  LONG result() const { return result_; }

  void line(const std::wstring& raw) {
    const std::wstring l = trim(raw);
    if (l.empty() || l[0] == L';') return;
    if (l[0] == L'[') return key_line(l);
    value_line(l);
  }

 private:
  void fail(LONG code) {
    if (result_ == ERROR_SUCCESS) result_ = code;
  }
  void close() {
    if (key_) RegCloseKey(key_);
    key_ = nullptr;
  }

  void key_line(const std::wstring& l) {
    close();
    if (l.back() != L']' || l.size() < 3) return fail(ERROR_BAD_FORMAT);
    std::wstring path = l.substr(1, l.size() - 2);
    const bool remove = path[0] == L'-';
    if (remove) path = path.substr(1);
    HKEY root;
    std::wstring rest;
    if (!split_root(path, &root, &rest)) return fail(ERROR_BAD_FORMAT);
    if (remove) {
      if (rest.empty()) return fail(ERROR_ACCESS_DENIED);
      LONG rc = SHDeleteKeyW(root, rest.c_str());
      if (rc != ERROR_SUCCESS && rc != ERROR_FILE_NOT_FOUND) fail(rc);
      return;
    }
    LONG rc = RegCreateKeyExW(root, rest.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key_,
                              nullptr);
    if (rc != ERROR_SUCCESS) {
      key_ = nullptr;
      fail(rc);
    }
  }

  void value_line(const std::wstring& l) {
    std::wstring name;
    size_t pos = 0;
    if (l[0] == L'@') {
      pos = 1;
    } else if (!read_quoted(l, &pos, &name)) {
      return fail(ERROR_BAD_FORMAT);
    }
    while (pos < l.size() && std::iswspace(static_cast<wint_t>(l[pos]))) ++pos;
    if (pos >= l.size() || l[pos] != L'=') return fail(ERROR_BAD_FORMAT);
    const std::wstring data = trim(l.substr(pos + 1));
    DWORD type = REG_SZ;
    std::string bytes;
    bool remove = false;
    if (data == L"-") {
      remove = true;
    } else if (!data.empty() && data[0] == L'"') {
      std::wstring text;
      size_t p = 0;
      if (!read_quoted(data, &p, &text) || !trim(data.substr(p)).empty()) return fail(ERROR_BAD_FORMAT);
      bytes = utf16_bytes(text + L'\0');
    } else if (fold(data.substr(0, 6)) == L"DWORD:") {
      DWORD v;
      if (!parse_number(trim(data.substr(6)), 0xFFFFFFFFu, &v)) return fail(ERROR_BAD_FORMAT);
      type = REG_DWORD;
      bytes.assign(reinterpret_cast<const char*>(&v), 4);
    } else if (fold(data.substr(0, 3)) == L"HEX") {
      size_t p = 3;
      type = REG_BINARY;
      if (p < data.size() && data[p] == L'(') {
        size_t close_at = data.find(L')', p);
        if (close_at == std::wstring::npos || !parse_number(data.substr(p + 1, close_at - p - 1), 0xFFFFFFFFu, &type))
          return fail(ERROR_BAD_FORMAT);
        p = close_at + 1;
      }
      if (p >= data.size() || data[p] != L':') return fail(ERROR_BAD_FORMAT);
      if (!parse_hex_bytes(data.substr(p + 1), &bytes)) return fail(ERROR_BAD_FORMAT);
      // REGEDIT4 spells text of hex types in ANSI bytes; Windows keeps it in UTF-16.
      if (v4_ && is_text(type)) bytes = utf16_bytes(to_wide(bytes, CP_ACP));
    } else {
      return fail(ERROR_BAD_FORMAT);
    }
    if (!key_) return;  // values of a key that could not be made, or was removed, go nowhere
    LONG rc = remove ? RegDeleteValueW(key_, name.c_str()) : set_value(key_, name, type, bytes);
    if (rc != ERROR_SUCCESS && !(remove && rc == ERROR_FILE_NOT_FOUND)) fail(rc);
  }

  bool v4_;
  HKEY key_ = nullptr;
  LONG result_ = ERROR_SUCCESS;
};


bool read_whole(const std::wstring& path, std::string* out) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL,
                         nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  out->clear();
  char buf[65536];
  DWORD got = 0;
  bool ok = true;
  while ((ok = ReadFile(h, buf, sizeof buf, &got, nullptr) != FALSE) && got) out->append(buf, got);
  CloseHandle(h);
  return ok;
}

bool write_whole(const std::wstring& path, const std::string& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD put = 0;
  bool ok = WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &put, nullptr) && put == bytes.size();
  CloseHandle(h);
  return ok;
}

std::wstring escape(const std::wstring& s) {
  std::wstring out;
  for (wchar_t c : s) {
    if (c == L'\\' || c == L'"') out += L'\\';
    out += c;
  }
  return out;
}

void hex_data(const std::wstring& prefix, const std::string& bytes, std::wstring* out) {
  std::wstring line = prefix;
  wchar_t b[4];
  for (size_t i = 0; i < bytes.size(); ++i) {
    std::swprintf(b, 4, L"%02x", static_cast<unsigned char>(bytes[i]));
    line += b;
    if (i + 1 < bytes.size()) {
      line += L',';
      if (line.size() > 76) {
        *out += line + L"\\\r\n";
        line = L"  ";
      }
    }
  }
  *out += line + L"\r\n";
}

LONG export_key(HKEY key, const std::wstring& path, std::wstring* out) {
  std::vector<Value> vals;
  if (LONG rc = raw_values(key, &vals)) return rc;
  *out += L"[" + path + L"]\r\n";
  for (const auto& v : vals) {
    const std::wstring name = v.name.empty() ? L"@" : L"\"" + escape(v.name) + L"\"";
    if (v.type == REG_SZ && v.data.size() % 2 == 0) {
      std::wstring text = from_utf16(v.data.data(), v.data.size());
      if (!text.empty() && text.back() == 0) text.pop_back();
      if (text.find(L'\0') == std::wstring::npos) {
        *out += name + L"=\"" + escape(text) + L"\"\r\n";
        continue;
      }
    }
    if (v.type == REG_DWORD && v.data.size() == 4) {
      DWORD d;
      std::memcpy(&d, v.data.data(), 4);
      wchar_t b[16];
      std::swprintf(b, 16, L"dword:%08x", d);
      *out += name + L"=" + b + L"\r\n";
      continue;
    }
    wchar_t t[16];
    if (v.type == REG_BINARY)
      std::swprintf(t, 16, L"hex:");
    else
      std::swprintf(t, 16, L"hex(%x):", v.type);
    hex_data(name + L"=" + t, v.data, out);
  }
  *out += L"\r\n";
  std::vector<std::wstring> subs;
  if (LONG rc = raw_sub_keys(key, &subs)) return rc;
  for (const auto& s : subs) {
    HKEY child;
    if (RegOpenKeyExW(key, s.c_str(), 0, KEY_READ, &child) != ERROR_SUCCESS) continue;
    LONG rc = export_key(child, path + L"\\" + s, out);
    RegCloseKey(child);
    if (rc != ERROR_SUCCESS) return rc;
  }
  return ERROR_SUCCESS;
}

}  // namespace
}  // namespace host::reg

namespace host {

LONG reg_import_bytes(const std::string& bytes) {
  using namespace host::reg;
  std::vector<std::wstring> lines = physical_lines(decode_file(bytes));
  size_t i = 0;
  while (i < lines.size() && trim(lines[i]).empty()) ++i;
  if (i == lines.size()) return ERROR_BAD_FORMAT;
  const std::wstring head = trim(lines[i++]);
  if (head != kVersion5 && head != kVersion4) return ERROR_BAD_FORMAT;
  Importer imp(head == kVersion4);
  std::wstring logical;
  for (; i < lines.size(); ++i) {
    std::wstring l = lines[i];
    // A line ending in a backslash goes on in the next one (long hex data).
    while (!trim(l).empty() && trim(l).back() == L'\\' && trim(l)[0] != L'[' && i + 1 < lines.size()) {
      l = trim(l);
      l.pop_back();
      l += trim(lines[++i]);
    }
    imp.line(l);
  }
  return imp.result();
}

LONG reg_import_file(const std::wstring& path) {
  std::string bytes;
  if (!host::reg::read_whole(path, &bytes)) return ERROR_FILE_NOT_FOUND;
  return reg_import_bytes(bytes);
}

LONG reg_export_file(const std::wstring& path, const std::wstring& key_path) {
  using namespace host::reg;
  HKEY root;
  std::wstring rest;
  if (!split_root(key_path, &root, &rest)) return ERROR_INVALID_PARAMETER;
  HKEY key;
  if (LONG rc = RegOpenKeyExW(root, rest.c_str(), 0, KEY_READ, &key)) return rc;
  // Name the root as regedit does, in full.
  std::wstring shown;
  for (const RootName* r = roots(); r->name; ++r)
    if (r->key == root) shown = r->name;
  if (!rest.empty()) shown += L"\\" + rest;
  std::wstring text = std::wstring(kVersion5) + L"\r\n\r\n";
  LONG rc = export_key(key, shown, &text);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS) return rc;
  std::string bytes = "\xFF\xFE" + utf16_bytes(text);
  return write_whole(path, bytes) ? ERROR_SUCCESS : ERROR_CANTWRITE;
}

}  // namespace host
