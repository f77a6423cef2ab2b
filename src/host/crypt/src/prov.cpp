// Provider contexts: granted for the providers the registry lists, as the
// key vendors' installers register them.
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cert_impl.h"
#include "host/codepage.h"
#include "host/crypt_keys.h"
#include "host/registry.h"

namespace {

struct ProvContext {
  std::wstring provider;
  std::wstring container;
  DWORD type;
};

std::mutex g_mu;
std::set<ProvContext*> g_contexts;

ProvContext* context_of(HCRYPTPROV h) {
  auto* c = reinterpret_cast<ProvContext*>(h);
  std::lock_guard<std::mutex> lock(g_mu);
  return g_contexts.count(c) ? c : nullptr;
}

struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
};

// The type a registered provider declares; false when it is not registered.
bool registered_type(const std::wstring& provider, DWORD* type) {
  const std::wstring path = L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\" + provider;
  Key k;
  if (provider.empty() || provider.find(L'\\') != std::wstring::npos ||
      RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k.h) != ERROR_SUCCESS)
    return false;
  DWORD value = 0, size = sizeof value, kind = 0;
  if (RegQueryValueExW(k.h, L"Type", nullptr, &kind, reinterpret_cast<BYTE*>(&value), &size) != ERROR_SUCCESS ||
      kind != REG_DWORD)
    value = 0;
  *type = value;
  return true;
}

BOOL give(const void* bytes, DWORD n, BYTE* data, DWORD* size) {
  if (!data) {
    *size = n;
    return TRUE;
  }
  if (*size < n) {
    *size = n;
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  std::memcpy(data, bytes, n);
  *size = n;
  return TRUE;
}

BOOL give_text(const std::wstring& text, BYTE* data, DWORD* size) {
  std::string ansi = host::to_bytes(text);
  return give(ansi.c_str(), static_cast<DWORD>(ansi.size() + 1), data, size);
}

}  // namespace

BOOL CryptAcquireContextW(HCRYPTPROV* prov, LPCWSTR container, LPCWSTR provider, DWORD type, DWORD flags) {
  if (!prov) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *prov = 0;
  if (flags & ~(CRYPT_VERIFYCONTEXT | CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET | CRYPT_MACHINE_KEYSET | CRYPT_SILENT)) {
    SetLastError(NTE_BAD_FLAGS);
    return FALSE;
  }
  // Making and removing key containers belongs to the key's own tools.
  if (flags & (CRYPT_NEWKEYSET | CRYPT_DELETEKEYSET)) {
    SetLastError(NTE_BAD_FLAGS);
    return FALSE;
  }
  // Without a provider name Windows takes the type's default provider; no caller relies on that.
  DWORD registered = 0;
  if (!provider || !registered_type(provider, &registered)) {
    SetLastError(provider ? NTE_KEYSET_NOT_DEF : NTE_PROV_TYPE_NOT_DEF);
    return FALSE;
  }
  if (registered != type) {
    SetLastError(NTE_PROV_TYPE_NO_MATCH);
    return FALSE;
  }
  if (!(flags & CRYPT_VERIFYCONTEXT) && (!container || !*container)) {
    SetLastError(NTE_BAD_KEYSET);
    return FALSE;
  }
  auto c = std::make_unique<ProvContext>();
  c->provider = provider;
  c->container = container && !(flags & CRYPT_VERIFYCONTEXT) ? container : L"";
  c->type = type;
  std::lock_guard<std::mutex> lock(g_mu);
  g_contexts.insert(c.get());
  *prov = reinterpret_cast<HCRYPTPROV>(c.release());
  return TRUE;
}

BOOL CryptAcquireContextA(HCRYPTPROV* prov, LPCSTR container, LPCSTR provider, DWORD type, DWORD flags) {
  std::wstring wc = container ? host::to_wide(container) : L"", wp = provider ? host::to_wide(provider) : L"";
  return CryptAcquireContextW(prov, container ? wc.c_str() : nullptr, provider ? wp.c_str() : nullptr, type, flags);
}

BOOL CryptReleaseContext(HCRYPTPROV prov, DWORD flags) {
  ProvContext* c = context_of(prov);
  if (!c) {
    SetLastError(NTE_BAD_UID);
    return FALSE;
  }
  {
    std::lock_guard<std::mutex> lock(g_mu);
    g_contexts.erase(c);
  }
  delete c;
  // Windows releases the context even when it refuses the flags.
  if (flags) {
    SetLastError(NTE_BAD_FLAGS);
    return FALSE;
  }
  return TRUE;
}

BOOL CryptGetProvParam(HCRYPTPROV prov, DWORD param, BYTE* data, DWORD* size, DWORD flags) {
  ProvContext* c = context_of(prov);
  if (!c) {
    SetLastError(NTE_BAD_UID);
    return FALSE;
  }
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (flags) {
    SetLastError(NTE_BAD_FLAGS);
    return FALSE;
  }
  switch (param) {
    case PP_NAME:
      return give_text(c->provider, data, size);
    case PP_CONTAINER:
      return give_text(c->container, data, size);
    case PP_PROVTYPE:
      return give(&c->type, sizeof c->type, data, size);
    default:
      SetLastError(NTE_BAD_TYPE);
      return FALSE;
  }
}

BOOL CryptAcquireCertificatePrivateKey(PCCERT_CONTEXT cert, DWORD flags, void*, HCRYPTPROV_OR_NCRYPT_KEY_HANDLE* prov,
                                       DWORD* key_spec, BOOL* caller_free) {
  if (!cert || !prov) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (flags & (CRYPT_ACQUIRE_CACHE_FLAG | CRYPT_ACQUIRE_ONLY_NCRYPT_KEY_FLAG)) {
    SetLastError(NTE_BAD_FLAGS);
    return FALSE;
  }
  DWORD n = 0;
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &n)) {
    SetLastError(CRYPT_E_NO_KEY_PROPERTY);
    return FALSE;
  }
  std::vector<BYTE> buf(n);
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &n)) {
    SetLastError(CRYPT_E_NO_KEY_PROPERTY);
    return FALSE;
  }
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buf.data());
  const DWORD acquire = (info->dwFlags & CRYPT_MACHINE_KEYSET) | (flags & CRYPT_ACQUIRE_SILENT_FLAG ? CRYPT_SILENT : 0);
  HCRYPTPROV h = 0;
  if (!CryptAcquireContextW(&h, info->pwszContainerName, info->pwszProvName, info->dwProvType, acquire)) return FALSE;
  *prov = h;
  if (key_spec) *key_spec = info->dwKeySpec;
  if (caller_free) *caller_free = TRUE;
  return TRUE;
}
