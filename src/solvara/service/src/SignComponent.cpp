#include "SignComponent.h"

#include <objbase.h>
#include <oleauto.h>

#include "CUser.h"
#include "CertUtil.h"
#include "ServiceLog.h"

std::string g_strSignText;
std::string g_strSignCert;
std::string g_strSignCertID;

const wchar_t kSignComponentProgId[] = L"Vomex.CASign.1";
// {FA01888E-D038-4772-95CF-2D9E26AE2329}
const IID IID_ICASignControl = {0xFA01888E, 0xD038, 0x4772, {0x95, 0xCF, 0x2D, 0x9E, 0x26, 0xAE, 0x23, 0x29}};

namespace {
// A failing call of the control, as the call wrapper raises it.
struct ComCallError {
  HRESULT hr;
};

void check(HRESULT hr) {
  if (FAILED(hr)) throw ComCallError{hr};
}

// BSTR in: the service's 8-bit text widened with the ANSI code page.
class InText {
 public:
  explicit InText(const std::string& text) : b_(SysAllocString(CUser().StrToWStr(text).c_str())) {}
  ~InText() { SysFreeString(b_); }
  InText(const InText&) = delete;
  InText& operator=(const InText&) = delete;
  operator BSTR() const { return b_; }

 private:
  BSTR b_;
};

// BSTR out, narrowed with the ANSI code page.
std::string read_text(ICASignControl* c, HRESULT (STDMETHODCALLTYPE ICASignControl::*get)(BSTR*)) {
  BSTR value = nullptr;
  HRESULT hr = (c->*get)(&value);
  std::string text = value ? CUser().WStrToStr(std::wstring(value, SysStringLen(value))) : std::string();
  SysFreeString(value);
  check(hr);
  return text;
}

// Uninitialises COM on every way out of a call.
struct ComScope {
  ComScope() { CoInitialize(nullptr); }
  ~ComScope() { CoUninitialize(); }
};

// Creates the control, its message boxes off and the key in use; the two
// switches are set without looking at their results.
ICASignControl* create_control() {
  CLSID clsid{};
  check(CLSIDFromProgID(kSignComponentProgId, &clsid));
  void* p = nullptr;
  check(CoCreateInstance(clsid, nullptr, CLSCTX_ALL, IID_ICASignControl, &p));
  if (!p) throw ComCallError{E_NOINTERFACE};
  auto* control = static_cast<ICASignControl*>(p);
  control->SetShowMessage(0);
  control->SetUseKey(1);
  return control;
}

struct Released {
  ICASignControl* c = nullptr;
  ~Released() {
    if (c) c->Release();
  }
};
}  // namespace

SignResult CallSignComponent(const std::string& certificate, const std::string& data, LONG mode) {
  ComScope com;
  Released control;
  SignResult r;
  try {
    control.c = create_control();
    if (!certificate.empty()) check(control.c->SetSignCert(InText(certificate)));
    LONG result = 0;
    check(control.c->SignData(InText(data), mode, &result));
    if (result != 0) {
      r.code = static_cast<DWORD>(result);
      r.text = GetSignComponentErrorText(r.code);
      SvcLogError("Vomexx return error, errcode=0x%x, errString=%s.", static_cast<unsigned>(r.code), r.text.c_str());
      return r;
    }
    r.text = read_text(control.c, &ICASignControl::GetSignValue);
    g_strSignCert = read_text(control.c, &ICASignControl::GetSignCert);
    g_strSignText = read_text(control.c, &ICASignControl::GetSignText);
    g_strSignCertID = SerialOfBase64Cert(g_strSignCert).substr(0, 99);
    r.code = 0;
    return r;
  } catch (const ComCallError&) {
    // The control's own last error replaces the 1; without a control (it
    // could not be created), or when asking fails in turn or reports 0, the
    // 1 stays, so that a failed call is never taken for a signature.
    r.code = 1;
    LONG last = 0;
    if (control.c && SUCCEEDED(control.c->GetLastErrorCode(&last)) && last != 0) r.code = static_cast<DWORD>(last);
    r.text = GetSignComponentErrorText(r.code);
    if (r.text.empty()) r.text = RemoveChar('\n', RemoveChar('\r', GetSystemErrorText(r.code)));
    SvcLogError("Vomexx exception, errcode=0x%x, errString=%s.", static_cast<unsigned>(r.code), r.text.c_str());
    return r;
  }
}

std::string CallSignComponentP7(const std::string& data) {
  ComScope com;
  Released control;
  try {
    control.c = create_control();
    LONG result = 0;
    check(control.c->SignDataP7(InText(data), &result));
    if (result != 0) return "vomexx error";
    return read_text(control.c, &ICASignControl::GetSignValue);
  } catch (const ComCallError&) {
    if (control.c) control.c->ClearState();
    return {};
  }
}
