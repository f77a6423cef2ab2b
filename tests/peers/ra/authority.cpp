// The certificate authority behind the fake registration server: its CAs and the certificates it issues.
#include "authority.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/pkcs7.h>
#include <openssl/rand.h>
#include <openssl/rsa.h>
#include <openssl/x509v3.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>

#include "skf.h"

namespace peers::ra {
namespace {

const char kId[] = "1234567812345678";

std::string slurp(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  std::ostringstream s;
  s << f.rdbuf();
  return s.str();
}

void spill(const std::string& path, const std::string& bytes) { std::ofstream(path, std::ios::binary) << bytes; }

std::string pem_of(X509* x) {
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  char* p = nullptr;
  long n = BIO_get_mem_data(b, &p);
  std::string out(p, static_cast<size_t>(n));
  BIO_free(b);
  return out;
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

bool sign_with(X509* x, EVP_PKEY* key) {
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  bool ok;
  if (softtoken::is_sm2(key)) {
    EVP_PKEY_CTX* pctx = nullptr;
    ok = EVP_DigestSignInit(md, &pctx, EVP_sm3(), nullptr, key) == 1 && EVP_PKEY_CTX_set1_id(pctx, kId, 16) == 1 &&
         X509_sign_ctx(x, md) > 0;
  } else {
    ok = EVP_DigestSignInit(md, nullptr, EVP_sha256(), nullptr, key) == 1 && X509_sign_ctx(x, md) > 0;
  }
  EVP_MD_CTX_free(md);
  return ok;
}

softtoken::Cert build(EVP_PKEY* pub, X509_NAME* subject, X509* issuer, EVP_PKEY* issuer_key, bool ca, bool signing,
                      std::time_t nb, std::time_t na) {
  softtoken::Cert x(X509_new());
  X509_set_version(x.get(), 2);
  BIGNUM* sn = BN_new();
  BN_rand(sn, 63, BN_RAND_TOP_ONE, BN_RAND_BOTTOM_ANY);
  BN_to_ASN1_INTEGER(sn, X509_get_serialNumber(x.get()));
  BN_free(sn);
  ASN1_TIME_set(X509_getm_notBefore(x.get()), nb);
  ASN1_TIME_set(X509_getm_notAfter(x.get()), na);
  X509_set_subject_name(x.get(), subject);
  X509_set_issuer_name(x.get(), X509_get_subject_name(issuer));
  X509_set_pubkey(x.get(), pub);
  if (ca) {
    add_ext(x.get(), issuer, NID_basic_constraints, "critical,CA:TRUE,pathlen:0");
    add_ext(x.get(), issuer, NID_key_usage, "critical,keyCertSign,cRLSign");
  } else {
    add_ext(x.get(), issuer, NID_basic_constraints, "CA:FALSE");
    add_ext(x.get(), issuer, NID_key_usage,
            signing ? "critical,digitalSignature,nonRepudiation" : "critical,keyEncipherment,dataEncipherment");
  }
  add_ext(x.get(), issuer, NID_subject_key_identifier, "hash");
  add_ext(x.get(), issuer, NID_authority_key_identifier, "keyid");
  if (!sign_with(x.get(), issuer_key)) return nullptr;
  return x;
}

X509_NAME* make_name(const Name& n) {
  X509_NAME* name = X509_NAME_new();
  for (const auto& [field, value] : n) {
    ASN1_OBJECT* obj = OBJ_txt2obj(field.c_str(), 0);
    const int type = field == "C" ? V_ASN1_PRINTABLESTRING : MBSTRING_UTF8;
    if (!obj || X509_NAME_add_entry_by_OBJ(name, obj, type, reinterpret_cast<const unsigned char*>(value.data()),
                                           static_cast<int>(value.size()), -1, 0) != 1) {
      ASN1_OBJECT_free(obj);
      X509_NAME_free(name);
      return nullptr;
    }
    ASN1_OBJECT_free(obj);
  }
  return name;
}

void put_le32(std::string& out, size_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}

std::string sm4_ecb(const std::string& key, const std::string& plain) {
  std::string out(plain.size() + 16, '\0');
  int n = 0, m = 0;
  EVP_CIPHER_CTX* x = EVP_CIPHER_CTX_new();
  EVP_EncryptInit_ex(x, EVP_sm4_ecb(), nullptr, reinterpret_cast<const unsigned char*>(key.data()), nullptr);
  EVP_CIPHER_CTX_set_padding(x, 0);
  EVP_EncryptUpdate(x, reinterpret_cast<unsigned char*>(out.data()), &n,
                    reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  EVP_EncryptFinal_ex(x, reinterpret_cast<unsigned char*>(out.data()) + n, &m);
  EVP_CIPHER_CTX_free(x);
  out.resize(static_cast<size_t>(n + m));
  return out;
}

void bn_field(EVP_PKEY* k, const char* param, BYTE* out, size_t n) {
  BIGNUM* b = nullptr;
  EVP_PKEY_get_bn_param(k, param, &b);
  std::memset(out, 0, n);
  if (b) BN_bn2binpad(b, out, static_cast<int>(n));
  BN_free(b);
}

bool pkey_encrypt(EVP_PKEY* to, const std::string& in, std::string* out, bool rsa) {
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(to, nullptr);
  size_t len = 0;
  bool ok = ctx && EVP_PKEY_encrypt_init(ctx) == 1 &&
            (!rsa || EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING) == 1) &&
            EVP_PKEY_encrypt(ctx, nullptr, &len, reinterpret_cast<const unsigned char*>(in.data()), in.size()) == 1;
  if (ok) {
    out->assign(len, '\0');
    ok = EVP_PKEY_encrypt(ctx, reinterpret_cast<unsigned char*>(out->data()), &len,
                          reinterpret_cast<const unsigned char*>(in.data()), in.size()) == 1;
    out->resize(len);
  }
  EVP_PKEY_CTX_free(ctx);
  return ok;
}

// The parts of an SM2 ciphertext in its DER form (x, y, hash, cipher).
bool sm2_parts(const std::string& der, std::string* x, std::string* y, std::string* hash, std::string* cipher) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  ASN1_SEQUENCE_ANY* seq = d2i_ASN1_SEQUENCE_ANY(nullptr, &p, static_cast<long>(der.size()));
  if (!seq || sk_ASN1_TYPE_num(seq) != 4) {
    sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
    return false;
  }
  auto integer = [&](int i, std::string* out) {
    ASN1_TYPE* t = sk_ASN1_TYPE_value(seq, i);
    if (t->type != V_ASN1_INTEGER) return false;
    BIGNUM* b = ASN1_INTEGER_to_BN(t->value.integer, nullptr);
    out->assign(32, '\0');
    bool ok = b && BN_bn2binpad(b, reinterpret_cast<unsigned char*>(out->data()), 32) == 32;
    BN_free(b);
    return ok;
  };
  auto octets = [&](int i, std::string* out) {
    ASN1_TYPE* t = sk_ASN1_TYPE_value(seq, i);
    if (t->type != V_ASN1_OCTET_STRING) return false;
    out->assign(reinterpret_cast<const char*>(ASN1_STRING_get0_data(t->value.octet_string)),
                static_cast<size_t>(ASN1_STRING_length(t->value.octet_string)));
    return true;
  };
  bool ok = integer(0, x) && integer(1, y) && octets(2, hash) && octets(3, cipher);
  sk_ASN1_TYPE_pop_free(seq, ASN1_TYPE_free);
  return ok;
}

}  // namespace

std::string dir() {
  const char* root = std::getenv("KOVA_ROOT");
  std::string d = std::string(root ? root : ".") + "/ra";
  std::error_code ec;
  std::filesystem::create_directories(d + "/archive", ec);
  return d;
}

std::string root_pem_path(bool sm2) {
  softtoken::Pkey k;
  softtoken::Cert c;
  softtoken::test_ca(sm2, &k, &c);
  const std::string path = dir() + (sm2 ? "/root-sm2.pem" : "/root-rsa.pem");
  if (c) spill(path, pem_of(c.get()));
  return path;
}

std::string issuing_pem_path(bool sm2) {
  softtoken::Pkey k;
  softtoken::Cert c;
  issuing_ca(sm2, &k, &c);
  return dir() + (sm2 ? "/ca-sm2.pem" : "/ca-rsa.pem");
}

bool issuing_ca(bool sm2, softtoken::Pkey* key, softtoken::Cert* cert) {
  const std::string kp = dir() + (sm2 ? "/ca-sm2.key" : "/ca-rsa.key");
  const std::string cp = dir() + (sm2 ? "/ca-sm2.pem" : "/ca-rsa.pem");
  std::error_code ec;
  if (std::filesystem::exists(kp, ec) && std::filesystem::exists(cp, ec)) {
    *key = softtoken::key_from_pem(slurp(kp));
    const std::string pem = slurp(cp);
    BIO* b = BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size()));
    cert->reset(PEM_read_bio_X509(b, nullptr, nullptr, nullptr));
    BIO_free(b);
    return *key && *cert;
  }
  softtoken::Pkey root_key;
  softtoken::Cert root;
  if (!softtoken::test_ca(sm2, &root_key, &root)) return false;
  *key = softtoken::generate_key(sm2 ? 2 : 1);
  X509_NAME* name = make_name({{"C", "CN"}, {"O", "KOVA"}, {"CN", sm2 ? "KOVA_CA_SM2" : "KOVA_CA"}});
  const std::time_t now = std::time(nullptr);
  *cert = build(key->get(), name, root.get(), root_key.get(), true, false, now - 86400, now + 3650L * 86400);
  X509_NAME_free(name);
  if (!*cert) return false;
  spill(kp, softtoken::private_pem(key->get()));
  spill(cp, pem_of(cert->get()));
  return true;
}

