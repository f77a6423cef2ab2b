#include "CertUtil.h"

#include <cctype>
#include <cstdio>
#include <cstring>

#include <openssl/crypto.h>
#include <openssl/rand.h>

#include "Base64.h"
#include "CUser.h"

namespace {
constexpr DWORD kEncoding = X509_ASN_ENCODING | PKCS_7_ASN_ENCODING;

int copy_out(const std::string& text, char* buffer, DWORD* length) {
  if (!length) return -1;
  if (!buffer) {
    *length = static_cast<DWORD>(text.size() + 1);
    return 0;
  }
  if (*length < text.size() + 1) return -3;
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  *length = static_cast<DWORD>(text.size() + 1);
  return 0;
}

std::string serial_text(PCCERT_CONTEXT ctx) {
  const CRYPT_INTEGER_BLOB& s = ctx->pCertInfo->SerialNumber;
  std::string out;
  char two[3];
  for (DWORD i = s.cbData; i > 0; --i) {
    std::snprintf(two, sizeof two, "%02X", s.pbData[i - 1]);
    out += two;
  }
  return out;
}

bool same_oid(const char* a, const char* b) {
  if (!a || !b) return false;
  for (; *a && *b; ++a, ++b)
    if (std::tolower(static_cast<unsigned char>(*a)) != std::tolower(static_cast<unsigned char>(*b))) return false;
  return *a == *b;
}

struct ErrorRow {
  DWORD code;
  const char* english;
  const char* chinese;
};
// The signing component's error table; only the Chinese text is shown.
const ErrorRow kSignErrors[] = {
    {0xE0000013, "Certificate format error", "证书格式错误"},
    {0xE0000014, "Memory not enough", "内存不足"},
    {0xE0000015, "Open file failed", "打开文件失败"},
    {0xE0000016, "File format error", "文件格式错误"},
    {0xE0000017, "Key not exist", "Key不存在"},
    {0xE0000018, "No server be set", "服务器未设置"},
    {0xE0000019, "No file path be set", "未设置文件路径"},
    {0xE0000020, "Parameter type error", "参数类型错误"},
    {0xE0000021, "No certificate matched", "没有匹配的证书"},
    {0xE0000022, "Invalid PIN", "非法PIN"},
    {0xE0000024, "Hash not initialized", "Hash未初始化"},
    {0xE0000025, "Hash error", "Hash出错"},
    {0xE0000030, "Error but CSP return 0", "出现错误但CSP返回0"},
    {0xE000FFFF, "Verify sign data failed", "验签失败"},
    {0xE0010000, "No certificate found", "未找到证书"},
    {0xE0010001, "Fingerprint length error", "指纹长度错误"},
    {0xE0010002, "Fingerprint error", "指纹错误"},
    {0xE0010004, "OID not exist", "OID不存在"},
    {0xE0010005, "Not KOVA certificate", "非KOVA证书"},
    {0xE0010006, "Not encryption certificate", "没有加密证书"},
    {0x8010006E, "user cancelled", "用户已取消"},
    {0x000000B7, "Cannot create a file when file already exists.", "文件已存在无法创建"},
};
}  // namespace

int ParseCertificate(const BYTE* der, DWORD length, PCCERT_CONTEXT* context) {
  if (!der || length == 0 || !context) return -1;
  *context = CertCreateCertificateContext(kEncoding, der, length);
  return *context ? 0 : static_cast<int>(GetLastError());
}

int GetCertSerialHex(const CertHolder& holder, char* buffer, DWORD* length) {
  if (!holder.context) return -2;
  std::string text = serial_text(holder.context);
  if (text.size() >= 512) text.resize(511);  // built in a 512-character buffer
  return copy_out(text, buffer, length);
}

int GetCertSignAlgorithm(const CertHolder& holder, int* code) {
  if (!holder.context) return -2;
  if (!code) return -1;
  const char* oid = holder.context->pCertInfo->SignatureAlgorithm.pszObjId;
  *code = same_oid(oid, "1.2.840.113549.1.1.5") ? 2 : same_oid(oid, "1.2.840.113549.1.1.11") ? 4 : 1;
  return 0;
}

