// Certificate contexts, their properties and name strings, over OpenSSL.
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

template <class T, int (*Enc)(const T*, unsigned char**)>
std::vector<BYTE> encode(const T* obj) {
  unsigned char* buf = nullptr;
  int n = Enc(obj, &buf);
  if (n <= 0) return {};
  std::vector<BYTE> out(buf, buf + n);
  OPENSSL_free(buf);
  return out;
}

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

// ---- names ----

namespace {

struct KeyName {
  const char* oid;
  const wchar_t* key;
};
// The attribute keys of the X.500 string form; others are written "OID.<dotted>".
const KeyName kKeys[] = {
    {"2.5.4.3", L"CN"},          {"2.5.4.7", L"L"},
    {"2.5.4.10", L"O"},          {"2.5.4.11", L"OU"},
    {"1.2.840.113549.1.9.1", L"E"}, {"2.5.4.6", L"C"},
    {"2.5.4.8", L"S"},           {"2.5.4.9", L"STREET"},
    {"2.5.4.12", L"T"},          {"2.5.4.42", L"G"},
    {"2.5.4.43", L"I"},          {"2.5.4.4", L"SN"},
    {"0.9.2342.19200300.100.1.25", L"DC"}, {"2.5.4.5", L"SERIALNUMBER"},
    {"2.5.4.13", L"Description"}, {"2.5.4.17", L"PostalCode"},
    {"2.5.4.18", L"POBox"},      {"2.5.4.20", L"Phone"},
    {"2.5.4.24", L"X21Address"}, {"2.5.4.46", L"dnQualifier"},
};

struct Attr {
  std::string oid;
  std::wstring value;
  int rdn;
};

std::wstring value_text(const ASN1_STRING* s) {
  int type = ASN1_STRING_type(s);
  switch (type) {
    case V_ASN1_UTF8STRING: case V_ASN1_PRINTABLESTRING: case V_ASN1_IA5STRING: case V_ASN1_T61STRING:
    case V_ASN1_BMPSTRING: case V_ASN1_UNIVERSALSTRING: case V_ASN1_VISIBLESTRING: case V_ASN1_NUMERICSTRING:
    case V_ASN1_GENERALSTRING: case V_ASN1_VIDEOTEXSTRING: case V_ASN1_GRAPHICSTRING: {
      unsigned char* utf8 = nullptr;
      int n = ASN1_STRING_to_UTF8(&utf8, s);
      if (n < 0) return {};
      std::wstring w = host::from_utf8(std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(n)));
      OPENSSL_free(utf8);
      return w;
    }
    default: {
      // A value that is not a string is shown as "#" and the hex of its encoding.
      ASN1_TYPE* t = ASN1_TYPE_new();
      ASN1_TYPE_set1(t, type, s);
      std::vector<BYTE> der = encode<ASN1_TYPE, i2d_ASN1_TYPE>(t);
      ASN1_TYPE_free(t);
      std::wstring out = L"#";
      static const wchar_t* dg = L"0123456789ABCDEF";
      for (BYTE b : der) {
        out += dg[b >> 4];
        out += dg[b & 15];
      }
      return out;
    }
  }
}

bool parse_name(const CERT_NAME_BLOB* name, std::vector<Attr>* out) {
  if (!name || !name->pbData || name->cbData == 0) return false;
  const unsigned char* p = name->pbData;
  X509_NAME* n = d2i_X509_NAME(nullptr, &p, static_cast<long>(name->cbData));
  if (!n) return false;
  int count = X509_NAME_entry_count(n);
  for (int i = 0; i < count; ++i) {
    const X509_NAME_ENTRY* e = X509_NAME_get_entry(n, i);
    out->push_back(Attr{oid_text(X509_NAME_ENTRY_get_object(e)), value_text(X509_NAME_ENTRY_get_data(e)),
                        X509_NAME_ENTRY_set(e)});
  }
  X509_NAME_free(n);
  return true;
}

bool needs_quotes(const std::wstring& v) {
  if (v.empty()) return true;
  if (v.front() == L' ' || v.back() == L' ' || v.front() == L'\t' || v.back() == L'\t') return true;
  return v.find_first_of(L",+=\"\n<>#;") != std::wstring::npos;
}

std::wstring name_string(const std::vector<Attr>& attrs, DWORD type) {
  DWORD form = type & 0xFFFF;
  std::wstring rdn_sep = L", ", plus = L" + ";
  if (type & CERT_NAME_STR_SEMICOLON_FLAG) rdn_sep = L"; ";
  if (type & CERT_NAME_STR_CRLF_FLAG) rdn_sep = L"\r\n";
  if (type & CERT_NAME_STR_NO_PLUS_FLAG) plus = L" ";
  std::vector<std::vector<const Attr*>> rdns;
  for (const Attr& a : attrs) {
    if (rdns.empty() || rdns.back().front()->rdn != a.rdn) rdns.emplace_back();
    rdns.back().push_back(&a);
  }
  if (type & CERT_NAME_STR_REVERSE_FLAG) std::reverse(rdns.begin(), rdns.end());
  std::wstring out;
  for (size_t i = 0; i < rdns.size(); ++i) {
    if (i) out += rdn_sep;
    for (size_t j = 0; j < rdns[i].size(); ++j) {
      const Attr& a = *rdns[i][j];
      if (j) out += plus;
      if (form == CERT_X500_NAME_STR || form == CERT_OID_NAME_STR) {
        const wchar_t* key = nullptr;
        if (form == CERT_X500_NAME_STR)
          for (const KeyName& k : kKeys)
            if (a.oid == k.oid) key = k.key;
        if (key) {
          out += key;
        } else {
          if (form == CERT_X500_NAME_STR) out += L"OID.";
          out += host::to_wide(a.oid, CP_UTF8);
        }
        out += L'=';
      }
      if (!(type & CERT_NAME_STR_NO_QUOTING_FLAG) && needs_quotes(a.value)) {
        out += L'"';
        for (wchar_t c : a.value) {
          if (c == L'"') out += L'"';
          out += c;
        }
        out += L'"';
      } else {
        out += a.value;
      }
    }
  }
  return out;
}

