// Provider contexts: granted for the providers the registry lists, as the
// key vendors' installers register them.
#include "host/extras.h"
#include <cstring>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "cert_impl.h"
#include "host/codepage.h"
#include "host/crypt_keys.h"
#include "host/module.h"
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

// The SKF library a smart-card provider reaches its keys through ("SKFImage
// Path" of its key); empty for a provider that names none.
std::wstring skf_library(const std::wstring& provider) {
  const std::wstring path = L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\" + provider;
  Key k;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k.h) != ERROR_SUCCESS) return {};
  DWORD kind = 0, size = 0;
  if (RegQueryValueExW(k.h, L"SKFImage Path", nullptr, &kind, nullptr, &size) != ERROR_SUCCESS ||
      (kind != REG_SZ && kind != REG_EXPAND_SZ) || size < sizeof(wchar_t))
    return {};
  // One unit more than the value's, so that it ends in a terminator.
  std::vector<wchar_t> value(size / sizeof(wchar_t) + 1, L'\0');
  if (RegQueryValueExW(k.h, L"SKFImage Path", nullptr, &kind, reinterpret_cast<BYTE*>(value.data()), &size) !=
      ERROR_SUCCESS)
    return {};
  return value.data();
}

// GM/T 0016 entry points the container check needs (32-bit results and sizes).
using SkfEnum = UINT (*)(BOOL, char*, UINT*);
using SkfConnect = UINT (*)(const char*, void**);
using SkfClose = UINT (*)(void*);
using SkfEnumApps = UINT (*)(void*, char*, UINT*);
using SkfOpen = UINT (*)(void*, const char*, void**);

std::vector<std::string> name_list(const std::vector<char>& list) {
  std::vector<std::string> out;
  for (size_t at = 0; at < list.size() && list[at]; at += out.back().size() + 1) out.emplace_back(&list[at]);
  return out;
}

// Whether a present key of the provider holds the container: a smart card's
// provider answers only while its card is inserted.
DWORD find_container(const std::wstring& library, const std::wstring& container) {
  HMODULE lib = LoadLibraryW(library.c_str());
  if (!lib) return NTE_PROV_DLL_NOT_FOUND;
  auto sym = [&](const char* n) { return reinterpret_cast<void*>(GetProcAddress(lib, n)); };
  auto enum_dev = reinterpret_cast<SkfEnum>(sym("SKF_EnumDev"));
  auto connect = reinterpret_cast<SkfConnect>(sym("SKF_ConnectDev"));
  auto disconnect = reinterpret_cast<SkfClose>(sym("SKF_DisConnectDev"));
  auto enum_apps = reinterpret_cast<SkfEnumApps>(sym("SKF_EnumApplication"));
  auto open_app = reinterpret_cast<SkfOpen>(sym("SKF_OpenApplication"));
  auto close_app = reinterpret_cast<SkfClose>(sym("SKF_CloseApplication"));
  auto open_con = reinterpret_cast<SkfOpen>(sym("SKF_OpenContainer"));
  auto close_con = reinterpret_cast<SkfClose>(sym("SKF_CloseContainer"));
  DWORD result = NTE_PROV_DLL_NOT_FOUND;
  if (enum_dev && connect && disconnect && enum_apps && open_app && close_app && open_con && close_con) {
    result = NTE_BAD_KEYSET;
    const std::string name = host::to_bytes(container);
    auto list = [](auto fn, auto... head) {
      UINT size = 0;
      if (fn(head..., nullptr, &size) != 0 || size == 0 || size > 0x100000) return std::vector<std::string>();
      std::vector<char> buf(size + 2, '\0');
      if (fn(head..., buf.data(), &size) != 0) return std::vector<std::string>();
      return name_list(buf);
    };
    for (const std::string& dev_name : list(enum_dev, TRUE)) {
      void* dev = nullptr;
      if (result == ERROR_SUCCESS || connect(dev_name.c_str(), &dev) != 0) continue;
      for (const std::string& app_name : list(enum_apps, dev)) {
        void* app = nullptr;
        if (result == ERROR_SUCCESS || open_app(dev, app_name.c_str(), &app) != 0) continue;
        void* con = nullptr;
        if (open_con(app, name.c_str(), &con) == 0) {
          close_con(con);
          result = ERROR_SUCCESS;
        }
        close_app(app);
      }
      disconnect(dev);
    }
  }
  FreeLibrary(lib);
  return result;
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
  if (!(flags & CRYPT_VERIFYCONTEXT)) {
    const std::wstring library = skf_library(provider);
    const DWORD found = library.empty() ? ERROR_SUCCESS : find_container(library, container);
    if (found != ERROR_SUCCESS) {
      SetLastError(found);
      return FALSE;
    }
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
