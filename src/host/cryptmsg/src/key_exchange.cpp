// The private key behind a store's certificate. The key vendors register
// their providers with the vendor's SKF library ("SKFImage Path" of the
// provider's key); the key is the container, on a plugged key, that holds
// this very certificate. The provider asks the user for the key's PIN, as a
// vendor's provider does, in a dialog of its own.
#include "host/extras.h"
#include <openssl/crypto.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "afxwin.h"
#include "host/codepage.h"
#include "host/module.h"
#include "host/registry.h"
#include "key_exchange.h"

namespace host::crypt {
namespace {

// GM/T 0016 as the vendors' libraries export it (32-bit ULONG).
using SkfUlong = std::uint32_t;
using SkfHandle = void*;
using EnumFn = SkfUlong (*)(int, char*, SkfUlong*);
using ConnectFn = SkfUlong (*)(const char*, SkfHandle*);
using CloseFn = SkfUlong (*)(SkfHandle);
using EnumInFn = SkfUlong (*)(SkfHandle, char*, SkfUlong*);
using OpenFn = SkfUlong (*)(SkfHandle, const char*, SkfHandle*);
using ExportCertFn = SkfUlong (*)(SkfHandle, int, BYTE*, SkfUlong*);
using VerifyPinFn = SkfUlong (*)(SkfHandle, SkfUlong, const char*, SkfUlong*);
using PinInfoFn = SkfUlong (*)(SkfHandle, SkfUlong, SkfUlong*, SkfUlong*, int*);
using DecryptFn = SkfUlong (*)(SkfHandle, BYTE*, SkfUlong, BYTE*, SkfUlong*);
using SignFn = SkfUlong (*)(SkfHandle, BYTE*, SkfUlong, BYTE*, SkfUlong*);
// GM/T 0016's ECCSIGNATUREBLOB: r and s right-aligned in fields of 64 bytes.
struct EccSignature {
  BYTE r[64];
  BYTE s[64];
};
using EccSignFn = SkfUlong (*)(SkfHandle, BYTE*, SkfUlong, EccSignature*);

constexpr SkfUlong kUserPin = 1;
constexpr SkfUlong kPinIncorrect = 0x0A000024;
constexpr SkfUlong kPinLocked = 0x0A000025;
constexpr DWORD kCancelled = 0x8010006E;     // SCARD_W_CANCELLED_BY_USER
constexpr DWORD kPinLockedError = 0x8010006C;  // SCARD_W_CHV_BLOCKED
constexpr DWORD kNoProviderLibrary = 0x8009001E;  // NTE_PROV_DLL_NOT_FOUND

struct Skf {
  HMODULE lib = nullptr;
  EnumFn enum_dev = nullptr;
  ConnectFn connect = nullptr;
  CloseFn disconnect = nullptr, close_app = nullptr, close_container = nullptr, clear_secure_state = nullptr;
  EnumInFn enum_app = nullptr, enum_container = nullptr;
  OpenFn open_app = nullptr, open_container = nullptr;
  ExportCertFn export_cert = nullptr;
  VerifyPinFn verify_pin = nullptr;
  PinInfoFn pin_info = nullptr;
  DecryptFn decrypt = nullptr;
  SignFn rsa_sign = nullptr;      // SKF_RSASignData, for message signing
  EccSignFn ecc_sign = nullptr;   // SKF_ECCSignData, likewise with an SM2 key
  Skf() = default;
  Skf(const Skf&) = delete;
  Skf& operator=(const Skf&) = delete;
  ~Skf() {
    if (lib) FreeLibrary(lib);
  }
  template <class F>
  bool bind(F* f, const char* name) {
    *f = reinterpret_cast<F>(reinterpret_cast<void*>(GetProcAddress(lib, name)));
    return *f != nullptr;
  }
  bool load(const std::wstring& path) {
    lib = LoadLibraryW(path.c_str());
    return lib && bind(&enum_dev, "SKF_EnumDev") && bind(&connect, "SKF_ConnectDev") &&
           bind(&disconnect, "SKF_DisConnectDev") && bind(&enum_app, "SKF_EnumApplication") &&
           bind(&open_app, "SKF_OpenApplication") && bind(&close_app, "SKF_CloseApplication") &&
           bind(&enum_container, "SKF_EnumContainer") && bind(&open_container, "SKF_OpenContainer") &&
           bind(&close_container, "SKF_CloseContainer") && bind(&export_cert, "SKF_ExportCertificate") &&
           bind(&verify_pin, "SKF_VerifyPIN") && bind(&pin_info, "SKF_GetPINInfo") &&
           bind(&clear_secure_state, "SKF_ClearSecureState") && bind(&decrypt, "SKF_RSAPrvKeyDecrypt") &&
           (bind(&rsa_sign, "SKF_RSASignData") || true) && (bind(&ecc_sign, "SKF_ECCSignData") || true);
  }
};

// An open SKF handle, closed (or its application's login ended) with the
// library's function when it goes: the caller of SKF_Connect/Open closes what it opened.
using Opened = std::unique_ptr<void, CloseFn>;

std::vector<std::string> names_of(const std::vector<char>& buf) {
  std::vector<std::string> out;
  for (size_t i = 0; i < buf.size() && buf[i];) {
    std::string n(&buf[i]);
    i += n.size() + 1;
    out.push_back(n);
  }
  return out;
}

template <class Fn>
std::vector<std::string> list(Fn fn) {
  SkfUlong size = 0;
  if (fn(nullptr, &size) || size == 0 || size > (1u << 20)) return {};
  std::vector<char> buf(size + 2, 0);
  if (fn(buf.data(), &size)) return {};
  return names_of(buf);
}

bool holds(const Skf& skf, SkfHandle container, const std::vector<BYTE>& der) {
  for (int sign : {0, 1}) {
    SkfUlong len = 0;
    if (skf.export_cert(container, sign, nullptr, &len) || len == 0 || len > (1u << 16)) continue;
    std::vector<BYTE> cert(len);
    if (!skf.export_cert(container, sign, cert.data(), &len) && len == der.size() &&
        std::memcmp(cert.data(), der.data(), len) == 0)
      return true;
  }
  return false;
}

std::wstring text_value(HKEY key, const wchar_t* name) {
  wchar_t buf[1024] = {};
  DWORD size = sizeof buf - sizeof(wchar_t), type = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS ||
      (type != REG_SZ && type != REG_EXPAND_SZ))
    return L"";
  return buf;
}

std::wstring provider_library(const std::wstring& provider) {
  HKEY k = nullptr;
  const std::wstring path = L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\" + provider;
  if (provider.empty() || RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return L"";
  std::wstring lib = text_value(k, L"SKFImage Path");
  RegCloseKey(k);
  return lib;
}

std::wstring provider_name(PCCERT_CONTEXT cert) {
  DWORD n = 0;
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &n)) return L"";
  std::vector<BYTE> buf(n);
  if (!CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &n)) return L"";
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buf.data());
  return info->pwszProvName ? info->pwszProvName : L"";
}

