#include "softtoken/keys.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "annotated_mutex.h"
#include "softtoken/token.h"

namespace softtoken {
namespace {
using Bio = kova::ossl::Bio;
using Bn = kova::ossl::Bn;
using MdCtx = kova::ossl::MdCtx;
using Name = kova::ossl::Ptr<X509_NAME, X509_NAME_free>;
using Object = kova::ossl::Ptr<ASN1_OBJECT, ASN1_OBJECT_free>;
using Extension = kova::ossl::Ptr<X509_EXTENSION, X509_EXTENSION_free>;

// A read-only BIO over `text`, which must outlive it.
Bio memory_bio(const std::string& text) { return Bio(BIO_new_mem_buf(text.data(), static_cast<int>(text.size()))); }
Bio memory_bio(std::string&&) = delete;
}  // namespace

const char kSm2DefaultId[17] = "1234567812345678";

Pkey generate_key(int type, int bits) {
  if (type == 2) return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "SM2"));
  return Pkey(EVP_PKEY_Q_keygen(nullptr, nullptr, "RSA", static_cast<size_t>(bits)));
}

std::string private_pem(EVP_PKEY* k) {
  Bio b(BIO_new(BIO_s_mem()));
  if (!b || PEM_write_bio_PrivateKey(b.get(), k, nullptr, nullptr, 0, nullptr, nullptr) != 1) return {};
  char* p = nullptr;
  const long n = BIO_get_mem_data(b.get(), &p);
  return n > 0 && p ? std::string(p, static_cast<size_t>(n)) : std::string();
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
  Bio b = memory_bio(pem);
  Pkey k(b ? PEM_read_bio_PrivateKey(b.get(), nullptr, nullptr, nullptr) : nullptr);
  if (!k || EVP_PKEY_up_ref(k.get()) != 1) return k;
  Pkey cached(k.get());
  kova::MutexLock g(mu);
  if (parsed.size() >= 64) parsed.clear();
  parsed[pem] = std::move(cached);
  return k;
}

bool is_sm2(EVP_PKEY* k) { return k && (EVP_PKEY_is_a(k, "SM2") || EVP_PKEY_base_id(k) == EVP_PKEY_EC); }

std::string cert_der(X509* x) {
  const int n = x ? i2d_X509(x, nullptr) : 0;
  if (n <= 0) return {};
  std::string out(static_cast<size_t>(n), '\0');
  auto* p = reinterpret_cast<unsigned char*>(&out[0]);
  if (i2d_X509(x, &p) != n) return {};
  return out;
}

namespace {
bool add_name(X509_NAME* name, const NameEntry& e) {
  Object obj(OBJ_txt2obj(e.field.c_str(), 0));
  return obj && X509_NAME_add_entry_by_OBJ(name, obj.get(), MBSTRING_UTF8,
                                           reinterpret_cast<const unsigned char*>(e.value.data()),
                                           static_cast<int>(e.value.size()), -1, 0) == 1;
}

// A name of the entries given; null when one of them is refused.
Name make_name(const std::vector<NameEntry>& entries) {
  Name name(X509_NAME_new());
  if (!name) return nullptr;
  for (const auto& e : entries)
    if (!add_name(name.get(), e)) return nullptr;
  return name;
}

bool add_ext(X509* x, X509* issuer, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, x, nullptr, nullptr, 0);
  Extension ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  return ext && X509_add_ext(x, ext.get(), -1) == 1;
}

// SM2 certificates carry the SM2-with-SM3 signature made with the default signer id.
bool sign_cert(X509* x, EVP_PKEY* ca_key, const EVP_MD* rsa_md) {
  MdCtx md(EVP_MD_CTX_new());
  if (!md) return false;
  if (is_sm2(ca_key)) {
    // The id is set once the context is made for signing; set earlier it is lost.
    EVP_PKEY_CTX* pctx = nullptr;  // owned by md
    return EVP_DigestSignInit(md.get(), &pctx, EVP_sm3(), nullptr, ca_key) == 1 &&
           EVP_PKEY_CTX_set1_id(pctx, kSm2DefaultId, 16) == 1 && X509_sign_ctx(x, md.get()) > 0;
  }
  return EVP_DigestSignInit(md.get(), nullptr, rsa_md, nullptr, ca_key) == 1 && X509_sign_ctx(x, md.get()) > 0;
}

bool set_serial(X509* x, long serial) {
  Bn sn(BN_new());
  if (!sn) return false;
  const bool made = serial > 0 ? BN_set_word(sn.get(), static_cast<BN_ULONG>(serial)) == 1
                               : BN_rand(sn.get(), 63, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY) == 1;
  return made && BN_to_ASN1_INTEGER(sn.get(), X509_get_serialNumber(x)) != nullptr;
}

