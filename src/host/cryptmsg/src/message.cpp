// Enveloped messages: EnvelopedData made with OpenSSL's CMS code, and read
// here, so that the recipient's key transport can go to the key's provider.
#include "host/extras.h"
#include <openssl/bio.h>
#include <openssl/cms.h>
#include <openssl/crypto.h>
#include <openssl/err.h>
#include <openssl/provider.h>
#include <openssl/x509.h>

#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "host/crypt_session.h"
#include "key_exchange.h"
#include "kova/openssl_ptr.h"
#include "legacy_ciphers.h"

namespace host::crypt {

OSSL_LIB_CTX* legacy_context() {
  static OSSL_LIB_CTX* ctx = [] {
    OSSL_LIB_CTX* c = OSSL_LIB_CTX_new();
    if (c && (!OSSL_PROVIDER_load(c, "default") || !OSSL_PROVIDER_load(c, "legacy"))) ERR_clear_error();
    return c;
  }();
  return ctx;
}

const EVP_CIPHER* legacy_cipher(const char* name) {
  static std::mutex mu;
  static std::vector<std::pair<std::string, EVP_CIPHER*>> fetched;
  std::lock_guard<std::mutex> lock(mu);
  for (auto& f : fetched)
    if (f.first == name) return f.second;
  EVP_CIPHER* c = legacy_context() ? EVP_CIPHER_fetch(legacy_context(), name, nullptr) : nullptr;
  if (!c) {
    ERR_clear_error();
    return nullptr;
  }
  fetched.emplace_back(name, c);
  return c;
}

namespace {

BOOL fail(DWORD error) {
  SetLastError(error);
  return FALSE;
}

BOOL give(const std::vector<BYTE>& v, BYTE* out, DWORD* size) {
  const DWORD need = static_cast<DWORD>(v.size());
  if (!out) {
    *size = need;
    return TRUE;
  }
  if (*size < need) {
    *size = need;
    return fail(ERROR_MORE_DATA);
  }
  if (need) std::memcpy(out, v.data(), need);
  *size = need;
  return TRUE;
}

// --- a small DER reader -----------------------------------------------------

struct Tlv {
  BYTE tag = 0;
  const BYTE* body = nullptr;
  size_t len = 0;
  const BYTE* whole = nullptr;
  size_t whole_len = 0;
};

class Der {
 public:
  Der(const BYTE* p, size_t n) : p_(p), end_(p + n) {}
  bool more() const { return p_ < end_; }
  // The next element; false when the encoding is broken.
  bool next(Tlv* t) {
    if (end_ - p_ < 2) return false;
    const BYTE* start = p_;
    t->tag = *p_++;
    size_t len = *p_++;
    if (len & 0x80) {
      size_t n = len & 0x7F;
      if (n == 0 || n > 4 || static_cast<size_t>(end_ - p_) < n) return false;
      len = 0;
      while (n--) len = (len << 8) | *p_++;
    }
    if (static_cast<size_t>(end_ - p_) < len) return false;
    t->body = p_;
    t->len = len;
    p_ += len;
    t->whole = start;
    t->whole_len = static_cast<size_t>(p_ - start);
    return true;
  }
  bool next(Tlv* t, BYTE tag) { return next(t) && t->tag == tag; }