constexpr int kPinEdit = 1001;
constexpr int kPinMessage = 1002;

// The provider's PIN dialog; the PIN in the ANSI code page, wiped with the object.
class PinDialog : public CDialog {
 public:
  PinDialog(const std::wstring& provider, const std::wstring& message)
      : CDialog(make_template(provider, message)) {}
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
    if (bytes <= 0) return;  // nothing typed: no try of the key is spent
    pin_[bytes] = 0;
    EndDialog(IDOK);
  }

 private:
  static host::mfc::DialogTemplate make_template(const std::wstring& provider, const std::wstring& message) {
    host::mfc::DialogTemplate t;
    t.caption = provider;
    t.items = {
        {1000, L"Static", L"请输入用户PIN码："},
        {kPinMessage, L"Static", message},
        {kPinEdit, L"Edit", L"", ES_PASSWORD | ES_AUTOHSCROLL | WS_TABSTOP},
        {IDOK, L"Button", L"确定", BS_DEFPUSHBUTTON | WS_TABSTOP},
        {IDCANCEL, L"Button", L"取消", BS_PUSHBUTTON | WS_TABSTOP},
    };
    return t;
  }
  char pin_[64] = {};
};

// Logs in as the user, asking until the PIN is right, the user cancels or the key locks.
DWORD login(const Skf& skf, SkfHandle app, const std::wstring& provider) {
  SkfUlong max = 0, left = 0;
  int is_default = 0;
  if (!skf.pin_info(app, kUserPin, &max, &left, &is_default) && left == 0) return kPinLockedError;
  std::wstring message;
  for (;;) {
    PinDialog dlg(provider, message);
    if (dlg.DoModal() != IDOK) return kCancelled;
    SkfUlong rc = skf.verify_pin(app, kUserPin, dlg.pin(), &left);
    if (rc == 0) return 0;
    if (rc == kPinLocked || (rc == kPinIncorrect && left == 0)) return kPinLockedError;
    if (rc != kPinIncorrect) return NTE_FAIL;
    message = L"PIN码错误，还剩" + std::to_wstring(left) + L"次机会";
  }
}

