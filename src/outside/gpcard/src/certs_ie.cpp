// HD_AddCertToIE and HD_DelCertFrIE of GP_COS_JIT.dll: a card's certificates
// registered for Windows and Internet Explorer, and removed again.
#include "certs_ie.h"

#include <windows.h>
#include <wincrypt.h>

#include <openssl/asn1.h>
#include <openssl/x509.h>

#include <cctype>
#include <set>
#include <vector>

#include "card.h"
#include "entry_guard.h"
#include "host/codepage.h"
#include "host/extras.h"
#include "softtoken/token.h"

namespace gpcard {
const char kCidcCfca[] = "CIDC Cryptographic Service Provider For CFCA v1.0";
const char kCidcJit[] = "CIDC Cryptographic Service Provider For JIT v1.0";

namespace {
// A certificate this close to its end is announced with its days left.
constexpr int kWarnDays = 30;
const char kProviderRoot[] = "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\";

bool same_text(const std::string& a, const std::string& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i]))) return false;
  return true;
}

struct Cert {
  const std::string* der;
  std::string container;
  DWORD spec;
};

std::vector<Cert> certs_of(const softtoken::Token& t) {
  std::vector<Cert> out;
  for (const auto& a : t.apps)
    for (const auto& c : a.containers) {
      if (!c.sign_cert.empty()) out.push_back({&c.sign_cert, c.name, AT_SIGNATURE});
      if (!c.enc_cert.empty()) out.push_back({&c.enc_cert, c.name, AT_KEYEXCHANGE});
    }
  return out;
}

struct Store {
  HCERTSTORE h = CertOpenSystemStoreW(0, L"MY");
  ~Store() {
    if (h) CertCloseStore(h, 0);
  }
};

bool withdraw(const std::string& serial) {
  softtoken::Token t;
  if (!softtoken::load(serial, &t)) return false;
  std::set<std::string> mine;
  for (const Cert& c : certs_of(t)) mine.insert(*c.der);
  Store my;
  if (!my.h) return false;
  std::vector<PCCERT_CONTEXT> doomed;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(my.h, nullptr); c; c = CertEnumCertificatesInStore(my.h, c))
    if (mine.count(std::string(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded)))
      doomed.push_back(CertDuplicateCertificateContext(c));
  for (PCCERT_CONTEXT c : doomed) CertDeleteCertificateFromStore(c);
  return true;
}

