#include "crypto.h"

#include <openssl/bn.h>
#include <openssl/core_names.h>
#include <openssl/ec.h>
#include <openssl/obj_mac.h>
#include <openssl/objects.h>
#include <openssl/param_build.h>
#include <openssl/sha.h>
#include <openssl/x509.h>

#include <cstring>

#include <windows.h>

#include "comstub/text.h"

namespace pkiatv {
namespace {

Pkey from_params(const char* type, OSSL_PARAM_BLD* bld) {
  OSSL_PARAM* params = OSSL_PARAM_BLD_to_param(bld);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new_from_name(nullptr, type, nullptr);
  EVP_PKEY* k = nullptr;
  if (ctx && params && EVP_PKEY_fromdata_init(ctx) == 1) EVP_PKEY_fromdata(ctx, &k, EVP_PKEY_PUBLIC_KEY, params);
  EVP_PKEY_CTX_free(ctx);
  OSSL_PARAM_free(params);
  return Pkey(k);
}

std::string bn_bytes(const BIGNUM* b) {
  std::string out(static_cast<size_t>(BN_num_bytes(b)), '\0');
  BN_bn2bin(b, reinterpret_cast<unsigned char*>(out.data()));
  return out;
}

int hex(wchar_t c) {
  if (c >= L'0' && c <= L'9') return c - L'0';
  if (c >= L'a' && c <= L'f') return c - L'a' + 10;
  if (c >= L'A' && c <= L'F') return c - L'A' + 10;
  return -1;
}

// Splits at commas that are not escaped; unescapes "\X" and "\hh" (UTF-8 bytes).
bool split_escaped(const std::wstring& text, std::vector<std::pair<std::wstring, std::string>>* out) {
  std::wstring name;
  std::wstring value;
  std::string bytes;  // the value in UTF-8, escapes resolved
  bool in_value = false;
  auto flush_wide = [&]() {
    if (!value.empty()) bytes += narrow(value.data(), value.size(), CP_UTF8);
    value.clear();
  };
  auto finish = [&]() {
    flush_wide();
    if (!in_value || name.empty()) return false;
    out->emplace_back(name, bytes);
    name.clear();
    bytes.clear();
    in_value = false;
    return true;
  };
  for (size_t i = 0; i < text.size(); ++i) {
    wchar_t c = text[i];
    if (!in_value) {
      if (c == L'=') {
        in_value = true;
      } else if (c != L' ') {
        name.push_back(c);
      }
      continue;
    }
    if (c == L'\\') {
      if (i + 1 >= text.size()) return false;
      int h1 = hex(text[i + 1]), h2 = i + 2 < text.size() ? hex(text[i + 2]) : -1;
      if (h1 >= 0 && h2 >= 0) {
        flush_wide();
        bytes.push_back(static_cast<char>(h1 * 16 + h2));
        i += 2;
      } else {
        value.push_back(text[++i]);
      }
    } else if (c == L',') {
      if (!finish()) return false;
    } else {
      value.push_back(c);
    }
  }
  return text.empty() || finish();
}

}  // namespace

bool unbase64(const std::wstring& text, std::string* bytes) {
  return comstub::unbase64(text, bytes) && !bytes->empty();
}

Pkey sm2_public(const ECCPUBLICKEYBLOB& blob) {
  if (blob.BitLen != 256) return nullptr;
  unsigned char pub[65];
  pub[0] = 4;
  std::memcpy(pub + 1, blob.XCoordinate + 32, 32);
  std::memcpy(pub + 33, blob.YCoordinate + 32, 32);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_utf8_string(bld, OSSL_PKEY_PARAM_GROUP_NAME, "SM2", 0);
  OSSL_PARAM_BLD_push_octet_string(bld, OSSL_PKEY_PARAM_PUB_KEY, pub, sizeof pub);
  Pkey k = from_params("SM2", bld);
  OSSL_PARAM_BLD_free(bld);
  return k;
}

Pkey rsa_public(const RSAPUBLICKEYBLOB& blob) {
  if (blob.BitLen < 1024 || blob.BitLen > 2048 || blob.BitLen % 8) return nullptr;
  BIGNUM* n = BN_bin2bn(blob.Modulus, MAX_RSA_MODULUS_LEN, nullptr);
  BIGNUM* e = BN_bin2bn(blob.PublicExponent, MAX_RSA_EXPONENT_LEN, nullptr);
  OSSL_PARAM_BLD* bld = OSSL_PARAM_BLD_new();
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_N, n);
  OSSL_PARAM_BLD_push_BN(bld, OSSL_PKEY_PARAM_RSA_E, e);
  Pkey k = from_params("RSA", bld);
  OSSL_PARAM_BLD_free(bld);
  BN_free(n);
  BN_free(e);
  return k;
}