 private:
  const BYTE* p_;
  const BYTE* end_;
};

Der inside(const Tlv& t) { return Der(t.body, t.len); }

std::string oid_of(const Tlv& t) {
  if (t.tag != 0x06 || t.len == 0) return {};
  std::string out = std::to_string(t.body[0] / 40) + "." + std::to_string(t.body[0] % 40);
  unsigned long v = 0;
  for (size_t i = 1; i < t.len; ++i) {
    v = (v << 7) | (t.body[i] & 0x7F);
    if (!(t.body[i] & 0x80)) {
      out += "." + std::to_string(v);
      v = 0;
    }
  }
  return out;
}

struct Recipient {
  bool by_key_id = false;
  std::vector<BYTE> key_id;
  std::vector<BYTE> issuer;  // DER of the name
  std::vector<BYTE> serial;  // content octets, most significant first
  std::vector<BYTE> encrypted_key;
};

struct Envelope {
  std::vector<Recipient> recipients;
  std::string content_alg;
  std::vector<BYTE> alg_params;  // DER of the parameters, empty when absent
  std::vector<BYTE> encrypted;
};

bool parse_recipient(const Tlv& ri, Recipient* r) {
  Der d = inside(ri);
  Tlv version, rid, alg, key;
  if (!d.next(&version, 0x02) || !d.next(&rid)) return false;
  if (rid.tag == 0x80) {
    r->by_key_id = true;
    r->key_id.assign(rid.body, rid.body + rid.len);
  } else if (rid.tag == 0x30) {
    Der ias = inside(rid);
    Tlv issuer, serial;
    if (!ias.next(&issuer, 0x30) || !ias.next(&serial, 0x02)) return false;
    r->issuer.assign(issuer.whole, issuer.whole + issuer.whole_len);
    r->serial.assign(serial.body, serial.body + serial.len);
  } else {
    return false;
  }
  if (!d.next(&alg, 0x30) || !d.next(&key, 0x04)) return false;
  r->encrypted_key.assign(key.body, key.body + key.len);
  return true;
}

bool parse_envelope(const BYTE* msg, size_t n, Envelope* env) {
  Der top(msg, n);
  Tlv ci, type, explicit0, ed;
  if (!top.next(&ci, 0x30)) return false;
  Der c = inside(ci);
  if (!c.next(&type) || oid_of(type) != "1.2.840.113549.1.7.3" || !c.next(&explicit0, 0xA0)) return false;
  Der e = inside(explicit0);
  if (!e.next(&ed, 0x30)) return false;
  Der body = inside(ed);
  Tlv version, t;
  if (!body.next(&version, 0x02) || !body.next(&t)) return false;
  if (t.tag == 0xA0 && !body.next(&t)) return false;  // originator information
  if (t.tag != 0x31) return false;
  Der set = inside(t);
  while (set.more()) {
    Tlv ri;
    if (!set.next(&ri)) return false;
    Recipient r;
    // Other kinds of recipient (agreed keys, key encryption keys) are not ours.
    if (ri.tag == 0x30 && parse_recipient(ri, &r)) env->recipients.push_back(std::move(r));
  }
  Tlv eci;
  if (!body.next(&eci, 0x30)) return false;
  Der x = inside(eci);
  Tlv ctype, alg, content;
  if (!x.next(&ctype, 0x06) || !x.next(&alg, 0x30)) return false;
  Der a = inside(alg);
  Tlv alg_oid, params;
  if (!a.next(&alg_oid, 0x06)) return false;
  env->content_alg = oid_of(alg_oid);
  if (a.more() && a.next(&params)) env->alg_params.assign(params.whole, params.whole + params.whole_len);
  if (!x.more()) return true;
  if (!x.next(&content)) return false;
  if (content.tag == 0x80) {
    env->encrypted.assign(content.body, content.body + content.len);
  } else if (content.tag == 0xA0) {
    Der pieces = inside(content);
    while (pieces.more()) {
      Tlv piece;
      if (!pieces.next(&piece, 0x04)) return false;
      env->encrypted.insert(env->encrypted.end(), piece.body, piece.body + piece.len);
    }
  } else {
    return false;
  }
  return true;
}

// The subject key identifier a certificate carries, or nothing.
std::vector<BYTE> key_id_of(PCCERT_CONTEXT cert) {
  const CERT_INFO* info = cert->pCertInfo;
  for (DWORD i = 0; i < info->cExtension; ++i) {
    const CERT_EXTENSION& e = info->rgExtension[i];
    if (std::strcmp(e.pszObjId, "2.5.29.14") != 0) continue;
    Der d(e.Value.pbData, e.Value.cbData);
    Tlv id;
    if (d.next(&id, 0x04)) return std::vector<BYTE>(id.body, id.body + id.len);
  }
  return {};
}

std::vector<BYTE> strip_zeros(std::vector<BYTE> v) {
  size_t i = 0;
  while (i + 1 < v.size() && v[i] == 0) ++i;
  v.erase(v.begin(), v.begin() + static_cast<long>(i));
  return v;
}

bool names(const Recipient& r, PCCERT_CONTEXT cert) {
  if (r.by_key_id) {
    std::vector<BYTE> id = key_id_of(cert);
    return !id.empty() && id == r.key_id;
  }
  const CERT_INFO* info = cert->pCertInfo;
  std::vector<BYTE> issuer(info->Issuer.pbData, info->Issuer.pbData + info->Issuer.cbData);
  std::vector<BYTE> serial(info->SerialNumber.pbData, info->SerialNumber.pbData + info->SerialNumber.cbData);
  std::vector<BYTE> big(serial.rbegin(), serial.rend());
  return issuer == r.issuer && strip_zeros(big) == strip_zeros(r.serial);
}

bool has_key_provider(PCCERT_CONTEXT cert) {
  DWORD n = 0;
  return CertGetCertificateContextProperty(cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &n) != FALSE;
}

// Decrypts the content with the content-encryption key.
bool decrypt_content(const Envelope& env, const std::vector<BYTE>& cek, std::vector<BYTE>* plain) {
  const EVP_CIPHER* cipher = nullptr;
  std::vector<BYTE> iv;
  if (env.content_alg == szOID_RSA_RC4) {
    cipher = legacy_cipher("RC4");
  } else if (env.content_alg == szOID_RSA_DES_EDE3_CBC) {
    cipher = EVP_des_ede3_cbc();
    Der p(env.alg_params.data(), env.alg_params.size());
    Tlv octets;
    if (!p.next(&octets, 0x04) || octets.len != 8) return false;
    iv.assign(octets.body, octets.body + octets.len);
  }
  if (!cipher) return false;
  kova::ossl::CipherCtx ctx(EVP_CIPHER_CTX_new());
  if (!ctx) return false;
  plain->assign(env.encrypted.size() + 16, 0);
  int n1 = 0, n2 = 0;
  const bool ok = EVP_DecryptInit_ex(ctx.get(), cipher, nullptr, nullptr, nullptr) == 1 &&
                  EVP_CIPHER_CTX_set_key_length(ctx.get(), static_cast<int>(cek.size())) == 1 &&
                  EVP_DecryptInit_ex(ctx.get(), nullptr, nullptr, cek.data(), iv.empty() ? nullptr : iv.data()) == 1 &&
                  EVP_DecryptUpdate(ctx.get(), plain->data(), &n1, env.encrypted.data(),
                                    static_cast<int>(env.encrypted.size())) == 1 &&
                  EVP_DecryptFinal_ex(ctx.get(), plain->data() + n1, &n2) == 1;
  if (!ok) {
    ERR_clear_error();
    OPENSSL_cleanse(plain->data(), plain->size());
    return false;
  }
  plain->resize(static_cast<size_t>(n1 + n2));
  return true;
}

}  // namespace
}  // namespace host::crypt

