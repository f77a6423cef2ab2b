// Certificate contexts, their properties, key usage and binary-to-text forms,
// over OpenSSL (name strings: cert_name.cpp).
#include "host/extras.h"
#include <openssl/asn1.h>
#include <openssl/evp.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <ctime>

#include "cert_impl.h"
#include "host/codepage.h"

namespace host::crypt {
namespace {

std::vector<BYTE> to_vec(const unsigned char* p, size_t n) { return std::vector<BYTE>(p, p + n); }

FILETIME filetime_of(const ASN1_TIME* t) {
  FILETIME ft{0, 0};
  struct tm tm {};
  if (t && ASN1_TIME_to_tm(t, &tm) == 1) {
    ULONGLONG v = host::filetime_from_unix(static_cast<std::int64_t>(timegm(&tm)));
    ft.dwLowDateTime = static_cast<DWORD>(v);
    ft.dwHighDateTime = static_cast<DWORD>(v >> 32);
  }
  return ft;
}

CRYPTOAPI_BLOB blob_of(std::vector<BYTE>& v) { return CRYPTOAPI_BLOB{static_cast<DWORD>(v.size()), v.data()}; }

}  // namespace

std::string oid_text(const ASN1_OBJECT* obj) {
  char buf[128];
  int n = OBJ_obj2txt(buf, sizeof buf, obj, 1);
  if (n <= 0) return {};
  if (static_cast<size_t>(n) < sizeof buf) return buf;
  std::string big(static_cast<size_t>(n) + 1, '\0');
  OBJ_obj2txt(&big[0], n + 1, obj, 1);
  big.resize(static_cast<size_t>(n));
  return big;
}

CertRecord* parse_cert(const BYTE* der, size_t size) {
  if (!der || size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  const unsigned char* p = der;
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(size));
  if (!x) {
    SetLastError(CRYPT_E_ASN1_BADTAG);
    return nullptr;
  }
  auto* d = new CertData;
  d->x509 = x;
  d->der = to_vec(der, static_cast<size_t>(p - der));
  const ASN1_INTEGER* sn = X509_get0_serialNumber(x);
  // The content octets as encoded (sign byte included), least significant first.
  std::vector<BYTE> sn_der = encode<ASN1_INTEGER, i2d_ASN1_INTEGER>(sn);
  if (sn_der.size() >= 2) {
    size_t hdr = 2;
    if (sn_der[1] & 0x80) hdr = 2 + (sn_der[1] & 0x7F);
    d->serial.assign(sn_der.rbegin(), sn_der.rend() - static_cast<long>(hdr));
  }
  d->issuer = encode<X509_NAME, i2d_X509_NAME>(X509_get_issuer_name(x));
  d->subject = encode<X509_NAME, i2d_X509_NAME>(X509_get_subject_name(x));
  const X509_ALGOR* sig_alg = nullptr;
  X509_get0_signature(nullptr, &sig_alg, x);
  if (sig_alg) {
    const ASN1_OBJECT* o = nullptr;
    X509_ALGOR_get0(&o, nullptr, nullptr, sig_alg);
    d->sig_alg_oid = oid_text(o);
  }
  X509_PUBKEY* pub = X509_get_X509_PUBKEY(x);
  if (pub) {
    ASN1_OBJECT* alg = nullptr;
    const unsigned char* key = nullptr;
    int key_len = 0;
    X509_ALGOR* algor = nullptr;
    if (X509_PUBKEY_get0_param(&alg, &key, &key_len, &algor, pub) == 1) {
      d->spki_alg_oid = oid_text(alg);
      d->spki_key = to_vec(key, static_cast<size_t>(key_len));
      int ptype = 0;
      const void* pval = nullptr;
      X509_ALGOR_get0(nullptr, &ptype, &pval, algor);
      if (ptype != V_ASN1_UNDEF) {
        ASN1_TYPE* t = ASN1_TYPE_new();
        ASN1_TYPE_set1(t, ptype, pval);
        d->spki_alg_params = encode<ASN1_TYPE, i2d_ASN1_TYPE>(t);
        ASN1_TYPE_free(t);
      }
    }
  }
  int n = X509_get_ext_count(x);
  for (int i = 0; i < n; ++i) {
    X509_EXTENSION* e = X509_get_ext(x, i);
    d->ext_oids.push_back(oid_text(X509_EXTENSION_get_object(e)));
    const ASN1_OCTET_STRING* v = X509_EXTENSION_get_data(e);
    d->ext_values.push_back(to_vec(ASN1_STRING_get0_data(v), static_cast<size_t>(ASN1_STRING_length(v))));
  }
  for (int i = 0; i < n; ++i) {
    CERT_EXTENSION ce{};
    ce.pszObjId = &d->ext_oids[static_cast<size_t>(i)][0];
    ce.fCritical = X509_EXTENSION_get_critical(X509_get_ext(x, i)) ? TRUE : FALSE;
    ce.Value = blob_of(d->ext_values[static_cast<size_t>(i)]);
    d->exts.push_back(ce);
  }

  auto* r = new CertRecord{};
  r->data = d;
  r->ctx.dwCertEncodingType = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;
  r->ctx.pbCertEncoded = d->der.data();
  r->ctx.cbCertEncoded = static_cast<DWORD>(d->der.size());
  r->ctx.pCertInfo = &r->info;
  r->ctx.hCertStore = nullptr;
  CERT_INFO& ci = r->info;
  ci.dwVersion = static_cast<DWORD>(X509_get_version(x));
  ci.SerialNumber = blob_of(d->serial);
  ci.SignatureAlgorithm.pszObjId = &d->sig_alg_oid[0];
  ci.Issuer = blob_of(d->issuer);
  ci.Subject = blob_of(d->subject);
  ci.NotBefore = filetime_of(X509_get0_notBefore(x));
  ci.NotAfter = filetime_of(X509_get0_notAfter(x));
  ci.SubjectPublicKeyInfo.Algorithm.pszObjId = &d->spki_alg_oid[0];
  ci.SubjectPublicKeyInfo.Algorithm.Parameters = blob_of(d->spki_alg_params);
  ci.SubjectPublicKeyInfo.PublicKey = CRYPT_BIT_BLOB{static_cast<DWORD>(d->spki_key.size()), d->spki_key.data(), 0};
  ci.cExtension = static_cast<DWORD>(d->exts.size());
  ci.rgExtension = d->exts.empty() ? nullptr : d->exts.data();
  return r;
}

CertRecord* record_of(PCCERT_CONTEXT ctx) {
  // CERT_CONTEXT is the first member of the standard-layout record.
  return reinterpret_cast<CertRecord*>(const_cast<CERT_CONTEXT*>(ctx));
}

void add_ref(CertRecord* r) { r->data->refs.fetch_add(1); }

void release(CertRecord* r) {
  if (r->data->refs.fetch_sub(1) == 1) {
    HCERTSTORE store = r->ctx.hCertStore;
    delete r->data;
    delete r;
    if (store) store_release(store);
  }
}

std::vector<BYTE> sha1_of(const CertRecord* r) {
  std::vector<BYTE> md(20);
  unsigned int len = 0;
  EVP_Digest(r->data->der.data(), r->data->der.size(), md.data(), &len, EVP_sha1(), nullptr);
  md.resize(len);
  return md;
}

std::string hex_upper(const std::vector<BYTE>& bytes) {
  static const char* digits = "0123456789ABCDEF";
  std::string s;
  for (BYTE b : bytes) {
    s += digits[b >> 4];
    s += digits[b & 15];
  }
  return s;
}

// Serialized element: property id, reserved 1, length, bytes (little endian).
static void put_element(std::vector<BYTE>& out, DWORD id, const std::vector<BYTE>& v) {
  DWORD head[3] = {id, 1, static_cast<DWORD>(v.size())};
  for (DWORD h : head)
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<BYTE>(h >> (8 * i)));
  out.insert(out.end(), v.begin(), v.end());
}

