// The key control: its object behind IDispatch, and the server entry points
// over its one class.
#include <openssl/crypto.h>

#include <string>
#include <vector>

#include <windows.h>

#include "comstub/object.h"
#include "host/extras.h"
#include "key.h"
#include "pkiatv/PkiAtv.h"
#include "annotated_mutex.h"

namespace pkiatv {
namespace {

BSTR ascii_bstr(const std::string& s) {
  std::wstring w(s.begin(), s.end());
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

std::wstring text_of(const VARIANT& v) { return v.bstrVal ? std::wstring(v.bstrVal, SysStringLen(v.bstrVal)) : L""; }

// Late bound only: callers reach the control through IDispatch by name.
class Control : public comstub::Object<IDispatch, &IID_IDispatch> {
 public:
  ~Control() override { key_.close(); }

  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                      UINT* arg_err) override;

 private:
  // The calls of one control come one after the other, whatever thread
  // makes them; the key's session is not shared between calls in flight.
  kova::Mutex mu_;
  KeySession key_ GUARDED_BY(mu_);
};

struct Method {
  const wchar_t* name;
  DISPID id;
};
const Method kMethods[] = {
    {L"SignData", PKIATV_DISPID_SIGNDATA},   {L"ErrorCode", PKIATV_DISPID_ERRORCODE},
    {L"GetErrorCode", PKIATV_DISPID_ERRORCODE}, {L"Login", PKIATV_DISPID_LOGIN},
    {L"Logout", PKIATV_DISPID_LOGOUT},       {L"AtvInit", PKIATV_DISPID_ATVINIT},
    {L"Close", PKIATV_DISPID_CLOSE},         {L"GetP10", PKIATV_DISPID_GETP10},
    {L"WriteCert", PKIATV_DISPID_WRITECERT}, {L"ImportEncKeyPair", PKIATV_DISPID_IMPORTENCKEYPAIR},
};

STDMETHODIMP Control::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (!names || !ids) return E_POINTER;
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count; ++i) {
    ids[i] = DISPID_UNKNOWN;
    for (const auto& m : kMethods)
      if (names[i] && lstrcmpiW(names[i], m.name) == 0) ids[i] = m.id;
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
}

STDMETHODIMP Control::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                             UINT* arg_err) try {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (!params) params = &none;
  // Arguments arrive last one first; `types` lists them first one first.
  std::vector<VARIANT> args(params->cArgs);
  struct Clear {
    std::vector<VARIANT>& v;
    ~Clear() {
      for (auto& a : v) VariantClear(&a);
    }
  } clear{args};
  for (auto& a : args) VariantInit(&a);
  auto take = [&](const char* types) -> HRESULT {
    const UINT n = static_cast<UINT>(std::strlen(types));
    if (params->cArgs != n) return DISP_E_BADPARAMCOUNT;
    for (UINT i = 0; i < n; ++i) {
      const VARTYPE vt = types[i] == 's' ? VT_BSTR : VT_I4;
      if (FAILED(VariantChangeType(&args[i], &params->rgvarg[n - 1 - i], 0, vt))) {
        if (arg_err) *arg_err = n - 1 - i;
        return DISP_E_TYPEMISMATCH;
      }
    }
    return S_OK;
  };
  auto put_long = [&](LONG v) {
    if (!result) return;
    VariantInit(result);
    result->vt = VT_I4;
    result->lVal = v;
  };
  auto put_text = [&](const std::string& ascii) {
    if (!result) return;
    VariantInit(result);
    result->vt = VT_BSTR;
    result->bstrVal = ascii_bstr(ascii);
  };
  kova::MutexLock lock(mu_);
  HRESULT hr = S_OK;
  switch (id) {
    case PKIATV_DISPID_ATVINIT:
      if (FAILED(hr = take(""))) return hr;
      put_long(static_cast<LONG>(key_.init()));
      return S_OK;
    case PKIATV_DISPID_LOGIN:
      if (FAILED(hr = take("ls"))) return hr;
      put_long(key_.login(args[0].lVal, text_of(args[1])) ? 1 : 0);
      return S_OK;
    case PKIATV_DISPID_ERRORCODE:
      if (FAILED(hr = take(""))) return hr;
      put_long(static_cast<LONG>(key_.last_error()));
      return S_OK;
    case PKIATV_DISPID_SIGNDATA:
      if (FAILED(hr = take("sll"))) return hr;
      put_text(key_.sign_data(text_of(args[0]), args[1].lVal));
      return S_OK;
    case PKIATV_DISPID_GETP10:
      if (FAILED(hr = take("ssslls"))) return hr;
      put_text(key_.make_p10(text_of(args[0]), text_of(args[1]), text_of(args[2]), args[3].lVal, args[4].lVal,
                             text_of(args[5])));
      return S_OK;
    case PKIATV_DISPID_IMPORTENCKEYPAIR:
      if (FAILED(hr = take("ssls"))) return hr;
      put_long(static_cast<LONG>(key_.import_enc_key_pair(text_of(args[1]), args[2].lVal, text_of(args[3]))));
      return S_OK;
    case PKIATV_DISPID_WRITECERT:
      if (FAILED(hr = take("slls"))) return hr;
      put_long(key_.write_cert(text_of(args[0]), text_of(args[3])) ? 1 : 0);
      return S_OK;
    case PKIATV_DISPID_LOGOUT:
      if (FAILED(hr = take(""))) return hr;
      key_.logout();
      put_long(0);
      return S_OK;
    case PKIATV_DISPID_CLOSE:
      if (FAILED(hr = take(""))) return hr;
      key_.close();
      put_long(0);
      return S_OK;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
} catch (...) {
  return E_UNEXPECTED;
}

comstub::Factory<Control> g_factory;
const comstub::ClassEntry kClasses[] = {{&CLSID_PkiAtvNew, PKIATV_PROGID, L"pkiAtvNew Control", &g_factory}};
constexpr size_t kClassCount = sizeof kClasses / sizeof kClasses[0];

}  // namespace
}  // namespace pkiatv

KOVA_EXPORT HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return comstub::get_class_object(pkiatv::kClasses, pkiatv::kClassCount, clsid, riid, ppv);
}

KOVA_EXPORT HRESULT STDMETHODCALLTYPE DllCanUnloadNow() { return comstub::can_unload_now(); }

KOVA_EXPORT HRESULT STDMETHODCALLTYPE DllRegisterServer() {
  return comstub::register_classes(pkiatv::kClasses, pkiatv::kClassCount,
                                   reinterpret_cast<const void*>(&DllRegisterServer));
}

KOVA_EXPORT HRESULT STDMETHODCALLTYPE DllUnregisterServer() {
  return comstub::unregister_classes(pkiatv::kClasses, pkiatv::kClassCount);
}
