// Name strings of certificates: CertNameToStr and CertGetNameString, in the
// X.500 string forms and the display names Windows gives.
#include "host/extras.h"
#include <openssl/asn1.h>
#include <openssl/objects.h>
#include <openssl/x509v3.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "cert_impl.h"
#include "host/codepage.h"

using namespace host::crypt;

namespace {

struct KeyName {
  const char* oid;
  const wchar_t* key;
};
// The attribute keys of the X.500 string form; others are written "OID.<dotted>".
const KeyName kKeys[] = {
    {"2.5.4.3", L"CN"},
    {"2.5.4.7", L"L"},
    {"2.5.4.10", L"O"},
    {"2.5.4.11", L"OU"},
    {"1.2.840.113549.1.9.1", L"E"},
    {"2.5.4.6", L"C"},
    {"2.5.4.8", L"S"},
    {"2.5.4.9", L"STREET"},
    {"2.5.4.12", L"T"},
    {"2.5.4.42", L"G"},
    {"2.5.4.43", L"I"},
    {"2.5.4.4", L"SN"},
    {"0.9.2342.19200300.100.1.25", L"DC"},
    {"2.5.4.5", L"SERIALNUMBER"},
    {"2.5.4.13", L"Description"},
    {"2.5.4.17", L"PostalCode"},
    {"2.5.4.18", L"POBox"},
    {"2.5.4.20", L"Phone"},
    {"2.5.4.24", L"X21Address"},
    {"2.5.4.46", L"dnQualifier"},
};

struct Attr {
  std::string oid;
  std::wstring value;
  int rdn;
};

std::wstring value_text(const ASN1_STRING* s) {
  int type = ASN1_STRING_type(s);
  switch (type) {
    case V_ASN1_UTF8STRING:
    case V_ASN1_PRINTABLESTRING:
    case V_ASN1_IA5STRING:
    case V_ASN1_T61STRING:
    case V_ASN1_BMPSTRING:
    case V_ASN1_UNIVERSALSTRING:
    case V_ASN1_VISIBLESTRING:
    case V_ASN1_NUMERICSTRING:
    case V_ASN1_GENERALSTRING:
    case V_ASN1_VIDEOTEXSTRING:
    case V_ASN1_GRAPHICSTRING: {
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
    out->push_back(
        Attr{oid_text(X509_NAME_ENTRY_get_object(e)), value_text(X509_NAME_ENTRY_get_data(e)), X509_NAME_ENTRY_set(e)});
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
    for (const char* oid :
         {szOID_COMMON_NAME, szOID_ORGANIZATIONAL_UNIT_NAME, szOID_ORGANIZATION_NAME, szOID_RSA_emailAddr})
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
    default: s = simple(); break;
  }
  return give_text(s, out, chars);
}