std::vector<BYTE> serialize_cert(const CertRecord* r) {
  std::vector<BYTE> out;
  put_element(out, CERT_SHA1_HASH_PROP_ID, sha1_of(r));
  for (const auto& p : r->data->props)
    if (p.first != CERT_SHA1_HASH_PROP_ID && p.first != CERT_CERT_PROP_ID) put_element(out, p.first, p.second);
  put_element(out, CERT_CERT_PROP_ID, r->data->der);
  return out;
}

bool parse_blob(const BYTE* blob, size_t size, std::vector<BYTE>* der, std::map<DWORD, std::vector<BYTE>>* props) {
  auto rd = [&](size_t at) {
    return static_cast<DWORD>(blob[at]) | static_cast<DWORD>(blob[at + 1]) << 8 |
           static_cast<DWORD>(blob[at + 2]) << 16 | static_cast<DWORD>(blob[at + 3]) << 24;
  };
  bool found = false;
  size_t at = 0;
  while (at + 12 <= size) {
    DWORD id = rd(at), len = rd(at + 8);
    at += 12;
    if (len > size - at) return false;
    std::vector<BYTE> v(blob + at, blob + at + len);
    at += len;
    if (id == CERT_CERT_PROP_ID) {
      *der = std::move(v);
      found = true;
    } else if (id != CERT_SHA1_HASH_PROP_ID && id != CERT_MD5_HASH_PROP_ID && props) {
      (*props)[id] = std::move(v);
    }
  }
  return found;
}



}  // namespace host::crypt

