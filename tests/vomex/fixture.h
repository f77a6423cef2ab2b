// The signing control registered into a fresh machine root, software keys
// made with the softtoken tool, a scripted user, and checks with the openssl
// command.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "host/com.h"
#include "host/extras.h"
#include "host/ui.h"
#include "kova_test/openssl.h"
#include "kova_test/support.h"
#include "kova_test/tools.h"
#include "kova_test/user.h"

namespace vomex_test {

using kova_test::openssl;

inline std::string module_path() { return kova_test::tool("VomexCASign.dll"); }

inline int regsvr32(const std::vector<std::string>& flags, std::string* out = nullptr) {
  std::vector<std::string> argv = {kova_test::tool("regsvr32.exe")};
  argv.insert(argv.end(), flags.begin(), flags.end());
  argv.push_back(module_path());
  return kova_test::run(argv, out);
}

inline void softtoken(const std::vector<std::string>& args) {
  std::string out;
  EXPECT_EQ(kova_test::softtoken_tool(args, &out), 0) << out;
}

// A key `serial` with one container of `type` ("sm2" or "rsa"); its signing
// certificate names `cn` unless `issue` is false.
inline void make_key(const std::string& serial, const std::string& type, const std::string& cn,
                     const std::string& pin = "111111", int retries = 6, bool issue = true, bool plug = true) {
  softtoken({"create", serial, "--user-pin", pin, "--retries", std::to_string(retries)});
  softtoken({"container", serial, "C_" + type, "--type", type});
  if (issue) softtoken({"issue", serial, "C_" + type, "--subject", "CN=" + cn + ",O=Org,C=CN"});
  if (plug) softtoken({"plug", serial});
}

inline std::string unbase64(const std::string& text) {
  std::string out;
  unsigned acc = 0;
  int bits = 0;
  for (char c : text) {
    int v = c >= 'A' && c <= 'Z'   ? c - 'A'
            : c >= 'a' && c <= 'z' ? c - 'a' + 26
            : c >= '0' && c <= '9' ? c - '0' + 52
            : c == '+'             ? 62
            : c == '/'             ? 63
                                   : -1;
    if (v < 0) continue;
    acc = (acc << 6) | static_cast<unsigned>(v);
    if ((bits += 6) >= 8) out.push_back(static_cast<char>((acc >> (bits -= 8)) & 0xFF));
  }
  return out;
}

inline std::string file(const std::string& name, const std::string& bytes) { return kova_test::root_file(name, bytes); }

// The certificate (Base64 DER) as openssl prints its subject.
inline std::string subject_of(const std::string& cert_b64) {
  return openssl({"x509", "-inform", "DER", "-in", file("subject.der", unbase64(cert_b64)), "-noout", "-subject"});
}

// True when openssl accepts `signature_b64` over `data` for the certificate:
// SM2 signatures (r||s) with SM3 over the default signer id, RSA ones as
// PKCS #1 v1.5 with SHA-256.
inline bool verifies(const std::string& cert_b64, const std::string& data, const std::string& signature_b64) {
  const std::string pub = kova_test::root() + "/pub.pem";
  openssl({"x509", "-inform", "DER", "-in", file("cert.der", unbase64(cert_b64)), "-pubkey", "-noout", "-out", pub});
  const std::string msg = file("msg", data);
  std::string sig = unbase64(signature_b64);
  const bool sm2 = openssl({"pkey", "-pubin", "-in", pub, "-noout", "-text"}).find("SM2") != std::string::npos;
  std::vector<std::string> args = {"dgst", sm2 ? "-sm3" : "-sha256", "-verify", pub};
  if (sm2) {
    EXPECT_EQ(sig.size(), 64u);
    if (sig.size() != 64) return false;
    sig = kova_test::sm2_der_signature(sig);
    args.insert(args.end(), {"-sigopt", "distid:1234567812345678"});
  }
  args.insert(args.end(), {"-signature", file("sig", sig), msg});
  int rc = 0;
  std::string out = openssl(args, &rc);
  return rc == 0 && out.find("Verified OK") != std::string::npos;
}

// The user: answers the control's dialogs by rules (host::ui script lines).
using User = kova_test::ScriptedUser;

}  // namespace vomex_test
