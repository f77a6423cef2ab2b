// Keys and certificates for the SealKeeper tests, made with OpenSSL and the software key tool.
#include "seal_support.h"

#include <openssl/evp.h>
#include <openssl/rand.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <stdexcept>

#include <host/extras.h>
#include <wincrypt.h>

#include "kova_test/support.h"
#include "softtoken/keys.h"
#include "softtoken/token.h"

namespace seal_test {
namespace {
using Subject = std::vector<std::pair<std::string, std::string>>;

EVP_PKEY* ca_key(bool sm2) {
  static EVP_PKEY* rsa = softtoken::generate_key(1).release();
  static EVP_PKEY* gm = softtoken::generate_key(2).release();
  return sm2 ? gm : rsa;
}

X509_NAME* name_of(const Subject& parts) {
  X509_NAME* n = X509_NAME_new();
  for (const auto& p : parts) {
    ASN1_OBJECT* obj = OBJ_txt2obj(p.first.c_str(), 0);
    if (!obj) throw std::runtime_error("bad attribute " + p.first);
    X509_NAME_add_entry_by_OBJ(n, obj, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(p.second.data()),
                               static_cast<int>(p.second.size()), -1, 0);
    ASN1_OBJECT_free(obj);
  }
  return n;
}

std::string issue_for(EVP_PKEY* pub, const std::string& issuer_cn, bool sm2, const Subject& subject, int key_usage,
                      std::vector<unsigned char> serial, int days) {
  if (serial.empty()) {
    serial.resize(8);
    RAND_bytes(serial.data(), 8);
    serial[0] = static_cast<unsigned char>((serial[0] & 0x3f) | 0x10);
  }
  X509* x = X509_new();
  X509_set_version(x, 2);
  BIGNUM* bn = BN_bin2bn(serial.data(), static_cast<int>(serial.size()), nullptr);
  ASN1_INTEGER* sn = BN_to_ASN1_INTEGER(bn, nullptr);
  X509_set_serialNumber(x, sn);
  ASN1_INTEGER_free(sn);
  BN_free(bn);
  X509_NAME* subj = name_of(subject);
  X509_NAME* iss = name_of({{"C", "CN"}, {"O", "KOVA"}, {"CN", issuer_cn}});
  X509_set_subject_name(x, subj);
  X509_set_issuer_name(x, iss);
  X509_NAME_free(subj);
  X509_NAME_free(iss);
  X509_gmtime_adj(X509_getm_notBefore(x), -86400);
  X509_gmtime_adj(X509_getm_notAfter(x), static_cast<long>(days) * 86400);
  X509_set_pubkey(x, pub);
  if (key_usage >= 0) {
    ASN1_BIT_STRING* bits = ASN1_BIT_STRING_new();
    for (int b = 0; b < 8; ++b)
      if (key_usage & (0x80 >> b)) ASN1_BIT_STRING_set_bit(bits, b, 1);
    X509_add1_ext_i2d(x, NID_key_usage, bits, 1, X509V3_ADD_DEFAULT);
    ASN1_BIT_STRING_free(bits);
  }
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  bool ok;
  if (sm2) {
    EVP_PKEY_CTX* pctx = nullptr;
    ok = EVP_DigestSignInit(md, &pctx, EVP_sm3(), nullptr, ca_key(true)) == 1 &&
         EVP_PKEY_CTX_set1_id(pctx, softtoken::kSm2DefaultId, 16) == 1 && X509_sign_ctx(x, md) > 0;
  } else {
    ok = EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, ca_key(false)) == 1 && X509_sign_ctx(x, md) > 0;
  }
  EVP_MD_CTX_free(md);
  std::string der;
  if (ok) {
    unsigned char* buf = nullptr;
    int n = i2d_X509(x, &buf);
    der.assign(reinterpret_cast<char*>(buf), static_cast<size_t>(n));
    OPENSSL_free(buf);
  }
  X509_free(x);
  if (der.empty()) throw std::runtime_error("cannot issue a certificate");
  return der;
}

std::string tool(const std::string& name) { return kova_test::tools_dir() + "/" + name; }
}  // namespace

std::string issue(const std::string& issuer_cn, bool sm2, const Subject& subject, int key_usage,
                  const std::vector<unsigned char>& serial, int days) {
  softtoken::Pkey k = softtoken::generate_key(sm2 ? 2 : 1, 1024);
  return issue_for(k.get(), issuer_cn, sm2, subject, key_usage, serial, days);
}

