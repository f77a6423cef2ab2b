// Checking signatures with the openssl command, independently of the suite.
#pragma once

#include <string>
#include <vector>

#include "kova_test/support.h"

namespace kova_test {

// The DER ECDSA-Sig-Value of a raw SM2 signature (r then s, 32 bytes each),
// the form the openssl command takes.
inline std::string sm2_der_signature(const std::string& raw) {
  auto integer = [](std::string v) {
    while (v.size() > 1 && v[0] == 0 && !(static_cast<unsigned char>(v[1]) & 0x80)) v.erase(0, 1);
    if (static_cast<unsigned char>(v[0]) & 0x80) v.insert(0, 1, '\0');
    return std::string("\x02", 1) + static_cast<char>(v.size()) + v;
  };
  std::string body = integer(raw.substr(0, 32)) + integer(raw.substr(32, 32));
  return std::string("\x30", 1) + static_cast<char>(body.size()) + body;
}

// What the openssl command printed for `args`; its exit code in *rc.
inline std::string openssl(std::vector<std::string> args, int* rc = nullptr) {
  args.insert(args.begin(), "/usr/bin/openssl");
  std::string out;
  int r = run(args, &out);
  if (rc) *rc = r;
  return out;
}

// Writes `bytes` to a file of the case's root; its path.
inline std::string root_file(const std::string& name, const std::string& bytes) {
  std::string path = root() + "/" + name;
  write_file(path, bytes);
  return path;
}

// The PEM file of a DER certificate's public key, under the case's root.
inline std::string public_key_pem(const std::string& cert_der) {
  std::string pub = root() + "/pub.pem";
  std::string out;
  run({"/usr/bin/openssl", "x509", "-inform", "DER", "-in", root_file("cert.der", cert_der), "-pubkey", "-noout",
       "-out", pub},
      &out);
  return pub;
}

// Runs the openssl command; true when it exits 0 and says the signature
// verified.
inline bool openssl_verifies(std::vector<std::string> args, std::string* out = nullptr) {
  args.insert(args.begin(), "/usr/bin/openssl");
  std::string text;
  int rc = run(args, &text);
  if (out) *out = text;
  return rc == 0 && text.find("Verif") != std::string::npos;
}

// An SM2 signature (raw r‖s) over `data` with SM3 and the standard signer id.
inline bool sm2_signature_verifies(const std::string& cert_der, const std::string& data, const std::string& raw,
                                   std::string* out = nullptr) {
  return raw.size() == 64 &&
         openssl_verifies({"dgst", "-sm3", "-verify", public_key_pem(cert_der), "-sigopt", "distid:1234567812345678",
                           "-signature", root_file("sig.der", sm2_der_signature(raw)), root_file("msg", data)},
                          out);
}

}  // namespace kova_test
