// hnetcfg.dll: the firewall manager, its local policy and the two profiles,
// over the switches Windows keeps in the registry.
#include <windows.h>

#include <new>
#include <string>

#include "comstub/object.h"
#include "host/extras.h"
#include "netfw.h"

namespace {

const wchar_t* const kPolicyKey = L"SYSTEM\\CurrentControlSet\\Services\\SharedAccess\\Parameters\\FirewallPolicy\\";

std::wstring profile_key(NET_FW_PROFILE_TYPE type) {
  return std::wstring(kPolicyKey) + (type == NET_FW_PROFILE_DOMAIN ? L"DomainProfile" : L"StandardProfile");
}

// The suite calls these interfaces through their tables: IDispatch knows no names.
class Profile : public comstub::Object<INetFwProfile, &IID_INetFwProfile> {
 public:
  explicit Profile(NET_FW_PROFILE_TYPE type) : type_(type) {}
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

class Policy : public comstub::Object<INetFwPolicy, &IID_INetFwPolicy> {
 public:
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

class Manager : public comstub::Object<INetFwMgr, &IID_INetFwMgr> {
 public:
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

comstub::Factory<Manager> g_factory;
const comstub::ClassEntry kClasses[] = {{&CLSID_NetFwMgr, NETFW_PROGID, L"HNetCfg.FwMgr", &g_factory}};
constexpr size_t kClassCount = sizeof kClasses / sizeof kClasses[0];

}  // namespace

KOVA_EXPORT HRESULT DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* ppv) {
  return comstub::get_class_object(kClasses, kClassCount, clsid, riid, ppv);
}

KOVA_EXPORT HRESULT DllCanUnloadNow() { return comstub::can_unload_now(); }

// Windows registers the manager free-threaded as well ("Both").
KOVA_EXPORT HRESULT DllRegisterServer() {
  const std::wstring path = host::server_library_path(reinterpret_cast<const void*>(&DllGetClassObject));
  if (path.empty()) return SELFREG_E_CLASS;
  return host::register_server(CLSID_NetFwMgr, NETFW_PROGID, L"HNetCfg.FwMgr", path, L"Both");
}

KOVA_EXPORT HRESULT DllUnregisterServer() { return comstub::unregister_classes(kClasses, kClassCount); }