std::vector<std::string> make_key(const KeySpec& spec) {
  std::string out;
  if (kova_test::run(
          {tool("softtoken"), "create", spec.serial, "--vid", spec.vid, "--pid", spec.pid, "--user-pin", spec.user_pin},
          &out) != 0 ||
      kova_test::run({tool("softtoken"), "container", spec.serial, "KEYPAIR", "--type", spec.sm2 ? "sm2" : "rsa"},
                     &out) != 0)
    throw std::runtime_error("softtoken: " + out);
  softtoken::Token t;
  if (!softtoken::load(spec.serial, &t)) throw std::runtime_error("no token " + spec.serial);
  softtoken::Container* c = t.apps.at(0).container("KEYPAIR");
  auto sign = softtoken::key_from_pem(c->sign_key), enc = softtoken::key_from_pem(c->enc_key);
  std::vector<std::string> certs = {issue_for(sign.get(), spec.issuer, spec.sm2, spec.subject, 0xC0, {}, spec.days),
                                    issue_for(enc.get(), spec.issuer, spec.sm2, spec.subject, 0x30, {}, spec.days)};
  bool ok = softtoken::update(spec.serial, [&](softtoken::Token& tt) {
    softtoken::Container* cc = tt.apps.at(0).container("KEYPAIR");
    cc->sign_cert = certs[0];
    cc->enc_cert = certs[1];
    return true;
  });
  if (!ok) throw std::runtime_error("cannot write token " + spec.serial);
  return certs;
}

int plug(const std::string& serial, bool in) {
  std::string out;
  return kova_test::run({tool("softtoken"), in ? "plug" : "unplug", serial}, &out);
}

void register_provider(const std::string& name, const std::string& skf_library) {
  if (!skf_library.empty()) {
    std::string out;
    kova_test::run({tool("softtoken"), "register-csp", name, skf_library}, &out);
    return;
  }
  const std::wstring path = L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\" + host::to_wide(name);
  // A provider of its own keys: no SKF library named, in either registry view.
  for (REGSAM view : {static_cast<REGSAM>(KEY_WOW64_32KEY), static_cast<REGSAM>(KEY_WOW64_64KEY)}) {
    HKEY k = nullptr;
    if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE | view, nullptr, &k, nullptr) !=
        ERROR_SUCCESS)
      continue;
    DWORD type = PROV_RSA_FULL;
    RegSetValueExW(k, L"Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof type);
    RegDeleteValueW(k, L"SKFImage Path");
    RegCloseKey(k);
  }
}

bool link_to_provider(const std::string& der, const std::string& provider, const std::string& container) {
  HCERTSTORE my = CertOpenSystemStoreW(0, L"MY");
  if (!my) return false;
  bool ok = false;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(my, nullptr); c; c = CertEnumCertificatesInStore(my, c)) {
    if (std::string(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded) != der) continue;
    std::wstring prov = host::to_wide(provider), cont = host::to_wide(container);
    CRYPT_KEY_PROV_INFO info{};
    info.pwszContainerName = &cont[0];
    info.pwszProvName = &prov[0];
    info.dwProvType = PROV_RSA_FULL;
    info.dwKeySpec = AT_SIGNATURE;
    ok = CertSetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, 0, &info);
  }
  CertCloseStore(my, 0);
  return ok;
}

Module::Module() {
  const std::wstring path = host::to_wide(kova_test::stage_dir() + "/SealKeeper.dll");
  lib_ = LoadLibraryW(path.c_str());
  if (!lib_) return;
  auto factory = reinterpret_cast<ManagerCertFn>(GetProcAddress(lib_, "ManagerCert"));
  if (factory) obj_ = factory();
}

Module::~Module() {
  Destroy();
  if (lib_) FreeLibrary(lib_);
}

void Module::Destroy() {
  delete obj_;
  obj_ = nullptr;
}

void Module::Watch() { obj_->SetNotifyCallback(&Module::OnPass, this); }

void __stdcall Module::OnPass(int, int, void* context) {
  auto* self = static_cast<Module*>(context);
  std::vector<tagCertInfo> list;
  self->obj_->GetCertList(&list);
  {
    std::lock_guard<std::mutex> lock(self->mu_);
    self->last_ = std::move(list);
    self->passes_.fetch_add(1);
  }
  self->cv_.notify_all();
}

std::vector<tagCertInfo> Module::WaitFor(const std::function<bool(const std::vector<tagCertInfo>&)>& ok,
                                         int timeout_ms) {
  std::unique_lock<std::mutex> lock(mu_);
  const int seen = passes_.load();
  if (!cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return passes_.load() > seen && ok(last_); }))
    return {};
  return last_;
}

std::vector<tagCertInfo> Module::AfterPasses(int n, int timeout_ms) {
  std::unique_lock<std::mutex> lock(mu_);
  const int target = passes_.load() + n;
  cv_.wait_for(lock, std::chrono::milliseconds(timeout_ms), [&] { return passes_.load() >= target; });
  return last_;
}

std::string narrow(const CString& s) { return host::utf8(s.GetString()); }
}  // namespace seal_test