int GetCertKeyAlgorithm(const CertHolder& holder, int* sm2) {
  if (!holder.context) return -2;
  if (!sm2) return -1;
  const char* oid = holder.context->pCertInfo->SubjectPublicKeyInfo.Algorithm.pszObjId;
  *sm2 = 0;
  if (same_oid(oid, "1.2.840.113549.1.1.1")) return 0;
  if (same_oid(oid, "1.2.840.10045.2.1")) {
    *sm2 = 1;
    return 0;
  }
  return -4;
}

int GetCertIssuerCommonName(const CertHolder& holder, char* buffer, DWORD* length) {
  if (!holder.context) return -2;
  if (!length) return -1;
  wchar_t name[512] = {};
  DWORD n = CertGetNameStringW(holder.context, CERT_NAME_ATTR_TYPE, CERT_NAME_ISSUER_FLAG,
                               const_cast<char*>(szOID_COMMON_NAME), name, 512);
  if (n <= 1) return static_cast<int>(GetLastError() ? GetLastError() : static_cast<DWORD>(E_FAIL));
  CUser u;
  return copy_out(u.WStrToStr(name), buffer, length);
}

int GetCertSubjectString(const CertHolder& holder, char* buffer, DWORD* length) {
  if (!holder.context) return -2;
  if (!length) return -1;
  char name[1024] = {};
  DWORD n = CertNameToStrA(kEncoding, &holder.context->pCertInfo->Subject, CERT_X500_NAME_STR, name, sizeof name);
  if (n <= 1) return static_cast<int>(E_FAIL);
  return copy_out(name, buffer, length);
}

std::string GetDnComponent(const std::string& name, const std::string& prefix) {
  size_t p = name.find(prefix);
  if (p == std::string::npos) return {};
  p += prefix.size();
  size_t end = name.find(',', p);
  return name.substr(p, end == std::string::npos ? std::string::npos : end - p);
}

int FindMyStoreCertBySerial(const std::string& serial, CertHolder* holder) {
  if (!holder) return -1;
  HCERTSTORE store = CertOpenSystemStoreA(0, "MY");
  if (!store) return static_cast<int>(GetLastError());
  int result = -1;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(store, nullptr); c;
       c = CertEnumCertificatesInStore(store, c)) {
    BYTE usage = 0;
    if (CertGetIntendedKeyUsage(kEncoding, c->pCertInfo, &usage, 1) && !(usage & CERT_DIGITAL_SIGNATURE_KEY_USAGE))
      continue;
    if (serial_text(c) == serial) {
      holder->context = CertDuplicateCertificateContext(c);
      CertFreeCertificateContext(c);
      result = 0;
      break;
    }
  }
  CertCloseStore(store, 0);
  return result;
}

std::string SerialOfBase64Cert(const std::string& base64) {
  std::string der = Base64Decode(base64);
  PCCERT_CONTEXT ctx = nullptr;
  if (ParseCertificate(reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()), &ctx) != 0)
    return {};
  std::string s = serial_text(ctx);
  CertFreeCertificateContext(ctx);
  return s.substr(0, 100);
}

int Base64EncodeRaw(const BYTE* bytes, int count, char* output) {
  std::string text = Base64Encode(bytes, count > 0 ? static_cast<size_t>(count) : 0);
  std::memcpy(output, text.c_str(), text.size() + 1);
  return static_cast<int>(text.size());
}

int Base64DecodeRaw(BYTE* output, const char* text) {
  std::string clean;
  for (const char* p = text; p && *p && *p != '='; ++p)
    if (IsBase64(static_cast<unsigned char>(*p))) clean += *p;
  std::string bytes = Base64Decode(clean);
  std::memcpy(output, bytes.data(), bytes.size());
  return static_cast<int>(bytes.size());
}

