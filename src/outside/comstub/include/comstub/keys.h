// The plugged keys as the outside controls see them, through the SKF
// interface of the software key: the certificates of one kind, and one
// container opened for work with its private key. Shared by the NetONEX and
// Vomex control stand-ins.
#pragma once

#include <string>
#include <vector>

#include "skf.h"

namespace comstub {

struct KeyCert {
  std::string device, app, container;
  std::string der;
  bool signing = false;
  bool sm2 = false;
};

// The signing (or encryption) certificates of every plugged key, key by key,
// application by application, container by container.
std::vector<KeyCert> list_certs(bool signing);
// The same with the SKF failure of the key enumeration and the number of
// keys that answered (a key may have no certificate of the kind).
ULONG list_certs(bool signing, std::vector<KeyCert>* out, size_t* keys);

// A name list read with the SKF two-call pattern, `list(buffer, &size)`: the
// names, or none when the key refuses or gives an implausible length.
template <class List>
std::vector<std::string> read_names(List list) {
  ULONG size = 0;
  if (list(nullptr, &size) || size > (1u << 20)) return {};
  std::vector<char> buf(size + 2, 0);
  if (list(buf.data(), &size)) return {};
  std::vector<std::string> names;
  for (size_t i = 0; i < buf.size() && buf[i];) {
    std::string n(&buf[i]);
    i += n.size() + 1;
    names.push_back(std::move(n));
  }
  return names;
}

// Upper-case hexadecimal SHA-1 of the DER.
std::string thumbprint(const std::string& der);

class KeySession {
 public:
  KeySession() = default;
  ~KeySession();
  KeySession(const KeySession&) = delete;
  KeySession& operator=(const KeySession&) = delete;

  ULONG open(const KeyCert& cert);
  // SAR_OK, SAR_PIN_INCORRECT (tries left in `left`) or SAR_PIN_LOCKED.
  ULONG verify_pin(const std::string& pin, ULONG* left);
  ULONG tries_left(ULONG* left);
  // SM2 envelope of `plain` to the container's public key of the certificate's kind: the cipher blob's bytes.
  ULONG sm2_encrypt(const std::string& plain, std::string* blob);
  // The plain bytes of a cipher blob, with the encryption key (after verify_pin).
  ULONG sm2_decrypt(const std::string& blob, std::string* plain);
  // A signature of `data` with the container's signing key (after
  // verify_pin). SM2: SM3 over the signer's Z value (standard id) and the
  // data, r||s of 32 bytes each; RSA: PKCS #1 v1.5 over SHA-256.
  ULONG sign(const std::string& data, std::string* signature);
  // RSA PKCS #1 v1.5 with the container's public or private key.
  ULONG rsa_encrypt(const std::string& plain, std::string* cipher);
  ULONG rsa_decrypt(const std::string& cipher, std::string* plain);

 private:
  void close();
  DEVHANDLE dev_ = nullptr;
  HAPPLICATION app_ = nullptr;
  HCONTAINER con_ = nullptr;
  bool signing_ = false;
};

}  // namespace comstub
