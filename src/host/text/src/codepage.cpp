#include "host/extras.h"
#include "host/codepage.h"

#include <iconv.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

// GBK is converted through two tables built once from iconv: one entry per
// double-byte code for decoding and one per BMP code point for encoding.
// Table look-ups keep the conversions cheap enough that the callers' usual
// "count, allocate, convert" pattern costs less than one iconv pass.
// Other single- and double-byte code pages go through iconv directly.

namespace {

std::atomic<UINT> g_acp_override{0};

UINT default_acp() {
  static const UINT cp = [] {
    const char* s = std::getenv("KOVA_ACP");
    if (s && *s) {
      long v = std::strtol(s, nullptr, 10);
      if (v > 0 && v < 65536) return static_cast<UINT>(v);
    }
    return 936u;
  }();
  return cp;
}

UINT resolve(UINT cp) {
  switch (cp) {
    case CP_ACP:
    case CP_THREAD_ACP:
    case CP_MACCP:
    case CP_OEMCP: {
      UINT o = g_acp_override.load();
      return o ? o : default_acp();
    }
    default:
      return cp;
  }
}

constexpr wchar_t kReplacement = 0xFFFD;

struct GbkTables {
  // decode[(lead - 0x81) * 192 + (trail - 0x40)]; 0 marks an unmapped code.
  std::vector<char16_t> decode;
  // encode[code point]: the double-byte code (lead << 8 | trail), a single byte, or 0.
  std::vector<std::uint16_t> encode;
};

const GbkTables& gbk() {
  static const GbkTables t = [] {
    GbkTables g;
    g.decode.assign(126 * 192, 0);
    g.encode.assign(0x10000, 0);
    iconv_t cd = iconv_open("UTF-32LE", "CP936");
    if (cd == reinterpret_cast<iconv_t>(-1)) cd = iconv_open("UTF-32LE", "GBK");
    for (int lead = 0x81; lead <= 0xFE; ++lead) {
      for (int trail = 0x40; trail <= 0xFE; ++trail) {
        if (trail == 0x7F) continue;
        char in[2] = {static_cast<char>(lead), static_cast<char>(trail)};
        std::uint32_t out = 0;
        char* ip = in;
        char* op = reinterpret_cast<char*>(&out);
        size_t il = 2, ol = 4;
        iconv(cd, nullptr, nullptr, nullptr, nullptr);
        if (iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && ol == 0 && out > 0x7F && out < 0x10000) {
          g.decode[(lead - 0x81) * 192 + (trail - 0x40)] = static_cast<char16_t>(out);
          if (!g.encode[out]) g.encode[out] = static_cast<std::uint16_t>(lead << 8 | trail);
        }
      }
    }
    iconv_close(cd);
    for (int c = 0; c < 0x80; ++c) g.encode[c] = static_cast<std::uint16_t>(c);
    g.encode[0x20AC] = 0x80;  // code page 936 keeps the euro sign at 0x80
    return g;
  }();
  return t;
}

// Outputs of the converters: a counter for the sizing call, and a bounded
// buffer. Two types rather than one with a mode keep the inner loops free of
// the mode test.
template <class T>
struct CountSink {
  int n = 0;
  static constexpr bool overflow = false;
  void put(T) { ++n; }
};

// For a buffer known to hold the worst case of the conversion.
template <class T>
struct RoomySink {
  T* buf;
  int n = 0;
  static constexpr bool overflow = false;
  void put(T c) { buf[n++] = c; }
};

template <class T>
struct BufferSink {
  T* buf;
  int cap;
  int n = 0;
  bool overflow = false;
  void put(T c) {
    if (n >= cap) {
      overflow = true;
      return;
    }
    buf[n++] = c;
  }
};

template <class Out>
void decode_utf8(const unsigned char* s, size_t len, Out& out) {
  size_t i = 0;
  while (i < len && !out.overflow) {
    unsigned c = s[i];
    if (c < 0x80) {
      out.put(static_cast<wchar_t>(c));
      ++i;
      continue;
    }
    int extra;
    unsigned cp;
    unsigned min;
    if ((c & 0xE0) == 0xC0) {
      extra = 1, cp = c & 0x1F, min = 0x80;
    } else if ((c & 0xF0) == 0xE0) {
      extra = 2, cp = c & 0x0F, min = 0x800;
    } else if ((c & 0xF8) == 0xF0) {
      extra = 3, cp = c & 0x07, min = 0x10000;
    } else {
      out.put(kReplacement);
      ++i;
      continue;
    }
    size_t j = 1;
    for (; j <= static_cast<size_t>(extra); ++j) {
      if (i + j >= len || (s[i + j] & 0xC0) != 0x80) break;
      cp = (cp << 6) | (s[i + j] & 0x3F);
    }
    if (j <= static_cast<size_t>(extra) || cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
      // Like Windows: one replacement for the lead byte, resynchronise after it.
      out.put(kReplacement);
      i += j;
      continue;
    }
    out.put(static_cast<wchar_t>(cp));
    i += extra + 1;
  }
}

template <class Out>
void encode_utf8(const wchar_t* s, size_t len, Out& out) {
  for (size_t i = 0; i < len && !out.overflow; ++i) {
    std::uint32_t cp = static_cast<std::uint32_t>(s[i]);
    if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) cp = kReplacement;
    if (cp < 0x80) {
      out.put(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.put(static_cast<char>(0xC0 | (cp >> 6)));
      out.put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.put(static_cast<char>(0xE0 | (cp >> 12)));
      out.put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.put(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.put(static_cast<char>(0xF0 | (cp >> 18)));
      out.put(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.put(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.put(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }
}

template <class Out>
void decode_gbk(const unsigned char* s, size_t len, Out& out) {
  const char16_t* table = gbk().decode.data();
  size_t i = 0;
  while (i < len && !out.overflow) {
    unsigned c = s[i];
    if (c < 0x80) {
      out.put(static_cast<wchar_t>(c));
      ++i;
    } else if (c == 0x80) {
      out.put(static_cast<wchar_t>(0x20AC));
      ++i;
    } else if (c == 0xFF || i + 1 >= len) {
      out.put(static_cast<wchar_t>('?'));
      ++i;
    } else {
      unsigned trail = s[i + 1];
      char16_t u = (trail >= 0x40 && trail <= 0xFF && trail != 0x7F && trail != 0xFF)
                       ? table[(c - 0x81) * 192 + (trail - 0x40)]
                       : 0;
      if (u) {
        out.put(static_cast<wchar_t>(u));
        i += 2;
      } else {
        // An unmapped pair: the lead byte becomes the default character and
        // an ASCII trail byte still stands for itself.
        out.put(static_cast<wchar_t>('?'));
        i += trail < 0x80 ? 1 : 2;
      }
    }
  }
}

template <class Out>
void encode_gbk(const wchar_t* s, size_t len, char def, bool* used_default, Out& out) {
  const auto& t = gbk();
  for (size_t i = 0; i < len && !out.overflow; ++i) {
    std::uint32_t cp = static_cast<std::uint32_t>(s[i]);
    std::uint16_t code = cp < 0x10000 ? t.encode[cp] : 0;
    if (cp == 0) {
      out.put('\0');
    } else if (!code) {
      out.put(def);
      if (used_default) *used_default = true;
    } else if (code < 0x100) {
      out.put(static_cast<char>(code));
    } else {
      out.put(static_cast<char>(code >> 8));
      out.put(static_cast<char>(code & 0xFF));
    }
  }
}

// Generic code pages through iconv, one code point at a time on failure.
std::string iconv_name(UINT cp) { return "CP" + std::to_string(cp); }

template <class Out>
bool decode_iconv(UINT cp, const unsigned char* s, size_t len, Out& out) {
  iconv_t cd = iconv_open("UTF-32LE", iconv_name(cp).c_str());
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  size_t i = 0;
  while (i < len && !out.overflow) {
    std::uint32_t chunk[256];
    char* ip = const_cast<char*>(reinterpret_cast<const char*>(s + i));
    size_t il = len - i;
    char* op = reinterpret_cast<char*>(chunk);
    size_t ol = sizeof chunk;
    size_t r = iconv(cd, &ip, &il, &op, &ol);
    size_t produced = (sizeof chunk - ol) / 4;
    for (size_t k = 0; k < produced; ++k) out.put(static_cast<wchar_t>(chunk[k]));
    i = len - il;
    if (r == static_cast<size_t>(-1) && errno != E2BIG) {
      out.put(static_cast<wchar_t>('?'));
      ++i;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
    }
  }
  iconv_close(cd);
  return true;
}

template <class Out>
bool encode_iconv(UINT cp, const wchar_t* s, size_t len, char def, bool* used_default, Out& out) {
  iconv_t cd = iconv_open(iconv_name(cp).c_str(), "UTF-32LE");
  if (cd == reinterpret_cast<iconv_t>(-1)) return false;
  for (size_t i = 0; i < len && !out.overflow; ++i) {
    std::uint32_t c = static_cast<std::uint32_t>(s[i]);
    char in[4];
    std::memcpy(in, &c, 4);
    char buf[8];
    char* ip = in;
    size_t il = 4;
    char* op = buf;
    size_t ol = sizeof buf;
    if (iconv(cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1)) {
      out.put(def);
      if (used_default) *used_default = true;
      iconv(cd, nullptr, nullptr, nullptr, nullptr);
      continue;
    }
    for (char* p = buf; p < op; ++p) out.put(*p);
  }
  iconv_close(cd);
  return true;
}

template <class Out>
bool decode_to(UINT cp, const unsigned char* s, size_t len, Out& out) {
  if (cp == CP_UTF8) {
    decode_utf8(s, len, out);
  } else if (cp == 936) {
    decode_gbk(s, len, out);
  } else if (cp == 20127 || cp == 1200) {
    for (size_t i = 0; i < len; ++i) out.put(static_cast<wchar_t>(s[i] & 0x7F));
  } else {
    return decode_iconv(cp, s, len, out);
  }
  return true;
}

template <class Out>
bool encode_to(UINT cp, const wchar_t* s, size_t len, char def, bool* used, Out& out) {
  if (cp == CP_UTF8) {
    encode_utf8(s, len, out);
  } else if (cp == 936) {
    encode_gbk(s, len, def, used, out);
  } else {
    return encode_iconv(cp, s, len, def, used, out);
  }
  return true;
}

}  // namespace

UINT GetACP() { return resolve(CP_ACP); }
UINT GetOEMCP() { return resolve(CP_OEMCP); }

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR src, int src_bytes, LPWSTR dst, int dst_units) {
  (void)flags;
  if (!src || src_bytes == 0 || src_bytes < -1 || dst_units < 0 || (dst_units > 0 && !dst) ||
      (dst && reinterpret_cast<const void*>(src) == reinterpret_cast<void*>(dst))) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t len = src_bytes == -1 ? std::strlen(src) + 1 : static_cast<size_t>(src_bytes);
  const auto* s = reinterpret_cast<const unsigned char*>(src);
  UINT cp = resolve(code_page);
  int n;
  bool overflow = false;
  bool ok;
  if (dst_units == 0) {
    CountSink<wchar_t> out;
    ok = decode_to(cp, s, len, out);
    n = out.n;
  } else if (static_cast<size_t>(dst_units) >= len && (cp == CP_UTF8 || cp == 936)) {
    // These code pages give at most one unit per byte.
    RoomySink<wchar_t> out{dst};
    ok = decode_to(cp, s, len, out);
    n = out.n;
  } else {
    BufferSink<wchar_t> out{dst, dst_units};
    ok = decode_to(cp, s, len, out);
    n = out.n;
    overflow = out.overflow;
  }
  if (!ok) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (overflow) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (n == 0) SetLastError(ERROR_NO_UNICODE_TRANSLATION);
  return n;
}

int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR src, int src_units, LPSTR dst, int dst_bytes,
                        LPCSTR default_char, LPBOOL used_default) {
  (void)flags;
  if (!src || src_units == 0 || src_units < -1 || dst_bytes < 0 || (dst_bytes > 0 && !dst)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  UINT cp = resolve(code_page);
  if (cp == CP_UTF8 && (default_char || used_default)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  size_t len = src_units == -1 ? std::wcslen(src) + 1 : static_cast<size_t>(src_units);
  bool used = false;
  char def = default_char ? *default_char : '?';
  int n;
  bool overflow = false;
  bool ok;
  if (dst_bytes == 0) {
    CountSink<char> out;
    ok = encode_to(cp, src, len, def, &used, out);
    n = out.n;
  } else if ((cp == 936 && static_cast<size_t>(dst_bytes) / 2 >= len) ||
             (cp == CP_UTF8 && static_cast<size_t>(dst_bytes) / 4 >= len)) {
    // At most two bytes per unit in GBK, four in UTF-8.
    RoomySink<char> out{dst};
    ok = encode_to(cp, src, len, def, &used, out);
    n = out.n;
  } else {
    BufferSink<char> out{dst, dst_bytes};
    ok = encode_to(cp, src, len, def, &used, out);
    n = out.n;
    overflow = out.overflow;
  }
  if (!ok) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  if (used_default) *used_default = used ? TRUE : FALSE;
  if (overflow) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  return n;
}

namespace host {

void set_ansi_code_page(UINT cp) { g_acp_override.store(cp); }

std::wstring to_wide(const std::string& bytes, UINT code_page) {
  if (bytes.empty()) return {};
  int n = MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n), L'\0');
  if (n) MultiByteToWideChar(code_page, 0, bytes.data(), static_cast<int>(bytes.size()), &w[0], n);
  return w;
}

std::string to_bytes(const std::wstring& text, UINT code_page) {
  if (text.empty()) return {};
  int n = WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
  std::string s(static_cast<size_t>(n), '\0');
  if (n) WideCharToMultiByte(code_page, 0, text.data(), static_cast<int>(text.size()), &s[0], n, nullptr, nullptr);
  return s;
}

std::wstring detail::widen(const std::string& bytes, UINT code_page) { return to_wide(bytes, code_page); }
std::string detail::narrow(const std::wstring& text, UINT code_page) { return to_bytes(text, code_page); }

std::string utf8(const std::wstring& text) { return to_bytes(text, CP_UTF8); }
std::wstring from_utf8(const std::string& bytes) { return to_wide(bytes, CP_UTF8); }

std::u16string to_utf16(const std::wstring& text) {
  std::u16string out;
  out.reserve(text.size());
  for (wchar_t wc : text) {
    std::uint32_t c = static_cast<std::uint32_t>(wc);
    if (c >= 0x10000 && c <= 0x10FFFF) {
      c -= 0x10000;
      out.push_back(static_cast<char16_t>(0xD800 + (c >> 10)));
      out.push_back(static_cast<char16_t>(0xDC00 + (c & 0x3FF)));
    } else {
      out.push_back(static_cast<char16_t>(c > 0x10FFFF ? 0xFFFD : c));
    }
  }
  return out;
}

std::wstring from_utf16(const std::u16string& text) { return from_utf16(text.data(), text.size() * 2); }

std::wstring from_utf16(const void* bytes, size_t byte_count) {
  const auto* p = static_cast<const unsigned char*>(bytes);
  size_t n = byte_count / 2;
  std::wstring out;
  out.reserve(n);
  for (size_t i = 0; i < n; ++i) {
    std::uint32_t u = p[2 * i] | (p[2 * i + 1] << 8);
    if (u >= 0xD800 && u <= 0xDBFF && i + 1 < n) {
      std::uint32_t v = p[2 * i + 2] | (p[2 * i + 3] << 8);
      if (v >= 0xDC00 && v <= 0xDFFF) {
        out.push_back(static_cast<wchar_t>(0x10000 + ((u - 0xD800) << 10) + (v - 0xDC00)));
        ++i;
        continue;
      }
    }
    out.push_back(static_cast<wchar_t>(u));
  }
  return out;
}

}  // namespace host
