#include "comstub/keys.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <cstddef>
#include <cstring>

namespace comstub {
namespace {

bool read_cert(HCONTAINER c, bool signing, std::string* der) {
  ULONG len = 0;
  if (SKF_ExportCertificate(c, signing ? TRUE : FALSE, nullptr, &len) || len == 0) return false;
  der->assign(len, '\0');
  if (SKF_ExportCertificate(c, signing ? TRUE : FALSE, reinterpret_cast<BYTE*>(der->data()), &len)) return false;
  der->resize(len);
  return true;
}

constexpr size_t kBlobHead = offsetof(ECCCIPHERBLOB, Cipher);

}  // namespace

ULONG list_certs(bool signing, std::vector<KeyCert>* out, size_t* keys) {
  out->clear();
  *keys = 0;
  ULONG size = 0;
  if (ULONG rc = SKF_EnumDev(TRUE, nullptr, &size)) return rc;
  for (const auto& dev_name : read_names([](char*b, ULONG*n) { return SKF_EnumDev(TRUE, b, n); })) {
    DEVHANDLE dev = nullptr;
    if (SKF_ConnectDev(dev_name.c_str(), &dev)) continue;  // pulled out meanwhile
    ++*keys;
    for (const auto& app_name : read_names([&](char*b, ULONG*n) { return SKF_EnumApplication(dev, b, n); })) {
      HAPPLICATION app = nullptr;
      if (SKF_OpenApplication(dev, app_name.c_str(), &app)) continue;
      for (const auto& name : read_names([&](char*b, ULONG*n) { return SKF_EnumContainer(app, b, n); })) {
        HCONTAINER c = nullptr;
        if (SKF_OpenContainer(app, name.c_str(), &c)) continue;
        ULONG type = CONTAINER_EMPTY;
        KeyCert kc{dev_name, app_name, name, "", signing, false};
        if (!SKF_GetContainerType(c, &type) && type != CONTAINER_EMPTY && read_cert(c, signing, &kc.der) &&
            !kc.der.empty()) {
          kc.sm2 = type == CONTAINER_ECC;
          out->push_back(std::move(kc));
        }
        SKF_CloseContainer(c);
      }
      SKF_CloseApplication(app);
    }
    SKF_DisConnectDev(dev);
  }
  return SAR_OK;
}

std::vector<KeyCert> list_certs(bool signing) {
  std::vector<KeyCert> out;
  size_t keys = 0;
  list_certs(signing, &out, &keys);
  return out;
}

std::string thumbprint(const std::string& der) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  if (EVP_Digest(der.data(), der.size(), md, &len, EVP_sha1(), nullptr) != 1) return {};
  static const char* digits = "0123456789ABCDEF";
  std::string hex;
  for (unsigned i = 0; i < len; ++i) {
    hex += digits[md[i] >> 4];
    hex += digits[md[i] & 15];
  }
  return hex;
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
  signing_ = cert.signing;
  ULONG rc = SKF_ConnectDev(cert.device.c_str(), &dev_);
  if (!rc) rc = SKF_OpenApplication(dev_, cert.app.c_str(), &app_);
  if (!rc) rc = SKF_OpenContainer(app_, cert.container.c_str(), &con_);
  if (rc) close();
  return rc;
}

ULONG KeySession::tries_left(ULONG* left) {
  ULONG max = 0;
  BOOL dflt = FALSE;
  return SKF_GetPINInfo(app_, USER_TYPE, &max, left, &dflt);
}

ULONG KeySession::verify_pin(const std::string& pin, ULONG* left) {
  return SKF_VerifyPIN(app_, USER_TYPE, pin.c_str(), left);
}

ULONG KeySession::sm2_encrypt(const std::string& plain, std::string* blob) {
  ECCPUBLICKEYBLOB pub{};
  ULONG pub_len = sizeof pub;
  if (ULONG rc = SKF_ExportPublicKey(con_, signing_ ? TRUE : FALSE, reinterpret_cast<BYTE*>(&pub), &pub_len)) return rc;
  std::string buf(kBlobHead + plain.size() + 1, '\0');
  auto* cipher = reinterpret_cast<PECCCIPHERBLOB>(buf.data());
  std::string in = plain;
  if (ULONG rc =
          SKF_ExtECCEncrypt(dev_, &pub, reinterpret_cast<BYTE*>(in.data()), static_cast<ULONG>(in.size()), cipher))
    return rc;
  buf.resize(kBlobHead + cipher->CipherLen);
  *blob = std::move(buf);
  return SAR_OK;
}

