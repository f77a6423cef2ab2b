#include "softtoken/keys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "annotated_mutex.h"
#include "softtoken/token.h"

namespace softtoken {
const char kSm2DefaultId[17] = "1234567812345678";

Pkey generate_key(int type, int bits) {
  if (type == 2) return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
  return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
}

std::string private_pem(EVP_PKEY* k) {
  BIO* b = BIO_new(BIO_s_mem());
  std::string out;
  if (PEM_write_bio_PrivateKey(b, k, nullptr, nullptr, 0, nullptr, nullptr) == 1) {
    char* p = nullptr;
    long n = BIO_get_mem_data(b, &p);
    out.assign(p, static_cast<size_t>(n));
  }
  BIO_free(b);
  return out;
}

Pkey key_from_pem(const std::string& pem) {
  if (pem.empty()) return nullptr;
  // Every container that opens reads its key pairs again; parsing a PEM key
  // costs more than a signature with it. Keys are shared by reference: the
  // SKF calls only use them.
  static kova::Mutex mu;
  static std::map<std::string, Pkey> parsed;
  {
    kova::MutexLock g(mu);
    auto it = parsed.find(pem);
    if (it != parsed.end() && EVP_PKEY_up_ref(it->second.get()) == 1) return Pkey(it->second.get());
  }
  BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
  Pkey k(PEM_read_bio_PrivateKey(b, nullptr, nullptr, nullptr));
  BIO_free(b);
  if (!k || EVP_PKEY_up_ref(k.get()) != 1) return k;
  kova::MutexLock g(mu);
  if (parsed.size() >= 64) parsed.clear();
  parsed[pem] = Pkey(k.get());
  return k;
}

bool is_sm2(EVP_PKEY* k) { return k && (EVP_PKEY_is_a(k, "SM2") || EVP_PKEY_base_id(k) == EVP_PKEY_EC); }

std::string cert_der(X509* x) {
  unsigned char* p = nullptr;
  int n = i2d_X509(x, &p);
  if (n <= 0) return {};
  std::string out(reinterpret_cast<char*>(p), static_cast<size_t>(n));
  OPENSSL_free(p);
  return out;
}

namespace {
bool add_name(X509_NAME* name, const NameEntry& e) {
  ASN1_OBJECT* obj = OBJ_txt2obj(e.field.c_str(), 0);
  if (!obj) return false;
  int ok = X509_NAME_add_entry_by_OBJ(name, obj, MBSTRING_UTF8, reinterpret_cast<const unsigned char*>(e.value.data()),
                                      static_cast<int>(e.value.size()), -1, 0);
  ASN1_OBJECT_free(obj);
  return ok == 1;
}

bool add_ext(X509* x, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
  if (!ext) return false;
  X509_add_ext(x, ext, -1);
  X509_EXTENSION_free(ext);
  return true;
}

// SM2 certificates carry the SM2-with-SM3 signature made with the default signer id.
bool sign_cert(X509* x, EVP_PKEY* ca_key, const EVP_MD* rsa_md) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  bool ok = false;
  if (is_sm2(ca_key)) {
    // The id is set once the context is made for signing; set earlier it is lost.
    EVP_PKEY_CTX* pctx = nullptr;
    ok = EVP_DigestSignInit(md, &pctx, EVP_sm3(), nullptr, ca_key) == 1 &&
         EVP_PKEY_CTX_set1_id(pctx, kSm2DefaultId, 16) == 1 && X509_sign_ctx(x, md) > 0;
    EVP_MD_CTX_free(md);
    return ok;
  }
  ok = EVP_DigestSignInit(md, nullptr, rsa_md, nullptr, ca_key) == 1 && X509_sign_ctx(x, md) > 0;
  EVP_MD_CTX_free(md);
  return ok;
}

Cert build(EVP_PKEY* pub, X509_NAME* subject, X509* issuer_cert, EVP_PKEY* issuer_key, const IssueRequest& req,
           bool ca) {
  Cert x(X509_new());
  X509_set_version(x.get(), 2);
  BIGNUM* sn = BN_new();
  if (req.serial > 0) BN_set_word(sn, static_cast<BN_ULONG>(req.serial));
  else BN_rand(sn, 63, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
  BN_to_ASN1_INTEGER(sn, X509_get_serialNumber(x.get()));
  BN_free(sn);
  X509_gmtime_adj(X509_getm_notBefore(x.get()), static_cast<long>(req.not_before_days) * 86400);
  X509_gmtime_adj(X509_getm_notAfter(x.get()), static_cast<long>(req.not_before_days + req.days) * 86400);
  X509_set_subject_name(x.get(), subject);
  if (!ca && !req.issuer_cn.empty()) {
    X509_NAME* named = X509_NAME_new();
    add_name(named, {"C", "CN"});
    add_name(named, {"O", "KOVA"});
    add_name(named, {"CN", req.issuer_cn});
    X509_set_issuer_name(x.get(), named);
    X509_NAME_free(named);
  } else {
    X509_set_issuer_name(x.get(), issuer_cert ? X509_get_subject_name(issuer_cert) : subject);
  }
  X509_set_pubkey(x.get(), pub);
  X509* iss = issuer_cert ? issuer_cert : x.get();
  if (ca) {
    add_ext(x.get(), iss, NID_basic_constraints, "critical,CA:TRUE");
    add_ext(x.get(), iss, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(x.get(), iss, NID_basic_constraints, "CA:FALSE");
    add_ext(x.get(), iss, NID_key_usage,
            req.signing ? "critical,digitalSignature,nonRepudiation" : "critical,keyEncipherment,dataEncipherment,keyAgreement");
  }
  add_ext(x.get(), iss, NID_subject_key_identifier, "hash");
  if (issuer_cert) add_ext(x.get(), iss, NID_authority_key_identifier, "keyid");
  if (!sign_cert(x.get(), issuer_key, req.signature == "sha1" ? EVP_sha1() : EVP_sha256())) return nullptr;
  return x;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}
}  // namespace

bool test_ca(bool sm2, Pkey* key, Cert* cert) {
  namespace fs = std::filesystem;
  const std::string dir = tokens_dir() + "/ca";
  const std::string kp = dir + (sm2 ? "/sm2-ca.key" : "/rsa-ca.key"), cp = dir + (sm2 ? "/sm2-ca.crt" : "/rsa-ca.crt");
  std::error_code ec;
  if (fs::exists(kp, ec) && fs::exists(cp, ec)) {
    *key = key_from_pem(slurp(kp));
    std::string pem = slurp(cp);
    BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    cert->reset(PEM_read_bio_X509(b, nullptr, nullptr, nullptr));
    BIO_free(b);
    return *key && *cert;
  }
  fs::create_directories(dir, ec);
  *key = generate_key(sm2 ? 2 : 1);
  if (!*key) return false;
  X509_NAME* name = X509_NAME_new();
  add_name(name, {"C", "CN"});
  add_name(name, {"O", "KOVA"});
  add_name(name, {"CN", sm2 ? "KOVA_CA SM2 Test Root" : "KOVA_CA RSA Test Root"});
  IssueRequest req;
  req.days = 3650;
  req.not_before_days = -1;
  req.serial = 1;
  *cert = build(key->get(), name, nullptr, key->get(), req, true);
  X509_NAME_free(name);
  if (!*cert) return false;
  FILE* f = fopen(kp.c_str(), "w");
  if (!f) return false;
  PEM_write_PrivateKey(f, key->get(), nullptr, nullptr, 0, nullptr, nullptr);
  fclose(f);
  f = fopen(cp.c_str(), "w");
  if (!f) return false;
  PEM_write_X509(f, cert->get());
  fclose(f);
  return true;
}

std::string issue_cert(EVP_PKEY* pub, const IssueRequest& req) {
  Pkey ca_key;
  Cert ca_cert;
  bool sm2_ca = req.signature.empty() ? is_sm2(pub) : req.signature == "sm3";
  if (!test_ca(sm2_ca, &ca_key, &ca_cert)) return {};
  X509_NAME* name = X509_NAME_new();
  for (const auto& e : req.subject) {
    if (!add_name(name, e)) {
      X509_NAME_free(name);
      return {};
    }
  }
  Cert x = build(pub, name, ca_cert.get(), ca_key.get(), req, false);
  X509_NAME_free(name);
  return x ? cert_der(x.get()) : std::string();
}
}  // namespace softtoken