std::string entry_serial(HKEY provider, const std::string& entry) {
  HKEY k = nullptr;
  if (RegOpenKeyExA(provider, entry.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return {};
  char buf[256] = {0};
  DWORD size = sizeof buf - 1, type = 0;
  LSTATUS rc = RegQueryValueExA(k, "Serial", nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS && type == REG_SZ ? std::string(buf) : std::string();
}

// Deletes the entries of `serial` (every entry when `entry` names none) under
// both providers, or the one entry named `entry`. Returns how many went.
int delete_entries(const std::string& serial, const std::string& entry) {
  int gone = 0;
  for (const char* provider : {kCidcCfca, kCidcJit}) {
    HKEY p = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, (std::string(kProviderRoot) + provider).c_str(), 0, KEY_ALL_ACCESS, &p) !=
        ERROR_SUCCESS)
      continue;
    std::vector<std::string> names;
    wchar_t name[256];
    for (DWORD i = 0;; ++i) {
      DWORD n = 256;
      if (RegEnumKeyExW(p, i, name, &n, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
      char ansi[512] = {0};
      WideCharToMultiByte(CP_ACP, 0, name, static_cast<int>(n), ansi, sizeof ansi - 1, nullptr, nullptr);
      names.emplace_back(ansi);
    }
    for (const auto& n : names) {
      const bool match = entry.empty() ? same_text(entry_serial(p, n), serial) : same_text(n, entry);
      if (match && RegDeleteKeyA(p, n.c_str()) == ERROR_SUCCESS) ++gone;
    }
    RegCloseKey(p);
  }
  return gone;
}

// Days until the earliest end of the certificates, rounded up; -1 when one has ended.
int days_left(const std::vector<Cert>& certs) {
  int least = -2;
  for (const Cert& c : certs) {
    const unsigned char* p = reinterpret_cast<const unsigned char*>(c.der->data());
    X509* x = d2i_X509(nullptr, &p, static_cast<long>(c.der->size()));
    if (!x) continue;
    int day = 0, sec = 0;
    if (ASN1_TIME_diff(&day, &sec, nullptr, X509_get0_notAfter(x))) {
      int left = (day < 0 || (day == 0 && sec <= 0)) ? -1 : day + (sec > 0 ? 1 : 0);
      if (least == -2 || left < least) least = left;
    }
    X509_free(x);
  }
  return least;
}
}  // namespace

std::string serial_of(const std::string& name) {
  size_t a = name.find('#');
  if (a != std::string::npos) {
    size_t b = name.find('#', a + 1);
    if (b == std::string::npos) return {};
    size_t c = name.find('#', b + 1);
    return name.substr(b + 1, c == std::string::npos ? std::string::npos : c - b - 1);
  }
  size_t blank = name.find_last_of(' ');
  return blank == std::string::npos ? name : name.substr(blank + 1);
}

std::string present_serial(const std::string& serial) {
  if (serial.empty()) return {};
  for (const auto& s : present_cards())
    if (same_text(s, serial)) return s;
  return {};
}

std::string known_serial(const std::string& serial) {
  if (serial.empty()) return {};
  for (const auto& s : softtoken::list_serials())
    if (same_text(s, serial)) return s;
  return {};
}
}  // namespace gpcard

#define CARD_API extern "C" __attribute__((visibility("default")))

// Registers the present card's certificates: -10 when one has ended, n > 0
// when one ends within 30 days (n days left), 0 when imported; -1 when no
// such card is present, -2 when it holds no certificate, -3 when the store
// cannot be written.
CARD_API int HD_AddCertToIE(int, const char* name, int, int, int, int, int) try {
  if (!name) return -1;
  const std::string serial = gpcard::present_serial(gpcard::serial_of(name));
  softtoken::Token t;
  if (serial.empty() || !softtoken::load(serial, &t)) return -1;
  const auto certs = gpcard::certs_of(t);
  if (certs.empty()) return -2;
  gpcard::Store my;
  if (!my.h) return -3;
  std::wstring provider = host::from_utf8(gpcard::kCidcCfca);
  for (const auto& c : certs) {
    PCCERT_CONTEXT added = nullptr;
    if (!CertAddEncodedCertificateToStore(my.h, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                          reinterpret_cast<const BYTE*>(c.der->data()),
                                          static_cast<DWORD>(c.der->size()), CERT_STORE_ADD_REPLACE_EXISTING, &added))
      return -3;
    std::wstring container = host::from_utf8(c.container);
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = &container[0];
    info.pwszProvName = &provider[0];
    info.dwProvType = PROV_RSA_FULL;
    info.dwKeySpec = c.spec;
    CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &info);
    CertFreeCertificateContext(added);
    HKEY entry = nullptr;
    const std::string key = std::string(gpcard::kProviderRoot) + gpcard::kCidcCfca + "\\" + serial + "_" + c.container;
    if (RegCreateKeyExA(HKEY_CURRENT_USER, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &entry, nullptr) ==
        ERROR_SUCCESS) {
      RegSetValueExA(entry, "Serial", 0, REG_SZ, reinterpret_cast<const BYTE*>(serial.c_str()),
                     static_cast<DWORD>(serial.size() + 1));
      RegCloseKey(entry);
    }
  }
  // A card pulled out meanwhile leaves nothing registered.
  if (gpcard::present_serial(serial).empty()) {
    gpcard::withdraw(serial);
    gpcard::delete_entries(serial, "");
    return -1;
  }
  const int left = gpcard::days_left(certs);
  if (left == -1) return -10;
  return left > 0 && left <= gpcard::kWarnDays ? left : 0;
}
KOVA_ENTRY_END(-1)

// flag 1: `name` is a withdrawn card's device interface name: its
// certificates and entries go. flag 0: `name` is a provider entry: the entry
// and its card's certificates go. 0 when something was removed, -1 otherwise.
CARD_API int HD_DelCertFrIE(int, const char* name, int, int flag) try {
  if (!name) return -1;
  if (flag == 1) {
    const std::string serial = gpcard::known_serial(gpcard::serial_of(name));
    if (serial.empty()) return -1;
    bool any = gpcard::withdraw(serial);
    any = gpcard::delete_entries(serial, "") > 0 || any;
    return any ? 0 : -1;
  }
  std::string serial;
  for (const char* provider : {gpcard::kCidcCfca, gpcard::kCidcJit}) {
    HKEY p = nullptr;
    if (RegOpenKeyExA(HKEY_CURRENT_USER, (std::string(gpcard::kProviderRoot) + provider).c_str(), 0, KEY_READ, &p) ==
        ERROR_SUCCESS) {
      if (serial.empty()) serial = gpcard::entry_serial(p, name);
      RegCloseKey(p);
    }
  }
  if (gpcard::delete_entries("", name) == 0) return -1;
  if (!serial.empty()) gpcard::withdraw(serial);
  return 0;
}
KOVA_ENTRY_END(-1)
