// A small browser control for the tests: an in-process COM server whose class
// and ProgID come from the build (CTL_CLSID, CTL_PROGID), with a file version.
// Its one property "Version" answers the version it was built as.
#include <string>

#include "comstub/object.h"
#include "host/extras.h"

namespace {

CLSID clsid() {
  CLSID c{};
  CLSIDFromString(CTL_CLSID, &c);
  return c;
}

class Control : public comstub::Object<IDispatch, &IID_IDispatch> {
 public:
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    for (UINT i = 0; i < count; ++i) ids[i] = std::wstring(names[i]) == L"Version" ? 1 : DISPID_UNKNOWN;
    return count == 1 && ids[0] == 1 ? S_OK : DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                                   UINT*) override {
    if (id != 1) return DISP_E_MEMBERNOTFOUND;
    if (result) {
      result->vt = VT_BSTR;
      result->bstrVal = SysAllocString(CTL_VERSION);
    }
    return S_OK;
  }
};

const CLSID kClsid = clsid();
comstub::Factory<Control> g_factory;
const comstub::ClassEntry kClasses[] = {{&kClsid, CTL_PROGID, L"PlugGuard test control", &g_factory}};

}  // namespace

KOVA_EXPORT HRESULT DllGetClassObject(REFCLSID id, REFIID riid, LPVOID* ppv) {
  return comstub::get_class_object(kClasses, 1, id, riid, ppv);
}
KOVA_EXPORT HRESULT DllCanUnloadNow() { return comstub::can_unload_now(); }
KOVA_EXPORT HRESULT DllRegisterServer() {
  return comstub::register_classes(kClasses, 1, reinterpret_cast<const void*>(&DllGetClassObject));
}
KOVA_EXPORT HRESULT DllUnregisterServer() { return comstub::unregister_classes(kClasses, 1); }
