// The encryption control: PKCS #7 envelopes to the recipient certificate,
// opened on the plugged key that holds it.
#include <openssl/crypto.h>

#include "comstub/keys.h"
#include "comstub/object.h"
#include "comstub/pkcs7.h"
#include "comstub/text.h"
#include "certs.h"
#include "dialogs.h"
#include "vomex/CACrypt.h"
#include "vomex/CASign.h"

namespace vomex {
namespace {

class CACrypt : public comstub::Object<ICACrypt, &IID_ICACrypt> {
 public:
  CACrypt() { show_message_ = true; }
  ~CACrypt() override { wipe(); }

  STDMETHODIMP SetEncCert(BSTR certificate) override {
    return comstub::guarded([&]() -> HRESULT {
      cert_.clear();
      std::string der;
      if (!comstub::unbase64(comstub::bstr_text(certificate), &der) || !is_certificate(der)) return E_INVALIDARG;
      cert_ = std::move(der);
      return S_OK;
    });
  }
  STDMETHODIMP EncryptString(BSTR text, LONG* result) override {
    return comstub::guarded([&]() -> HRESULT {
      if (!result) return E_POINTER;
      encrypted_.clear();
      std::string der;
      ULONG rc = seal(ansi_bytes(text, SysStringLen(text)), &der);
      if (!rc) encrypted_ = comstub::base64(der);
      *result = static_cast<LONG>(finish(rc, L"加密失败"));
      return S_OK;
    });
  }
  STDMETHODIMP DecryptString(BSTR encrypted, LONG* result) override {
    return comstub::guarded([&]() -> HRESULT {
      if (!result) return E_POINTER;
      wipe();
      std::string der, plain;
      ULONG rc = comstub::unbase64(comstub::bstr_text(encrypted), &der) ? open(der, &plain) : VOMEX_E_BAD_ENVELOPE;
      if (!rc) decrypted_ = std::move(plain);
      *result = static_cast<LONG>(finish(rc, L"解密失败"));
      return S_OK;
    });
  }
  STDMETHODIMP GetEncryptedString(BSTR* value) override {
    return comstub::guarded([&]() -> HRESULT {
      if (!value) return E_POINTER;
      *value = comstub::ascii_bstr(encrypted_);
      return *value ? S_OK : E_OUTOFMEMORY;
    });
  }
  STDMETHODIMP GetDecryptedString(BSTR* value) override {
    return comstub::guarded([&]() -> HRESULT {
      if (!value) return E_POINTER;
      std::wstring text = comstub::from_ansi(decrypted_);
      *value = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
      return *value ? S_OK : E_OUTOFMEMORY;
    });
  }
  STDMETHODIMP EncryptFile(BSTR source, BSTR destination, LONG* result) override {
    return file_op(source, destination, result, true);
  }
  STDMETHODIMP DecryptFile(BSTR source, BSTR destination, LONG* result) override {
    return file_op(source, destination, result, false);
  }
  STDMETHODIMP SetShowMessage(LONG show) override {
    show_message_ = show != 0;
    return S_OK;
  }
  COMSTUB_RESERVED(4)
  COMSTUB_RESERVED(5) COMSTUB_RESERVED(6) COMSTUB_RESERVED(7) COMSTUB_RESERVED(8) COMSTUB_RESERVED(9)
      COMSTUB_RESERVED(14) COMSTUB_RESERVED(15) COMSTUB_RESERVED(16) COMSTUB_RESERVED(17)

          private : void wipe() {
    OPENSSL_cleanse(decrypted_.data(), decrypted_.size());
    decrypted_.clear();
  }
  ULONG finish(ULONG rc, const wchar_t* what) const {
    if (rc && rc != VOMEX_E_CANCELLED && show_message_) show_error(what);
    return rc;
  }
  ULONG seal(const std::string& plain, std::string* der) const {
    if (cert_.empty()) return VOMEX_E_NO_ENC_CERT;
    return comstub::envelope(cert_, plain, der) == comstub::P7Error::kOk ? VOMEX_OK : VOMEX_E_CERT_FORMAT;
  }
  // The key that holds the recipient certificate, logged in with the user's PIN.
  ULONG open(const std::string& der, std::string* plain) const {
    if (cert_.empty()) return VOMEX_E_NO_ENC_CERT;
    std::vector<comstub::KeyCert> certs;
    size_t keys = 0;
    if (ULONG rc = comstub::list_certs(false, &certs, &keys)) return rc;
    if (keys == 0) return VOMEX_E_NO_KEY;
    const comstub::KeyCert* holder = nullptr;
    for (const auto& c : certs)
      if (c.der == cert_) holder = &c;
    if (!holder) return VOMEX_E_NO_KEY_FOR_CERT;
    comstub::KeySession key;
    if (ULONG rc = key.open(*holder)) return rc;
    if (ULONG rc = login(key)) return rc;
    ULONG key_rc = SAR_OK;
    switch (comstub::open_envelope(der, cert_, key, plain, &key_rc)) {
      case comstub::P7Error::kOk: return VOMEX_OK;
      case comstub::P7Error::kKey: return key_rc;
      default: return VOMEX_E_BAD_ENVELOPE;
    }
  }
  ULONG login(comstub::KeySession& key) const {
    ULONG left = 0;
    if (key.tries_left(&left) == SAR_OK && left == 0) return SAR_PIN_LOCKED;
    const std::wstring name = common_name(cert_);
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
  HRESULT file_op(BSTR source, BSTR destination, LONG* result, bool encrypt) {
    return comstub::guarded([&]() -> HRESULT {
      if (!result) return E_POINTER;
      const std::wstring from = comstub::bstr_text(source), to = comstub::bstr_text(destination);
      std::string in, out;
      ULONG rc = VOMEX_OK;
      if (from.empty() || to.empty()) {
        rc = VOMEX_E_NO_FILE_PATH;
      } else if (!comstub::read_file(from, &in)) {
        rc = VOMEX_E_OPEN_FILE;
      } else {
        rc = encrypt ? seal(in, &out) : open(in, &out);
        if (!rc && !comstub::write_file(to, out)) rc = VOMEX_E_OPEN_FILE;
      }
      OPENSSL_cleanse(out.data(), out.size());
      if (!encrypt) OPENSSL_cleanse(in.data(), in.size());
      *result = static_cast<LONG>(finish(rc, encrypt ? L"文件加密失败" : L"文件解密失败"));
      return S_OK;
    });
  }

  std::string cert_;
  std::string encrypted_, decrypted_;
};

}  // namespace

IClassFactory* cacrypt_factory() {
  static comstub::Factory<CACrypt> factory;
  return &factory;
}

}  // namespace vomex