// A store lists its certificates by thumbprint, and a renewal takes the first
// signing certificate of the holder's name there (the key control the
// container it lists first). On a key that holds an SM2 and an RSA signing
// certificate of one holder, as the demo's does, the SM2 one comes first, on
// the key as handed out and after every renewal: its thumbprint begins below
// 8, an RSA one's from 8, the serial drawn again until it does.
namespace {
bool sorts_in_its_half(X509* x, bool sm2) {
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  if (X509_digest(x, EVP_sha1(), md, &n) != 1 || n == 0) return true;
  return (md[0] < 0x80) == sm2;
}
}  // namespace

std::string issue(EVP_PKEY* pub, X509_NAME* subject, bool signing, std::time_t nb, std::time_t na) {
  softtoken::Pkey ca_key;
  softtoken::Cert ca;
  const bool sm2 = softtoken::is_sm2(pub);
  if (!issuing_ca(sm2, &ca_key, &ca)) return "";
  softtoken::Cert x = build(pub, subject, ca.get(), ca_key.get(), false, signing, nb, na);
  // Each draw lands in its half at even odds: 64 misses in a row do not happen.
  for (int draw = 1; signing && x && !sorts_in_its_half(x.get(), sm2) && draw < 64; ++draw)
    x = build(pub, subject, ca.get(), ca_key.get(), false, signing, nb, na);
  return x ? der_of(x.get()) : "";
}