// Copies with the Win32 rules of the name functions: the result counts the
// terminator; a short buffer gets what fits and a terminator.
DWORD give_text(const std::wstring& s, LPWSTR out, DWORD chars) {
  DWORD need = static_cast<DWORD>(s.size()) + 1;
  if (!out || chars == 0) return need;
  DWORD n = std::min(need, chars);
  std::copy(s.begin(), s.begin() + (n - 1), out);
  out[n - 1] = L'\0';
  return n;
}

const Attr* first_of(const std::vector<Attr>& attrs, const char* oid) {
  for (const Attr& a : attrs)
    if (a.oid == oid) return &a;
  return nullptr;
}

std::wstring alt_email(PCCERT_CONTEXT ctx) {
  X509* x = record_of(ctx)->data->x509;
  auto* names = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x, NID_subject_alt_name, nullptr, nullptr));
  std::wstring out;
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names) && out.empty(); ++i) {
    const GENERAL_NAME* g = sk_GENERAL_NAME_value(names, i);
    if (g->type == GEN_EMAIL) out = value_text(g->d.rfc822Name);
  }
  GENERAL_NAMES_free(names);
  return out;
}

}  // namespace

DWORD CertNameToStrW(DWORD, const CERT_NAME_BLOB* name, DWORD type, LPWSTR out, DWORD chars) {
  std::vector<Attr> attrs;
  std::wstring s;
  if (parse_name(name, &attrs)) s = name_string(attrs, type);
  return give_text(s, out, chars);
}

DWORD CertNameToStrA(DWORD enc, const CERT_NAME_BLOB* name, DWORD type, LPSTR out, DWORD chars) {
  std::vector<Attr> attrs;
  std::wstring w;
  if (parse_name(name, &attrs)) w = name_string(attrs, type);
  (void)enc;
  std::string s = host::to_bytes(w);
  DWORD need = static_cast<DWORD>(s.size()) + 1;
  if (!out || chars == 0) return need;
  DWORD n = std::min(need, chars);
  std::memcpy(out, s.data(), n - 1);
  out[n - 1] = '\0';
  return n;
}

DWORD CertGetNameStringW(PCCERT_CONTEXT ctx, DWORD type, DWORD flags, void* type_para, LPWSTR out, DWORD chars) {
  if (!ctx) return give_text(L"", out, chars);
  const CERT_NAME_BLOB* name = (flags & CERT_NAME_ISSUER_FLAG) ? &ctx->pCertInfo->Issuer : &ctx->pCertInfo->Subject;
  std::vector<Attr> attrs;
  parse_name(name, &attrs);
  auto simple = [&]() -> std::wstring {
    for (const char* oid : {szOID_COMMON_NAME, szOID_ORGANIZATIONAL_UNIT_NAME, szOID_ORGANIZATION_NAME, szOID_RSA_emailAddr})
      if (const Attr* a = first_of(attrs, oid)) return a->value;
    if (!(flags & CERT_NAME_ISSUER_FLAG)) return alt_email(ctx);
    return {};
  };
  std::wstring s;
  switch (type) {
    case CERT_NAME_EMAIL_TYPE:
      if (!(flags & CERT_NAME_ISSUER_FLAG)) s = alt_email(ctx);
      if (s.empty())
        if (const Attr* a = first_of(attrs, szOID_RSA_emailAddr)) s = a->value;
      break;
    case CERT_NAME_RDN_TYPE:
      s = name_string(attrs, type_para ? *static_cast<DWORD*>(type_para) : CERT_SIMPLE_NAME_STR);
      break;
    case CERT_NAME_ATTR_TYPE:
      if (type_para) {
        if (const Attr* a = first_of(attrs, static_cast<const char*>(type_para))) s = a->value;
      } else {
        s = simple();
      }
      break;
    case CERT_NAME_FRIENDLY_DISPLAY_TYPE: {
      auto& props = record_of(ctx)->data->props;
      auto it = props.find(CERT_FRIENDLY_NAME_PROP_ID);
      if (it != props.end() && !(flags & CERT_NAME_ISSUER_FLAG)) {
        s = host::from_utf16(it->second.data(), it->second.size());
        while (!s.empty() && s.back() == L'\0') s.pop_back();
      } else {
        s = simple();
      }
      break;
    }
    case CERT_NAME_SIMPLE_DISPLAY_TYPE:
    default:
      s = simple();
      break;
  }
  return give_text(s, out, chars);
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
      DWORD n = std::min<DWORD>(size, static_cast<DWORD>(ASN1_STRING_length(bits)));
      std::memcpy(usage, ASN1_STRING_get0_data(bits), n);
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
