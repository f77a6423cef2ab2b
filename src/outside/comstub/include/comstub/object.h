// The plumbing of an in-process COM server that every control stand-in
// repeats: reference counting, the dual interface's IDispatch part (callers
// use the table; late binding knows only the names a control lists), the
// class factory, the class table that DllGetClassObject and the
// registration entry points walk, and the guard that keeps exceptions out of
// every method.
#pragma once

#include <atomic>
#include <new>
#include <string>

#include <windows.h>

#include "host/com.h"

namespace comstub {

// Objects and server locks alive in the library, for DllCanUnloadNow.
std::atomic<long>& object_count();
std::atomic<long>& lock_count();

// No exception leaves a method: a failure inside becomes its HRESULT.
template <class F>
HRESULT guarded(F&& f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// One object of dual interface `I` (IID `Iid`); the control's own class
// derives from it and fills in I's methods.
template <class I, const IID* Iid>
class Object : public I {
 public:
  Object() { ++object_count(); }
  virtual ~Object() { --object_count(); }
  Object(const Object&) = delete;
  Object& operator=(const Object&) = delete;

  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == *Iid) {
      *ppv = static_cast<I*>(this);
      this->AddRef();
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs_; }
  STDMETHODIMP_(ULONG) Release() override {
    ULONG r = --refs_;
    if (!r) delete this;
    return r;
  }
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) override {
    for (UINT i = 0; ids && i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

 protected:
  // The control's own message box, when its show-messages switch is on.
  void tell(const wchar_t* title, const std::wstring& text) const {
    if (show_message_) ::MessageBoxW(nullptr, text.c_str(), title, MB_OK | MB_ICONERROR);
  }
  bool show_message_ = false;

 private:
  std::atomic<ULONG> refs_{1};
};

// The one class factory of class T for the life of the library.
template <class T>
class Factory : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    return guarded([&]() -> HRESULT {
      if (!ppv) return E_POINTER;
      *ppv = nullptr;
      if (outer) return CLASS_E_NOAGGREGATION;
      auto* object = new (std::nothrow) T;
      if (!object) return E_OUTOFMEMORY;
      HRESULT hr = object->QueryInterface(riid, ppv);
      object->Release();
      return hr;
    });
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    lock ? ++lock_count() : --lock_count();
    return S_OK;
  }
};

struct ClassEntry {
  const CLSID* clsid;
  const wchar_t* progid;
  const wchar_t* description;
  IClassFactory* factory;
};

// The bodies of the four server entry points over a class table. `address`
// is a function of the server library (for its path).
HRESULT get_class_object(const ClassEntry* table, size_t n, REFCLSID clsid, REFIID riid, void** ppv);
HRESULT can_unload_now();
HRESULT register_classes(const ClassEntry* table, size_t n, const void* address);
HRESULT unregister_classes(const ClassEntry* table, size_t n);

}  // namespace comstub

#define COMSTUB_RESERVED(n) \
  STDMETHODIMP Reserved##n() override { return E_NOTIMPL; }
