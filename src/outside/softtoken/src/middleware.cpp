// The vendors' middleware part of the software key: certificates of a
// plugged key in the user's "MY" store, linked to the key's provider.
#include "softtoken/middleware.h"

#include <windows.h>
#include <wincrypt.h>

#include <set>
#include <string>
#include <vector>

#include "host/codepage.h"
#include "host/extras.h"

namespace softtoken {
namespace {
struct VendorCsp {
  std::uint16_t vid, pid;
  const char* csp;
};
// The USB ids each vendor's middleware answers for, and the provider it registers.
const VendorCsp kVendors[] = {
    {0x055c, 0xe618, "Longmai mToken GM3000 for KOVA CSP V1.1"},
    {0x5448, 0x0405, "HaiTai Cryptographic Service Provider 20438"},
    {0x5448, 0x0403, "HaiTai Cryptographic Service Provider 20003"},
    {0x8829, 0x4001, "DMWZ eSafe CSP for VarneskCA v2.0"},
    {0x096e, 0x0308, "EnterSafe ePass3003 CSP For KOVA v1.0"},
    {0x096e, 0x0309, "EnterSafe ePass3003 CSP For KOVA v1.0"},
    {0x04b4, 0x0823, "IdeaBank SecuKey Cryptographic Provider V1.0"},
    {0x1ea8, 0xc002, "ExcelSecu CSP for KOVA V5.0"},
    {0x2734, 0x3301, "ArgusKey SKF CSP v1.0"},
};

struct Store {
  HCERTSTORE h = CertOpenSystemStoreW(0, L"MY");
  ~Store() {
    if (h) CertCloseStore(h, 0);
  }
};

struct Entry {
  const std::string* der;
  std::wstring container;
  DWORD spec;
};

std::vector<Entry> entries_of(const Token& t) {
  std::vector<Entry> out;
  for (const App& a : t.apps) {
    for (const Container& c : a.containers) {
      if (!c.sign_cert.empty()) out.push_back({&c.sign_cert, host::from_utf8(c.name), AT_SIGNATURE});
      if (!c.enc_cert.empty()) out.push_back({&c.enc_cert, host::from_utf8(c.name), AT_KEYEXCHANGE});
    }
  }
  return out;
}
}  // namespace

std::string vendor_csp(std::uint16_t vid, std::uint16_t pid) {
  for (const VendorCsp& v : kVendors)
    if (v.vid == vid && v.pid == pid) return v.csp;
  return {};
}

bool publish_certs(const Token& t) {
  const std::string csp = vendor_csp(t.vid, t.pid);
  if (csp.empty()) return true;
  Store my;
  if (!my.h) return false;
  std::wstring provider = host::from_utf8(csp);
  bool ok = true;
  for (Entry& e : entries_of(t)) {
    PCCERT_CONTEXT added = nullptr;
    if (!CertAddEncodedCertificateToStore(my.h, X509_ASN_ENCODING | PKCS_7_ASN_ENCODING,
                                          reinterpret_cast<const BYTE*>(e.der->data()),
                                          static_cast<DWORD>(e.der->size()), CERT_STORE_ADD_REPLACE_EXISTING, &added)) {
      ok = false;
      continue;
    }
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = &e.container[0];
    info.pwszProvName = &provider[0];
    info.dwProvType = PROV_RSA_FULL;
    info.dwKeySpec = e.spec;
    ok = CertSetCertificateContextProperty(added, CERT_KEY_PROV_INFO_PROP_ID, 0, &info) && ok;
    CertFreeCertificateContext(added);
  }
  return ok;
}

bool withdraw_certs(const Token& t) {
  std::set<std::string> mine;
  for (const Entry& e : entries_of(t)) mine.insert(*e.der);
  if (mine.empty()) return true;
  Store my;
  if (!my.h) return false;
  // Deleted after the walk, so that a deletion cannot cut the walk short.
  std::vector<PCCERT_CONTEXT> doomed;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(my.h, nullptr); c; c = CertEnumCertificatesInStore(my.h, c)) {
    const std::string der(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded);
    if (mine.count(der)) doomed.push_back(CertDuplicateCertificateContext(c));
  }
  bool ok = true;
  for (PCCERT_CONTEXT c : doomed) ok = CertDeleteCertificateFromStore(c) && ok;
  return ok;
}

bool device_changed(std::uint16_t vid, std::uint16_t pid, const std::string& serial, bool plugged) {
  Token t;
  if (!valid_serial(serial) || !load(serial, &t) || t.vid != vid || t.pid != pid) return true;
  return plugged ? publish_certs(t) : withdraw_certs(t);
}
}  // namespace softtoken
