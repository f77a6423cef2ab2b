// The NetONEX certificate controls: the collection, the certificate object,
// the PKCS #7 object, their class factories and self-registration.
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <atomic>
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
#include "keys.h"
#include "netonex/NetONEX.h"

namespace netonex {
namespace {

std::atomic<long> g_objects{0}, g_locks{0};
const wchar_t kTitle[] = L"NetONEX";

// --- texts ---------------------------------------------------------------------

const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

std::string base64(const std::string& bytes) {
  std::string out;
  size_t i = 0;
  for (; i + 2 < bytes.size(); i += 3) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16 | static_cast<unsigned char>(bytes[i + 1]) << 8 |
                 static_cast<unsigned char>(bytes[i + 2]);
    for (int s = 18; s >= 0; s -= 6) out += kAlphabet[(v >> s) & 63];
  }
  if (i < bytes.size()) {
    unsigned v = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(v >> 6) & 63] : '=';
    out += '=';
  }
  return out;
}

// Strict: blanks and line breaks are skipped, anything else outside the alphabet fails.
bool unbase64(const std::wstring& text, std::string* out) {
  out->clear();
  unsigned acc = 0;
  int bits = 0, pad = 0;
  for (wchar_t c : text) {
    if (c == L' ' || c == L'\r' || c == L'\n' || c == L'\t') continue;
    if (c == L'=') {
      ++pad;
      continue;
    }
    if (pad) return false;
    const char* p = c < 128 ? std::strchr(kAlphabet, static_cast<char>(c)) : nullptr;
    if (!p || !*p) return false;
    acc = (acc << 6) | static_cast<unsigned>(p - kAlphabet);
    if ((bits += 6) >= 8) out->push_back(static_cast<char>((acc >> (bits -= 8)) & 0xFF));
  }
  return pad <= 2;
}

BSTR to_bstr(const std::string& ascii) {
  std::wstring w(ascii.begin(), ascii.end());
  return SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

// The text a VARIANT holds (a text or anything that converts to one).
bool variant_text(const VARIANT& v, std::wstring* out) {
  VARIANT t;
  VariantInit(&t);
  if (FAILED(VariantChangeType(&t, &v, 0, VT_BSTR))) return false;
  out->assign(t.bstrVal ? t.bstrVal : L"", SysStringLen(t.bstrVal));
  VariantClear(&t);
  return true;
}

std::string upper_hex_only(const wchar_t* text, UINT len) {
  std::string out;
  for (UINT i = 0; i < len; ++i)
    if (std::iswxdigit(text[i])) out.push_back(static_cast<char>(std::towupper(text[i])));
  return out;
}

// No exception leaves a method: a failure inside becomes its HRESULT.
template <class F>
HRESULT guarded(F&& f) {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_FAIL;
  }
}

// The signature of method 26 over `data`, checked with the certificate's public key.
bool verifies(const std::string& cert_der, const std::string& data, const std::string& sig) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(cert_der.data());
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(cert_der.size()));
  if (!x) return false;
  EVP_PKEY* pub = X509_get0_pubkey(x);
  bool ok = false;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  EVP_PKEY_CTX* pctx = nullptr;
  if (pub && md) {
    const bool sm2 = EVP_PKEY_is_a(pub, "SM2") || EVP_PKEY_get_base_id(pub) == EVP_PKEY_EC;
    std::string der_sig = sig;
    if (sm2) {
      // r||s into the DER form the verifier takes.
      ECDSA_SIG* es = ECDSA_SIG_new();
      unsigned char* out = nullptr;
      int n = 0;
      if (es && sig.size() == 64 &&
          ECDSA_SIG_set0(es, BN_bin2bn(reinterpret_cast<const unsigned char*>(sig.data()), 32, nullptr),
                         BN_bin2bn(reinterpret_cast<const unsigned char*>(sig.data()) + 32, 32, nullptr)) == 1)
        n = i2d_ECDSA_SIG(es, &out);
      der_sig = n > 0 ? std::string(reinterpret_cast<char*>(out), static_cast<size_t>(n)) : std::string();
      OPENSSL_free(out);
      ECDSA_SIG_free(es);
    }
    pctx = EVP_PKEY_CTX_new_from_pkey(nullptr, pub, nullptr);
    static const char kId[] = "1234567812345678";
    ok = !der_sig.empty() && pctx && (!sm2 || EVP_PKEY_CTX_set1_id(pctx, kId, sizeof kId - 1) == 1);
    if (ok) {
      EVP_MD_CTX_set_pkey_ctx(md, pctx);
      ok = EVP_DigestVerifyInit(md, nullptr, sm2 ? EVP_sm3() : EVP_sha256(), nullptr, pub) == 1 &&
           EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(der_sig.data()), der_sig.size(),
                            reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
    }
  }
  EVP_MD_CTX_free(md);
  EVP_PKEY_CTX_free(pctx);
  X509_free(x);
  ERR_clear_error();
  return ok;
}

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

