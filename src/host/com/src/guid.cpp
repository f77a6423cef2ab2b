// GUID texts: "{xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx}".
#include "host/extras.h"
#include <cwchar>
#include <string>

#include "host/com.h"

namespace {
int hex_digit(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// Reads `digits` hex digits at `p`; false on anything else.
bool read_hex(const wchar_t* p, int digits, unsigned long long* out) {
  unsigned long long v = 0;
  for (int i = 0; i < digits; ++i) {
    int d = hex_digit(p[i]);
    if (d < 0) return false;
    v = (v << 4) | static_cast<unsigned>(d);
  }
  *out = v;
  return true;
}

bool parse_braced(LPCOLESTR t, GUID* g) {
  if (!t || std::wcslen(t) != 38 || t[0] != L'{' || t[37] != L'}' || t[9] != L'-' || t[14] != L'-' ||
      t[19] != L'-' || t[24] != L'-')
    return false;
  unsigned long long v;
  GUID r{};
  if (!read_hex(t + 1, 8, &v)) return false;
  r.Data1 = static_cast<DWORD>(v);
  if (!read_hex(t + 10, 4, &v)) return false;
  r.Data2 = static_cast<WORD>(v);
  if (!read_hex(t + 15, 4, &v)) return false;
  r.Data3 = static_cast<WORD>(v);
  const int at[8] = {20, 22, 25, 27, 29, 31, 33, 35};
  for (int i = 0; i < 8; ++i) {
    if (!read_hex(t + at[i], 2, &v)) return false;
    r.Data4[i] = static_cast<BYTE>(v);
  }
  *g = r;
  return true;
}
}  // namespace

namespace host {
std::wstring guid_text(REFGUID g) {
  wchar_t buf[40];
  std::swprintf(buf, 40, L"{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", g.Data1, g.Data2, g.Data3,
                g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3], g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
  return buf;
}
}  // namespace host

int StringFromGUID2(REFGUID guid, LPOLESTR buffer, int max) {
  if (!buffer || max < 39) return 0;
  std::wstring t = host::guid_text(guid);
  std::wmemcpy(buffer, t.c_str(), t.size() + 1);
  return static_cast<int>(t.size() + 1);
}

HRESULT StringFromCLSID(REFCLSID clsid, LPOLESTR* text) {
  if (!text) return E_INVALIDARG;
  std::wstring t = host::guid_text(clsid);
  auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc((t.size() + 1) * sizeof(OLECHAR)));
  if (!p) return E_OUTOFMEMORY;
  std::wmemcpy(p, t.c_str(), t.size() + 1);
  *text = p;
  return S_OK;
}

HRESULT IIDFromString(LPCOLESTR text, IID* iid) {
  if (!iid) return E_INVALIDARG;
  if (!text) {
    *iid = GUID_NULL;
    return S_OK;
  }
  return parse_braced(text, iid) ? S_OK : E_INVALIDARG;
}

HRESULT CLSIDFromString(LPCOLESTR text, CLSID* clsid) {
  if (!clsid) return E_INVALIDARG;
  if (!text || !*text) {
    *clsid = GUID_NULL;
    return S_OK;
  }
  if (text[0] == L'{') {
    if (parse_braced(text, clsid)) return S_OK;
    *clsid = GUID_NULL;
    return CO_E_CLASSSTRING;
  }
  return CLSIDFromProgID(text, clsid);
}
