// An automation object in a library of its own: Value, Echo, Add, Fail.
#include <cstdlib>
#include <cwctype>
#include <string>

#include "comstub/object.h"
#include "host/extras.h"
#include "test_server.h"

namespace {

class Echo : public comstub::Object<IDispatch, &IID_IDispatch> {
 public:
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override {
    static const struct { const wchar_t* name; DISPID id; } table[] = {
        {L"Value", DISPID_VALUE}, {L"Echo", kDispEcho}, {L"Add", kDispAdd}, {L"Fail", kDispFail}};
    HRESULT hr = S_OK;
    for (UINT i = 0; i < count; ++i) {
      ids[i] = DISPID_UNKNOWN;
      for (auto& t : table)
        if (wcscasecmp(names[i], t.name) == 0) ids[i] = t.id;
      if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
    }
    return hr;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* p, VARIANT* result,
                                   EXCEPINFO* ex, UINT*) override {
    switch (id) {
      case DISPID_VALUE:
        if (flags & DISPATCH_PROPERTYPUT) {
          if (p->cArgs != 1 || p->cNamedArgs != 1 || p->rgdispidNamedArgs[0] != DISPID_PROPERTYPUT)
            return DISP_E_BADPARAMCOUNT;
          VARIANT v;
          VariantInit(&v);
          HRESULT hr = VariantChangeType(&v, &p->rgvarg[0], 0, VT_I4);
          if (FAILED(hr)) return hr;
          value_ = v.lVal;
          return S_OK;
        }
        if (!result) return S_OK;
        result->vt = VT_I4;
        result->lVal = value_;
        return S_OK;
      case kDispEcho: {
        if (p->cArgs != 1 || p->rgvarg[0].vt != VT_BSTR) return DISP_E_TYPEMISMATCH;
        std::wstring s(p->rgvarg[0].bstrVal, SysStringLen(p->rgvarg[0].bstrVal));
        for (auto& c : s) c = static_cast<wchar_t>(std::towupper(c));
        if (result) {
          result->vt = VT_BSTR;
          result->bstrVal = SysAllocStringLen(s.data(), static_cast<UINT>(s.size()));
        }
        return S_OK;
      }
      case kDispAdd:
        // Arguments arrive last one first: rgvarg[1] is a, rgvarg[0] is b.
        if (p->cArgs != 2) return DISP_E_BADPARAMCOUNT;
        if (p->rgvarg[1].vt != VT_I4 || p->rgvarg[0].vt != VT_I4) return DISP_E_TYPEMISMATCH;
        if (result) {
          result->vt = VT_I4;
          result->lVal = p->rgvarg[1].lVal * 10 + p->rgvarg[0].lVal;
        }
        return S_OK;
      case kDispFail:
        if (ex) {
          *ex = EXCEPINFO{};
          ex->wCode = 1001;
          ex->bstrDescription = SysAllocString(L"key not present");
          ex->bstrSource = SysAllocString(COM_TEST_PROGID);
        }
        return DISP_E_EXCEPTION;
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  LONG value_ = 0;
};

comstub::Factory<Echo> g_factory;
const comstub::ClassEntry kClasses[] = {{&CLSID_ComTestEcho, COM_TEST_PROGID, L"COM test echo", &g_factory}};
}  // namespace

KOVA_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return comstub::get_class_object(kClasses, 1, clsid, riid, ppv);
}
KOVA_EXPORT HRESULT DllCanUnloadNow() { return comstub::can_unload_now(); }
KOVA_EXPORT HRESULT DllRegisterServer() {
  if (std::getenv("COM_TEST_FAIL_REGISTER")) return SELFREG_E_CLASS;
  return comstub::register_classes(kClasses, 1, reinterpret_cast<const void*>(&DllRegisterServer));
}
KOVA_EXPORT HRESULT DllUnregisterServer() { return comstub::unregister_classes(kClasses, 1); }
// How many objects are alive, for the lifetime tests.
KOVA_EXPORT int ComTestLiveObjects() { return static_cast<int>(comstub::object_count()); }
