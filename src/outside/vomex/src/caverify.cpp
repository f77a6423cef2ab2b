// The verification control: PKCS #1 signatures of the signing control and
// PKCS #7 signed data, checked with OpenSSL; it needs no key.
#include "comstub/object.h"
#include "comstub/pkcs7.h"
#include "comstub/text.h"
#include "certs.h"
#include "dialogs.h"
#include "vomex/CAVerify.h"
#include "vomex/CASign.h"

namespace vomex {
namespace {

class CAVerify : public comstub::Object<ICAVerify, &IID_ICAVerify> {
 public:
  CAVerify() { show_message_ = true; }

  STDMETHODIMP VerifySignedData(BSTR data, BSTR certificate, BSTR signature, LONG mode, LONG* result) override {
    return comstub::guarded([&]() -> HRESULT {
      if (!result) return E_POINTER;
      *result = static_cast<LONG>(VOMEX_E_PARAM_TYPE);
      if (mode != VOMEX_SIGN_TEXT && mode != VOMEX_SIGN_FILE) return S_OK;
      std::string der, sig;
      if (!comstub::unbase64(comstub::bstr_text(certificate), &der) || !is_certificate(der)) {
        *result = static_cast<LONG>(VOMEX_E_CERT_FORMAT);
      } else if (!comstub::unbase64(comstub::bstr_text(signature), &sig) ||
                 !comstub::verify_raw_signature(der, ansi_bytes(data, SysStringLen(data)), sig)) {
        *result = static_cast<LONG>(VOMEX_E_BAD_SIGNATURE);
      } else {
        *result = VOMEX_OK;
      }
      if (*result) fail(L"验证签名失败");
      return S_OK;
    });
  }
  STDMETHODIMP VerifySignedDataP7(BSTR signed_data, LONG* result) override {
    return comstub::guarded([&]() -> HRESULT {
      if (!result) return E_POINTER;
      content_.clear();
      signer_.clear();
      std::string der;
      if (!comstub::unbase64(comstub::bstr_text(signed_data), &der) || der.empty()) {
        *result = static_cast<LONG>(VOMEX_E_BAD_SIGNED_DATA);
      } else {
        switch (comstub::verify_pkcs7(der, &content_, &signer_)) {
          case comstub::P7Error::kOk: *result = VOMEX_OK; break;
          case comstub::P7Error::kSignature: *result = static_cast<LONG>(VOMEX_E_BAD_SIGNATURE); break;
          case comstub::P7Error::kCertFormat: *result = static_cast<LONG>(VOMEX_E_CERT_FORMAT); break;
          default: *result = static_cast<LONG>(VOMEX_E_BAD_SIGNED_DATA); break;
        }
      }
      if (*result) {
        content_.clear();
        signer_.clear();
        fail(L"验证PKCS7签名失败");
      }
      return S_OK;
    });
  }
  STDMETHODIMP GetP7Content(BSTR* value) override {
    return comstub::guarded([&]() -> HRESULT {
      if (!value) return E_POINTER;
      const std::wstring text = comstub::from_ansi(content_);
      *value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      return *value ? S_OK : E_OUTOFMEMORY;
    });
  }
  STDMETHODIMP GetP7SignCert(BSTR* value) override {
    return comstub::guarded([&]() -> HRESULT {
      if (!value) return E_POINTER;
      *value = comstub::ascii_bstr(comstub::base64(signer_));
      return *value ? S_OK : E_OUTOFMEMORY;
    });
  }
  STDMETHODIMP SetShowMessage(LONG show) override {
    show_message_ = show != 0;
    return S_OK;
  }
  COMSTUB_RESERVED(1)
  COMSTUB_RESERVED(6) COMSTUB_RESERVED(7)

      private : void fail(const std::wstring& text) const {
    if (show_message_) show_error(text);
  }
  std::string content_, signer_;
};

}  // namespace

IClassFactory* caverify_factory() {
  static comstub::Factory<CAVerify> factory;
  return &factory;
}

}  // namespace vomex
