#include "keys.h"

#include <cstring>

namespace vomex {
namespace {

// A multi-string list (names separated by NULs, ended by an empty one).
std::vector<std::string> split_list(const std::vector<char>& buf) {
  std::vector<std::string> names;
  for (size_t i = 0; i < buf.size() && buf[i];) {
    std::string n(&buf[i]);
    i += n.size() + 1;
    names.push_back(std::move(n));
  }
  return names;
}

template <class Fn>
ULONG read_list(Fn fn, std::vector<std::string>* out) {
  ULONG size = 0;
  if (ULONG rc = fn(nullptr, &size)) return rc;
  std::vector<char> buf(size + 2, 0);
  if (ULONG rc = fn(buf.data(), &size)) return rc;
  *out = split_list(buf);
  return SAR_OK;
}

ULONG read_cert(HCONTAINER c, std::string* der) {
  ULONG len = 0;
  if (ULONG rc = SKF_ExportCertificate(c, TRUE, nullptr, &len)) return rc;
  der->assign(len, '\0');
  if (ULONG rc = SKF_ExportCertificate(c, TRUE, reinterpret_cast<BYTE*>(der->data()), &len)) return rc;
  der->resize(len);
  return SAR_OK;
}

// The containers of one application that carry a signing certificate.
void list_app(const std::string& dev_name, HAPPLICATION app, const std::string& app_name, std::vector<KeyCert>* out) {
  std::vector<std::string> containers;
  if (read_list([&](char* b, ULONG* n) { return SKF_EnumContainer(app, b, n); }, &containers)) return;
  for (const auto& name : containers) {
    HCONTAINER c = nullptr;
    if (SKF_OpenContainer(app, name.c_str(), &c)) continue;
    KeyCert kc{dev_name, app_name, name, "", false};
    ULONG type = CONTAINER_EMPTY;
    if (!SKF_GetContainerType(c, &type) && type != CONTAINER_EMPTY && !read_cert(c, &kc.der) && !kc.der.empty()) {
      kc.sm2 = type == CONTAINER_ECC;
      out->push_back(std::move(kc));
    }
    SKF_CloseContainer(c);
  }
}

}  // namespace

ULONG list_sign_certs(std::vector<KeyCert>* out, size_t* keys) {
  out->clear();
  *keys = 0;
  std::vector<std::string> devices;
  if (ULONG rc = read_list([](char* b, ULONG* n) { return SKF_EnumDev(TRUE, b, n); }, &devices)) return rc;
  for (const auto& dev_name : devices) {
    DEVHANDLE dev = nullptr;
    if (SKF_ConnectDev(dev_name.c_str(), &dev)) continue;  // pulled out meanwhile
    ++*keys;
    std::vector<std::string> apps;
    if (!read_list([&](char* b, ULONG* n) { return SKF_EnumApplication(dev, b, n); }, &apps)) {
      for (const auto& app_name : apps) {
        HAPPLICATION app = nullptr;
        if (SKF_OpenApplication(dev, app_name.c_str(), &app)) continue;
        list_app(dev_name, app, app_name, out);
        SKF_CloseApplication(app);
      }
    }
    SKF_DisConnectDev(dev);
  }
  return SAR_OK;
}

KeySession::~KeySession() { close(); }

void KeySession::close() {
  if (con_) SKF_CloseContainer(con_);
  if (app_) {
    SKF_ClearSecureState(app_);
    SKF_CloseApplication(app_);
  }
  if (dev_) SKF_DisConnectDev(dev_);
  con_ = app_ = dev_ = nullptr;
}

ULONG KeySession::open(const KeyCert& cert) {
  close();
  sm2_ = cert.sm2;
  ULONG rc = SKF_ConnectDev(cert.device.c_str(), &dev_);
  if (!rc) rc = SKF_OpenApplication(dev_, cert.app.c_str(), &app_);
  if (!rc) rc = SKF_OpenContainer(app_, cert.container.c_str(), &con_);
  if (rc) close();
  return rc;
}

ULONG KeySession::remaining_tries(ULONG* left) {
  ULONG max = 0;
  BOOL dflt = FALSE;
  return SKF_GetPINInfo(app_, USER_TYPE, &max, left, &dflt);
}

ULONG KeySession::verify_pin(const char* pin, ULONG* left) { return SKF_VerifyPIN(app_, USER_TYPE, pin, left); }

ULONG KeySession::sign(const std::string& data, std::string* signature) {
  // A pointer even for no data: the digest refuses a null one with a length.
  BYTE* in = reinterpret_cast<BYTE*>(const_cast<char*>(data.data()));
  const ULONG in_len = static_cast<ULONG>(data.size());
  HANDLE hash = nullptr;
  BYTE digest[64];
  ULONG digest_len = sizeof digest;
  ULONG rc;
  if (sm2_) {
    ECCPUBLICKEYBLOB pub{};
    ULONG pub_len = sizeof pub;
    static const char kSignerId[] = "1234567812345678";
    rc = SKF_ExportPublicKey(con_, TRUE, reinterpret_cast<BYTE*>(&pub), &pub_len);
    if (!rc)
      rc = SKF_DigestInit(dev_, SGD_SM3, &pub, reinterpret_cast<BYTE*>(const_cast<char*>(kSignerId)),
                          sizeof kSignerId - 1, &hash);
  } else {
    rc = SKF_DigestInit(dev_, SGD_SHA256, nullptr, nullptr, 0, &hash);
  }
  if (rc) return rc;
  rc = SKF_Digest(hash, in, in_len, digest, &digest_len);
  SKF_CloseHandle(hash);
  if (rc) return rc;
  if (digest_len != 32) return SAR_HASHERR;

  if (sm2_) {
    ECCSIGNATUREBLOB sig{};
    if ((rc = SKF_ECCSignData(con_, digest, digest_len, &sig))) return rc;
    // The 256-bit values sit right-aligned in the 64-byte fields.
    signature->assign(reinterpret_cast<const char*>(sig.r) + 32, 32);
    signature->append(reinterpret_cast<const char*>(sig.s) + 32, 32);
    return SAR_OK;
  }
  static const BYTE kSha256Prefix[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                       0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
  BYTE info[sizeof kSha256Prefix + 32];
  std::memcpy(info, kSha256Prefix, sizeof kSha256Prefix);
  std::memcpy(info + sizeof kSha256Prefix, digest, 32);
  ULONG sig_len = 0;
  if ((rc = SKF_RSASignData(con_, info, sizeof info, nullptr, &sig_len))) return rc;
  signature->assign(sig_len, '\0');
  if ((rc = SKF_RSASignData(con_, info, sizeof info, reinterpret_cast<BYTE*>(signature->data()), &sig_len))) return rc;
  signature->resize(sig_len);
  return SAR_OK;
}

}  // namespace vomex