template <class I>
class Object : public I {
 public:
  Object() { ++g_objects; }
  virtual ~Object() { --g_objects; }
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IDispatch || riid == iid()) {
      *ppv = static_cast<I*>(this);
      this->AddRef();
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
  // Callers use the dual interfaces; late binding knows no names.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override {
    if (!count) return E_POINTER;
    *count = 0;
    return S_OK;
  }
  STDMETHODIMP GetTypeInfo(UINT, LCID, ITypeInfo** info) override {
    if (info) *info = nullptr;
    return E_NOTIMPL;
  }
  STDMETHODIMP GetIDsOfNames(REFIID, LPOLESTR*, UINT count, LCID, DISPID* ids) override {
    for (UINT i = 0; ids && i < count; ++i) ids[i] = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  STDMETHODIMP Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return DISP_E_MEMBERNOTFOUND;
  }

 protected:
  virtual REFIID iid() const = 0;
  bool show_message_ = false;
  void tell(const std::wstring& text) const {
    if (show_message_) ::MessageBoxW(nullptr, text.c_str(), kTitle, MB_OK | MB_ICONERROR);
  }

 private:
  std::atomic<ULONG> refs_{1};
};

#define RESERVED(n) \
  STDMETHODIMP Reserved##n() override { return E_NOTIMPL; }

// --- the certificate object ----------------------------------------------------

