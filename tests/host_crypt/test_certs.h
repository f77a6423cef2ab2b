// Certificates made on the fly for tests, signed with one EC key.
#pragma once

#include <iterator>
#include <string>
#include <utility>
#include <vector>

namespace net_test {
struct CertSpec {
  // (attribute short name or dotted OID, UTF-8 value), in encoded order.
  std::vector<std::pair<std::string, std::string>> subject{{"CN", "test"}};
  std::vector<std::pair<std::string, std::string>> issuer;  // empty: same as subject
  // big-endian. Built from an array: GCC 12 at -O2 takes the bytes of an
  // initializer list in a member's initializer for uninitialized.
  static constexpr unsigned char kDefaultSerial[] = {0x01, 0x02, 0x03};
  std::vector<unsigned char> serial{std::begin(kDefaultSerial), std::end(kDefaultSerial)};
  int key_usage = -1;                                        // first byte; -1: no extension
  long not_before = -3600;                                   // seconds from now
  long not_after = 365L * 86400;
};
// DER bytes of the certificate.
std::string make_cert(const CertSpec& spec);
std::string to_pem(const std::string& der);
}  // namespace net_test
