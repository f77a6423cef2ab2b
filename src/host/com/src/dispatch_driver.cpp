// COleDispatchDriver: late-bound calls as MFC makes them.
#include "host/extras.h"
#include <cwchar>
#include <memory>
#include <vector>

#include "host/com.h"

BOOL CException::GetErrorMessage(LPTSTR text, UINT max, UINT* help_context) const {
  if (help_context) *help_context = 0;
  if (text && max) text[0] = 0;
  return FALSE;
}

namespace {
// MFC's exception text helper: copies `msg` truncated, with its terminator.
BOOL copy_message(const CString& msg, LPTSTR text, UINT max) {
  if (!text || !max) return FALSE;
  UINT n = static_cast<UINT>(msg.GetLength());
  if (n >= max) n = max - 1;
  for (UINT i = 0; i < n; ++i) text[i] = msg[static_cast<int>(i)];
  text[n] = 0;
  return TRUE;
}
}  // namespace

SCODE COleException::Process(const CException* e) {
  if (auto* o = dynamic_cast<const COleException*>(e)) return o->m_sc;
  if (auto* d = dynamic_cast<const COleDispatchException*>(e)) return d->m_scError ? d->m_scError : DISP_E_EXCEPTION;
  return E_UNEXPECTED;
}

BOOL COleException::GetErrorMessage(LPTSTR text, UINT max, UINT* help_context) const {
  if (help_context) *help_context = 0;
  CString msg;
  msg.Format(_T("OLE error 0x%08X"), static_cast<unsigned>(m_sc));
  return copy_message(msg, text, max);
}

BOOL COleDispatchException::GetErrorMessage(LPTSTR text, UINT max, UINT* help_context) const {
  if (help_context) *help_context = m_dwHelpContext;
  return copy_message(m_strDescription, text, max);
}

void AfxThrowOleException(SCODE sc) { throw new COleException(sc); }

COleDispatchDriver::COleDispatchDriver(const COleDispatchDriver& other)
    : m_lpDispatch(other.m_lpDispatch), m_bAutoRelease(TRUE) {
  if (m_lpDispatch) m_lpDispatch->AddRef();
}

COleDispatchDriver& COleDispatchDriver::operator=(const COleDispatchDriver& other) {
  if (this != &other) {
    if (other.m_lpDispatch) other.m_lpDispatch->AddRef();
    ReleaseDispatch();
    m_lpDispatch = other.m_lpDispatch;
    m_bAutoRelease = TRUE;
  }
  return *this;
}

BOOL COleDispatchDriver::CreateDispatch(REFCLSID clsid, COleException* error) {
  IUnknown* unk = nullptr;
  HRESULT hr = CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_IUnknown, reinterpret_cast<void**>(&unk));
  if (SUCCEEDED(hr)) {
    IDispatch* disp = nullptr;
    hr = unk->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp));
    unk->Release();
    if (SUCCEEDED(hr)) {
      AttachDispatch(disp, TRUE);
      return TRUE;
    }
  }
  if (error) error->m_sc = hr;
  return FALSE;
}

BOOL COleDispatchDriver::CreateDispatch(LPCTSTR progid, COleException* error) {
  if (!progid) {
    if (error) error->m_sc = E_INVALIDARG;
    return FALSE;
  }
  CStringW wide(progid);
  CLSID clsid;
  HRESULT hr = CLSIDFromString(wide.GetString(), &clsid);
  if (FAILED(hr)) {
    if (error) error->m_sc = hr;
    return FALSE;
  }
  return CreateDispatch(clsid, error);
}

void COleDispatchDriver::AttachDispatch(LPDISPATCH dispatch, BOOL auto_release) {
  ReleaseDispatch();
  m_lpDispatch = dispatch;
  m_bAutoRelease = auto_release;
}

LPDISPATCH COleDispatchDriver::DetachDispatch() {
  LPDISPATCH d = m_lpDispatch;
  m_lpDispatch = nullptr;
  return d;
}

void COleDispatchDriver::ReleaseDispatch() {
  if (m_lpDispatch) {
    if (m_bAutoRelease) m_lpDispatch->Release();
    m_lpDispatch = nullptr;
  }
}

