// BSTR: [32-bit byte length][text][terminator], the pointer at the text.
#include "host/extras.h"
#include <cstdlib>
#include <cstring>

#include "objbase.h"
#include "oleauto.h"

namespace {
constexpr size_t kPrefix = sizeof(DWORD);

BSTR alloc_bytes(const void* src, size_t bytes) {
  if (bytes > 0x7FFFFFF0u) return nullptr;
  // Room for a whole terminating character even when `bytes` is odd.
  auto* block = static_cast<BYTE*>(CoTaskMemAlloc(kPrefix + bytes + sizeof(OLECHAR) * 2));
  if (!block) return nullptr;
  DWORD n = static_cast<DWORD>(bytes);
  std::memcpy(block, &n, kPrefix);
  if (src) std::memcpy(block + kPrefix, src, bytes);
  else std::memset(block + kPrefix, 0, bytes);
  std::memset(block + kPrefix + bytes, 0, sizeof(OLECHAR) * 2);
  return reinterpret_cast<BSTR>(block + kPrefix);
}

BYTE* block_of(BSTR b) { return reinterpret_cast<BYTE*>(b) - kPrefix; }
}  // namespace

BSTR SysAllocString(const OLECHAR* text) {
  if (!text) return nullptr;
  return alloc_bytes(text, std::wcslen(text) * sizeof(OLECHAR));
}

BSTR SysAllocStringLen(const OLECHAR* text, UINT len) {
  return alloc_bytes(text, static_cast<size_t>(len) * sizeof(OLECHAR));
}

BSTR SysAllocStringByteLen(LPCSTR bytes, UINT len) { return alloc_bytes(bytes, len); }

INT SysReAllocString(BSTR* bstr, const OLECHAR* text) {
  if (!bstr) return FALSE;
  BSTR fresh = SysAllocString(text);
  if (text && !fresh) return FALSE;
  SysFreeString(*bstr);
  *bstr = fresh;
  return TRUE;
}

void SysFreeString(BSTR bstr) {
  if (bstr) CoTaskMemFree(block_of(bstr));
}

UINT SysStringByteLen(BSTR bstr) {
  if (!bstr) return 0;
  DWORD n;
  std::memcpy(&n, block_of(bstr), kPrefix);
  return n;
}

UINT SysStringLen(BSTR bstr) { return SysStringByteLen(bstr) / sizeof(OLECHAR); }

LPVOID CoTaskMemAlloc(SIZE_T size) { return std::malloc(size ? size : 1); }
LPVOID CoTaskMemRealloc(LPVOID p, SIZE_T size) { return std::realloc(p, size ? size : 1); }
void CoTaskMemFree(LPVOID p) { std::free(p); }
