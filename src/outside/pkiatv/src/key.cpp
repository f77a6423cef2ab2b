#include "key.h"

#include <openssl/crypto.h>

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <vector>

#include <windows.h>
#include <wincrypt.h>

#include "comstub/keys.h"
#include "comstub/text.h"
#include "crypto.h"
#include "pkiatv/PkiAtv.h"
#include "softtoken/token.h"

namespace pkiatv {
namespace {

const char kSignerId[] = "1234567812345678";
// The pending container carries the live one's name and this mark.
const char kPendingMark[] = "#renew";

ULONG read_cert(HCONTAINER c, bool sign, std::string* der) {
  ULONG len = 0;
  der->clear();
  if (ULONG rc = SKF_ExportCertificate(c, sign, nullptr, &len)) return rc;
  der->assign(len, '\0');
  if (ULONG rc = SKF_ExportCertificate(c, sign, reinterpret_cast<BYTE*>(der->data()), &len)) return rc;
  der->resize(len);
  return SAR_OK;
}

// SM3 over the signer's Z value and `data`, as the key computes it.
ULONG sm3_with_z(DEVHANDLE dev, ECCPUBLICKEYBLOB* pub, const std::string& data, BYTE digest[32]) {
  HANDLE h = nullptr;
  ULONG rc = SKF_DigestInit(dev, SGD_SM3, pub, reinterpret_cast<BYTE*>(const_cast<char*>(kSignerId)), 16, &h);
  if (rc) return rc;
  ULONG len = 32;
  rc = SKF_Digest(h, reinterpret_cast<BYTE*>(const_cast<char*>(data.data())), static_cast<ULONG>(data.size()), digest,
                  &len);
  SKF_CloseHandle(h);
  return rc;
}

std::string sig_r_s(const ECCSIGNATUREBLOB& sig) {
  return std::string(reinterpret_cast<const char*>(sig.r + 32), 32) +
         std::string(reinterpret_cast<const char*>(sig.s + 32), 32);
}

ULONG rsa_sign(HCONTAINER c, const std::string& digest_info, std::string* sig) {
  ULONG len = 0;
  BYTE* in = reinterpret_cast<BYTE*>(const_cast<char*>(digest_info.data()));
  if (ULONG rc = SKF_RSASignData(c, in, static_cast<ULONG>(digest_info.size()), nullptr, &len)) return rc;
  sig->assign(len, '\0');
  if (ULONG rc =
          SKF_RSASignData(c, in, static_cast<ULONG>(digest_info.size()), reinterpret_cast<BYTE*>(sig->data()), &len))
    return rc;
  sig->resize(len);
  return SAR_OK;
}

ULONG le32(const std::string& b, size_t at, size_t* value) {
  if (at + 4 > b.size()) return PKIATV_E_FORMAT;
  const auto* p = reinterpret_cast<const unsigned char*>(b.data()) + at;
  *value = static_cast<size_t>(p[0]) | static_cast<size_t>(p[1]) << 8 | static_cast<size_t>(p[2]) << 16 |
           static_cast<size_t>(p[3]) << 24;
  return SAR_OK;
}

// The user's "MY" store in its order: the certificate a program takes from
// there for the key is the one whose container the control works on, so
// that what the control signs and what the program signs with that
// certificate come from one key pair.
std::vector<std::string> store_order() {
  std::vector<std::string> out;
  HCERTSTORE my = CertOpenSystemStoreW(0, L"MY");
  if (!my) return out;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(my, nullptr); c; c = CertEnumCertificatesInStore(my, c))
    out.emplace_back(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded);
  CertCloseStore(my, 0);
  return out;
}

// The certificates the key no longer holds leave the user's "MY" store, as
// the key's middleware takes a key's certificates out when it is pulled:
// what it put there at the plug is what the key held then.
void withdraw(const std::vector<std::string>& ders) {
  HCERTSTORE my = CertOpenSystemStoreW(0, L"MY");
  if (!my) return;
  std::vector<PCCERT_CONTEXT> doomed;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(my, nullptr); c; c = CertEnumCertificatesInStore(my, c)) {
    const std::string der(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded);
    if (std::find(ders.begin(), ders.end(), der) != ders.end()) doomed.push_back(CertDuplicateCertificateContext(c));
  }
  for (PCCERT_CONTEXT c : doomed) CertDeleteCertificateFromStore(c);
  CertCloseStore(my, 0);
}

}  // namespace