std::string issue(EVP_PKEY* pub, const Name& subject, bool signing, std::time_t nb, std::time_t na) {
  X509_NAME* name = make_name(subject);
  if (!name) return "";
  std::string out = issue(pub, name, signing, nb, na);
  X509_NAME_free(name);
  return out;
}

std::string envelope(EVP_PKEY* to, EVP_PKEY* key_pair) {
  std::string session(16, '\0');
  RAND_bytes(reinterpret_cast<unsigned char*>(session.data()), 16);
  std::string out;
  if (softtoken::is_sm2(to)) {
    std::string der, x, y, hash, cipher;
    if (!pkey_encrypt(to, session, &der, false) || !sm2_parts(der, &x, &y, &hash, &cipher) || cipher.size() != 16)
      return "";
    ENVELOPEDKEYBLOB blob{};
    blob.Version = 1;
    blob.ulSymmAlgID = SGD_SM4_ECB;
    blob.ulBits = 256;
    BYTE priv[64];
    bn_field(key_pair, OSSL_PKEY_PARAM_PRIV_KEY, priv, 64);
    const std::string enc = sm4_ecb(session, std::string(reinterpret_cast<char*>(priv), 64));
    std::memcpy(blob.cbEncryptedPriKey, enc.data(), 64);
    unsigned char pub[65];
    size_t len = 0;
    EVP_PKEY_get_octet_string_param(key_pair, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub, &len);
    blob.PubKey.BitLen = 256;
    std::memcpy(blob.PubKey.XCoordinate + 32, pub + 1, 32);
    std::memcpy(blob.PubKey.YCoordinate + 32, pub + 33, 32);
    std::memcpy(blob.ECCCipherBlob.XCoordinate + 32, x.data(), 32);
    std::memcpy(blob.ECCCipherBlob.YCoordinate + 32, y.data(), 32);
    std::memcpy(blob.ECCCipherBlob.HASH, hash.data(), 32);
    blob.ECCCipherBlob.CipherLen = 16;
    std::string bytes(reinterpret_cast<const char*>(&blob), offsetof(ENVELOPEDKEYBLOB, ECCCipherBlob) +
                                                                offsetof(ECCCIPHERBLOB, Cipher));
    bytes += cipher;
    return base64(bytes);
  }
  std::string wrapped;
  if (!pkey_encrypt(to, session, &wrapped, true)) return "";
  RSAPRIVATEKEYBLOB b{};
  b.AlgID = SGD_RSA;
  b.BitLen = static_cast<ULONG>(EVP_PKEY_get_bits(key_pair));
  const size_t n = b.BitLen / 8;
  bn_field(key_pair, OSSL_PKEY_PARAM_RSA_N, b.Modulus + MAX_RSA_MODULUS_LEN - n, n);
  bn_field(key_pair, OSSL_PKEY_PARAM_RSA_E, b.PublicExponent, 4);
  bn_field(key_pair, OSSL_PKEY_PARAM_RSA_D, b.PrivateExponent + MAX_RSA_MODULUS_LEN - n, n);
  bn_field(key_pair, OSSL_PKEY_PARAM_RSA_FACTOR1, b.Prime1 + MAX_RSA_MODULUS_LEN / 2 - n / 2, n / 2);
  bn_field(key_pair, OSSL_PKEY_PARAM_RSA_FACTOR2, b.Prime2 + MAX_RSA_MODULUS_LEN / 2 - n / 2, n / 2);
  bn_field(key_pair, OSSL_PKEY_PARAM_RSA_EXPONENT1, b.Prime1Exponent + MAX_RSA_MODULUS_LEN / 2 - n / 2, n / 2);
  bn_field(key_pair, OSSL_PKEY_PARAM_RSA_EXPONENT2, b.Prime2Exponent + MAX_RSA_MODULUS_LEN / 2 - n / 2, n / 2);
  bn_field(key_pair, OSSL_PKEY_PARAM_RSA_COEFFICIENT1, b.Coefficient + MAX_RSA_MODULUS_LEN / 2 - n / 2, n / 2);
  std::string plain(reinterpret_cast<const char*>(&b), sizeof b);
  plain.resize((plain.size() + 15) / 16 * 16, '\0');
  const std::string enc = sm4_ecb(session, plain);
  out = "KRSA";
  put_le32(out, SGD_SM4_ECB);
  put_le32(out, wrapped.size());
  out += wrapped;
  put_le32(out, enc.size());
  out += enc;
  return base64(out);
}

