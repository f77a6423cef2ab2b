// VARIANT life cycle and the conversions the suite's controls exchange.
#include "host/extras.h"
#include <cerrno>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <cwchar>
#include <cwctype>
#include <string>

#include "oleauto.h"

namespace {

bool known_type(VARTYPE vt) {
  switch (vt & VT_TYPEMASK) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_DATE: case VT_BSTR:
    case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_VARIANT: case VT_UNKNOWN: case VT_I1: case VT_UI1:
    case VT_UI2: case VT_UI4: case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
      return true;
    default:
      return false;
  }
}

// A value read from a scalar VARIANT, wide enough for every integer type.
struct Scalar {
  enum { Int, Real, Text, Empty } kind = Empty;
  long long i = 0;
  double d = 0;
  std::wstring s;
};

// Reads `v` (through VT_BYREF) into a Scalar; false for a type that does not
// convert (null, objects, arrays).
HRESULT read_scalar(const VARIANT& v, Scalar* out) {
  const VARTYPE base = v.vt & VT_TYPEMASK;
  const bool ref = (v.vt & VT_BYREF) != 0;
  if (v.vt & VT_ARRAY) return DISP_E_TYPEMISMATCH;
  if (ref && !v.byref) return E_INVALIDARG;
  auto get = [&](auto direct, auto* ptr) { return ref ? *ptr : direct; };
  switch (base) {
    case VT_EMPTY: out->kind = Scalar::Empty; return S_OK;
    case VT_I1: out->kind = Scalar::Int; out->i = ref ? *static_cast<CHAR*>(v.byref) : v.cVal; return S_OK;
    case VT_UI1: out->kind = Scalar::Int; out->i = get(v.bVal, v.pbVal); return S_OK;
    case VT_I2: out->kind = Scalar::Int; out->i = get(v.iVal, v.piVal); return S_OK;
    case VT_UI2: out->kind = Scalar::Int; out->i = ref ? *static_cast<USHORT*>(v.byref) : v.uiVal; return S_OK;
    case VT_I4: case VT_INT: case VT_ERROR:
      out->kind = Scalar::Int; out->i = get(v.lVal, v.plVal); return S_OK;
    case VT_UI4: case VT_UINT:
      out->kind = Scalar::Int; out->i = ref ? *static_cast<ULONG*>(v.byref) : v.ulVal; return S_OK;
    case VT_I8: out->kind = Scalar::Int; out->i = ref ? *static_cast<LONGLONG*>(v.byref) : v.llVal; return S_OK;
    case VT_UI8: {
      ULONGLONG u = ref ? *static_cast<ULONGLONG*>(v.byref) : v.ullVal;
      if (u > static_cast<ULONGLONG>(LLONG_MAX)) return DISP_E_OVERFLOW;
      out->kind = Scalar::Int; out->i = static_cast<long long>(u); return S_OK;
    }
    case VT_BOOL: out->kind = Scalar::Int; out->i = get(v.boolVal, v.pboolVal) ? -1 : 0; return S_OK;
    case VT_R4: out->kind = Scalar::Real; out->d = ref ? *static_cast<float*>(v.byref) : v.fltVal; return S_OK;
    case VT_R8: case VT_DATE: out->kind = Scalar::Real; out->d = get(v.dblVal, v.pdblVal); return S_OK;
    case VT_BSTR: {
      BSTR b = get(v.bstrVal, v.pbstrVal);
      out->kind = Scalar::Text;
      out->s.assign(b ? b : L"", SysStringLen(b));
      return S_OK;
    }
    case VT_VARIANT:
      if (!ref) return DISP_E_BADVARTYPE;
      return read_scalar(*v.pvarVal, out);
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

std::wstring trim(const std::wstring& s) {
  size_t a = 0, b = s.size();
  while (a < b && std::iswspace(s[a])) ++a;
  while (b > a && std::iswspace(s[b - 1])) --b;
  return s.substr(a, b - a);
}

bool equals_nocase(const std::wstring& a, const wchar_t* b) {
  size_t n = std::wcslen(b);
  if (a.size() != n) return false;
  for (size_t i = 0; i < n; ++i)
    if (std::towlower(a[i]) != std::towlower(b[i])) return false;
  return true;
}

// Text to a number as a number-expecting conversion reads it: decimal, an
// optional sign, optional fraction; anything else is a type mismatch.
HRESULT text_to_number(const std::wstring& text, bool* is_int, long long* i, double* d) {
  std::wstring t = trim(text);
  if (t.empty()) return DISP_E_TYPEMISMATCH;
  errno = 0;
  wchar_t* end = nullptr;
  long long n = std::wcstoll(t.c_str(), &end, 10);
  if (end && *end == 0) {
    if (errno == ERANGE) return DISP_E_OVERFLOW;
    *is_int = true;
    *i = n;
    return S_OK;
  }
  errno = 0;
  double x = std::wcstod(t.c_str(), &end);
  if (!end || *end != 0 || !std::isfinite(x)) return DISP_E_TYPEMISMATCH;
  if (errno == ERANGE) return DISP_E_OVERFLOW;
  *is_int = false;
  *d = x;
  return S_OK;
}

// Rounds half to even, as Automation rounds reals into integers.
HRESULT real_to_int(double x, long long* out) {
  if (!(x > -9.2e18 && x < 9.2e18)) return DISP_E_OVERFLOW;
  *out = static_cast<long long>(std::nearbyint(x));
  return S_OK;
}

HRESULT fit_int(long long n, VARTYPE vt, VARIANT* out) {
  auto in = [&](long long lo, long long hi) { return n >= lo && n <= hi; };
  switch (vt) {
    case VT_I1: if (!in(SCHAR_MIN, SCHAR_MAX)) return DISP_E_OVERFLOW; out->cVal = static_cast<CHAR>(n); break;
    case VT_UI1: if (!in(0, UCHAR_MAX)) return DISP_E_OVERFLOW; out->bVal = static_cast<BYTE>(n); break;
    case VT_I2: if (!in(SHRT_MIN, SHRT_MAX)) return DISP_E_OVERFLOW; out->iVal = static_cast<SHORT>(n); break;
    case VT_UI2: if (!in(0, USHRT_MAX)) return DISP_E_OVERFLOW; out->uiVal = static_cast<USHORT>(n); break;
    case VT_I4: case VT_INT: case VT_ERROR:
      if (!in(INT32_MIN, INT32_MAX)) return DISP_E_OVERFLOW;
      out->lVal = static_cast<LONG>(n);
      break;
    case VT_UI4: case VT_UINT:
      if (!in(0, UINT32_MAX)) return DISP_E_OVERFLOW;
      out->ulVal = static_cast<ULONG>(n);
      break;
    case VT_I8: out->llVal = n; break;
    case VT_UI8: if (n < 0) return DISP_E_OVERFLOW; out->ullVal = static_cast<ULONGLONG>(n); break;
    default: return DISP_E_TYPEMISMATCH;
  }
  out->vt = vt;
  return S_OK;
}

std::wstring real_text(double d) {
  wchar_t buf[64];
  std::swprintf(buf, 64, L"%.15G", d);
  return buf;
}

// The conversion itself, into a fresh VARIANT `out`.
HRESULT convert(const VARIANT& src, USHORT flags, VARTYPE vt, VARIANT* out) {
  VariantInit(out);
  const VARTYPE sbase = src.vt & VT_TYPEMASK;
  if (vt == VT_EMPTY) return S_OK;
  if (vt == VT_NULL) {
    if (sbase != VT_NULL && sbase != VT_EMPTY) return DISP_E_TYPEMISMATCH;
    out->vt = VT_NULL;
    return S_OK;
  }
  if (sbase == VT_NULL && !(src.vt & VT_BYREF)) return DISP_E_TYPEMISMATCH;

  // Objects: to an interface by QueryInterface, to a value through the
  // object's value property.
  if (sbase == VT_DISPATCH || sbase == VT_UNKNOWN) {
    IUnknown* unk = (src.vt & VT_BYREF) ? *src.ppunkVal : src.punkVal;
    if (vt == VT_DISPATCH || vt == VT_UNKNOWN) {
      if (!unk) {
        out->vt = vt;
        out->punkVal = nullptr;
        return S_OK;
      }
      void* p = nullptr;
      HRESULT hr = unk->QueryInterface(vt == VT_DISPATCH ? IID_IDispatch : IID_IUnknown, &p);
      if (FAILED(hr)) return hr == E_NOINTERFACE ? DISP_E_TYPEMISMATCH : hr;
      out->vt = vt;
      out->punkVal = static_cast<IUnknown*>(p);
      return S_OK;
    }
    if (flags & VARIANT_NOVALUEPROP) return DISP_E_TYPEMISMATCH;
    if (!unk) return DISP_E_TYPEMISMATCH;
    IDispatch* disp = nullptr;
    if (FAILED(unk->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&disp))) || !disp)
      return DISP_E_TYPEMISMATCH;
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VARIANT value;
    VariantInit(&value);
    HRESULT hr = disp->Invoke(DISPID_VALUE, IID_NULL, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value,
                              nullptr, nullptr);
    disp->Release();
    if (FAILED(hr)) return hr == DISP_E_MEMBERNOTFOUND ? DISP_E_TYPEMISMATCH : hr;
    if ((value.vt & VT_TYPEMASK) == VT_DISPATCH || (value.vt & VT_TYPEMASK) == VT_UNKNOWN) {
      VariantClear(&value);
      return DISP_E_TYPEMISMATCH;
    }
    hr = convert(value, flags, vt, out);
    VariantClear(&value);
    return hr;
  }
  if (vt == VT_DISPATCH || vt == VT_UNKNOWN) return DISP_E_TYPEMISMATCH;

  Scalar s;
  HRESULT hr = read_scalar(src, &s);
  if (FAILED(hr)) return hr;

  if (vt == VT_BSTR) {
    std::wstring text;
    switch (s.kind) {
      case Scalar::Empty: break;
      case Scalar::Text: text = s.s; break;
      case Scalar::Real: text = real_text(s.d); break;
      case Scalar::Int:
        if (sbase == VT_BOOL && (flags & VARIANT_ALPHABOOL)) text = s.i ? L"True" : L"False";
        else text = std::to_wstring(s.i);
        break;
    }
    out->bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
    if (!out->bstrVal) return E_OUTOFMEMORY;
    out->vt = VT_BSTR;
    return S_OK;
  }

  // Number-expecting targets: text first becomes a number.
  bool is_int = true;
  long long i = 0;
  double d = 0;
  switch (s.kind) {
    case Scalar::Empty: break;
    case Scalar::Int: i = s.i; break;
    case Scalar::Real: is_int = false; d = s.d; break;
    case Scalar::Text:
      if (vt == VT_BOOL && (equals_nocase(trim(s.s), L"True") || equals_nocase(trim(s.s), L"False"))) {
        i = equals_nocase(trim(s.s), L"True") ? -1 : 0;
        break;
      }
      hr = text_to_number(s.s, &is_int, &i, &d);
      if (FAILED(hr)) return hr;
      break;
  }
  if (vt == VT_BOOL) {
    out->vt = VT_BOOL;
    out->boolVal = (is_int ? i != 0 : d != 0) ? VARIANT_TRUE : VARIANT_FALSE;
    return S_OK;
  }
  if (vt == VT_R8 || vt == VT_R4 || vt == VT_DATE) {
    double x = is_int ? static_cast<double>(i) : d;
    if (vt == VT_R4) {
      out->fltVal = static_cast<float>(x);
    } else {
      out->dblVal = x;
    }
    out->vt = vt;
    return S_OK;
  }
  if (!is_int) {
    hr = real_to_int(d, &i);
    if (FAILED(hr)) return hr;
  }
  return fit_int(i, vt, out);
}

}  // namespace

