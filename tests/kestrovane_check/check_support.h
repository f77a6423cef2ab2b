// The environment check tests' ground: a machine root with the Vomex and
// NetONEX controls registered as their installers register them, software
// keys whose certificates the middleware puts into "MY", a program folder
// with its conf\ files, and the scripted user.
#pragma once

#include <gtest/gtest.h>
#include <host/extras.h>
#include <windows.h>
#include <wincrypt.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "CertName.h"
#include "host/ui.h"
#include "kova_test/support.h"
#include "seal_support.h"

namespace check_test {

inline int regsvr32(const std::string& library, bool unregister = false) {
  std::vector<std::string> argv = {kova_test::tools_dir() + "/regsvr32.exe", "/s"};
  if (unregister) argv.push_back("/u");
  argv.push_back(kova_test::tools_dir() + "/" + library);
  std::string out;
  return kova_test::run(argv, &out);
}

// The program folder of the case: the checkers and the page read conf\ here.
inline std::string program_dir() { return kova_test::root() + "/program"; }

inline void set_program() {
  std::filesystem::create_directories(program_dir() + "/conf");
  host::set_program_path(program_dir() + "/Kestrovane.exe");
}

inline void write_conf(const std::string& name, const std::string& bytes) {
  kova_test::write_file(program_dir() + "/conf/" + name, bytes);
}

// The serial text of the first "MY" certificate whose subject CN is `cn` and
// whose key usage has any of `usage_bits`, as the certificate page lists it.
inline std::wstring serial_of(const std::wstring& cn, BYTE usage_bits) {
  std::wstring out;
  HCERTSTORE my = CertOpenSystemStoreW(0, L"MY");
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(my, nullptr); c; c = CertEnumCertificatesInStore(my, c)) {
    BYTE usage = 0;
    if (!CertGetIntendedKeyUsage(X509_ASN_ENCODING, c->pCertInfo, &usage, 1) || !(usage & usage_bits)) continue;
    wchar_t name[512] = {0};
    CertNameToStrW(X509_ASN_ENCODING, &c->pCertInfo->Subject, CERT_X500_NAME_STR, name, 512);
    if (std::wstring(CertGetCN(CString(name)).GetString()) != cn) continue;
    out = CertGetSerialHex(c).GetString();
    CertFreeCertificateContext(c);
    break;
  }
  CertCloseStore(my, 0);
  return out;
}

// The user at the screen: answers dialogs by rules.
class User {
 public:
  User() : r_(std::make_shared<host::ui::ScriptedResponder>()) {
    host::ui::clear_history();
    host::ui::set_responder(r_);
  }
  ~User() { host::ui::set_responder(nullptr); }
  void rule(const std::wstring& line) { EXPECT_TRUE(r_->add_rule(line)) << "bad rule"; }
  // Types this PIN into every PIN dialog of the controls.
  void pin(const std::wstring& p) { rule(L"always dialog 请输入用户PIN码 => type 1001 " + p + L"; click 1"); }

 private:
  std::shared_ptr<host::ui::ScriptedResponder> r_;
};

}  // namespace check_test