std::string key_id(EVP_PKEY* k) {
  if (!k) return "";
  if (EVP_PKEY_is_a(k, "RSA")) {
    BIGNUM* n = nullptr;
    if (EVP_PKEY_get_bn_param(k, OSSL_PKEY_PARAM_RSA_N, &n) != 1) return "";
    std::string out = "rsa:" + bn_bytes(n);
    BN_free(n);
    return out;
  }
  unsigned char buf[133];
  size_t len = 0;
  if (EVP_PKEY_get_octet_string_param(k, OSSL_PKEY_PARAM_PUB_KEY, buf, sizeof buf, &len) != 1) return "";
  return "ec:" + std::string(reinterpret_cast<char*>(buf), len);
}

Pkey cert_public_key(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  if (!x || p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) {
    X509_free(x);
    return nullptr;
  }
  Pkey k(X509_get_pubkey(x));
  X509_free(x);
  return k;
}

bool parse_subject(const std::wstring& subject, const std::wstring& flags, std::vector<Rdn>* out) {
  std::vector<std::pair<std::wstring, std::string>> items, flag_items;
  if (!split_escaped(subject, &items) || items.empty() || !split_escaped(flags, &flag_items)) return false;
  out->clear();
  for (const auto& [oid, value] : items) {
    Rdn r;
    r.oid = narrow(oid.data(), oid.size(), CP_UTF8);
    ASN1_OBJECT* obj = OBJ_txt2obj(r.oid.c_str(), 1);
    if (!obj) return false;
    ASN1_OBJECT_free(obj);
    r.value = value;
    for (const auto& [foid, fvalue] : flag_items)
      if (foid == oid) r.flag = std::atoi(fvalue.c_str());
    out->push_back(std::move(r));
  }
  return true;
}

struct Request {
  X509_REQ* req = nullptr;
};
void RequestFree::operator()(Request* r) const {
  if (r) X509_REQ_free(r->req);
  delete r;
}

std::unique_ptr<Request, RequestFree> make_request(EVP_PKEY* pub, const std::vector<Rdn>& subject) {
  std::unique_ptr<Request, RequestFree> r(new Request);
  r->req = X509_REQ_new();
  X509_NAME* name = X509_NAME_new();
  bool ok = r->req && name && X509_REQ_set_version(r->req, 0) == 1 && X509_REQ_set_pubkey(r->req, pub) == 1;
  for (const auto& item : subject) {
    if (!ok) break;
    ASN1_OBJECT* obj = OBJ_txt2obj(item.oid.c_str(), 1);
    const int type = item.flag == 2 ? V_ASN1_PRINTABLESTRING : item.flag == 3 ? V_ASN1_IA5STRING : V_ASN1_UTF8STRING;
    ok = obj && X509_NAME_add_entry_by_OBJ(name, obj, type, reinterpret_cast<const unsigned char*>(item.value.data()),
                                           static_cast<int>(item.value.size()), -1, 0) == 1;
    ASN1_OBJECT_free(obj);
  }
  ok = ok && X509_REQ_set_subject_name(r->req, name) == 1;
  X509_NAME_free(name);
  if (!ok) return nullptr;
  return r;
}

