// MFC's late-bound dispatch driver and its exceptions.
//
// As in MFC, a failed call throws a pointer: COleDispatchException* when the
// object raised an exception (DISP_E_EXCEPTION), COleException* otherwise;
// the catcher ends it with Delete(). Text arguments (VTS_BSTR) are TCHAR
// texts of the caller, text results (VT_BSTR) go to the caller's CString.
#pragma once

#include <cstdarg>

#include "afxstr.h"
#include "objbase.h"
#include "oleauto.h"

#ifndef KOVA_MFC_CEXCEPTION
#define KOVA_MFC_CEXCEPTION
class CException {
 public:
  virtual ~CException() = default;
  void Delete() { delete this; }
  virtual BOOL GetErrorMessage(LPTSTR text, UINT max, UINT* help_context = nullptr) const;
};
#endif

class COleException : public CException {
 public:
  explicit COleException(SCODE sc) : m_sc(sc) {}
  static SCODE Process(const CException* e);
  BOOL GetErrorMessage(LPTSTR text, UINT max, UINT* help_context = nullptr) const override;
  SCODE m_sc;
};

class COleDispatchException : public CException {
 public:
  COleDispatchException(LPCTSTR description, UINT help_id, WORD code)
      : m_wCode(code), m_strDescription(description ? description : _T("")), m_dwHelpContext(help_id) {}
  BOOL GetErrorMessage(LPTSTR text, UINT max, UINT* help_context = nullptr) const override;
  WORD m_wCode;
  SCODE m_scError = 0;
  CString m_strSource;
  CString m_strDescription;
  CString m_strHelpFile;
  DWORD m_dwHelpContext;
};

// Parameter type strings: one byte per argument, the VARTYPE with VT_BYREF
// folded into 0x40. VTS_BSTR takes an LPCTSTR of the caller's width.
#define VTS_NONE ""
#define VTS_I2 "\x02"
#define VTS_I4 "\x03"
#define VTS_R4 "\x04"
#define VTS_R8 "\x05"
#define VTS_DATE "\x07"
#define VTS_WBSTR "\x08"
#define VTS_ABSTR "\x7E"
#ifdef UNICODE
#define VTS_BSTR VTS_WBSTR
#else
#define VTS_BSTR VTS_ABSTR
#endif
#define VTS_DISPATCH "\x09"
#define VTS_SCODE "\x0A"
#define VTS_BOOL "\x0B"
#define VTS_VARIANT "\x0C"
#define VTS_UNKNOWN "\x0D"
#define VTS_UI1 "\x11"
#define VTS_PI2 "\x42"
#define VTS_PI4 "\x43"
#define VTS_PR8 "\x45"
#define VTS_PBSTR "\x48"
#define VTS_PDISPATCH "\x49"
#define VTS_PBOOL "\x4B"
#define VTS_PVARIANT "\x4C"
#define VTS_PUI1 "\x51"

class COleDispatchDriver {
 public:
  COleDispatchDriver() = default;
  explicit COleDispatchDriver(LPDISPATCH dispatch, BOOL auto_release = TRUE)
      : m_lpDispatch(dispatch), m_bAutoRelease(auto_release) {}
  // Shares the other's object (one more reference).
  COleDispatchDriver(const COleDispatchDriver& other);
  COleDispatchDriver& operator=(const COleDispatchDriver& other);
  virtual ~COleDispatchDriver() { ReleaseDispatch(); }

  // By ProgID or CLSID text; FALSE when the class cannot be made (the
  // reason in `error` when given). Needs COM initialised on the thread.
  BOOL CreateDispatch(LPCTSTR progid, COleException* error = nullptr);
  BOOL CreateDispatch(REFCLSID clsid, COleException* error = nullptr);
  void AttachDispatch(LPDISPATCH dispatch, BOOL auto_release = TRUE);
  LPDISPATCH DetachDispatch();
  void ReleaseDispatch();

  // `ret` points at a variable of the type `vt_ret` names: void for
  // VT_EMPTY, LONG, SHORT, BYTE, BOOL (for VT_BOOL), double, float, CString
  // (VT_BSTR), LPDISPATCH, LPUNKNOWN or VARIANT. The arguments follow
  // `param_info`.
  void InvokeHelper(DISPID id, WORD flags, VARTYPE vt_ret, void* ret, const BYTE* param_info, ...) {
    va_list ap;
    va_start(ap, param_info);
    InvokeHelperV(id, flags, vt_ret, ret, param_info, ap);
    va_end(ap);
  }
  void InvokeHelperV(DISPID id, WORD flags, VARTYPE vt_ret, void* ret, const BYTE* param_info, va_list ap) {
    invoke_core(id, flags, vt_ret, ret, param_info, ap, sizeof(TCHAR) == sizeof(wchar_t));
  }
  void GetProperty(DISPID id, VARTYPE vt, void* value) const {
    const_cast<COleDispatchDriver*>(this)->InvokeHelper(id, DISPATCH_PROPERTYGET, vt, value, nullptr);
  }
  // One value of type `vt` follows, passed as InvokeHelper passes it
  // (VT_BSTR: an LPCTSTR). Objects are put by reference (PROPERTYPUTREF).
  void SetProperty(DISPID id, VARTYPE vt, ...) {
    BYTE info[2] = {static_cast<BYTE>(vt == VT_BSTR ? VTS_BSTR[0] : vt), 0};
    va_list ap;
    va_start(ap, vt);
    InvokeHelperV(id, vt == VT_DISPATCH ? DISPATCH_PROPERTYPUTREF : DISPATCH_PROPERTYPUT, VT_EMPTY, nullptr, info,
                  ap);
    va_end(ap);
  }

  operator LPDISPATCH() const { return m_lpDispatch; }

  LPDISPATCH m_lpDispatch = nullptr;
  BOOL m_bAutoRelease = TRUE;

 private:
  void invoke_core(DISPID id, WORD flags, VARTYPE vt_ret, void* ret, const BYTE* param_info, va_list ap,
                   bool wide_text);
};

void AfxThrowOleException(SCODE sc);