ULONG KeySession::init() {
  close();
  // First the container: of those with a signing certificate on the plugged
  // keys, the one whose certificate the store lists first (the first found
  // when the store lists none of them).
  const std::vector<std::string> order = store_order();
  struct Choice {
    std::string dev, app, container;
    size_t rank = 0;
  };
  bool found = false;
  Choice best;
  std::vector<std::string> devices = comstub::read_names([](char* b, ULONG* n) { return SKF_EnumDev(TRUE, b, n); });
  for (const auto& dev_name : devices) {
    DEVHANDLE dev = nullptr;
    if (SKF_ConnectDev(dev_name.c_str(), &dev)) continue;
    for (const auto& app_name : comstub::read_names([&](char*b, ULONG*n) { return SKF_EnumApplication(dev, b, n); })) {
      HAPPLICATION app = nullptr;
      if (SKF_OpenApplication(dev, app_name.c_str(), &app)) continue;
      for (const auto& name : comstub::read_names([&](char*b, ULONG*n) { return SKF_EnumContainer(app, b, n); })) {
        if (name.find(kPendingMark) != std::string::npos) continue;
        HCONTAINER c = nullptr;
        if (SKF_OpenContainer(app, name.c_str(), &c)) continue;
        ULONG type = CONTAINER_EMPTY;
        std::string der;
        if (SKF_GetContainerType(c, &type) == SAR_OK && type != CONTAINER_EMPTY && read_cert(c, true, &der) == SAR_OK &&
            !der.empty()) {
          const size_t rank = static_cast<size_t>(std::find(order.begin(), order.end(), der) - order.begin());
          if (!found || rank < best.rank) best = {dev_name, app_name, name, rank};
          found = true;
        }
        SKF_CloseContainer(c);
      }
      SKF_CloseApplication(app);
    }
    SKF_DisConnectDev(dev);
  }
  error_ = PKIATV_E_NO_KEY;
  if (!found) return error_;
  DEVHANDLE dev = nullptr;
  HAPPLICATION app = nullptr;
  HCONTAINER c = nullptr;
  DEVINFO info{};
  ULONG type = CONTAINER_EMPTY;
  if (SKF_ConnectDev(best.dev.c_str(), &dev)) return error_;
  if (SKF_GetDevInfo(dev, &info) || SKF_OpenApplication(dev, best.app.c_str(), &app)) {
    SKF_DisConnectDev(dev);
    return error_;
  }
  if (SKF_OpenContainer(app, best.container.c_str(), &c) || SKF_GetContainerType(c, &type)) {
    if (c) SKF_CloseContainer(c);
    SKF_CloseApplication(app);
    SKF_DisConnectDev(dev);
    return error_;
  }
  dev_ = dev;
  app_ = app;
  live_ = c;
  serial_ = info.SerialNumber;
  app_name_ = best.app;
  live_name_ = best.container;
  pending_name_ = best.container + kPendingMark;
  sm2_ = type == CONTAINER_ECC;
  // What an interrupted renewal left behind is of no use any more.
  drop_pending();
  error_ = SAR_OK;
  return SAR_OK;
}

bool KeySession::login(LONG type, const std::wstring& pin) {
  if (!app_) return fail(PKIATV_E_NOT_INIT);
  std::string text;
  if (pin.empty()) {
    if (!ask_pin(&text)) return fail(PKIATV_E_CANCELLED);
  } else {
    text = narrow(pin.data(), pin.size(), CP_ACP);
  }
  ULONG left = 0;
  ULONG rc = SKF_VerifyPIN(app_, type == 0 ? ADMIN_TYPE : USER_TYPE, text.c_str(), &left);
  OPENSSL_cleanse(text.data(), text.size());
  if (rc != SAR_OK) return fail(rc);
  logged_in_ = true;
  error_ = SAR_OK;
  return true;
}

ULONG KeySession::ensure_login(const std::wstring& pin) {
  if (!app_) return PKIATV_E_NOT_INIT;
  if (logged_in_) return SAR_OK;
  if (pin.empty()) return SAR_USER_NOT_LOGGED_IN;
  std::string text = narrow(pin.data(), pin.size(), CP_ACP);
  ULONG left = 0;
  ULONG rc = SKF_VerifyPIN(app_, USER_TYPE, text.c_str(), &left);
  OPENSSL_cleanse(text.data(), text.size());
  if (rc == SAR_OK) logged_in_ = true;
  return rc;
}

