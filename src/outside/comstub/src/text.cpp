#include "comstub/text.h"

#include <cstdio>
#include <cstring>
#include <cwctype>

namespace comstub {
namespace {
const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
}  // namespace

std::string base64(const std::string& bytes) {
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

bool unbase64(const std::wstring& text, std::string* out) {
  out->clear();
  unsigned acc = 0;
  int bits = 0, pad = 0;
  size_t symbols = 0;
  for (wchar_t c : text) {
    if (c == L' ' || c == L'\r' || c == L'\n' || c == L'\t') continue;
    ++symbols;
    if (c == L'=') {
      ++pad;
      continue;
    }
    if (pad) return false;
    const char* p = c > 0 && c < 128 ? std::strchr(kAlphabet, static_cast<char>(c)) : nullptr;
    if (!p || !*p) return false;
    acc = (acc << 6) | static_cast<unsigned>(p - kAlphabet);
    if ((bits += 6) >= 8) out->push_back(static_cast<char>((acc >> (bits -= 8)) & 0xFF));
  }
  return symbols % 4 == 0 && pad <= 2;
}

BSTR ascii_bstr(const std::string& ascii) {
  std::wstring w(ascii.begin(), ascii.end());
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

std::wstring bstr_text(BSTR b) { return std::wstring(b ? b : L"", SysStringLen(b)); }

bool variant_text(const VARIANT& v, std::wstring* out) {
  VARIANT t;
  VariantInit(&t);
  if (FAILED(VariantChangeType(&t, &v, 0, VT_BSTR))) return false;
  *out = bstr_text(t.bstrVal);
  VariantClear(&t);
  return true;
}

std::string ansi(const std::wstring& text) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string out(n > 0 ? static_cast<size_t>(n) : 0, '\0');
  if (n > 0)
    WideCharToMultiByte(CP_ACP, 0, text.data(), static_cast<int>(text.size()), out.data(), n, nullptr, nullptr);
  return out;
}

std::wstring from_ansi(const std::string& bytes) {
  if (bytes.empty()) return {};
  int n = MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring out(n > 0 ? static_cast<size_t>(n) : 0, L'\0');
  if (n > 0) MultiByteToWideChar(CP_ACP, 0, bytes.data(), static_cast<int>(bytes.size()), out.data(), n);
  return out;
}

std::string upper_hex_only(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text)
    if (std::iswxdigit(c)) out.push_back(static_cast<char>(std::towupper(c)));
  return out;
}

bool read_file(const std::wstring& path, std::string* bytes) {
  bytes->clear();
  FILE* in = _wfopen(path.c_str(), L"rb");
  if (!in) return false;
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) bytes->append(buf, n);
  const bool ok = !std::ferror(in);
  std::fclose(in);
  return ok;
}

bool write_file(const std::wstring& path, const std::string& bytes) {
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) return false;
  const bool written = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  return std::fclose(f) == 0 && written;
}

}  // namespace comstub
