// What the message-cryptography tests share: the tools and the keys they sign and encrypt with.
#pragma once

#include <string>
#include <vector>

#include <host/extras.h>

#include "host/crypt_session.h"
#include "kova_test/openssl.h"
#include "kova_test/support.h"
#include "kova_test/tools.h"

namespace cryptmsg_test {

using kova_test::openssl;
using kova_test::softtoken_tool;
using kova_test::tool;

inline std::string hex(const std::string& b) {
  static const char* d = "0123456789abcdef";
  std::string h;
  for (unsigned char c : b) {
    h += d[c >> 4];
    h += d[c & 15];
  }
  return h;
}

// A context of the Microsoft software provider, registered as Windows has it.
inline HCRYPTPROV software_context() {
  softtoken_tool({"register-csp", "Microsoft Enhanced Cryptographic Provider v1.0", "C:\\Windows\\System32\\rsaenh.dll",
             "--value", "Image Path"});
  HCRYPTPROV prov = 0;
  if (!CryptAcquireContextW(&prov, nullptr, MS_ENHANCED_PROV_W, PROV_RSA_FULL, CRYPT_VERIFYCONTEXT)) return 0;
  return prov;
}

}  // namespace cryptmsg_test
