// The NetONEX certificate controls: the collection, the certificate object,
// the PKCS #7 object, their class factories and self-registration.
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pkcs7.h>
#include <openssl/x509.h>

#include <atomic>
#include <iterator>
#include <cwctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <string>
#include <vector>

#include <windows.h>
#include <host/extras.h>

#include "afxwin.h"
#include "host/com.h"
#include "comstub/keys.h"
#include "comstub/object.h"
#include "comstub/pkcs7.h"
#include "comstub/text.h"
#include "netonex/NetONEX.h"

namespace netonex {
namespace {

const wchar_t kTitle[] = L"NetONEX";

using comstub::base64;
using comstub::guarded;
using comstub::KeyCert;
using comstub::KeySession;
using comstub::list_certs;
using comstub::unbase64;
using comstub::variant_text;

BSTR to_bstr(const std::string& ascii) { return comstub::ascii_bstr(ascii); }

std::string upper_hex_only(const wchar_t* text, UINT len) { return comstub::upper_hex_only(std::wstring(text, len)); }

// --- the PIN dialog ------------------------------------------------------------

constexpr int kPinEdit = 1001;

class PinDialog : public CDialog {
 public:
  PinDialog(const std::wstring& message) : CDialog(make_template(message)) {}
  ~PinDialog() override { OPENSSL_cleanse(pin_, sizeof pin_); }
  const char* pin() const { return pin_; }

 protected:
  void OnOK() override {
    HWND edit = ::GetDlgItem(m_hWnd, kPinEdit);
    wchar_t wide[64] = {};
    int n = ::GetWindowTextW(edit, wide, 64);
    ::SetWindowTextW(edit, L"");
    int bytes = n > 0 ? ::WideCharToMultiByte(CP_ACP, 0, wide, n, pin_, sizeof pin_ - 1, nullptr, nullptr) : 0;
    OPENSSL_cleanse(wide, sizeof wide);
    if (bytes <= 0) return;
    pin_[bytes] = 0;
    EndDialog(IDOK);
  }

 private:
  static host::mfc::DialogTemplate make_template(const std::wstring& message) {
    host::mfc::DialogTemplate t;
    t.caption = kTitle;
    t.items = {
        {1000, L"Static", L"请输入用户PIN码："},
        {1002, L"Static", message},
        {kPinEdit, L"Edit", L"", ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP},
        {IDOK, L"Button", L"确定", BS_DEFPUSHBUTTON | WS_TABSTOP},
        {IDCANCEL, L"Button", L"取消", BS_PUSHBUTTON | WS_TABSTOP},
    };
    return t;
  }
  char pin_[64] = {};
};

// --- common object plumbing ----------------------------------------------------

template <class I, const IID* Iid>
class Object : public comstub::Object<I, Iid> {
 protected:
  void tell(const std::wstring& text) const { comstub::Object<I, Iid>::tell(kTitle, text); }
};

#define RESERVED(n) \
  STDMETHODIMP Reserved##n() override { return E_NOTIMPL; }

// --- the certificate object ----------------------------------------------------

class Certificate : public Object<ICertificateX, &IID_ICertificateX> {
 public:
  Certificate() = default;
  explicit Certificate(KeyCert cert, bool show) : cert_(std::move(cert)), has_cert_(true) { this->show_message_ = show; }
  ~Certificate() override { OPENSSL_cleanse(pin_.data(), pin_.size()); }

