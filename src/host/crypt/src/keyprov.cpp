// The key provider record of a certificate (CERT_KEY_PROV_INFO_PROP_ID).
//
// It is kept as Windows serializes it into a store's "Blob": the 32-bit
// structure with every pointer replaced by its offset from the start, the
// texts in UTF-16LE with their zero, the parameters as 16-byte records. The
// caller gets the structure itself, its texts and parameters in the same
// buffer behind it.
#include "host/extras.h"
#include <cstring>

#include "cert_impl.h"
#include "host/codepage.h"
#include "host/crypt_keys.h"

namespace host::crypt {
namespace {

void put32(std::vector<BYTE>& v, size_t at, DWORD x) {
  for (int i = 0; i < 4; ++i) v[at + i] = static_cast<BYTE>(x >> (8 * i));
}
DWORD get32(const std::vector<BYTE>& v, size_t at) {
  return static_cast<DWORD>(v[at]) | static_cast<DWORD>(v[at + 1]) << 8 | static_cast<DWORD>(v[at + 2]) << 16 |
         static_cast<DWORD>(v[at + 3]) << 24;
}

// Appends a UTF-16LE text with its zero; its offset (0 for a null text).
DWORD put_text(std::vector<BYTE>& v, LPCWSTR text) {
  if (!text) return 0;
  const DWORD at = static_cast<DWORD>(v.size());
  for (char16_t u : host::to_utf16(text)) {
    v.push_back(static_cast<BYTE>(u));
    v.push_back(static_cast<BYTE>(u >> 8));
  }
  v.push_back(0);
  v.push_back(0);
  return at;
}

// The UTF-16LE text at `at`, up to its zero; false when it runs off the end.
bool get_text(const std::vector<BYTE>& v, DWORD at, std::wstring* out) {
  if (at == 0) return true;
  std::u16string units;
  for (size_t i = at; i + 1 < v.size(); i += 2) {
    char16_t u = static_cast<char16_t>(v[i] | (v[i + 1] << 8));
    if (u == 0) {
      *out = host::from_utf16(units);
      return true;
    }
    units.push_back(u);
  }
  return false;
}

constexpr size_t kHead = 28;   // seven DWORDs
constexpr size_t kParam = 16;  // four DWORDs

}  // namespace

bool set_key_prov_info(CertRecord* r, const void* data) {
  if (!data) {
    r->data->props.erase(CERT_KEY_PROV_INFO_PROP_ID);
    return true;
  }
  const auto* info = static_cast<const CRYPT_KEY_PROV_INFO*>(data);
  if (info->cProvParam && !info->rgProvParam) return false;
  std::vector<BYTE> v(kHead + kParam * info->cProvParam, 0);
  put32(v, 8, info->dwProvType);
  put32(v, 12, info->dwFlags);
  put32(v, 16, info->cProvParam);
  put32(v, 20, info->cProvParam ? static_cast<DWORD>(kHead) : 0);
  put32(v, 24, info->dwKeySpec);
  put32(v, 0, put_text(v, info->pwszContainerName));
  put32(v, 4, put_text(v, info->pwszProvName));
  for (DWORD i = 0; i < info->cProvParam; ++i) {
    const CRYPT_KEY_PROV_PARAM& p = info->rgProvParam[i];
    const size_t at = kHead + kParam * i;
    put32(v, at, p.dwParam);
    put32(v, at + 8, p.cbData);
    put32(v, at + 12, p.dwFlags);
    if (p.cbData) {
      put32(v, at + 4, static_cast<DWORD>(v.size()));
      v.insert(v.end(), p.pbData, p.pbData + p.cbData);
    }
  }
  r->data->props[CERT_KEY_PROV_INFO_PROP_ID] = std::move(v);
  return true;
}

BOOL get_key_prov_info(const std::vector<BYTE>& v, void* data, DWORD* size) {
  std::wstring container, provider;
  const DWORD count = v.size() >= kHead ? get32(v, 16) : 0;
  const DWORD params_at = v.size() >= kHead ? get32(v, 20) : 0;
  bool ok = v.size() >= kHead && get_text(v, get32(v, 0), &container) && get_text(v, get32(v, 4), &provider) &&
            (count == 0 || (params_at >= kHead && params_at <= v.size() && (v.size() - params_at) / kParam >= count));
  for (DWORD i = 0; ok && i < count; ++i) {
    const size_t at = params_at + kParam * i;
    const DWORD off = get32(v, at + 4), len = get32(v, at + 8);
    ok = len == 0 || (off <= v.size() && len <= v.size() - off);
  }
  if (!ok) {
    SetLastError(CRYPT_E_NOT_FOUND);
    return FALSE;
  }
  // Layout of the answer: structure, parameter records, parameter bytes, texts.
  size_t need = sizeof(CRYPT_KEY_PROV_INFO) + sizeof(CRYPT_KEY_PROV_PARAM) * count;
  for (DWORD i = 0; i < count; ++i) need += get32(v, params_at + kParam * i + 8);
  need = (need + alignof(wchar_t) - 1) / alignof(wchar_t) * alignof(wchar_t);
  const bool has_container = get32(v, 0) != 0, has_provider = get32(v, 4) != 0;
  const size_t texts_at = need;
  if (has_container) need += (container.size() + 1) * sizeof(wchar_t);
  if (has_provider) need += (provider.size() + 1) * sizeof(wchar_t);
  if (!data) {
    *size = static_cast<DWORD>(need);
    return TRUE;
  }
  if (*size < need) {
    *size = static_cast<DWORD>(need);
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  BYTE* base = static_cast<BYTE*>(data);
  std::memset(base, 0, need);
  auto* info = reinterpret_cast<CRYPT_KEY_PROV_INFO*>(base);
  info->dwProvType = get32(v, 8);
  info->dwFlags = get32(v, 12);
  info->cProvParam = count;
  info->dwKeySpec = get32(v, 24);
  auto* params = reinterpret_cast<CRYPT_KEY_PROV_PARAM*>(base + sizeof(CRYPT_KEY_PROV_INFO));
  info->rgProvParam = count ? params : nullptr;
  BYTE* bytes = base + sizeof(CRYPT_KEY_PROV_INFO) + sizeof(CRYPT_KEY_PROV_PARAM) * count;
  for (DWORD i = 0; i < count; ++i) {
    const size_t at = params_at + kParam * i;
    params[i].dwParam = get32(v, at);
    params[i].cbData = get32(v, at + 8);
    params[i].dwFlags = get32(v, at + 12);
    params[i].pbData = params[i].cbData ? bytes : nullptr;
    if (params[i].cbData) std::memcpy(bytes, v.data() + get32(v, at + 4), params[i].cbData);
    bytes += params[i].cbData;
  }
  auto* text = reinterpret_cast<wchar_t*>(base + texts_at);
  if (has_container) {
    std::memcpy(text, container.c_str(), (container.size() + 1) * sizeof(wchar_t));
    info->pwszContainerName = text;
    text += container.size() + 1;
  }
  if (has_provider) {
    std::memcpy(text, provider.c_str(), (provider.size() + 1) * sizeof(wchar_t));
    info->pwszProvName = text;
  }
  *size = static_cast<DWORD>(need);
  return TRUE;
}

}  // namespace host::crypt