ULONG KeySession::sm2_decrypt(const std::string& blob, std::string* plain) {
  if (blob.size() < kBlobHead) return SAR_INDATALENERR;
  // A copy with room for the one Cipher byte the structure declares.
  std::string buf = blob + std::string(1, '\0');
  auto* cipher = reinterpret_cast<PECCCIPHERBLOB>(buf.data());
  if (cipher->CipherLen != blob.size() - kBlobHead) return SAR_INDATALENERR;
  ULONG len = 0;
  if (ULONG rc = SKF_ECCDecrypt(con_, 1, cipher, nullptr, &len)) return rc;
  plain->assign(len, '\0');
  ULONG rc = SKF_ECCDecrypt(con_, 1, cipher, reinterpret_cast<BYTE*>(plain->data()), &len);
  if (rc) {
    OPENSSL_cleanse(plain->data(), plain->size());
    plain->clear();
    return rc;
  }
  plain->resize(len);
  return SAR_OK;
}

ULONG KeySession::sign(const std::string& data, std::string* signature) {
  std::string in = data;
  ECCPUBLICKEYBLOB pub{};
  ULONG pub_len = sizeof pub, type = CONTAINER_EMPTY;
  HANDLE hash = nullptr;
  static const char kSignerId[] = "1234567812345678";
  if (ULONG rc = SKF_GetContainerType(con_, &type)) return rc;
  const bool sm2 = type == CONTAINER_ECC;
  ULONG rc = sm2 ? SKF_ExportPublicKey(con_, TRUE, reinterpret_cast<BYTE*>(&pub), &pub_len) : SAR_OK;
  if (!rc)
    rc = sm2 ? SKF_DigestInit(dev_, SGD_SM3, &pub, reinterpret_cast<BYTE*>(const_cast<char*>(kSignerId)),
                              sizeof kSignerId - 1, &hash)
             : SKF_DigestInit(dev_, SGD_SHA256, nullptr, nullptr, 0, &hash);
  if (rc) return rc;
  BYTE digest[64];
  ULONG digest_len = sizeof digest;
  rc = SKF_Digest(hash, reinterpret_cast<BYTE*>(in.data()), static_cast<ULONG>(in.size()), digest, &digest_len);
  SKF_CloseHandle(hash);
  if (rc) return rc;
  if (digest_len != 32) return SAR_HASHERR;
  if (sm2) {
    ECCSIGNATUREBLOB sig{};
    if ((rc = SKF_ECCSignData(con_, digest, digest_len, &sig))) return rc;
    // The 256-bit values sit right-aligned in the 64-byte fields.
    signature->assign(reinterpret_cast<const char*>(sig.r) + 32, 32);
    signature->append(reinterpret_cast<const char*>(sig.s) + 32, 32);
    return SAR_OK;
  }
  static const BYTE kSha256Info[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                     0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
  BYTE info[sizeof kSha256Info + 32];
  std::memcpy(info, kSha256Info, sizeof kSha256Info);
  std::memcpy(info + sizeof kSha256Info, digest, 32);
  ULONG len = 0;
  if ((rc = SKF_RSASignData(con_, info, sizeof info, nullptr, &len))) return rc;
  signature->assign(len, '\0');
  if ((rc = SKF_RSASignData(con_, info, sizeof info, reinterpret_cast<BYTE*>(signature->data()), &len))) return rc;
  signature->resize(len);
  return SAR_OK;
}

ULONG KeySession::rsa_encrypt(const std::string& plain, std::string* cipher) {
  std::string in = plain;
  ULONG len = 0;
  if (ULONG rc = SKF_RSAEncrypt(con_, nullptr, reinterpret_cast<BYTE*>(in.data()), static_cast<ULONG>(in.size()),
                                nullptr, &len))
    return rc;
  cipher->assign(len, '\0');
  if (ULONG rc = SKF_RSAEncrypt(con_, nullptr, reinterpret_cast<BYTE*>(in.data()), static_cast<ULONG>(in.size()),
                                reinterpret_cast<BYTE*>(cipher->data()), &len))
    return rc;
  cipher->resize(len);
  return SAR_OK;
}

ULONG KeySession::rsa_decrypt(const std::string& cipher, std::string* plain) {
  std::string in = cipher;
  ULONG len = 0;
  if (ULONG rc =
          SKF_RSAPrvKeyDecrypt(con_, reinterpret_cast<BYTE*>(in.data()), static_cast<ULONG>(in.size()), nullptr, &len))
    return rc;
  plain->assign(len, '\0');
  if (ULONG rc = SKF_RSAPrvKeyDecrypt(con_, reinterpret_cast<BYTE*>(in.data()), static_cast<ULONG>(in.size()),
                                      reinterpret_cast<BYTE*>(plain->data()), &len))
    return rc;
  plain->resize(len);
  return SAR_OK;
}

}  // namespace comstub