using namespace host::crypt;

BOOL CryptEncryptMessage(PCRYPT_ENCRYPT_MESSAGE_PARA para, DWORD recipients, PCCERT_CONTEXT* recipient_certs,
                         const BYTE* content, DWORD content_size, BYTE* out, DWORD* out_size) {
  if (!para || !out_size || !recipients || !recipient_certs || (!content && content_size)) {
    return fail(ERROR_INVALID_PARAMETER);
  }
  const char* alg = para->ContentEncryptionAlgorithm.pszObjId;
  const EVP_CIPHER* cipher = !alg                                  ? nullptr
                             : std::strcmp(alg, szOID_RSA_RC4) == 0 ? legacy_cipher("RC4")
                             : std::strcmp(alg, szOID_RSA_DES_EDE3_CBC) == 0
                                 ? legacy_cipher("DES-EDE3-CBC")
                                 : nullptr;
  if (!cipher) return fail(CRYPT_E_UNKNOWN_ALGO);
  const bool by_key_id = (para->dwFlags & CRYPT_MESSAGE_KEYID_RECIPIENT_FLAG) != 0;
  std::vector<kova::ossl::Cert> certs;
  for (DWORD i = 0; i < recipients; ++i) {
    if (!recipient_certs[i]) return fail(ERROR_INVALID_PARAMETER);
    if (by_key_id && key_id_of(recipient_certs[i]).empty()) return fail(CRYPT_E_NOT_FOUND);
    const unsigned char* p = recipient_certs[i]->pbCertEncoded;
    kova::ossl::Cert x(d2i_X509(nullptr, &p, static_cast<long>(recipient_certs[i]->cbCertEncoded)));
    if (!x) return fail(CRYPT_E_ASN1_BADTAG);
    certs.push_back(std::move(x));
  }
  const kova::ossl::Ptr<CMS_ContentInfo, CMS_ContentInfo_free> cms(
      CMS_encrypt_ex(nullptr, nullptr, cipher, CMS_BINARY | CMS_PARTIAL, legacy_context(), nullptr));
  const kova::ossl::Bio in(
      BIO_new_mem_buf(content_size ? content : reinterpret_cast<const BYTE*>(""), static_cast<int>(content_size)));
  bool ok = cms && in;
  for (const auto& x : certs)
    ok = ok && CMS_add1_recipient_cert(cms.get(), x.get(), by_key_id ? CMS_USE_KEYID : 0) != nullptr;
  ok = ok && CMS_final(cms.get(), in.get(), nullptr, CMS_BINARY) == 1;
  const int n = ok ? i2d_CMS_ContentInfo(cms.get(), nullptr) : 0;
  std::vector<BYTE> der(n > 0 ? static_cast<size_t>(n) : 0);
  unsigned char* p = der.data();
  ok = n > 0 && i2d_CMS_ContentInfo(cms.get(), &p) == n;
  if (!ok) {
    ERR_clear_error();
    return fail(NTE_FAIL);
  }
  return give(der, out, out_size);
}

