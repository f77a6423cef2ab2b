// SKFEnroll.SKFEnrollCtrl.1: the certificate-change control's class, with
// no methods of its own (the suite never calls it; a page of the authority
// would).
#include "comstub/object.h"

namespace {

constexpr CLSID kClsid = {0x5B1E2C4A, 0x7D3F, 0x4E21, {0x9A, 0x60, 0x2F, 0x8C, 0x41, 0xD7, 0x13, 0xE5}};

class EnrollCtrl : public comstub::Object<IDispatch, &IID_IDispatch> {};

const comstub::ClassEntry* classes(size_t* n) {
  static comstub::Factory<EnrollCtrl> factory;
  static const comstub::ClassEntry table[] = {
      {&kClsid, L"SKFEnroll.SKFEnrollCtrl.1", L"SKFEnrollCtrl Class", &factory},
  };
  *n = sizeof table / sizeof table[0];
  return table;
}

}  // namespace

KOVA_EXPORT HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return comstub::guarded([&]() -> HRESULT {
    size_t n = 0;
    const comstub::ClassEntry* t = classes(&n);
    return comstub::get_class_object(t, n, clsid, riid, ppv);
  });
}

KOVA_EXPORT HRESULT STDMETHODCALLTYPE DllCanUnloadNow() { return comstub::can_unload_now(); }

KOVA_EXPORT HRESULT STDMETHODCALLTYPE DllRegisterServer() {
  return comstub::guarded([&]() -> HRESULT {
    size_t n = 0;
    const comstub::ClassEntry* t = classes(&n);
    return comstub::register_classes(t, n, reinterpret_cast<const void*>(&DllRegisterServer));
  });
}

KOVA_EXPORT HRESULT STDMETHODCALLTYPE DllUnregisterServer() {
  return comstub::guarded([&]() -> HRESULT {
    size_t n = 0;
    const comstub::ClassEntry* t = classes(&n);
    return comstub::unregister_classes(t, n);
  });
}