bool IsAscii(const char* text, size_t size) {
  // No early exit: the loop vectorises, and a page's long Base64 member is ASCII.
  unsigned char any = 0;
  for (size_t i = 0; i < size; ++i) any |= static_cast<unsigned char>(text[i]);
  return any < 0x80;
}

namespace {
// Both code pages keep ASCII as it is: most requests and replies need no work.
bool is_ascii(const std::string& s) { return IsAscii(s.data(), s.size()); }
}  // namespace

int AnsiToUtf8(std::string& text) {
  if (text.empty()) return 1;
  if (!is_ascii(text)) {
    CUser u;
    text = u.AnsiToUtf8(text);
  }
  return 0;
}

int Utf8ToAnsi(std::string& text) {
  if (text.empty()) return 1;
  if (!is_ascii(text)) {
    CUser u;
    text = u.Utf8ToAnsi(text);
  }
  return 0;
}

namespace {
// Well-formed as RFC 3629 has it: no overlong form, no surrogate, nothing
// above U+10FFFF, no sequence cut short.
bool well_formed_utf8(const std::string& s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const auto* end = p + s.size();
  while (p < end) {
    const unsigned char c = *p;
    if (c < 0x80) {
      ++p;
      continue;
    }
    size_t n;
    unsigned char lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 1;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 2;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 3;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (static_cast<size_t>(end - p) <= n) return false;
    if (p[1] < lo || p[1] > hi) return false;
    for (size_t i = 2; i <= n; ++i)
      if (p[i] < 0x80 || p[i] > 0xBF) return false;
    p += n + 1;
  }
  return true;
}
}  // namespace

bool Utf8ToAnsiWhole(std::string& text) {
  if (is_ascii(text)) return true;
  // A NUL byte would end the text for the conversion below.
  if (text.find('\0') != std::string::npos || !well_formed_utf8(text)) return false;
  std::wstring wide(text.size(), L'\0');
  const int units = MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), &wide[0],
                                        static_cast<int>(wide.size()));
  if (units <= 0) return false;
  std::string out(static_cast<size_t>(units) * 4, '\0');
  BOOL used_default = FALSE;
  const int bytes =
      WideCharToMultiByte(CP_ACP, 0, wide.data(), units, &out[0], static_cast<int>(out.size()), nullptr, &used_default);
  if (bytes <= 0 || used_default) return false;
  out.resize(static_cast<size_t>(bytes));
  text.swap(out);
  return true;
}

std::string MakeRandomDigits() {
  // The challenge a login signs must not be guessable: drawn from OpenSSL's
  // generator, one byte per digit pair, bytes of 200 and above drawn again so
  // that every pair from 00 to 99 is equally likely.
  std::string out;
  unsigned char pool[16];
  size_t used = sizeof pool;
  while (out.size() < 8) {
    if (used == sizeof pool) {
      if (RAND_bytes(pool, sizeof pool) != 1) return {};
      used = 0;
    }
    const unsigned v = pool[used++];
    if (v >= 200) continue;
    out += static_cast<char>('0' + v % 100 / 10);
    out += static_cast<char>('0' + v % 10);
  }
  OPENSSL_cleanse(pool, sizeof pool);
  return out;
}

std::string GetSystemErrorText(DWORD code) {
  if (code == 0) return {};
  wchar_t buf[512] = {};
  DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, buf, 512,
                           nullptr);
  CUser u;
  return u.WStrToStr(std::wstring(buf, n));
}

std::string RemoveChar(char c, const std::string& text) {
  std::string out;
  for (char ch : text)
    if (ch != c) out += ch;
  return out;
}

std::string ToLowerCopy(const std::string& text) {
  std::string out = text;
  for (auto& ch : out) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  return out;
}

std::string GetSignComponentErrorText(DWORD code) {
  for (const auto& row : kSignErrors)
    if (row.code == code) {
      CUser u;
      return u.Utf8ToAnsi(row.chinese);
    }
  return {};
}
