// The library's server entry points over its three classes: the signing,
// verification and encryption controls, registered together as the
// vendor's installer does.
#include "comstub/object.h"
#include "vomex/CACrypt.h"
#include "vomex/CASign.h"
#include "vomex/CAVerify.h"

namespace vomex {
IClassFactory* casign_factory();
IClassFactory* caverify_factory();
IClassFactory* cacrypt_factory();

namespace {
const comstub::ClassEntry* classes(size_t* n) {
  static const comstub::ClassEntry table[] = {
      {&CLSID_CASign, VOMEX_CASIGN_PROGID, L"Vomex CASign Control", casign_factory()},
      {&CLSID_CAVerify, VOMEX_CAVERIFY_PROGID, L"Vomex CAVerify Control", caverify_factory()},
      {&CLSID_CACrypt, VOMEX_CACRYPT_PROGID, L"Vomex CACrypt Control", cacrypt_factory()},
  };
  *n = sizeof table / sizeof table[0];
  return table;
}
}  // namespace
}  // namespace vomex

KOVA_EXPORT HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return comstub::guarded([&]() -> HRESULT {
    size_t n = 0;
    const comstub::ClassEntry* t = vomex::classes(&n);
    return comstub::get_class_object(t, n, clsid, riid, ppv);
  });
}

KOVA_EXPORT HRESULT STDMETHODCALLTYPE DllCanUnloadNow() { return comstub::can_unload_now(); }

KOVA_EXPORT HRESULT STDMETHODCALLTYPE DllRegisterServer() {
  return comstub::guarded([&]() -> HRESULT {
    size_t n = 0;
    const comstub::ClassEntry* t = vomex::classes(&n);
    return comstub::register_classes(t, n, reinterpret_cast<const void*>(&DllRegisterServer));
  });
}

KOVA_EXPORT HRESULT STDMETHODCALLTYPE DllUnregisterServer() {
  return comstub::guarded([&]() -> HRESULT {
    size_t n = 0;
    const comstub::ClassEntry* t = vomex::classes(&n);
    return comstub::unregister_classes(t, n);
  });
}