BOOL CryptDecryptMessage(PCRYPT_DECRYPT_MESSAGE_PARA para, const BYTE* message, DWORD message_size, BYTE* out,
                         DWORD* out_size, PCCERT_CONTEXT* recipient) {
  if (recipient) *recipient = nullptr;
  if (!para || !message || !out_size || (para->cCertStore && !para->rghCertStore)) return fail(ERROR_INVALID_PARAMETER);
  Envelope env;
  if (!parse_envelope(message, message_size, &env)) return fail(CRYPT_E_UNEXPECTED_MSG_TYPE);
  // The first recipient that a store holds with a key behind it; ours to free
  // unless it goes to the caller, who frees it as CryptoAPI says.
  std::unique_ptr<const CERT_CONTEXT, decltype(&CertFreeCertificateContext)> chosen(nullptr,
                                                                                    &CertFreeCertificateContext);
  const Recipient* ri = nullptr;
  for (const Recipient& r : env.recipients) {
    for (DWORD s = 0; s < para->cCertStore && !chosen; ++s) {
      for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(para->rghCertStore[s], nullptr); c;
           c = CertEnumCertificatesInStore(para->rghCertStore[s], c)) {
        if (names(r, c) && has_key_provider(c)) {
          chosen.reset(CertDuplicateCertificateContext(c));
          CertFreeCertificateContext(c);  // the enumeration's own reference, as it stops here
          break;
        }
      }
    }
    if (chosen) {
      ri = &r;
      break;
    }
  }
  if (!chosen) return fail(CRYPT_E_NO_DECRYPT_CERT);
  std::vector<BYTE> cek, plain;
  DWORD rc = private_key_decrypt(chosen.get(), ri->encrypted_key, &cek);
  if (rc == 0 && !decrypt_content(env, cek, &plain)) rc = NTE_BAD_DATA;
  OPENSSL_cleanse(cek.data(), cek.size());
  if (rc != 0) return fail(rc);
  const BOOL given = give(plain, out, out_size);
  const DWORD give_error = GetLastError();
  OPENSSL_cleanse(plain.data(), plain.size());
  if (!given) return fail(give_error);
  if (recipient) *recipient = chosen.release();
  return TRUE;
}