Cert build(EVP_PKEY* pub, X509_NAME* subject, X509* issuer_cert, EVP_PKEY* issuer_key, const IssueRequest& req,
           bool ca) {
  Cert x(X509_new());
  if (!x || X509_set_version(x.get(), 2) != 1 || !set_serial(x.get(), req.serial) ||
      !X509_gmtime_adj(X509_getm_notBefore(x.get()), static_cast<long>(req.not_before_days) * 86400) ||
      !X509_gmtime_adj(X509_getm_notAfter(x.get()), static_cast<long>(req.not_before_days + req.days) * 86400) ||
      X509_set_subject_name(x.get(), subject) != 1)
    return nullptr;
  if (!ca && !req.issuer_cn.empty()) {
    Name named = make_name({{"C", "CN"}, {"O", "KOVA"}, {"CN", req.issuer_cn}});
    if (!named || X509_set_issuer_name(x.get(), named.get()) != 1) return nullptr;
  } else if (X509_set_issuer_name(x.get(), issuer_cert ? X509_get_subject_name(issuer_cert) : subject) != 1) {
    return nullptr;
  }
  if (X509_set_pubkey(x.get(), pub) != 1) return nullptr;
  X509* iss = issuer_cert ? issuer_cert : x.get();
  const char* constraints = ca ? "critical,CA:TRUE" : "CA:FALSE";
  const char* usage = ca            ? "critical,keyCertSign,cRLSign"
                      : req.signing ? "critical,digitalSignature,nonRepudiation"
                                    : "critical,keyEncipherment,dataEncipherment,keyAgreement";
  if (!add_ext(x.get(), iss, NID_basic_constraints, constraints) || !add_ext(x.get(), iss, NID_key_usage, usage) ||
      !add_ext(x.get(), iss, NID_subject_key_identifier, "hash") ||
      (issuer_cert && !add_ext(x.get(), iss, NID_authority_key_identifier, "keyid")))
    return nullptr;
  if (!sign_cert(x.get(), issuer_key, req.signature == "sha1" ? EVP_sha1() : EVP_sha256())) return nullptr;
  return x;
}

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

// The CA's files are the user's alone (one holds its private key), and each
// is written beside its place and renamed: a reader finds it whole or not at all.
bool write_private(const std::string& path, const std::string& text) {
  if (text.empty()) return false;
  const std::string tmp = path + "." + std::to_string(getpid()) + ".tmp";
  const int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = true;
  for (size_t done = 0; ok && done < text.size();) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    ok = n > 0;
    if (ok) done += static_cast<size_t>(n);
  }
  ok = fsync(fd) == 0 && ok;
  ok = close(fd) == 0 && ok;
  ok = ok && std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) unlink(tmp.c_str());
  return ok;
}

std::string cert_pem(X509* x) {
  Bio b(BIO_new(BIO_s_mem()));
  if (!b || PEM_write_bio_X509(b.get(), x) != 1) return {};
  char* p = nullptr;
  const long n = BIO_get_mem_data(b.get(), &p);
  return n > 0 && p ? std::string(p, static_cast<size_t>(n)) : std::string();
}
}  // namespace

bool test_ca(bool sm2, Pkey* key, Cert* cert) {
  namespace fs = std::filesystem;
  const std::string dir = tokens_dir() + "/ca";
  const std::string kp = dir + (sm2 ? "/sm2-ca.key" : "/rsa-ca.key"), cp = dir + (sm2 ? "/sm2-ca.crt" : "/rsa-ca.crt");
  std::error_code ec;
  if (fs::exists(kp, ec) && fs::exists(cp, ec)) {
    *key = key_from_pem(slurp(kp));
    const std::string pem = slurp(cp);
    Bio b = memory_bio(pem);
    cert->reset(b ? PEM_read_bio_X509(b.get(), nullptr, nullptr, nullptr) : nullptr);
    return *key && *cert;
  }
  fs::create_directories(fs::path(tokens_dir()).parent_path(), ec);
  mkdir(tokens_dir().c_str(), 0700);
  mkdir(dir.c_str(), 0700);
  *key = generate_key(sm2 ? 2 : 1);
  if (!*key) return false;
  Name name = make_name({{"C", "CN"}, {"O", "KOVA"}, {"CN", sm2 ? "KOVA_CA SM2 Test Root" : "KOVA_CA RSA Test Root"}});
  if (!name) return false;
  IssueRequest req;
  req.days = 3650;
  req.not_before_days = -1;
  req.serial = 1;
  *cert = build(key->get(), name.get(), nullptr, key->get(), req, true);
  return *cert && write_private(kp, private_pem(key->get())) && write_private(cp, cert_pem(cert->get()));
}

std::string issue_cert(EVP_PKEY* pub, const IssueRequest& req) {
  Pkey ca_key;
  Cert ca_cert;
  bool sm2_ca = req.signature.empty() ? is_sm2(pub) : req.signature == "sm3";
  if (!test_ca(sm2_ca, &ca_key, &ca_cert)) return {};
  Name name = make_name(req.subject);
  if (!name) return {};
  Cert x = build(pub, name.get(), ca_cert.get(), ca_key.get(), req, false);
  return x ? cert_der(x.get()) : std::string();
}
}  // namespace softtoken
