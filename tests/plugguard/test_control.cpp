// A small browser control for the tests: an in-process COM server whose class
// and ProgID come from the build (CTL_CLSID, CTL_PROGID), with a file version.
// Its one property "Version" answers the version it was built as.
#include <atomic>
#include <string>

#include "host/com.h"
#include "host/extras.h"

namespace {

std::atomic<int> g_live{0};

CLSID clsid() {
  CLSID c{};
  CLSIDFromString(CTL_CLSID, &c);
  return c;
}

class Control : public IDispatch {
 public:
  Control() { ++g_live; }
  virtual ~Control() { --g_live; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch) {
      *ppv = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return ++refs_; }
  ULONG STDMETHODCALLTYPE Release() override {
    ULONG r = --refs_;
    if (!r) delete this;
    return r;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** t) override {
    *t = nullptr;
    return E_NOTIMPL;
  }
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

 private:
  std::atomic<ULONG> refs_{1};
};

class Factory : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = this;
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  ULONG STDMETHODCALLTYPE AddRef() override { return 2; }
  ULONG STDMETHODCALLTYPE Release() override { return 1; }
  HRESULT STDMETHODCALLTYPE CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* c = new Control;
    HRESULT hr = c->QueryInterface(riid, ppv);
    c->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

KOVA_EXPORT HRESULT DllGetClassObject(REFCLSID id, REFIID riid, LPVOID* ppv) {
  if (id != clsid()) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}
KOVA_EXPORT HRESULT DllCanUnloadNow() { return g_live == 0 ? S_OK : S_FALSE; }
KOVA_EXPORT HRESULT DllRegisterServer() {
  return host::register_server(clsid(), CTL_PROGID, L"PlugGuard test control",
                               host::server_library_path(reinterpret_cast<const void*>(&DllGetClassObject)));
}
KOVA_EXPORT HRESULT DllUnregisterServer() { return host::unregister_server(clsid(), CTL_PROGID); }
