// hnetcfg.dll: the firewall manager, its local policy and the two profiles,
// over the switches Windows keeps in the registry.
#include <windows.h>

#include <atomic>
#include <string>

#include "host/com.h"
#include "host/extras.h"
#include "netfw.h"

namespace {

std::atomic<int> g_objects{0};

const wchar_t* const kPolicyKey = L"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\";

std::wstring profile_key(NET_FW_PROFILE_TYPE type) {
  return std::wstring(kPolicyKey) + (type == NET_FW_PROFILE_DOMAIN ? L"DomainProfile" : L"StandardProfile");
}

// Plain COM reference counting and an IDispatch without names: the suite
// calls these interfaces through their tables.
template <class Interface>
class Object : public Interface {
 public:
  Object(const IID& iid) : iid_(iid) { ++g_objects; }
  virtual ~Object() { --g_objects; }
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == iid_) {
      *ppv = static_cast<Interface*>(this);
      this->AddRef();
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
    if (!n) return E_POINTER;
    *n = 0;
    return S_OK;
  }
  HRESULT STDMETHODCALLTYPE GetTypeInfo(UINT, LCID, ITypeInfo** t) override {
    if (t) *t = nullptr;
    return E_NOTIMPL;
  }
  HRESULT STDMETHODCALLTYPE GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) override {
    for (UINT i = 0; ids && i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT STDMETHODCALLTYPE Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  const IID iid_;
  std::atomic<ULONG> refs_{1};
};

class Profile : public Object<INetFwProfile> {
 public:
  explicit Profile(NET_FW_PROFILE_TYPE type) : Object(IID_INetFwProfile), type_(type) {}
  STDMETHODIMP get_Type(NET_FW_PROFILE_TYPE* type) override {
    if (!type) return E_POINTER;
    *type = type_;
    return S_OK;
  }
  STDMETHODIMP get_FirewallEnabled(VARIANT_BOOL* enabled) override {
    if (!enabled) return E_POINTER;
    DWORD value = 1, size = sizeof value, kind = 0;
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, profile_key(type_).c_str(), 0, KEY_READ | KEY_WOW64_64KEY, &key) ==
        ERROR_SUCCESS) {
      DWORD v = 0;
      if (RegQueryValueExW(key, L"EnableFirewall", nullptr, &kind, reinterpret_cast<BYTE*>(&v), &size) ==
              ERROR_SUCCESS &&
          kind == REG_DWORD)
        value = v;
      RegCloseKey(key);
    }
    *enabled = value ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  STDMETHODIMP put_FirewallEnabled(VARIANT_BOOL enabled) override {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, profile_key(type_).c_str(), 0, nullptr, 0, KEY_SET_VALUE | KEY_WOW64_64KEY,
                        nullptr, &key, nullptr) != ERROR_SUCCESS)
      return E_ACCESSDENIED;
    DWORD v = enabled ? 1 : 0;
    LSTATUS rc = RegSetValueExW(key, L"EnableFirewall", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
    RegCloseKey(key);
    return rc == ERROR_SUCCESS ? S_OK : HRESULT_FROM_WIN32(rc);
  }
  STDMETHODIMP get_ExceptionsNotAllowed(VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP put_ExceptionsNotAllowed(VARIANT_BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP get_NotificationsDisabled(VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP put_NotificationsDisabled(VARIANT_BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP get_UnicastResponsesToMulticastBroadcastDisabled(VARIANT_BOOL*) override { return E_NOTIMPL; }
  STDMETHODIMP put_UnicastResponsesToMulticastBroadcastDisabled(VARIANT_BOOL) override { return E_NOTIMPL; }
  STDMETHODIMP get_RemoteAdminSettings(IDispatch**) override { return E_NOTIMPL; }
  STDMETHODIMP get_IcmpSettings(IDispatch**) override { return E_NOTIMPL; }
  STDMETHODIMP get_GloballyOpenPorts(IDispatch**) override { return E_NOTIMPL; }
  STDMETHODIMP get_Services(IDispatch**) override { return E_NOTIMPL; }
  STDMETHODIMP get_AuthorizedApplications(IDispatch**) override { return E_NOTIMPL; }

 private:
  NET_FW_PROFILE_TYPE type_;
};

class Policy : public Object<INetFwPolicy> {
 public:
  Policy() : Object(IID_INetFwPolicy) {}
  STDMETHODIMP get_CurrentProfile(INetFwProfile** profile) override {
    return GetProfileByType(NET_FW_PROFILE_STANDARD, profile);
  }
  STDMETHODIMP GetProfileByType(NET_FW_PROFILE_TYPE type, INetFwProfile** profile) override {
    if (!profile) return E_POINTER;
    *profile = nullptr;
    if (type != NET_FW_PROFILE_DOMAIN && type != NET_FW_PROFILE_STANDARD) return E_INVALIDARG;
    *profile = new (std::nothrow) Profile(type);
    return *profile ? S_OK : E_OUTOFMEMORY;
  }
};

class Manager : public Object<INetFwMgr> {
 public:
  Manager() : Object(IID_INetFwMgr) {}
  STDMETHODIMP get_LocalPolicy(INetFwPolicy** policy) override {
    if (!policy) return E_POINTER;
    *policy = new (std::nothrow) Policy;
    return *policy ? S_OK : E_OUTOFMEMORY;
  }
  STDMETHODIMP get_CurrentProfileType(NET_FW_PROFILE_TYPE* type) override {
    if (!type) return E_POINTER;
    *type = NET_FW_PROFILE_STANDARD;
    return S_OK;
  }
  STDMETHODIMP RestoreDefaults() override { return E_NOTIMPL; }
  STDMETHODIMP IsPortAllowed(BSTR, LONG, LONG, BSTR, LONG, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
  STDMETHODIMP IsIcmpTypeAllowed(LONG, BSTR, BYTE, VARIANT*, VARIANT*) override { return E_NOTIMPL; }
};

class Factory : public IClassFactory {
 public:
  HRESULT STDMETHODCALLTYPE QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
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
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* m = new (std::nothrow) Manager;
    if (!m) return E_OUTOFMEMORY;
    HRESULT hr = m->QueryInterface(riid, ppv);
    m->Release();
    return hr;
  }
  HRESULT STDMETHODCALLTYPE LockServer(BOOL) override { return S_OK; }
};

Factory g_factory;

}  // namespace

KOVA_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  if (clsid != CLSID_NetFwMgr) return CLASS_E_CLASSNOTAVAILABLE;
  return g_factory.QueryInterface(riid, ppv);
}

KOVA_EXPORT HRESULT DllCanUnloadNow() { return g_objects == 0 ? S_OK : S_FALSE; }

KOVA_EXPORT HRESULT DllRegisterServer() {
  const std::wstring path = host::server_library_path(reinterpret_cast<const void*>(&DllGetClassObject));
  if (path.empty()) return SELFREG_E_CLASS;
  return host::register_server(CLSID_NetFwMgr, NETFW_PROGID, L"HNetCfg.FwMgr", path, L"Both");
}

KOVA_EXPORT HRESULT DllUnregisterServer() { return host::unregister_server(CLSID_NetFwMgr, NETFW_PROGID); }