namespace {
// Arguments built from the parameter string, released on every path.
struct Args {
  std::vector<VARIANT> v;
  ~Args() {
    for (auto& a : v) VariantClear(&a);
  }
};

BSTR bstr_of(const CStringW& s) { return SysAllocStringLen(s.GetString(), static_cast<UINT>(s.GetLength())); }

void read_arg(BYTE code, va_list& ap, VARIANT* v) {
  VariantInit(v);
  if (code == static_cast<BYTE>(VTS_ABSTR[0]) || code == VT_BSTR) {
    CStringW text;
    if (code == VT_BSTR) {
      const wchar_t* p = va_arg(ap, const wchar_t*);
      text = p ? p : L"";
    } else {
      const char* p = va_arg(ap, const char*);
      text = CStringW(p ? p : "");
    }
    v->vt = VT_BSTR;
    v->bstrVal = bstr_of(text);
    if (!v->bstrVal) AfxThrowOleException(E_OUTOFMEMORY);
    return;
  }
  const bool ref = (code & 0x40) != 0;
  const VARTYPE vt = code & 0x3F;
  if (ref) {
    v->vt = static_cast<VARTYPE>(vt | VT_BYREF);
    v->byref = va_arg(ap, void*);
    return;
  }
  v->vt = vt;
  switch (vt) {
    case VT_I2: v->iVal = static_cast<SHORT>(va_arg(ap, int)); break;
    case VT_I4: case VT_ERROR: v->lVal = va_arg(ap, LONG); break;
    case VT_UI1: v->bVal = static_cast<BYTE>(va_arg(ap, int)); break;
    case VT_R4: v->fltVal = static_cast<float>(va_arg(ap, double)); break;
    case VT_R8: case VT_DATE: v->dblVal = va_arg(ap, double); break;
    // MFC takes a BOOL and passes the Automation form.
    case VT_BOOL: v->boolVal = va_arg(ap, BOOL) ? VARIANT_TRUE : VARIANT_FALSE; break;
    case VT_DISPATCH: case VT_UNKNOWN:
      v->punkVal = va_arg(ap, IUnknown*);
      if (v->punkVal) v->punkVal->AddRef();
      break;
    case VT_VARIANT: {
      const VARIANT* src = va_arg(ap, const VARIANT*);
      v->vt = VT_EMPTY;
      if (src) {
        HRESULT hr = VariantCopy(v, src);
        if (FAILED(hr)) AfxThrowOleException(hr);
      }
      break;
    }
    default:
      v->vt = VT_EMPTY;
      AfxThrowOleException(DISP_E_BADVARTYPE);
  }
}

// The result into the caller's variable, converted to the asked type.
void store_result(VARIANT* result, VARTYPE vt_ret, void* ret, bool wide_text) {
  if (vt_ret == VT_EMPTY || !ret) return;
  if (vt_ret == VT_VARIANT) {
    *static_cast<VARIANT*>(ret) = *result;
    VariantInit(result);
    return;
  }
  if (result->vt != vt_ret) {
    HRESULT hr = VariantChangeType(result, result, 0, vt_ret);
    if (FAILED(hr)) AfxThrowOleException(hr);
  }
  switch (vt_ret) {
    case VT_I2: *static_cast<SHORT*>(ret) = result->iVal; break;
    case VT_I4: case VT_ERROR: *static_cast<LONG*>(ret) = result->lVal; break;
    case VT_UI1: *static_cast<BYTE*>(ret) = result->bVal; break;
    case VT_R4: *static_cast<float*>(ret) = result->fltVal; break;
    case VT_R8: case VT_DATE: *static_cast<double*>(ret) = result->dblVal; break;
    case VT_BOOL: *static_cast<BOOL*>(ret) = result->boolVal ? TRUE : FALSE; break;
    case VT_BSTR: {
      CStringW text(result->bstrVal ? result->bstrVal : L"", static_cast<int>(SysStringLen(result->bstrVal)));
      if (wide_text) *static_cast<CStringW*>(ret) = text;
      else *static_cast<CStringA*>(ret) = CStringA(text);
      break;
    }
    case VT_DISPATCH: case VT_UNKNOWN:
      // The caller owns the reference.
      *static_cast<IUnknown**>(ret) = result->punkVal;
      VariantInit(result);
      break;
    default: AfxThrowOleException(DISP_E_BADVARTYPE);
  }
}
}  // namespace

void COleDispatchDriver::invoke_core(DISPID id, WORD flags, VARTYPE vt_ret, void* ret, const BYTE* param_info,
                                     va_list ap, bool wide_text) {
  if (!m_lpDispatch) AfxThrowOleException(E_UNEXPECTED);
  Args args;
  size_t count = param_info ? std::strlen(reinterpret_cast<const char*>(param_info)) : 0;
  args.v.resize(count);
  for (auto& a : args.v) VariantInit(&a);
  va_list copy;
  va_copy(copy, ap);
  try {
    // Automation takes the arguments last one first.
    for (size_t i = 0; i < count; ++i) read_arg(param_info[i], copy, &args.v[count - 1 - i]);
  } catch (...) {
    va_end(copy);
    throw;
  }
  va_end(copy);
  DISPID put = DISPID_PROPERTYPUT;
  DISPPARAMS params{count ? args.v.data() : nullptr, nullptr, static_cast<UINT>(count), 0};
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    params.rgdispidNamedArgs = &put;
    params.cNamedArgs = 1;
  }
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO excep{};
  UINT arg_err = 0;
  HRESULT hr = m_lpDispatch->Invoke(id, IID_NULL, LOCALE_USER_DEFAULT, flags, &params,
                                    vt_ret == VT_EMPTY ? nullptr : &result, &excep, &arg_err);
  if (FAILED(hr)) {
    VariantClear(&result);
    if (hr == DISP_E_EXCEPTION) {
      if (excep.pfnDeferredFillIn) excep.pfnDeferredFillIn(&excep);
      auto* e = new COleDispatchException(nullptr, excep.dwHelpContext, excep.wCode);
      e->m_scError = excep.scode;
      if (excep.bstrDescription) e->m_strDescription = CString(CStringW(excep.bstrDescription));
      if (excep.bstrSource) e->m_strSource = CString(CStringW(excep.bstrSource));
      if (excep.bstrHelpFile) e->m_strHelpFile = CString(CStringW(excep.bstrHelpFile));
      SysFreeString(excep.bstrDescription);
      SysFreeString(excep.bstrSource);
      SysFreeString(excep.bstrHelpFile);
      throw e;
    }
    AfxThrowOleException(hr);
  }
  try {
    store_result(&result, vt_ret, ret, wide_text);
  } catch (...) {
    VariantClear(&result);
    throw;
  }
  VariantClear(&result);
}