bool signed_by_ca(X509* cert) {
  softtoken::Pkey pub(X509_get_pubkey(cert));
  const bool sm2 = softtoken::is_sm2(pub.get());
  softtoken::Pkey key;
  softtoken::Cert ca;
  if (!issuing_ca(sm2, &key, &ca)) return false;
  if (X509_NAME_cmp(X509_get_issuer_name(cert), X509_get_subject_name(ca.get())) != 0) return false;
  softtoken::Pkey ca_pub(X509_get_pubkey(ca.get()));
  if (sm2) {
    ASN1_OCTET_STRING* id = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(id, reinterpret_cast<const unsigned char*>(kId), 16);
    X509_set0_distinguishing_id(cert, id);
  }
  return X509_verify(cert, ca_pub.get()) == 1;
}

bool verify_data(X509* signer, const std::string& data, const std::string& signature) {
  softtoken::Pkey pub(X509_get_pubkey(signer));
  if (!pub) return false;
  EVP_MD_CTX* md = EVP_MD_CTX_new();
  bool ok;
  if (softtoken::is_sm2(pub.get())) {
    if (signature.size() != 64) return EVP_MD_CTX_free(md), false;
    ECDSA_SIG* s = ECDSA_SIG_new();
    ECDSA_SIG_set0(s, BN_bin2bn(reinterpret_cast<const unsigned char*>(signature.data()), 32, nullptr),
                   BN_bin2bn(reinterpret_cast<const unsigned char*>(signature.data()) + 32, 32, nullptr));
    unsigned char* der = nullptr;
    int n = i2d_ECDSA_SIG(s, &der);
    ECDSA_SIG_free(s);
    EVP_PKEY_CTX* pctx = nullptr;
    ok = n > 0 && EVP_DigestVerifyInit(md, &pctx, EVP_sm3(), nullptr, pub.get()) == 1 &&
         EVP_PKEY_CTX_set1_id(pctx, kId, 16) == 1 &&
         EVP_DigestVerify(md, der, static_cast<size_t>(n), reinterpret_cast<const unsigned char*>(data.data()),
                          data.size()) == 1;
    OPENSSL_free(der);
  } else {
    ok = EVP_DigestVerifyInit(md, nullptr, EVP_sha1(), nullptr, pub.get()) == 1 &&
         EVP_DigestVerify(md, reinterpret_cast<const unsigned char*>(signature.data()), signature.size(),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
  }
  EVP_MD_CTX_free(md);
  return ok;
}

bool verify_p7(X509* signer, const std::string& data, const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  std::unique_ptr<PKCS7, decltype(&PKCS7_free)> p7(d2i_PKCS7(nullptr, &p, static_cast<long>(der.size())), PKCS7_free);
  if (!p7 || !PKCS7_type_is_signed(p7.get()) || !PKCS7_type_is_data(p7->d.sign->contents)) return false;
  STACK_OF(PKCS7_SIGNER_INFO)* infos = PKCS7_get_signer_info(p7.get());
  if (sk_PKCS7_SIGNER_INFO_num(infos) != 1) return false;
  PKCS7_SIGNER_INFO* si = sk_PKCS7_SIGNER_INFO_value(infos, 0);
  ASN1_OCTET_STRING* content = p7->d.sign->contents->d.data;
  if (!content || std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(content)),
                              static_cast<size_t>(ASN1_STRING_length(content))) != data)
    return false;
  if (X509_NAME_cmp(si->issuer_and_serial->issuer, X509_get_issuer_name(signer)) != 0 ||
      ASN1_INTEGER_cmp(si->issuer_and_serial->serial, X509_get0_serialNumber(signer)) != 0 ||
      (si->auth_attr && sk_X509_ATTRIBUTE_num(si->auth_attr) > 0))
    return false;
  const EVP_MD* md = EVP_get_digestbyobj(si->digest_alg->algorithm);
  softtoken::Pkey pub(X509_get_pubkey(signer));
  if (!md || !pub) return false;
  const bool sm2 = softtoken::is_sm2(pub.get());
  if (sm2 != (EVP_MD_get_type(md) == NID_sm3)) return false;
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), EVP_MD_CTX_free);
  EVP_PKEY_CTX* pctx = nullptr;
  if (!ctx || EVP_DigestVerifyInit(ctx.get(), &pctx, md, nullptr, pub.get()) != 1) return false;
  if (sm2 && EVP_PKEY_CTX_set1_id(pctx, kId, 16) != 1) return false;
  return EVP_DigestVerify(ctx.get(), ASN1_STRING_get0_data(si->enc_digest),
                          static_cast<size_t>(ASN1_STRING_length(si->enc_digest)),
                          reinterpret_cast<const unsigned char*>(data.data()), data.size()) == 1;
}