  STDMETHODIMP put_ShowMessage(LONG show) override {
    show_message_ = show != 0;
    return S_OK;
  }
  STDMETHODIMP EncryptText(VARIANT base64_plain, BSTR* enveloped) override {
    return guarded([&]() -> HRESULT {
      if (!enveloped) return E_POINTER;
      *enveloped = nullptr;
      std::wstring text;
      std::string plain, blob;
      if (!has_cert_ || !variant_text(base64_plain, &text) || !unbase64(text, &plain)) return empty(enveloped, L"加密失败");
      KeySession key;
      ULONG rc = key.open(cert_);
      if (!rc) rc = cert_.sm2 ? key.sm2_encrypt(plain, &blob) : key.rsa_encrypt(plain, &blob);
      OPENSSL_cleanse(plain.data(), plain.size());
      if (rc) return empty(enveloped, L"加密失败");
      *enveloped = to_bstr(base64(blob));
      return *enveloped ? S_OK : E_OUTOFMEMORY;
    });
  }
  STDMETHODIMP DecryptText(VARIANT enveloped, BSTR* base64_plain) override {
    return guarded([&]() -> HRESULT {
      if (!base64_plain) return E_POINTER;
      *base64_plain = nullptr;
      std::wstring text;
      std::string blob, plain;
      if (!has_cert_ || !variant_text(enveloped, &text) || !unbase64(text, &blob)) return empty(base64_plain, L"解密失败");
      KeySession key;
      ULONG rc = key.open(cert_);
      if (!rc) rc = login(key);
      if (rc == NETONEX_E_CANCELLED) return empty(base64_plain, L"");
      if (!rc) rc = cert_.sm2 ? key.sm2_decrypt(blob, &plain) : key.rsa_decrypt(blob, &plain);
      if (rc) return empty(base64_plain, L"解密失败");
      *base64_plain = to_bstr(base64(plain));
      OPENSSL_cleanse(plain.data(), plain.size());
      return *base64_plain ? S_OK : E_OUTOFMEMORY;
    });
  }
  STDMETHODIMP put_PIN(BSTR pin) override {
    return guarded([&]() -> HRESULT {
      OPENSSL_cleanse(pin_.data(), pin_.size());
      pin_ = host::to_bytes(std::wstring(pin ? pin : L"", SysStringLen(pin)));
      return S_OK;
    });
  }
  STDMETHODIMP VerifyPIN(BSTR pin, LONG* result) override {
    return guarded([&]() -> HRESULT {
      if (!result) return E_POINTER;
      if (!has_cert_) return E_FAIL;
      KeySession key;
      if (key.open(cert_)) return E_FAIL;
      ULONG left = 0;
      if (!key.tries_left(&left) && left == 0) {
        *result = -1;
        return S_OK;
      }
      std::string ansi = host::to_bytes(std::wstring(pin ? pin : L"", SysStringLen(pin)));
      ULONG rc = key.verify_pin(ansi, &left);
      OPENSSL_cleanse(ansi.data(), ansi.size());
      if (rc == SAR_OK) {
        *result = 0;
      } else if (rc == SAR_PIN_LOCKED || (rc == SAR_PIN_INCORRECT && left == 0)) {
        *result = -1;
      } else if (rc == SAR_PIN_INCORRECT) {
        *result = static_cast<LONG>(left);
      } else {
        return E_FAIL;
      }
      return S_OK;
    });
  }
  STDMETHODIMP SignText(VARIANT text, BSTR* signature) override {
    if (!signature) return E_POINTER;
    *signature = nullptr;
    return guarded([&]() -> HRESULT {
      std::wstring wide;
      if (!has_cert_ || !variant_text(text, &wide)) return empty(signature, L"签名失败");
      KeySession key;
      std::string sig;
      ULONG rc = key.open(cert_);
      if (!rc) rc = login(key);
      if (rc == NETONEX_E_CANCELLED) return empty(signature, L"");
      if (!rc) rc = key.sign(host::to_bytes(wide), &sig);
      if (rc) return empty(signature, L"签名失败");
      *signature = to_bstr(base64(sig));
      return *signature ? S_OK : E_OUTOFMEMORY;
    });
  }
  STDMETHODIMP SignTextP7(VARIANT text, LONG, BSTR* signed_data) override {
    if (!signed_data) return E_POINTER;
    *signed_data = nullptr;
    return guarded([&]() -> HRESULT {
      std::wstring wide;
      if (!has_cert_ || !variant_text(text, &wide)) return empty(signed_data, L"签名失败");
      KeySession key;
      std::string der;
      ULONG rc = key.open(cert_);
      if (!rc) rc = login(key);
      if (rc == NETONEX_E_CANCELLED) return empty(signed_data, L"");
      ULONG key_rc = SAR_OK;
      if (!rc && comstub::make_pkcs7(cert_, comstub::ansi(wide), key, &der, &key_rc) != comstub::P7Error::kOk)
        rc = key_rc ? key_rc : static_cast<ULONG>(NETONEX_E_DATA);
      if (rc) return empty(signed_data, L"签名失败");
      *signed_data = to_bstr(base64(der));
      return *signed_data ? S_OK : E_OUTOFMEMORY;
    });
  }
  STDMETHODIMP VerifyText(VARIANT signature, VARIANT base64_signed, LONG* code) override {
    if (!code) return E_POINTER;
    return guarded([&]() -> HRESULT {
      *code = NETONEX_E_DATA;
      std::wstring sig_text, data_text;
      std::string sig, data;
      if (!has_cert_ || !variant_text(signature, &sig_text) || !variant_text(base64_signed, &data_text) ||
          !unbase64(sig_text, &sig) || !unbase64(data_text, &data))
        return S_OK;
      if (comstub::verify_raw_signature(cert_.der, data, sig)) *code = NETONEX_OK;
      return S_OK;
    });
  }
  // A whole file as one envelope (the bytes of method 33's), and back.
  STDMETHODIMP EncryptFile(BSTR source, BSTR destination, LONG* code) override {
    return file_op(source, destination, code, true);
  }
  STDMETHODIMP DecryptFile(BSTR source, BSTR destination, LONG* code) override {
    return file_op(source, destination, code, false);
  }

