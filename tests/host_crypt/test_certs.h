// Certificates made on the fly for tests, signed with one EC key.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace net_test {
struct CertSpec {
  // (attribute short name or dotted OID, UTF-8 value), in encoded order.
  std::vector<std::pair<std::string, std::string>> subject{{"CN", "test"}};
  std::vector<std::pair<std::string, std::string>> issuer;  // empty: same as subject
  std::vector<unsigned char> serial{0x01, 0x02, 0x03};       // big-endian
  int key_usage = -1;                                        // first byte; -1: no extension
  long not_before = -3600;                                   // seconds from now
  long not_after = 365L * 86400;
};
// DER bytes of the certificate.
std::string make_cert(const CertSpec& spec);
std::string to_pem(const std::string& der);
}  // namespace net_test