// Finds the container on a plugged key that holds the certificate, logs the
// user in and runs `use` on it; 0 or the Win32 / CryptoAPI error.
template <class Use>
DWORD with_private_key(PCCERT_CONTEXT cert, Use use) {
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
  DWORD spec = 0;
  BOOL caller_free = FALSE;
  if (!CryptAcquireCertificatePrivateKey(cert, 0, nullptr, &prov, &spec, &caller_free)) return GetLastError();
  if (caller_free) CryptReleaseContext(prov, 0);
  const std::wstring provider = provider_name(cert);
  const std::wstring library = provider_library(provider);
  Skf skf;
  if (library.empty() || !skf.load(library)) return kNoProviderLibrary;
  const std::vector<BYTE> der(cert->pbCertEncoded, cert->pbCertEncoded + cert->cbCertEncoded);
  for (const std::string& dev_name : list([&](char* b, SkfUlong* n) { return skf.enum_dev(1, b, n); })) {
    SkfHandle h = nullptr;
    if (skf.connect(dev_name.c_str(), &h)) continue;
    const Opened dev(h, skf.disconnect);
    const auto apps = list([&](char* b, SkfUlong* n) { return skf.enum_app(dev.get(), b, n); });
    for (const std::string& app_name : apps) {
      if (skf.open_app(dev.get(), app_name.c_str(), &h)) continue;
      const Opened app(h, skf.close_app);
      const auto containers = list([&](char* b, SkfUlong* n) { return skf.enum_container(app.get(), b, n); });
      for (const std::string& c_name : containers) {
        if (skf.open_container(app.get(), c_name.c_str(), &h)) continue;
        const Opened con(h, skf.close_container);
        if (!holds(skf, con.get(), der)) continue;
        const Opened logged_in(app.get(), skf.clear_secure_state);
        DWORD result = login(skf, app.get(), provider);
        if (result == 0) result = use(skf, con.get());
        return result;
      }
    }
  }
  return NTE_NO_KEY;
}

// The SKF call twice: for the length, then into the output.
template <class Fn>
DWORD call_twice(Fn fn, const std::vector<BYTE>& in, std::vector<BYTE>* out) {
  SkfUlong len = 0;
  std::vector<BYTE> input(in);
  if (fn(input.data(), static_cast<SkfUlong>(input.size()), nullptr, &len) || len > 4096) return NTE_BAD_DATA;
  out->assign(len, 0);
  if (fn(input.data(), static_cast<SkfUlong>(input.size()), out->data(), &len)) {
    out->clear();
    return NTE_BAD_DATA;
  }
  out->resize(len);
  return 0;
}

}  // namespace

DWORD private_key_decrypt(PCCERT_CONTEXT cert, const std::vector<BYTE>& in, std::vector<BYTE>* out) {
  return with_private_key(cert, [&](const Skf& skf, SkfHandle con) {
    return call_twice([&](BYTE* i, SkfUlong n, BYTE* o, SkfUlong* l) { return skf.decrypt(con, i, n, o, l); }, in,
                      out);
  });
}

DWORD private_key_sign(PCCERT_CONTEXT cert, const std::vector<BYTE>& in, std::vector<BYTE>* out) {
  return with_private_key(cert, [&](const Skf& skf, SkfHandle con) -> DWORD {
    if (!skf.rsa_sign) return static_cast<DWORD>(NTE_BAD_ALGID);
    return call_twice([&](BYTE* i, SkfUlong n, BYTE* o, SkfUlong* l) { return skf.rsa_sign(con, i, n, o, l); }, in,
                      out);
  });
}

DWORD private_key_sign_sm2(PCCERT_CONTEXT cert, const std::vector<BYTE>& digest, std::vector<BYTE>* r_s) {
  if (digest.size() != 32) return static_cast<DWORD>(NTE_BAD_HASH);
  return with_private_key(cert, [&](const Skf& skf, SkfHandle con) -> DWORD {
    if (!skf.ecc_sign) return static_cast<DWORD>(NTE_BAD_ALGID);
    std::vector<BYTE> e(digest);
    EccSignature sig{};
    if (skf.ecc_sign(con, e.data(), 32, &sig)) return static_cast<DWORD>(NTE_BAD_DATA);
    r_s->assign(sig.r + 32, sig.r + 64);
    r_s->insert(r_s->end(), sig.s + 32, sig.s + 64);
    return 0;
  });
}

}  // namespace host::crypt