  RESERVED(1) RESERVED(2) RESERVED(3) RESERVED(4) RESERVED(5) RESERVED(6) RESERVED(7) RESERVED(8) RESERVED(9)
  RESERVED(10) RESERVED(11) RESERVED(12) RESERVED(13) RESERVED(14) RESERVED(15) RESERVED(16) RESERVED(17)
  RESERVED(18) RESERVED(19) RESERVED(20) RESERVED(22) RESERVED(23) RESERVED(24) RESERVED(25) RESERVED(27)
  RESERVED(28) RESERVED(29) RESERVED(31) RESERVED(32) RESERVED(36) RESERVED(37) RESERVED(40) RESERVED(41)
  RESERVED(42) RESERVED(43) RESERVED(45) RESERVED(46) RESERVED(47) RESERVED(48) RESERVED(49) RESERVED(50)
  RESERVED(51) RESERVED(52) RESERVED(53) RESERVED(54) RESERVED(55) RESERVED(56) RESERVED(57) RESERVED(58)
  RESERVED(59) RESERVED(60) RESERVED(61) RESERVED(62) RESERVED(63) RESERVED(64)


 private:
  HRESULT empty(BSTR* out, const std::wstring& message) {
    if (!message.empty()) tell(message);
    *out = SysAllocString(L"");
    return *out ? S_OK : E_OUTOFMEMORY;
  }
  HRESULT file_op(BSTR source, BSTR destination, LONG* code, bool encrypt) {
    if (!code) return E_POINTER;
    return guarded([&]() -> HRESULT {
      *code = NETONEX_E_OPEN_FILE;
      if (!has_cert_) {
        *code = NETONEX_E_NO_KEY;
        return S_OK;
      }
      const std::wstring from(source ? source : L"", SysStringLen(source)), to(destination ? destination : L"",
                                                                               SysStringLen(destination));
      FILE* in = _wfopen(from.c_str(), L"rb");
      if (!in) return S_OK;
      std::string bytes;
      char buf[4096];
      for (size_t n; (n = std::fread(buf, 1, sizeof buf, in)) > 0;) bytes.append(buf, n);
      const bool read_ok = !std::ferror(in);
      std::fclose(in);
      if (!read_ok) return S_OK;
      KeySession key;
      std::string out;
      ULONG rc = key.open(cert_);
      if (!rc && !encrypt) rc = login(key);
      if (!rc) {
        if (cert_.sm2) {
          rc = encrypt ? key.sm2_encrypt(bytes, &out) : key.sm2_decrypt(bytes, &out);
        } else {
          rc = SAR_NOTSUPPORTYETERR;  // an RSA key envelopes key blocks, not whole files
        }
      }
      OPENSSL_cleanse(bytes.data(), bytes.size());
      if (rc) {
        *code = rc == NETONEX_E_CANCELLED ? NETONEX_E_CANCELLED : NETONEX_E_DATA;
        tell(encrypt ? L"加密失败" : L"解密失败");
        return S_OK;
      }
      FILE* f = _wfopen(to.c_str(), L"wb");
      if (!f) return S_OK;
      const bool written = std::fwrite(out.data(), 1, out.size(), f) == out.size();
      const bool closed = std::fclose(f) == 0;
      OPENSSL_cleanse(out.data(), out.size());
      *code = written && closed ? NETONEX_OK : NETONEX_E_OPEN_FILE;
      return S_OK;
    });
  }
  // The PIN given with method 44, else the user's, asked until it is right.
  ULONG login(KeySession& key) {
    ULONG left = 0;
    if (!key.tries_left(&left) && left == 0) return NETONEX_E_PIN_LOCKED;
    if (!pin_.empty()) return key.verify_pin(pin_, &left);
    std::wstring message;
    for (;;) {
      PinDialog dlg(message);
      if (dlg.DoModal() != IDOK) return NETONEX_E_CANCELLED;
      ULONG rc = key.verify_pin(dlg.pin(), &left);
      if (rc != SAR_PIN_INCORRECT) return rc;
      if (left == 0) return SAR_PIN_LOCKED;
      message = L"PIN码错误，还剩" + std::to_wstring(left) + L"次机会";
    }
  }