bool verify_request(X509_REQ* req) {
  softtoken::Pkey pub(X509_REQ_get_pubkey(req));
  if (!pub) return false;
  if (softtoken::is_sm2(pub.get())) {
    ASN1_OCTET_STRING* id = ASN1_OCTET_STRING_new();
    ASN1_OCTET_STRING_set(id, reinterpret_cast<const unsigned char*>(kId), 16);
    X509_REQ_set0_distinguishing_id(req, id);
  }
  return X509_REQ_verify(req, pub.get()) == 1;
}

std::string base64(const std::string& bytes) {
  std::string out(4 * ((bytes.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

std::string unbase64(const std::string& text) {
  std::string clean;
  for (char c : text)
    if (c != '\r' && c != '\n' && c != ' ') clean.push_back(c);
  if (clean.empty() || clean.size() % 4) return "";
  std::string out(clean.size() / 4 * 3, '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(clean.data()), static_cast<int>(clean.size()));
  if (n < 0) return "";
  size_t pad = clean.back() == '=' ? (clean[clean.size() - 2] == '=' ? 2 : 1) : 0;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

std::string der_of(X509* x) { return softtoken::cert_der(x); }

softtoken::Cert cert_from_der(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  return softtoken::Cert(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

softtoken::Pkey public_of_der(const std::string& der) {
  softtoken::Cert c = cert_from_der(der);
  return softtoken::Pkey(c ? X509_get_pubkey(c.get()) : nullptr);
}

std::string serial_hex(X509* x) {
  BIGNUM* b = ASN1_INTEGER_to_BN(X509_get0_serialNumber(x), nullptr);
  char* h = BN_bn2hex(b);
  std::string s = h ? h : "";
  OPENSSL_free(h);
  BN_free(b);
  if (s.size() % 2) s.insert(s.begin(), '0');
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s.substr(0, 24);
}

std::string name_text(X509_NAME* n) {
  BIO* b = BIO_new(BIO_s_mem());
  X509_NAME_print_ex(b, n, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  char* p = nullptr;
  long len = BIO_get_mem_data(b, &p);
  std::string out(p, static_cast<size_t>(len));
  BIO_free(b);
  return out;
}

}  // namespace peers::ra
