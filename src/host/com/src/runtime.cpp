// Apartments per thread and class creation through HKCR.
#include "host/extras.h"
#include <map>
#include <mutex>
#include <string>

#include "host/com.h"
#include "host/module.h"
#include "host/registry.h"

namespace {

struct Apartment {
  int count = 0;
  DWORD model = 0;
};
thread_local Apartment t_apartment;

// A REG_SZ default value of HKCR\<path>; false when the key or value is missing.
bool read_class_value(const std::wstring& path, std::wstring* out) {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) return false;
  wchar_t buf[1024];
  DWORD type = 0, size = sizeof buf - sizeof(wchar_t);
  LSTATUS rc = RegQueryValueExW(key, nullptr, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || (type != REG_SZ && type != REG_EXPAND_SZ)) return false;
  size_t n = size / sizeof(wchar_t);
  buf[n < 1024 ? n : 1023] = 0;
  *out = buf;
  return true;
}

// Libraries COM has loaded, by the path the registration names; they stay
// loaded, so factories and objects handed out never lose their code.
std::mutex g_libs_mu;
std::map<std::wstring, HMODULE> g_libs;

HRESULT load_server(const std::wstring& path, LPFNGETCLASSOBJECT* entry) {
  std::lock_guard<std::mutex> lk(g_libs_mu);
  HMODULE mod;
  auto it = g_libs.find(path);
  if (it != g_libs.end()) {
    mod = it->second;
  } else {
    mod = LoadLibraryW(path.c_str());
    if (!mod) {
      DWORD err = GetLastError();
      return HRESULT_FROM_WIN32(err ? err : ERROR_MOD_NOT_FOUND);
    }
    g_libs[path] = mod;
  }
  auto fn = reinterpret_cast<LPFNGETCLASSOBJECT>(GetProcAddress(mod, "DllGetClassObject"));
  if (!fn) return CO_E_ERRORINDLL;
  *entry = fn;
  return S_OK;
}

std::wstring unquoted(std::wstring s) {
  if (s.size() >= 2 && s.front() == L'"' && s.back() == L'"') s = s.substr(1, s.size() - 2);
  return s;
}

}  // namespace

HRESULT CoInitializeEx(LPVOID reserved, DWORD coinit) {
  if (reserved) return E_INVALIDARG;
  const DWORD model = coinit & COINIT_APARTMENTTHREADED;
  Apartment& a = t_apartment;
  if (a.count > 0 && a.model != model) return RPC_E_CHANGED_MODE;
  if (a.count++ == 0) {
    a.model = model;
    return S_OK;
  }
  return S_FALSE;
}

HRESULT CoInitialize(LPVOID reserved) { return CoInitializeEx(reserved, COINIT_APARTMENTTHREADED); }

void CoUninitialize() {
  if (t_apartment.count > 0) --t_apartment.count;
}

HRESULT CLSIDFromProgID(LPCOLESTR progid, CLSID* clsid) {
  if (!progid || !clsid) return E_INVALIDARG;
  std::wstring text;
  if (!*progid || !read_class_value(std::wstring(progid) + L"\\CLSID", &text)) return CO_E_CLASSSTRING;
  GUID g;
  if (IIDFromString(text.c_str(), &g) != S_OK) return CO_E_CLASSSTRING;
  *clsid = g;
  return S_OK;
}

HRESULT ProgIDFromCLSID(REFCLSID clsid, LPOLESTR* progid) {
  if (!progid) return E_INVALIDARG;
  *progid = nullptr;
  std::wstring text;
  if (!read_class_value(L"CLSID\\" + host::guid_text(clsid) + L"\\ProgID", &text)) return REGDB_E_CLASSNOTREG;
  auto* p = static_cast<LPOLESTR>(CoTaskMemAlloc((text.size() + 1) * sizeof(OLECHAR)));
  if (!p) return E_OUTOFMEMORY;
  std::wmemcpy(p, text.c_str(), text.size() + 1);
  *progid = p;
  return S_OK;
}

HRESULT CoGetClassObject(REFCLSID clsid, DWORD clsctx, LPVOID, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_INVALIDARG;
  *ppv = nullptr;
  if (t_apartment.count == 0) return CO_E_NOTINITIALIZED;
  // Only in-process servers exist on this machine.
  if (!(clsctx & (CLSCTX_INPROC_SERVER | CLSCTX_INPROC_HANDLER))) return REGDB_E_CLASSNOTREG;
  const std::wstring key = L"CLSID\\" + host::guid_text(clsid);
  HKEY k = nullptr;
  if (RegOpenKeyExW(HKEY_CLASSES_ROOT, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return REGDB_E_CLASSNOTREG;
  RegCloseKey(k);
  std::wstring path;
  if (!read_class_value(key + L"\\InprocServer32", &path) || unquoted(path).empty()) return REGDB_E_CLASSNOTREG;
  LPFNGETCLASSOBJECT entry = nullptr;
  HRESULT hr = load_server(unquoted(path), &entry);
  if (FAILED(hr)) return hr;
  return entry(clsid, riid, ppv);
}

HRESULT CoCreateInstance(REFCLSID clsid, LPUNKNOWN outer, DWORD clsctx, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  IClassFactory* factory = nullptr;
  HRESULT hr = CoGetClassObject(clsid, clsctx, nullptr, IID_IClassFactory, reinterpret_cast<void**>(&factory));
  if (FAILED(hr)) return hr;
  if (!factory) return E_NOINTERFACE;
  hr = factory->CreateInstance(outer, riid, ppv);
  factory->Release();
  if (FAILED(hr)) *ppv = nullptr;
  return hr;
}