void VariantInit(VARIANTARG* v) {
  if (!v) return;
  v->vt = VT_EMPTY;
  v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
  v->ullVal = 0;
}

HRESULT VariantClear(VARIANTARG* v) {
  if (!v) return E_INVALIDARG;
  if (!(v->vt & VT_BYREF)) {
    if (!known_type(v->vt) || (v->vt & VT_ARRAY)) return DISP_E_BADVARTYPE;
    switch (v->vt) {
      case VT_BSTR: SysFreeString(v->bstrVal); break;
      case VT_DISPATCH: case VT_UNKNOWN:
        if (v->punkVal) v->punkVal->Release();
        break;
      default: break;
    }
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANTARG* dest, const VARIANTARG* src) {
  if (!dest || !src) return E_INVALIDARG;
  if (dest == src) return S_OK;
  if (!(src->vt & VT_BYREF) && (!known_type(src->vt) || (src->vt & VT_ARRAY))) return DISP_E_BADVARTYPE;
  VARIANT copy = *src;
  if (!(src->vt & VT_BYREF)) {
    if (src->vt == VT_BSTR && src->bstrVal) {
      copy.bstrVal = SysAllocStringLen(src->bstrVal, SysStringLen(src->bstrVal));
      if (!copy.bstrVal) return E_OUTOFMEMORY;
    } else if ((src->vt == VT_DISPATCH || src->vt == VT_UNKNOWN) && src->punkVal) {
      src->punkVal->AddRef();
    }
  }
  HRESULT hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&copy);
    return hr;
  }
  *dest = copy;
  return S_OK;
}

HRESULT VariantChangeType(VARIANTARG* dest, const VARIANTARG* src, USHORT flags, VARTYPE vt) {
  if (!dest || !src) return E_INVALIDARG;
  if ((vt & (VT_BYREF | VT_ARRAY)) || !known_type(vt) || vt == VT_VARIANT) return DISP_E_BADVARTYPE;
  if (!(src->vt & VT_BYREF) && !known_type(src->vt)) return DISP_E_BADVARTYPE;
  VARIANT result;
  VariantInit(&result);
  HRESULT hr = src->vt == vt ? VariantCopy(&result, src) : convert(*src, flags, vt, &result);
  if (FAILED(hr)) return hr;
  // The source may be the destination: the result replaces it only now.
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *dest = result;
  return S_OK;
}

HRESULT VariantChangeTypeEx(VARIANTARG* dest, const VARIANTARG* src, LCID, USHORT flags, VARTYPE vt) {
  return VariantChangeType(dest, src, flags, vt);
}
