// Texts the checkers take from a certificate of the "MY" store, and the COM
// handling of their controls.
#pragma once

#include <windows.h>
#include <wincrypt.h>
#include <objbase.h>

#include <string>

namespace certcheck {

// Base64 of the DER (no line breaks).
std::wstring CertBase64(PCCERT_CONTEXT cert);
// SHA-1 thumbprint, 40 upper-case hex digits; empty when it cannot be had.
std::wstring CertDigest(PCCERT_CONTEXT cert);
// The subject's or issuer's common name from its upper-cased X.500 text.
std::wstring SubjectCN(PCCERT_CONTEXT cert);
std::wstring IssuerCN(PCCERT_CONTEXT cert);
// The "MY" store of the current user: four attempts in all; null when none opened.
HCERTSTORE OpenMyStore();

// A failed HRESULT of a control's method that returns a value.
struct ControlError {
  HRESULT hr;
};
inline void Check(HRESULT hr) {
  if (FAILED(hr)) throw ControlError{hr};
}

// COM on this thread for the life of one control.
class ComScope {
 public:
  ComScope() { CoInitialize(nullptr); }
  ~ComScope() { CoUninitialize(); }
  ComScope(const ComScope&) = delete;
  ComScope& operator=(const ComScope&) = delete;
};

// Owns one interface pointer.
template <class I>
class ComPtr {
 public:
  ComPtr() = default;
  ~ComPtr() { reset(); }
  ComPtr(const ComPtr&) = delete;
  ComPtr& operator=(const ComPtr&) = delete;
  I** out() {
    reset();
    return &p_;
  }
  void reset() {
    if (p_) p_->Release();
    p_ = nullptr;
  }
  I* operator->() const { return p_; }
  I* get() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  I* p_ = nullptr;
};

// Owns one BSTR.
class Bstr {
 public:
  Bstr() = default;
  explicit Bstr(const std::wstring& text) : b_(SysAllocStringLen(text.data(), static_cast<UINT>(text.size()))) {}
  ~Bstr() { SysFreeString(b_); }
  Bstr(const Bstr&) = delete;
  Bstr& operator=(const Bstr&) = delete;
  BSTR get() const { return b_; }
  BSTR* out() {
    SysFreeString(b_);
    b_ = nullptr;
    return &b_;
  }
  std::wstring text() const { return std::wstring(b_ ? b_ : L"", SysStringLen(b_)); }

 private:
  BSTR b_ = nullptr;
};

// A VARIANT text (VT_BSTR) that frees itself.
class VariantText {
 public:
  explicit VariantText(const std::wstring& text) {
    VariantInit(&v_);
    v_.vt = VT_BSTR;
    v_.bstrVal = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  }
  ~VariantText() { VariantClear(&v_); }
  VariantText(const VariantText&) = delete;
  VariantText& operator=(const VariantText&) = delete;
  const VARIANT& get() const { return v_; }

 private:
  VARIANT v_;
};

// The class of a registered ProgID, or false.
bool ClassOf(const wchar_t* progid, CLSID* clsid);

}  // namespace certcheck
