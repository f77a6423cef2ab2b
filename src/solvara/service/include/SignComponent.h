// The bridge to the certificate signing control "Vomex.CASign.1": the
// service's view of its function table and the two signing calls.
#pragma once

#include <windows.h>
#include <oaidl.h>

#include <string>

// What the last successful component signing reported: the signed text, the
// certificate (Base64) and its serial text.
extern std::string g_strSignText;
extern std::string g_strSignCert;
extern std::string g_strSignCertID;

// The control's dual interface as the service calls it, slot by slot.
struct ICASignControl : IDispatch {
  virtual HRESULT STDMETHODCALLTYPE SignData(BSTR data, LONG mode, LONG* result) = 0;  // 7
  virtual HRESULT STDMETHODCALLTYPE GetSignValue(BSTR* value) = 0;                     // 8
  virtual HRESULT STDMETHODCALLTYPE SignDataP7(BSTR data, LONG* result) = 0;           // 9
  virtual HRESULT STDMETHODCALLTYPE GetSignCert(BSTR* value) = 0;                      // 10
  virtual HRESULT STDMETHODCALLTYPE SetSignCert(BSTR certificate) = 0;                 // 11
  virtual HRESULT STDMETHODCALLTYPE GetSignText(BSTR* value) = 0;                      // 12
  virtual HRESULT STDMETHODCALLTYPE Reserved13() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved14() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved15() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved16() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved17() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved18() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetShowMessage(LONG show) = 0;  // 19
  virtual HRESULT STDMETHODCALLTYPE Reserved20() = 0;
  virtual HRESULT STDMETHODCALLTYPE ClearState() = 0;  // 21
  virtual HRESULT STDMETHODCALLTYPE Reserved22() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved23() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved24() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved25() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved26() = 0;
  virtual HRESULT STDMETHODCALLTYPE Reserved27() = 0;
  virtual HRESULT STDMETHODCALLTYPE SetUseKey(LONG use) = 0;  // 28
  virtual HRESULT STDMETHODCALLTYPE Reserved29() = 0;
  virtual HRESULT STDMETHODCALLTYPE GetLastErrorCode(LONG* code) = 0;  // 30
};

// The control's ProgID and the interface the service asks it for.
extern const wchar_t kSignComponentProgId[];
extern const IID IID_ICASignControl;

struct SignResult {
  DWORD code = 1;
  std::string text;  // the signature when code is 0, else the error text
};

// Signs `data` (mode 1 text, 2 file) with `certificate` preset when it is
// not empty. Code 0 with a non-empty text is a signature.
SignResult CallSignComponent(const std::string& certificate, const std::string& data, LONG mode);
// PKCS #7 signing: the signature text, "vomexx error" when the control
// refused, the empty text after a failure of the control itself.
std::string CallSignComponentP7(const std::string& data);
