// The plugged USB keys as the control sees them: signing certificates found
// through the SKF interface, and one opened container to log in and sign with.
#pragma once

#include <string>
#include <vector>

#include "skf.h"

namespace vomex {

struct KeyCert {
  std::string device, app, container;
  std::string der;  // the signing certificate
  bool sm2 = false;
};

// Every signing certificate on the plugged keys, key by key, application by
// application, container by container. SAR_OK with an empty list when there
// are keys without signing certificates; `keys` tells how many keys answered.
ULONG list_sign_certs(std::vector<KeyCert>* out, size_t* keys);

// One container opened for signing; closes everything it opened.
class KeySession {
 public:
  KeySession() = default;
  ~KeySession();
  KeySession(const KeySession&) = delete;
  KeySession& operator=(const KeySession&) = delete;

  ULONG open(const KeyCert& cert);
  ULONG remaining_tries(ULONG* left);
  ULONG verify_pin(const char* pin, ULONG* left);
  // SM2: SM3 over the signer's Z value (standard signer id) and the data,
  // then the SM2 signature as r||s (32 bytes each). RSA: PKCS #1 v1.5 over
  // the SHA-256 DigestInfo of the data.
  ULONG sign(const std::string& data, std::string* signature);

 private:
  void close();
  DEVHANDLE dev_ = nullptr;
  HAPPLICATION app_ = nullptr;
  HCONTAINER con_ = nullptr;
  bool sm2_ = false;
};

}  // namespace vomex
