#include "comstub/object.h"

namespace comstub {

std::atomic<long>& object_count() {
  static std::atomic<long> n{0};
  return n;
}

std::atomic<long>& lock_count() {
  static std::atomic<long> n{0};
  return n;
}

HRESULT get_class_object(const ClassEntry* table, size_t n, REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  for (size_t i = 0; i < n; ++i)
    if (clsid == *table[i].clsid) return table[i].factory->QueryInterface(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT can_unload_now() { return object_count() == 0 && lock_count() == 0 ? S_OK : S_FALSE; }

HRESULT register_classes(const ClassEntry* table, size_t n, const void* address) {
  return guarded([&]() -> HRESULT {
    const std::wstring path = host::server_library_path(address);
    if (path.empty()) return SELFREG_E_CLASS;
    for (size_t i = 0; i < n; ++i)
      if (HRESULT hr = host::register_server(*table[i].clsid, table[i].progid, table[i].description, path); FAILED(hr))
        return hr;
    return S_OK;
  });
}

HRESULT unregister_classes(const ClassEntry* table, size_t n) {
  return guarded([&]() -> HRESULT {
    HRESULT result = S_OK;
    for (size_t i = 0; i < n; ++i)
      if (HRESULT hr = host::unregister_server(*table[i].clsid, table[i].progid); FAILED(hr)) result = hr;
    return result;
  });
}

}  // namespace comstub