  KeyCert cert_;
  bool has_cert_ = false;
  std::string pin_;
};

// --- the collection ------------------------------------------------------------

class Collection : public Object<ICertificateCollectionX, &IID_ICertificateCollectionX> {
 public:
  STDMETHODIMP put_ShowMessage(LONG show) override {
    show_message_ = show != 0;
    return S_OK;
  }
  STDMETHODIMP put_SelectValue(LONG value) override {
    if (value != NETONEX_SELECT_SIGNING && value != NETONEX_SELECT_ENCRYPTION) return E_INVALIDARG;
    select_ = value;
    loaded_ = false;
    return S_OK;
  }
  STDMETHODIMP Load(LONG* count) override {
    return guarded([&]() -> HRESULT {
      certs_ = list_certs(select_ == NETONEX_SELECT_SIGNING);
      loaded_ = true;
      if (count) *count = static_cast<LONG>(certs_.size());
      return S_OK;
    });
  }
  STDMETHODIMP ItemByThumbprint(BSTR thumbprint, ICertificateX** item) override {
    return guarded([&]() -> HRESULT {
      if (!item) return E_POINTER;
      *item = nullptr;
      if (!loaded_) Load(nullptr);
      const std::string wanted = upper_hex_only(thumbprint ? thumbprint : L"", SysStringLen(thumbprint));
      if (wanted.size() != 40) return S_OK;
      for (const KeyCert& c : certs_) {
        if (comstub::thumbprint(c.der) != wanted) continue;
        auto* cert = new (std::nothrow) Certificate(c, show_message_);
        if (!cert) return E_OUTOFMEMORY;
        *item = cert;
        return S_OK;
      }
      return S_OK;
    });
  }

  RESERVED(1) RESERVED(3) RESERVED(4) RESERVED(5) RESERVED(7) RESERVED(8) RESERVED(9) RESERVED(10) RESERVED(11)
  RESERVED(13) RESERVED(14) RESERVED(15) RESERVED(16) RESERVED(17) RESERVED(18) RESERVED(19) RESERVED(20)
  RESERVED(21) RESERVED(22)


 private:
  LONG select_ = NETONEX_SELECT_SIGNING;
  bool loaded_ = false;
  std::vector<KeyCert> certs_;
};

// --- the PKCS #7 object ----------------------------------------------------------

class Pkcs7 : public Object<IPKCS7SigX, &IID_IPKCS7SigX> {
 public:
  // The signature of the loaded signed data with its enclosed signer certificate.
  STDMETHODIMP VerifyResult(LONG* code) override {
    if (!code) return E_POINTER;
    return guarded([&]() -> HRESULT {
      *code = !der_.empty() && comstub::verify_pkcs7(der_, nullptr, nullptr) == comstub::P7Error::kOk
                  ? NETONEX_OK
                  : NETONEX_E_DATA;
      return S_OK;
    });
  }
  STDMETHODIMP Load(VARIANT signed_data, VARIANT_BOOL* loaded) override {
    if (!loaded) return E_POINTER;
    return guarded([&]() -> HRESULT {
      *loaded = VARIANT_FALSE;
      der_.clear();
      std::wstring text;
      std::string der;
      if (!variant_text(signed_data, &text) || !unbase64(text, &der) || !is_signed_data(der)) return S_OK;
      der_ = std::move(der);
      *loaded = VARIANT_TRUE;
      return S_OK;
    });
  }
  RESERVED(1) RESERVED(2) RESERVED(3) RESERVED(4) RESERVED(6) RESERVED(7) RESERVED(8)

 private:
  static bool is_signed_data(const std::string& der) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
    PKCS7* p7 = d2i_PKCS7(nullptr, &p, static_cast<long>(der.size()));
    const bool ok = p7 && PKCS7_type_is_signed(p7);
    PKCS7_free(p7);
    ERR_clear_error();
    return ok;
  }
  std::string der_;

};

// --- class factories -------------------------------------------------------------

using comstub::Factory;
Factory<Collection> g_collection_factory;
Factory<Certificate> g_certificate_factory;
Factory<Pkcs7> g_pkcs7_factory;

const comstub::ClassEntry kClasses[] = {
    {&CLSID_CertificateCollectionX, NETONEX_COLLECTION_PROGID, L"NetONEX CertificateCollectionX",
     &g_collection_factory},
    {&CLSID_CertificateX, NETONEX_CERTIFICATE_PROGID, L"NetONEX CertificateX", &g_certificate_factory},
    {&CLSID_PKCS7SigX, NETONEX_PKCS7_PROGID, L"NetONEX PKCS7SigX", &g_pkcs7_factory},
};

}  // namespace
}  // namespace netonex

KOVA_EXPORT HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  return comstub::guarded([&] {
    return comstub::get_class_object(netonex::kClasses, std::size(netonex::kClasses), clsid, riid, ppv);
  });
}

KOVA_EXPORT HRESULT STDMETHODCALLTYPE DllCanUnloadNow() { return comstub::can_unload_now(); }

KOVA_EXPORT HRESULT STDMETHODCALLTYPE DllRegisterServer() {
  return comstub::register_classes(netonex::kClasses, std::size(netonex::kClasses),
                                   reinterpret_cast<const void*>(&DllRegisterServer));
}

KOVA_EXPORT HRESULT STDMETHODCALLTYPE DllUnregisterServer() {
  return comstub::unregister_classes(netonex::kClasses, std::size(netonex::kClasses));
}
