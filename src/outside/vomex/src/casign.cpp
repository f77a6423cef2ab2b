// The signing control: its object, class factory and self-registration.
#include <openssl/crypto.h>

#include <atomic>
#include <cwchar>
#include <cwctype>
#include <new>
#include <string>
#include <vector>

#include <windows.h>

#include "certs.h"
#include "dialogs.h"
#include "entry_guard.h"
#include "host/com.h"
#include "host/extras.h"
#include "comstub/keys.h"
#include "comstub/object.h"
#include "comstub/pkcs7.h"
#include "vomex/CASign.h"

namespace vomex {
namespace {

using comstub::KeyCert;
using comstub::KeySession;


// What the control tells the user when the message boxes are on.
std::wstring error_text(ULONG code) {
  switch (code) {
    case VOMEX_E_CERT_FORMAT: return L"证书格式错误";
    case VOMEX_E_MEMORY: return L"内存不足";
    case VOMEX_E_OPEN_FILE: return L"打开文件失败";
    case VOMEX_E_NO_KEY: return L"Key不存在";
    case VOMEX_E_NO_FILE_PATH: return L"未设置文件路径";
    case VOMEX_E_PARAM_TYPE: return L"参数类型错误";
    case VOMEX_E_NO_CERT_MATCHED: return L"没有匹配的证书";
    case VOMEX_E_HASH: return L"Hash出错";
    case SAR_PIN_LOCKED: return L"PIN码已锁定";
    default: {
      wchar_t buf[48];
      std::swprintf(buf, 48, L"签名失败，错误码0x%08X", static_cast<unsigned>(code));
      return buf;
    }
  }
}

BSTR to_bstr(const std::string& ascii) {
  std::wstring w(ascii.begin(), ascii.end());
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

std::string upper_hex_only(const std::wstring& text) {
  std::string out;
  for (wchar_t c : text)
    if (std::iswxdigit(c)) out.push_back(static_cast<char>(std::towupper(c)));
  return out;
}

class CASign : public ICASign {
 public:
  CASign() { ++comstub::object_count(); }
  virtual ~CASign() { --comstub::object_count(); }

  // IUnknown
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == IID_ICASign) {
      *ppv = static_cast<ICASign*>(this);
      AddRef();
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

  // IDispatch: the methods by name, DISPID = table position - 6.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                      UINT* arg_err) override;

  // ICASign
  STDMETHODIMP SignData(BSTR data, LONG mode, LONG* result) override try {
    if (!result) return fault(VOMEX_E_PARAM_TYPE);
    *result = static_cast<LONG>(VOMEX_E_PARAM_TYPE);
    // Text and file signing differ only for the caller: both hand over the
    // content itself.
    if (mode != VOMEX_SIGN_TEXT && mode != VOMEX_SIGN_FILE) return fault(VOMEX_E_PARAM_TYPE);
    const std::string bytes = ansi_bytes(data, SysStringLen(data));
    *result = static_cast<LONG>(sign(bytes, false));
    return S_OK;
  } KOVA_ENTRY_END(E_FAIL)
  STDMETHODIMP GetSignature(BSTR* value) override try {
    return text_out(signature_, value);
  } KOVA_ENTRY_END(E_FAIL)
  STDMETHODIMP SignDataP7(BSTR data, LONG* result) override try {
    if (!result) return fault(VOMEX_E_PARAM_TYPE);
    *result = static_cast<LONG>(sign(ansi_bytes(data, SysStringLen(data)), true));
    return S_OK;
  } KOVA_ENTRY_END(E_FAIL)
  STDMETHODIMP GetSignCert(BSTR* value) override try {
    return text_out(cert_, value);
  } KOVA_ENTRY_END(E_FAIL)
  STDMETHODIMP SetSignCert(BSTR certificate) override try {
    preset_der_.clear();
    preset_thumbprint_.clear();
    const UINT len = SysStringLen(certificate);
    if (!len) return S_OK;
    std::string der;
    if (!unbase64(std::wstring(certificate, len), &der) || !is_certificate(der)) return fault(VOMEX_E_CERT_FORMAT);
    preset_der_ = der;
    return S_OK;
  } KOVA_ENTRY_END(E_FAIL)
  STDMETHODIMP GetSignText(BSTR* value) override try {
    return text_out(signed_, value);
  } KOVA_ENTRY_END(E_FAIL)
  STDMETHODIMP SetShowMessage(LONG show) override {
    show_message_ = show != 0;
    return S_OK;
  }
  STDMETHODIMP SetSignCertThumbprint(BSTR thumbprint) override try {
    preset_der_.clear();
    preset_thumbprint_ = upper_hex_only(std::wstring(thumbprint ? thumbprint : L"", SysStringLen(thumbprint)));
    if (!preset_thumbprint_.empty() && preset_thumbprint_.size() != 40) {
      preset_thumbprint_.clear();
      return fault(VOMEX_E_PARAM_TYPE);
    }
    return S_OK;
  } KOVA_ENTRY_END(E_FAIL)
  STDMETHODIMP ClearState() override {
    signature_.clear();
    cert_.clear();
    signed_.clear();
    last_error_ = VOMEX_OK;
    return S_OK;
  }
  STDMETHODIMP SetUseKey(LONG use_key) override {
    use_key_ = use_key;
    return S_OK;
  }
  STDMETHODIMP GetLastErrorCode(LONG* code) override {
    if (!code) return E_POINTER;
    *code = static_cast<LONG>(last_error_);
    return S_OK;
  }

  STDMETHODIMP Reserved13() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved14() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved15() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved16() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved17() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved18() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved22() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved23() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved24() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved25() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved26() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved27() override { return E_NOTIMPL; }
  STDMETHODIMP Reserved29() override { return E_NOTIMPL; }

 private:
  HRESULT fault(ULONG code) {
    last_error_ = code;
    return E_FAIL;
  }
  static HRESULT text_out(const std::string& bytes, BSTR* value) {
    if (!value) return E_POINTER;
    *value = to_bstr(base64(bytes));
    return *value ? S_OK : E_OUTOFMEMORY;
  }

  ULONG finish(ULONG code) {
    last_error_ = code;
    if (code != VOMEX_OK && code != VOMEX_E_CANCELLED && show_message_) show_error(error_text(code));
    return code;
  }

  // The key to sign with: the preset certificate's, the only one, or the
  // user's choice.
  ULONG choose(KeyCert* chosen) {
    std::vector<KeyCert> certs;
    size_t keys = 0;
    if (ULONG rc = comstub::list_certs(true, &certs, &keys)) return rc;
    if (keys == 0) return VOMEX_E_NO_KEY;
    if (!preset_der_.empty() || !preset_thumbprint_.empty()) {
      for (auto& c : certs) {
        if (preset_der_.empty() ? thumbprint(c.der) == preset_thumbprint_ : c.der == preset_der_) {
          *chosen = std::move(c);
          return VOMEX_OK;
        }
      }
      return VOMEX_E_NO_CERT_MATCHED;
    }
    if (certs.empty()) return VOMEX_E_NO_KEY;
    size_t pick = 0;
    if (certs.size() > 1) {
      std::vector<std::wstring> subjects;
      for (const auto& c : certs) subjects.push_back(subject_text(c.der));
      int i = choose_cert(subjects);
      if (i < 0 || static_cast<size_t>(i) >= certs.size()) return VOMEX_E_CANCELLED;
      pick = static_cast<size_t>(i);
    }
    *chosen = std::move(certs[pick]);
    return VOMEX_OK;
  }

  // The user PIN, asked until it is right, cancelled, or the key locks.
  ULONG login(KeySession& key, const KeyCert& cert) {
    ULONG left = 0;
    if (key.tries_left(&left) == SAR_OK && left == 0) return SAR_PIN_LOCKED;
    const std::wstring name = common_name(cert.der);
    std::wstring message;
    for (;;) {
      PinBuffer pin;
      if (!ask_pin(name, message, &pin)) return VOMEX_E_CANCELLED;
      ULONG rc = key.verify_pin(pin.text, &left);
      if (rc == SAR_OK) return VOMEX_OK;
      if (rc != SAR_PIN_INCORRECT) return rc;
      if (left == 0) return SAR_PIN_LOCKED;
      message = L"PIN码错误，还剩" + std::to_wstring(left) + L"次机会";
    }
  }

  static ULONG pkcs7_of(KeySession& key, const KeyCert& cert, const std::string& data, std::string* der) {
    ULONG key_rc = SAR_OK;
    switch (comstub::make_pkcs7(cert, data, key, der, &key_rc)) {
      case comstub::P7Error::kOk: return VOMEX_OK;
      case comstub::P7Error::kKey: return key_rc;
      case comstub::P7Error::kCertFormat: return VOMEX_E_CERT_FORMAT;
      case comstub::P7Error::kHash: return VOMEX_E_HASH;
      default: return VOMEX_E_MEMORY;
    }
  }

  ULONG sign(const std::string& data, bool pkcs7) {
    signature_.clear();
    cert_.clear();
    signed_.clear();
    KeyCert cert;
    if (ULONG rc = choose(&cert)) return finish(rc);
    KeySession key;
    if (ULONG rc = key.open(cert)) return finish(rc);
    if (ULONG rc = login(key, cert)) return finish(rc);
    std::string signature;
    ULONG rc = pkcs7 ? pkcs7_of(key, cert, data, &signature) : key.sign(data, &signature);
    if (rc) return finish(rc);
    signature_ = std::move(signature);
    cert_ = cert.der;
    signed_ = data;
    return finish(VOMEX_OK);
  }

  std::atomic<ULONG> refs_{1};
  bool show_message_ = true;
  LONG use_key_ = 1;  // the USB key is the only signer; the switch is kept for callers that set it
  std::string preset_der_, preset_thumbprint_;
  std::string signature_, cert_, signed_;
  ULONG last_error_ = VOMEX_OK;
};

// --- IDispatch ---------------------------------------------------------------

struct Method {
  const wchar_t* name;
  DISPID id;
};
const Method kMethods[] = {
    {L"SignData", 1},        {L"GetSignature", 2},       {L"SignDataP7", 3},  {L"GetSignCert", 4},
    {L"SetSignCert", 5},     {L"GetSignText", 6},        {L"SetShowMessage", 13},
    {L"SetSignCertThumbprint", 14}, {L"ClearState", 15}, {L"SetUseKey", 22}, {L"GetLastErrorCode", 24},
};

STDMETHODIMP CASign::GetIDsOfNames(REFIID, LPOLESTR* names, UINT count, LCID, DISPID* ids) try {
  if (!names || !ids) return E_POINTER;
  HRESULT hr = S_OK;
  for (UINT i = 0; i < count; ++i) {
    ids[i] = DISPID_UNKNOWN;
    for (const auto& m : kMethods)
      if (names[i] && lstrcmpiW(names[i], m.name) == 0) ids[i] = m.id;
    if (ids[i] == DISPID_UNKNOWN) hr = DISP_E_UNKNOWNNAME;
  }
  return hr;
} KOVA_ENTRY_END(E_FAIL)

STDMETHODIMP CASign::Invoke(DISPID id, REFIID, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                            UINT* arg_err) try {
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  if (!params) params = &none;
  // Arguments arrive last one first; converted copies are freed on the way out.
  std::vector<VARIANT> args(params->cArgs);
  struct Clear {
    std::vector<VARIANT>& v;
    ~Clear() {
      for (auto& a : v) VariantClear(&a);
    }
  } clear{args};
  auto arg = [&](UINT i, VARTYPE vt) -> VARIANT* {
    if (i >= params->cArgs) return nullptr;
    VARIANT& a = args[i];
    VariantInit(&a);
    if (FAILED(VariantChangeType(&a, &params->rgvarg[params->cArgs - 1 - i], 0, vt))) {
      if (arg_err) *arg_err = params->cArgs - 1 - i;
      return nullptr;
    }
    return &a;
  };
  auto need = [&](UINT n) { return params->cArgs == n; };
  auto put_long = [&](LONG v) {
    if (result) {
      VariantInit(result);
      result->vt = VT_I4;
      result->lVal = v;
    }
  };
  auto put_text = [&](BSTR b) {
    if (result) {
      VariantInit(result);
      result->vt = VT_BSTR;
      result->bstrVal = b;
    } else {
      SysFreeString(b);
    }
  };
  HRESULT hr = S_OK;
  LONG n = 0;
  BSTR text = nullptr;
  switch (id) {
    case 1: {
      if (!need(2)) return DISP_E_BADPARAMCOUNT;
      VARIANT* d = arg(0, VT_BSTR);
      VARIANT* m = arg(1, VT_I4);
      if (!d || !m) return DISP_E_TYPEMISMATCH;
      if (SUCCEEDED(hr = SignData(d->bstrVal, m->lVal, &n))) put_long(n);
      return hr;
    }
    case 3: {
      if (!need(1)) return DISP_E_BADPARAMCOUNT;
      VARIANT* d = arg(0, VT_BSTR);
      if (!d) return DISP_E_TYPEMISMATCH;
      if (SUCCEEDED(hr = SignDataP7(d->bstrVal, &n))) put_long(n);
      return hr;
    }
    case 2:
    case 4:
    case 6:
      if (!need(0)) return DISP_E_BADPARAMCOUNT;
      hr = id == 2 ? GetSignature(&text) : id == 4 ? GetSignCert(&text) : GetSignText(&text);
      if (SUCCEEDED(hr)) put_text(text);
      return hr;
    case 5:
    case 14: {
      if (!need(1)) return DISP_E_BADPARAMCOUNT;
      VARIANT* c = arg(0, VT_BSTR);
      if (!c) return DISP_E_TYPEMISMATCH;
      return id == 5 ? SetSignCert(c->bstrVal) : SetSignCertThumbprint(c->bstrVal);
    }
    case 13:
    case 22: {
      if (!need(1)) return DISP_E_BADPARAMCOUNT;
      VARIANT* v = arg(0, VT_I4);
      if (!v) return DISP_E_TYPEMISMATCH;
      return id == 13 ? SetShowMessage(v->lVal) : SetUseKey(v->lVal);
    }
    case 15:
      return ClearState();
    case 24:
      if (SUCCEEDED(hr = GetLastErrorCode(&n))) put_long(n);
      return hr;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
} KOVA_ENTRY_END(E_FAIL)

}  // namespace

IClassFactory* casign_factory() {
  static comstub::Factory<CASign> factory;
  return &factory;
}

}  // namespace vomex