std::string KeySession::sign_data(const std::wstring& data, LONG hash) {
  if (!live_) return fail(PKIATV_E_NOT_INIT), "";
  const std::string bytes = narrow(data.data(), data.size(), CP_ACP);
  if (bytes.empty()) return fail(SAR_INVALIDPARAMERR), "";
  std::string sig;
  if (sm2_) {
    ECCPUBLICKEYBLOB pub{};
    ULONG len = sizeof pub;
    BYTE digest[32];
    ECCSIGNATUREBLOB s{};
    ULONG rc = SKF_ExportPublicKey(live_, TRUE, reinterpret_cast<BYTE*>(&pub), &len);
    if (!rc) rc = sm3_with_z(dev_, &pub, bytes, digest);
    if (!rc) rc = SKF_ECCSignData(live_, digest, 32, &s);
    if (rc) return fail(rc), "";
    sig = sig_r_s(s);
  } else if (ULONG rc = rsa_sign(live_, digest_info(bytes, hash == 32772), &sig)) {
    return fail(rc), "";
  }
  error_ = SAR_OK;
  return comstub::base64(sig);
}

std::string KeySession::make_p10(const std::wstring& subject, const std::wstring& flags, const std::wstring& pin, LONG,
                                 LONG, const std::wstring&) {
  if (ULONG rc = ensure_login(pin)) return fail(rc), "";
  std::vector<Rdn> rdns;
  if (!parse_subject(subject, flags, &rdns)) return fail(PKIATV_E_FORMAT), "";
  drop_pending();
  if (ULONG rc = SKF_CreateContainer(app_, pending_name_.c_str(), &pending_)) return fail(rc), "";
  ECCPUBLICKEYBLOB ecc{};
  RSAPUBLICKEYBLOB rsa{};
  ULONG rc = sm2_ ? SKF_GenECCKeyPair(pending_, SGD_SM2_1, &ecc) : SKF_GenRSAKeyPair(pending_, 2048, &rsa);
  if (rc) {
    drop_pending();
    return fail(rc), "";
  }
  Pkey pub = sm2_ ? sm2_public(ecc) : rsa_public(rsa);
  auto req = pub ? make_request(pub.get(), rdns) : nullptr;
  const std::string tbs = req ? request_tbs(req.get()) : "";
  if (tbs.empty()) {
    drop_pending();
    return fail(PKIATV_E_FORMAT), "";
  }
  std::string sig;
  if (sm2_) {
    BYTE digest[32];
    ECCSIGNATUREBLOB s{};
    rc = sm3_with_z(dev_, &ecc, tbs, digest);
    if (!rc) rc = SKF_ECCSignData(pending_, digest, 32, &s);
    if (!rc) sig = sm2_der_signature(s);
  } else {
    rc = rsa_sign(pending_, digest_info(tbs, false), &sig);
  }
  const std::string der = rc ? "" : request_der(req.get(), sm2_, sig);
  if (der.empty()) {
    drop_pending();
    return fail(rc ? rc : PKIATV_E_FORMAT), "";
  }
  enc_imported_ = false;
  staged_sign_.clear();
  error_ = SAR_OK;
  return comstub::base64(der);
}