using namespace host::crypt;

PCCERT_CONTEXT CertCreateCertificateContext(DWORD, const BYTE* encoded, DWORD size) {
  CertRecord* r = parse_cert(encoded, size);
  return r ? &r->ctx : nullptr;
}

PCCERT_CONTEXT CertDuplicateCertificateContext(PCCERT_CONTEXT ctx) {
  if (ctx) add_ref(record_of(ctx));
  return ctx;
}

BOOL CertFreeCertificateContext(PCCERT_CONTEXT ctx) {
  if (ctx) release(record_of(ctx));
  return TRUE;
}

static BOOL give_bytes(const std::vector<BYTE>& v, void* data, DWORD* size) {
  if (!size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD need = static_cast<DWORD>(v.size());
  if (!data) {
    *size = need;
    return TRUE;
  }
  if (*size < need) {
    *size = need;
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  if (need) std::memcpy(data, v.data(), need);
  *size = need;
  return TRUE;
}

BOOL CertGetCertificateContextProperty(PCCERT_CONTEXT ctx, DWORD prop, void* data, DWORD* size) {
  if (!ctx) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  CertRecord* r = record_of(ctx);
  if (prop == CERT_SHA1_HASH_PROP_ID) return give_bytes(sha1_of(r), data, size);
  if (prop == CERT_MD5_HASH_PROP_ID) {
    std::vector<BYTE> md(16);
    unsigned int len = 0;
    EVP_Digest(r->data->der.data(), r->data->der.size(), md.data(), &len, EVP_md5(), nullptr);
    return give_bytes(md, data, size);
  }
  auto it = r->data->props.find(prop);
  if (it == r->data->props.end()) {
    SetLastError(CRYPT_E_NOT_FOUND);
    return FALSE;
  }
  if (prop == CERT_KEY_PROV_INFO_PROP_ID) {
    if (!size) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    return get_key_prov_info(it->second, data, size);
  }
  return give_bytes(it->second, data, size);
}

BOOL CertSetCertificateContextProperty(PCCERT_CONTEXT ctx, DWORD prop, DWORD, const void* data) {
  if (!ctx || prop == CERT_SHA1_HASH_PROP_ID || prop == CERT_MD5_HASH_PROP_ID || prop == CERT_CERT_PROP_ID) {
    SetLastError(ctx ? ERROR_NOT_SUPPORTED : ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  CertRecord* r = record_of(ctx);
  if (prop == CERT_KEY_PROV_INFO_PROP_ID) {
    if (!set_key_prov_info(r, data)) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
  } else if (!data) {
    r->data->props.erase(prop);
  } else {
    const auto* b = static_cast<const CRYPT_DATA_BLOB*>(data);
    r->data->props[prop] = std::vector<BYTE>(b->pbData, b->pbData + b->cbData);
  }
  persist(r);
  return TRUE;
}

BOOL CertGetIntendedKeyUsage(DWORD, PCERT_INFO info, BYTE* usage, DWORD size) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  for (DWORD i = 0; i < info->cExtension; ++i) {
    const CERT_EXTENSION& e = info->rgExtension[i];
    if (std::strcmp(e.pszObjId, szOID_KEY_USAGE) != 0) continue;
    const unsigned char* p = e.Value.pbData;
    ASN1_BIT_STRING* bits = d2i_ASN1_BIT_STRING(nullptr, &p, static_cast<long>(e.Value.cbData));
    if (!bits) {
      SetLastError(CRYPT_E_ASN1_BADTAG);
      return FALSE;
    }
    if (usage && size) {
      std::memset(usage, 0, size);
      // A bit string with no bit set may have no data at all.
      DWORD n = std::min<DWORD>(size, static_cast<DWORD>(ASN1_STRING_length(bits)));
      if (n) std::memcpy(usage, ASN1_STRING_get0_data(bits), n);
    }
    ASN1_BIT_STRING_free(bits);
    return TRUE;
  }
  SetLastError(0);
  return FALSE;
}

// ---- binary to string ----

static std::wstring binary_text(const BYTE* data, DWORD size, DWORD flags) {
  std::wstring eol = L"\r\n";
  if (flags & CRYPT_STRING_NOCR) eol = L"\n";
  if (flags & CRYPT_STRING_NOCRLF) eol = L"";
  static const wchar_t* dg = L"0123456789abcdef";
  std::wstring out;
  DWORD form = flags & 0xFFFF;
  if (form == CRYPT_STRING_HEXRAW) {
    for (DWORD i = 0; i < size; ++i) {
      out += dg[data[i] >> 4];
      out += dg[data[i] & 15];
    }
    out += eol;
  } else if (form == CRYPT_STRING_HEX) {
    // 16 bytes a line, a second blank after the eighth.
    for (DWORD i = 0; i < size; ++i) {
      DWORD col = i % 16;
      if (col == 8) out += L"  ";
      else if (col != 0) out += L' ';
      else if (i != 0) out += eol.empty() ? L" " : eol;
      out += dg[data[i] >> 4];
      out += dg[data[i] & 15];
    }
    if (size) out += eol;
  } else {
    static const char* b64 = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::wstring line;
    for (DWORD i = 0; i < size; i += 3) {
      DWORD v = static_cast<DWORD>(data[i]) << 16;
      if (i + 1 < size) v |= static_cast<DWORD>(data[i + 1]) << 8;
      if (i + 2 < size) v |= data[i + 2];
      line += static_cast<wchar_t>(b64[(v >> 18) & 63]);
      line += static_cast<wchar_t>(b64[(v >> 12) & 63]);
      line += i + 1 < size ? static_cast<wchar_t>(b64[(v >> 6) & 63]) : L'=';
      line += i + 2 < size ? static_cast<wchar_t>(b64[v & 63]) : L'=';
      if (line.size() == 64) {
        out += line + eol;
        line.clear();
      }
    }
    if (!line.empty()) out += line + eol;
  }
  return out;
}

static bool known_form(DWORD flags) {
  DWORD form = flags & 0xFFFF;
  return form == CRYPT_STRING_HEX || form == CRYPT_STRING_HEXRAW || form == CRYPT_STRING_BASE64;
}

namespace {
// The text out as CryptBinaryToString gives it: the size with the
// terminator when asked (or when it does not fit), the length without it
// after a copy.
template <class C>
BOOL text_out(const std::basic_string<C>& s, C* out, DWORD* chars) {
  DWORD need = static_cast<DWORD>(s.size()) + 1;
  if (!out) {
    *chars = need;
    return TRUE;
  }
  if (*chars < need) {
    *chars = need;
    SetLastError(ERROR_MORE_DATA);
    return FALSE;
  }
  std::copy(s.begin(), s.end(), out);
  out[s.size()] = C(0);
  *chars = need - 1;
  return TRUE;
}
}  // namespace

BOOL CryptBinaryToStringW(const BYTE* data, DWORD size, DWORD flags, LPWSTR out, DWORD* chars) {
  if (!chars || (!data && size) || !known_form(flags)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return text_out(binary_text(data, size, flags), out, chars);
}

BOOL CryptBinaryToStringA(const BYTE* data, DWORD size, DWORD flags, LPSTR out, DWORD* chars) {
  if (!chars || (!data && size) || !known_form(flags)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return text_out(host::to_bytes(binary_text(data, size, flags), CP_UTF8), out, chars);
}
