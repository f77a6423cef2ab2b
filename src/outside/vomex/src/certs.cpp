#include "certs.h"

#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>

#include <memory>
#include <vector>

#include <windows.h>

#include "kova/openssl_ptr.h"

namespace vomex {
namespace {
using Cert = kova::ossl::Cert;

Cert parse(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  Cert x(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
  if (x && p != reinterpret_cast<const unsigned char*>(der.data()) + der.size()) x.reset();
  return x;
}

std::wstring from_utf8(const std::string& s) {
  if (s.empty()) return L"";
  int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<size_t>(n > 0 ? n : 0), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), w.data(), n);
  return w;
}

}  // namespace

bool is_certificate(const std::string& der) { return parse(der) != nullptr; }

std::wstring subject_text(const std::string& der) {
  Cert x = parse(der);
  if (!x) return L"";
  kova::ossl::Bio bio(BIO_new(BIO_s_mem()));
  const unsigned long flags = XN_FLAG_SEP_CPLUS_SPC | (ASN1_STRFLGS_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
  if (!bio || X509_NAME_print_ex(bio.get(), X509_get_subject_name(x.get()), 0, flags) < 0) return L"";
  char* p = nullptr;
  long n = BIO_get_mem_data(bio.get(), &p);
  return from_utf8(std::string(p, static_cast<size_t>(n > 0 ? n : 0)));
}

std::wstring common_name(const std::string& der) {
  Cert x = parse(der);
  if (!x) return L"";
  X509_NAME* name = X509_get_subject_name(x.get());
  int i = X509_NAME_get_index_by_NID(name, NID_commonName, -1);
  if (i < 0) return L"";
  unsigned char* utf8 = nullptr;
  int n = ASN1_STRING_to_UTF8(&utf8, X509_NAME_ENTRY_get_data(X509_NAME_get_entry(name, i)));
  if (n < 0) return L"";
  std::wstring cn = from_utf8(std::string(reinterpret_cast<char*>(utf8), static_cast<size_t>(n)));
  OPENSSL_free(utf8);
  return cn;
}

std::string ansi_bytes(const wchar_t* text, size_t count) {
  if (!text || !count) return "";
  const int units = static_cast<int>(count);
  int n = WideCharToMultiByte(CP_ACP, 0, text, units, nullptr, 0, nullptr, nullptr);
  if (n <= 0) return "";
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_ACP, 0, text, units, out.data(), n, nullptr, nullptr);
  return out;
}

}  // namespace vomex