class Certificate : public Object<ICertificateX> {
 public:
  Certificate() = default;
  explicit Certificate(KeyCert cert, bool show) : cert_(std::move(cert)), has_cert_(true) { show_message_ = show; }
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
  // PKCS #7 signed data is not offered by this stand-in yet.
  STDMETHODIMP SignTextP7(VARIANT, LONG, BSTR* signed_data) override { return none(signed_data); }
  STDMETHODIMP VerifyText(VARIANT signature, VARIANT base64_signed, LONG* code) override {
    if (!code) return E_POINTER;
    return guarded([&]() -> HRESULT {
      *code = NETONEX_E_DATA;
      std::wstring sig_text, data_text;
      std::string sig, data;
      if (!has_cert_ || !variant_text(signature, &sig_text) || !variant_text(base64_signed, &data_text) ||
          !unbase64(sig_text, &sig) || !unbase64(data_text, &data))
        return S_OK;
      if (verifies(cert_.der, data, sig)) *code = NETONEX_OK;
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

 protected:
  REFIID iid() const override { return IID_ICertificateX; }

 private:
  static HRESULT none(BSTR* out) {
    if (out) *out = nullptr;
    return E_NOTIMPL;
  }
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

class Collection : public Object<ICertificateCollectionX> {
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
        if (netonex::thumbprint(c.der) != wanted) continue;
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

 protected:
  REFIID iid() const override { return IID_ICertificateCollectionX; }

 private:
  LONG select_ = NETONEX_SELECT_SIGNING;
  bool loaded_ = false;
  std::vector<KeyCert> certs_;
};

// --- the PKCS #7 object ----------------------------------------------------------

class Pkcs7 : public Object<IPKCS7SigX> {
 public:
  // Signed data comes with the signing methods, which this stand-in does not offer yet.
  STDMETHODIMP VerifyResult(LONG*) override { return E_NOTIMPL; }
  STDMETHODIMP Load(VARIANT, VARIANT_BOOL* loaded) override {
    if (loaded) *loaded = VARIANT_FALSE;
    return E_NOTIMPL;
  }
  RESERVED(1) RESERVED(2) RESERVED(3) RESERVED(4) RESERVED(6) RESERVED(7) RESERVED(8)

 protected:
  REFIID iid() const override { return IID_IPKCS7SigX; }
};

// --- class factories -------------------------------------------------------------

template <class T>
class Factory : public IClassFactory {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    if (riid == IID_IUnknown || riid == IID_IClassFactory) {
      *ppv = static_cast<IClassFactory*>(this);
      return S_OK;
    }
    *ppv = nullptr;
    return E_NOINTERFACE;
  }
  STDMETHODIMP_(ULONG) AddRef() override { return 2; }
  STDMETHODIMP_(ULONG) Release() override { return 1; }
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** ppv) override {
    if (!ppv) return E_POINTER;
    *ppv = nullptr;
    if (outer) return CLASS_E_NOAGGREGATION;
    auto* object = new (std::nothrow) T;
    if (!object) return E_OUTOFMEMORY;
    HRESULT hr = object->QueryInterface(riid, ppv);
    object->Release();
    return hr;
  }
  STDMETHODIMP LockServer(BOOL lock) override {
    lock ? ++g_locks : --g_locks;
    return S_OK;
  }
};
Factory<Collection> g_collection_factory;
Factory<Certificate> g_certificate_factory;
Factory<Pkcs7> g_pkcs7_factory;

struct ClassEntry {
  const CLSID* clsid;
  const wchar_t* progid;
  const wchar_t* description;
  IClassFactory* factory;
};
const ClassEntry kClasses[] = {
    {&CLSID_CertificateCollectionX, NETONEX_COLLECTION_PROGID, L"NetONEX CertificateCollectionX",
     &g_collection_factory},
    {&CLSID_CertificateX, NETONEX_CERTIFICATE_PROGID, L"NetONEX CertificateX", &g_certificate_factory},
    {&CLSID_PKCS7SigX, NETONEX_PKCS7_PROGID, L"NetONEX PKCS7SigX", &g_pkcs7_factory},
};

}  // namespace
}  // namespace netonex

// No exception leaves the library: a failure inside becomes the call's HRESULT.
KOVA_EXPORT HRESULT STDMETHODCALLTYPE DllGetClassObject(REFCLSID clsid, REFIID riid, void** ppv) {
  if (!ppv) return E_POINTER;
  *ppv = nullptr;
  for (const auto& c : netonex::kClasses)
    if (clsid == *c.clsid) return c.factory->QueryInterface(riid, ppv);
  return CLASS_E_CLASSNOTAVAILABLE;
}

KOVA_EXPORT HRESULT STDMETHODCALLTYPE DllCanUnloadNow() {
  return netonex::g_objects == 0 && netonex::g_locks == 0 ? S_OK : S_FALSE;
}

KOVA_EXPORT HRESULT STDMETHODCALLTYPE DllRegisterServer() {
  try {
    const std::wstring path = host::server_library_path(reinterpret_cast<const void*>(&DllRegisterServer));
    if (path.empty()) return SELFREG_E_CLASS;
    for (const auto& c : netonex::kClasses)
      if (HRESULT hr = host::register_server(*c.clsid, c.progid, c.description, path); FAILED(hr)) return hr;
    return S_OK;
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}

KOVA_EXPORT HRESULT STDMETHODCALLTYPE DllUnregisterServer() {
  try {
    HRESULT result = S_OK;
    for (const auto& c : netonex::kClasses)
      if (HRESULT hr = host::unregister_server(*c.clsid, c.progid); FAILED(hr)) result = hr;
    return result;
  } catch (...) {
    return SELFREG_E_CLASS;
  }
}