std::string request_tbs(Request* r) {
  unsigned char* der = nullptr;
  int n = i2d_re_X509_REQ_tbs(r->req, &der);
  if (n <= 0) return "";
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}

std::string request_der(Request* r, bool sm2, const std::string& sig) {
  X509_ALGOR* alg = X509_ALGOR_new();
  ASN1_BIT_STRING* bits = ASN1_BIT_STRING_new();
  bool ok = alg && bits &&
            X509_ALGOR_set0(alg, OBJ_nid2obj(sm2 ? NID_SM2_with_SM3 : NID_sha256WithRSAEncryption),
                            sm2 ? V_ASN1_UNDEF : V_ASN1_NULL, nullptr) == 1 &&
            ASN1_BIT_STRING_set(bits, reinterpret_cast<unsigned char*>(const_cast<char*>(sig.data())),
                                static_cast<int>(sig.size())) == 1;
  if (ok) {
    bits->flags &= ~(ASN1_STRING_FLAG_BITS_LEFT | 0x07);
    bits->flags |= ASN1_STRING_FLAG_BITS_LEFT;
    ok = X509_REQ_set1_signature_algo(r->req, alg) == 1;
  }
  X509_ALGOR_free(alg);
  if (!ok) {
    ASN1_BIT_STRING_free(bits);
    return "";
  }
  X509_REQ_set0_signature(r->req, bits);
  unsigned char* der = nullptr;
  int n = i2d_X509_REQ(r->req, &der);
  if (n <= 0) return "";
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}

std::string digest_info(const std::string& data, bool sha1) {
  // DER prefixes of the DigestInfo SEQUENCE for SHA-1 and SHA-256 (RFC 8017, 9.2).
  static const unsigned char kSha1[] = {0x30, 0x21, 0x30, 0x09, 0x06, 0x05, 0x2b, 0x0e,
                                        0x03, 0x02, 0x1a, 0x05, 0x00, 0x04, 0x14};
  static const unsigned char kSha256[] = {0x30, 0x31, 0x30, 0x0d, 0x06, 0x09, 0x60, 0x86, 0x48, 0x01,
                                          0x65, 0x03, 0x04, 0x02, 0x01, 0x05, 0x00, 0x04, 0x20};
  unsigned char md[32];
  std::string out;
  if (sha1) {
    SHA1(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
    out.assign(reinterpret_cast<const char*>(kSha1), sizeof kSha1);
    out.append(reinterpret_cast<char*>(md), 20);
  } else {
    SHA256(reinterpret_cast<const unsigned char*>(data.data()), data.size(), md);
    out.assign(reinterpret_cast<const char*>(kSha256), sizeof kSha256);
    out.append(reinterpret_cast<char*>(md), 32);
  }
  return out;
}

std::string sm2_der_signature(const ECCSIGNATUREBLOB& sig) {
  ECDSA_SIG* s = ECDSA_SIG_new();
  ECDSA_SIG_set0(s, BN_bin2bn(sig.r, 64, nullptr), BN_bin2bn(sig.s, 64, nullptr));
  unsigned char* der = nullptr;
  int n = i2d_ECDSA_SIG(s, &der);
  ECDSA_SIG_free(s);
  if (n <= 0) return "";
  std::string out(reinterpret_cast<char*>(der), static_cast<size_t>(n));
  OPENSSL_free(der);
  return out;
}

std::string narrow(const wchar_t* text, size_t count, unsigned code_page) {
  if (!text || !count) return "";
  int n = WideCharToMultiByte(code_page, 0, text, static_cast<int>(count), nullptr, 0, nullptr, nullptr);
  if (n <= 0) return "";
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(code_page, 0, text, static_cast<int>(count), out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace pkiatv