ULONG KeySession::import_enc_key_pair(const std::wstring& pin, LONG alg, const std::wstring& envelope) {
  auto failed = [&](ULONG code) {
    error_ = code;
    return code;
  };
  if (ULONG rc = ensure_login(pin)) return failed(rc);
  if (!live_) return failed(PKIATV_E_NOT_INIT);
  // A repair has no pending key pair: the key pair is the live container's.
  HCONTAINER target = pending_ ? pending_ : live_;
  if (alg != PKIATV_ALG_ENVELOPE && alg != SGD_SM4_ECB) return failed(SAR_NOTSUPPORTYETERR);
  std::string b;
  if (!unbase64(envelope, &b)) return failed(PKIATV_E_FORMAT);
  ULONG rc = SAR_OK;
  if (sm2_) {
    const size_t head = offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) + offsetof(ECCCIPHERBLOB, Cipher);
    size_t cipher = 0;
    if (b.size() < head || le32(b, head - 4, &cipher) || cipher > 256 || b.size() < head + cipher)
      return failed(PKIATV_E_FORMAT);
    std::vector<unsigned char> blob(std::max(sizeof(ENVELOPEDKEYBLOB), head + cipher), 0);
    std::memcpy(blob.data(), b.data(), head + cipher);
    rc = SKF_ImportECCKeyPair(target, reinterpret_cast<PENVELOPEDKEYBLOB>(blob.data()));
    OPENSSL_cleanse(blob.data(), blob.size());
  } else {
    size_t sym = 0, n = 0, m = 0;
    if (b.compare(0, 4, "KRSA") != 0 || le32(b, 4, &sym) || le32(b, 8, &n) || 12 + n + 4 > b.size() ||
        le32(b, 12 + n, &m) || 16 + n + m != b.size())
      return failed(PKIATV_E_FORMAT);
    BYTE* base = reinterpret_cast<BYTE*>(b.data());
    rc = SKF_ImportRSAKeyPair(target, static_cast<ULONG>(sym), base + 12, static_cast<ULONG>(n), base + 16 + n,
                              static_cast<ULONG>(m));
  }
  OPENSSL_cleanse(b.data(), b.size());
  if (rc) return failed(rc);
  enc_imported_ = pending_ != nullptr;
  error_ = SAR_OK;
  return SAR_OK;
}

ULONG KeySession::export_public(HCONTAINER c, bool sign, std::string* id) {
  id->clear();
  if (sm2_) {
    ECCPUBLICKEYBLOB pub{};
    ULONG len = sizeof pub;
    if (ULONG rc = SKF_ExportPublicKey(c, sign, reinterpret_cast<BYTE*>(&pub), &len)) return rc;
    *id = key_id(sm2_public(pub).get());
  } else {
    RSAPUBLICKEYBLOB pub{};
    ULONG len = sizeof pub;
    if (ULONG rc = SKF_ExportPublicKey(c, sign, reinterpret_cast<BYTE*>(&pub), &len)) return rc;
    *id = key_id(rsa_public(pub).get());
  }
  return id->empty() ? SAR_FAIL : SAR_OK;
}

bool KeySession::write_cert(const std::wstring& label, const std::wstring& cert) {
  if (!app_) return fail(PKIATV_E_NOT_INIT);
  std::string der;
  if (!unbase64(cert, &der)) return fail(PKIATV_E_FORMAT);
  Pkey cert_key = cert_public_key(der);
  if (!cert_key) return fail(PKIATV_E_FORMAT);
  const std::string cert_id = key_id(cert_key.get());
  std::string key;
  // Without a pending key pair (a repair) the certificates go straight to the
  // container whose keys they certify.
  const bool sign = label == L"LAB_USERCERT_SIG";
  if (sign || label == L"LAB_USERCERT_ENC") {
    if (!live_) return fail(PKIATV_E_NOT_INIT);
    HCONTAINER key_holder = pending_ && (sign || enc_imported_) ? pending_ : live_;
    if (ULONG rc = export_public(key_holder, sign, &key)) return fail(rc);
    if (key != cert_id) return fail(PKIATV_E_OTHER_KEY);
    if (pending_ && sign) {
      if (ULONG rc = SKF_ImportCertificate(pending_, TRUE, reinterpret_cast<BYTE*>(der.data()),
                                           static_cast<ULONG>(der.size())))
        return fail(rc);
      staged_sign_ = der;
    } else if (pending_) {
      if (staged_sign_.empty()) return fail(PKIATV_E_ORDER);
      if (ULONG rc = commit(der)) return fail(rc);
    } else if (ULONG rc = SKF_ImportCertificate(live_, sign, reinterpret_cast<BYTE*>(der.data()),
                                                static_cast<ULONG>(der.size()))) {
      return fail(rc);
    }
    error_ = SAR_OK;
    return true;
  }
  return fail(SAR_INVALIDPARAMERR);
}

// The container's record takes the new signing key pair and certificate, the
// new encryption certificate and, when one came, the new encryption key pair
// in one write of the key's store; then it is read back through the key, and
// what the key held before is put back when it does not read as written.
ULONG KeySession::commit(const std::string& enc_cert) {
  SKF_CloseContainer(live_);
  SKF_CloseContainer(pending_);
  live_ = pending_ = nullptr;
  softtoken::Container before;
  const bool swapped = softtoken::update(serial_, [&](softtoken::Token& t) {
    softtoken::App* a = t.app(app_name_);
    softtoken::Container* live = a ? a->container(live_name_) : nullptr;
    softtoken::Container* pending = a ? a->container(pending_name_) : nullptr;
    if (!live || !pending || pending->sign_key.empty()) return false;
    before = *live;
    live->sign_key = pending->sign_key;
    live->sign_cert = staged_sign_;
    if (enc_imported_) live->enc_key = pending->enc_key;
    live->enc_cert = enc_cert;
    a->containers.erase(std::find_if(a->containers.begin(), a->containers.end(),
                                     [&](const softtoken::Container& c) { return c.name == pending_name_; }));
    return true;
  });
  ULONG rc = SKF_OpenContainer(app_, live_name_.c_str(), &live_);
  if (!swapped) {
    drop_pending();
    return rc ? rc : SAR_WRITEFILEERR;
  }
  std::string sign_back, enc_back, sign_key, enc_key;
  Pkey sign_pub = cert_public_key(staged_sign_), enc_pub = cert_public_key(enc_cert);
  const bool same = rc == SAR_OK && read_cert(live_, true, &sign_back) == SAR_OK && sign_back == staged_sign_ &&
                    read_cert(live_, false, &enc_back) == SAR_OK && enc_back == enc_cert &&
                    export_public(live_, true, &sign_key) == SAR_OK && sign_key == key_id(sign_pub.get()) &&
                    export_public(live_, false, &enc_key) == SAR_OK && enc_key == key_id(enc_pub.get());
  staged_sign_.clear();
  enc_imported_ = false;
  if (same) {
    std::vector<std::string> replaced;
    if (before.sign_cert != sign_back) replaced.push_back(before.sign_cert);
    if (!before.enc_cert.empty() && before.enc_cert != enc_cert) replaced.push_back(before.enc_cert);
    withdraw(replaced);
    OPENSSL_cleanse(before.sign_key.data(), before.sign_key.size());
    OPENSSL_cleanse(before.enc_key.data(), before.enc_key.size());
    return SAR_OK;
  }
  if (live_) SKF_CloseContainer(live_);
  live_ = nullptr;
  softtoken::update(serial_, [&](softtoken::Token& t) {
    softtoken::App* a = t.app(app_name_);
    softtoken::Container* live = a ? a->container(live_name_) : nullptr;
    if (!live) return false;
    *live = before;
    return true;
  });
  OPENSSL_cleanse(before.sign_key.data(), before.sign_key.size());
  OPENSSL_cleanse(before.enc_key.data(), before.enc_key.size());
  SKF_OpenContainer(app_, live_name_.c_str(), &live_);
  return PKIATV_E_CHECK;
}

void KeySession::drop_pending() {
  if (pending_) SKF_CloseContainer(pending_);
  pending_ = nullptr;
  staged_sign_.clear();
  enc_imported_ = false;
  if (serial_.empty()) return;
  // Housekeeping of the control's own container: no PIN is needed for it.
  softtoken::update(serial_, [&](softtoken::Token& t) {
    softtoken::App* a = t.app(app_name_);
    if (!a) return false;
    auto it = std::find_if(a->containers.begin(), a->containers.end(),
                           [&](const softtoken::Container& c) { return c.name == pending_name_; });
    if (it == a->containers.end()) return false;
    a->containers.erase(it);
    return true;
  });
}

void KeySession::logout() {
  if (app_) SKF_ClearSecureState(app_);
  logged_in_ = false;
}

void KeySession::close() {
  drop_pending();
  if (live_) SKF_CloseContainer(live_);
  if (app_) {
    SKF_ClearSecureState(app_);
    SKF_CloseApplication(app_);
  }
  if (dev_) SKF_DisConnectDev(dev_);
  dev_ = nullptr;
  app_ = nullptr;
  live_ = nullptr;
  serial_.clear();
  app_name_.clear();
  live_name_.clear();
  pending_name_.clear();
  logged_in_ = false;
}

}  // namespace pkiatv
