// The host's certificate functions: names, contexts, key usage and encoders as Windows gives them.
#include <gtest/gtest.h>

#include <algorithm>

#include <windows.h>
#include <wincrypt.h>

#include "host/extras.h"
#include "kova_test/support.h"
#include "test_certs.h"

using net_test::CertSpec;
using net_test::make_cert;

namespace {
struct Ctx {
  PCCERT_CONTEXT p;
  explicit Ctx(const std::string& der)
      : p(CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                       static_cast<DWORD>(der.size()))) {}
  ~Ctx() { CertFreeCertificateContext(p); }
};

std::wstring name_str(const CERT_NAME_BLOB& blob, DWORD type = CERT_X500_NAME_STR) {
  DWORD n = CertNameToStrW(X509_ASN_ENCODING, &blob, type, nullptr, 0);
  std::wstring s(n, L'\0');
  EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &blob, type, &s[0], n), n);
  s.resize(n - 1);
  return s;
}
}  // namespace

TEST(CertNameToStr, WritesX500FormWithWindowsKeysOidsAndQuoting) {
  CertSpec spec;
  spec.subject = {{"C", "CN"},       {"ST", "广东"},          {"L", "深圳"},
                  {"O", "A, B Co"},  {"OU", "say \"hi\""},   {"2.5.4.1", "ORG123"},
                  {"2.5.4.1111", "91440300MA5X"}, {"emailAddress", "a@b.cn"}, {"CN", "张三"}};
  Ctx c(make_cert(spec));
  ASSERT_NE(c.p, nullptr);
  EXPECT_EQ(name_str(c.p->pCertInfo->Subject),
            L"C=CN, S=广东, L=深圳, O=\"A, B Co\", OU=\"say \"\"hi\"\"\", OID.2.5.4.1=ORG123, "
            L"OID.2.5.4.1111=91440300MA5X, E=a@b.cn, CN=张三");
  EXPECT_EQ(name_str(c.p->pCertInfo->Subject, CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG |
                                                  CERT_NAME_STR_NO_QUOTING_FLAG | CERT_NAME_STR_SEMICOLON_FLAG)
                .substr(0, 21),
            L"CN=张三; E=a@b.cn; OID.");
  EXPECT_EQ(name_str(c.p->pCertInfo->Subject, CERT_SIMPLE_NAME_STR).substr(0, 10), L"CN, 广东, 深圳");

  // Win32 buffer rules: the count includes the terminator; a short buffer is cut and terminated.
  wchar_t small[5];
  EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &c.p->pCertInfo->Subject, CERT_X500_NAME_STR, small, 5), 5u);
  EXPECT_STREQ(small, L"C=CN");
  CERT_NAME_BLOB junk{3, const_cast<BYTE*>(reinterpret_cast<const BYTE*>("abc"))};
  EXPECT_EQ(CertNameToStrW(X509_ASN_ENCODING, &junk, CERT_X500_NAME_STR, small, 5), 1u);
  EXPECT_STREQ(small, L"");
}

TEST(CertContext, SerialTimesAndKeyUsageAsWindowsKeepsThem) {
  CertSpec spec;
  spec.serial = {0x8a, 0x01, 0x02};  // high bit set: encoded with a leading zero
  spec.key_usage = CERT_KEY_CERT_SIGN_KEY_USAGE | CERT_CRL_SIGN_KEY_USAGE;
  spec.not_after = 10 * 86400;
  std::string der = make_cert(spec);
  Ctx c(der);
  ASSERT_NE(c.p, nullptr);
  const CRYPT_INTEGER_BLOB& sn = c.p->pCertInfo->SerialNumber;
  ASSERT_EQ(sn.cbData, 4u);
  EXPECT_EQ(sn.pbData[0], 0x02);
  EXPECT_EQ(sn.pbData[2], 0x8a);
  EXPECT_EQ(sn.pbData[3], 0x00);

  BYTE usage[2] = {0xff, 0xff};
  EXPECT_TRUE(CertGetIntendedKeyUsage(X509_ASN_ENCODING, c.p->pCertInfo, usage, 2));
  EXPECT_EQ(usage[0], CERT_KEY_CERT_SIGN_KEY_USAGE | CERT_CRL_SIGN_KEY_USAGE);
  EXPECT_EQ(usage[1], 0);
  // An extension with no bit set: every usage off.
  CertSpec none;
  none.key_usage = 0;
  Ctx empty(make_cert(none));
  ASSERT_NE(empty.p, nullptr);
  EXPECT_TRUE(CertGetIntendedKeyUsage(X509_ASN_ENCODING, empty.p->pCertInfo, usage, 2));
  EXPECT_EQ(usage[0], 0);
  EXPECT_EQ(usage[1], 0);
  Ctx plain(make_cert(CertSpec{}));
  SetLastError(5);
  EXPECT_FALSE(CertGetIntendedKeyUsage(X509_ASN_ENCODING, plain.p->pCertInfo, usage, 2));
  EXPECT_EQ(GetLastError(), 0u);

  FILETIME now;
  GetSystemTimeAsFileTime(&now);
  auto secs = [](const FILETIME& f) {
    return host::unix_from_filetime((static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime);
  };
  EXPECT_NEAR(static_cast<double>(secs(c.p->pCertInfo->NotAfter) - secs(now)), 10 * 86400.0, 5);

  // The SHA-1 property matches the openssl command's fingerprint.
  BYTE sha[20];
  DWORD len = sizeof sha;
  ASSERT_TRUE(CertGetCertificateContextProperty(c.p, CERT_SHA1_HASH_PROP_ID, sha, &len));
  std::string path = kova_test::root() + "/c.pem";
  kova_test::write_file(path, net_test::to_pem(der));
  std::string out;
  ASSERT_EQ(kova_test::run({"/usr/bin/openssl", "x509", "-in", path, "-noout", "-fingerprint", "-sha1"}, &out), 0);
  std::string hex;
  for (char ch : out.substr(out.find('=') + 1))
    if (isxdigit(static_cast<unsigned char>(ch))) hex += ch;
  char mine[41];
  for (int i = 0; i < 20; ++i) snprintf(mine + 2 * i, 3, "%02X", sha[i]);
  EXPECT_EQ(hex, mine);
}

TEST(CryptBinaryToString, HexFormOfTheSystemEncoder) {
  BYTE data[18];
  for (int i = 0; i < 18; ++i) data[i] = static_cast<BYTE>(0xa0 + i);
  DWORD n = 0;
  ASSERT_TRUE(CryptBinaryToStringW(data, 18, CRYPT_STRING_HEX, nullptr, &n));
  std::wstring s(n, L'\0');
  DWORD small = n - 1;
  EXPECT_FALSE(CryptBinaryToStringW(data, 18, CRYPT_STRING_HEX, &s[0], &small));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  ASSERT_TRUE(CryptBinaryToStringW(data, 18, CRYPT_STRING_HEX, &s[0], &n));
  EXPECT_EQ(n, s.size() - 1);
  s.resize(n);
  EXPECT_EQ(s, L"a0 a1 a2 a3 a4 a5 a6 a7  a8 a9 aa ab ac ad ae af\r\nb0 b1\r\n");
}

TEST(CertGetNameString, SimpleDisplayFallsBackFromCnToOuToO) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> subject;
    const wchar_t* want;
  } cases[] = {
      {{{"O", "Org"}, {"OU", "Unit"}, {"CN", "Name"}}, L"Name"},
      {{{"O", "Org"}, {"OU", "Unit"}}, L"Unit"},
      {{{"C", "CN"}, {"O", "Org"}}, L"Org"},
      {{{"C", "CN"}}, L""},
  };
  for (const Case& k : cases) {
    CertSpec spec;
    spec.subject = k.subject;
    spec.issuer = {{"CN", "Issuer CA"}};
    Ctx c(make_cert(spec));
    wchar_t buf[64];
    DWORD n = CertGetNameStringW(c.p, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, buf, 64);
    EXPECT_EQ(n, wcslen(k.want) + 1);
    EXPECT_STREQ(buf, k.want);
    CertGetNameStringW(c.p, CERT_NAME_SIMPLE_DISPLAY_TYPE, CERT_NAME_ISSUER_FLAG, nullptr, buf, 64);
    EXPECT_STREQ(buf, L"Issuer CA");
  }
}

TEST(MemoryStore, AddsOnceEnumeratesAndDeletes) {
  HCERTSTORE s = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, 0, nullptr);
  ASSERT_NE(s, nullptr);
  CertSpec a, b;
  b.subject = {{"CN", "b"}};
  std::string da = make_cert(a), db = make_cert(b);
  auto add = [&](const std::string& d, DWORD how) {
    return CertAddEncodedCertificateToStore(s, X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(d.data()),
                                            static_cast<DWORD>(d.size()), how, nullptr);
  };
  EXPECT_TRUE(add(da, CERT_STORE_ADD_NEW));
  EXPECT_TRUE(add(db, CERT_STORE_ADD_NEW));
  EXPECT_FALSE(add(da, CERT_STORE_ADD_NEW));
  EXPECT_EQ(GetLastError(), CRYPT_E_EXISTS);
  EXPECT_TRUE(add(da, CERT_STORE_ADD_REPLACE_EXISTING));
  EXPECT_FALSE(add("not a cert", CERT_STORE_ADD_NEW));
  int count = 0;
  PCCERT_CONTEXT kept = nullptr;
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(s, nullptr); c; c = CertEnumCertificatesInStore(s, c)) {
    ++count;
    if (!kept) kept = CertDuplicateCertificateContext(c);
  }
  EXPECT_EQ(count, 2);
  EXPECT_TRUE(CertDeleteCertificateFromStore(kept));
  PCCERT_CONTEXT left = CertEnumCertificatesInStore(s, nullptr);
  ASSERT_NE(left, nullptr);
  PCCERT_CONTEXT held = CertDuplicateCertificateContext(left);
  EXPECT_EQ(CertEnumCertificatesInStore(s, left), nullptr);
  // A context outlives the store it came from.
  EXPECT_TRUE(CertCloseStore(s, 0));
  wchar_t buf[8];
  CertGetNameStringW(held, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, buf, 8);
  EXPECT_STREQ(buf, L"b");
  CertFreeCertificateContext(held);
}

TEST(SystemStore, KeepsCertificatesInTheRegistryAsWindowsDoes) {
  kova_test::init_machine();
  CertSpec user_root, machine_root;
  user_root.subject = {{"CN", "user root"}};
  machine_root.subject = {{"CN", "machine root"}};
  std::string du = make_cert(user_root), dm = make_cert(machine_root);
  ASSERT_TRUE(host::put_cert_in_store(L"ROOT", false, net_test::to_pem(du)));
  ASSERT_TRUE(host::put_cert_in_store(L"ROOT", true, dm));

  // The value "Blob" under the SHA-1 key holds the serialized certificate (element 32).
  Ctx cu(du);
  BYTE sha[20];
  DWORD len = sizeof sha;
  ASSERT_TRUE(CertGetCertificateContextProperty(cu.p, CERT_SHA1_HASH_PROP_ID, sha, &len));
  wchar_t hex[41];
  for (int i = 0; i < 20; ++i) swprintf(hex + 2 * i, 3, L"%02X", sha[i]);
  std::wstring key = std::wstring(L"SOFTWARE\\Microsoft\\SystemCertificates\\ROOT\\Certificates\\") + hex;
  HKEY h = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, key.c_str(), 0, KEY_READ, &h), ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  ASSERT_EQ(RegQueryValueExW(h, L"Blob", nullptr, &type, nullptr, &size), ERROR_SUCCESS);
  std::vector<BYTE> blob(size);
  RegQueryValueExW(h, L"Blob", nullptr, &type, blob.data(), &size);
  RegCloseKey(h);
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  std::string tail(blob.end() - static_cast<long>(du.size()), blob.end());
  EXPECT_EQ(tail, du);
  EXPECT_EQ(blob[blob.size() - du.size() - 12], CERT_CERT_PROP_ID);

  // The user's ROOT shows the machine's roots too; the machine's does not show the user's.
  auto names = [](HCERTSTORE s) {
    std::vector<std::wstring> out;
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(s, nullptr); c; c = CertEnumCertificatesInStore(s, c)) {
      wchar_t buf[64];
      CertGetNameStringW(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, buf, 64);
      out.push_back(buf);
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  HCERTSTORE user = CertOpenSystemStoreW(0, L"ROOT");
  ASSERT_NE(user, nullptr);
  EXPECT_EQ(names(user), (std::vector<std::wstring>{L"machine root", L"user root"}));
  HCERTSTORE machine = CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"ROOT");
  EXPECT_EQ(names(machine), (std::vector<std::wstring>{L"machine root"}));
  CertCloseStore(machine, 0);

  // Deleting writes through: a store opened afterwards no longer has it.
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(user, nullptr); c; c = CertEnumCertificatesInStore(user, c)) {
    wchar_t buf[64];
    CertGetNameStringW(c, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, buf, 64);
    if (std::wstring(buf) == L"user root") {
      EXPECT_TRUE(CertDeleteCertificateFromStore(CertDuplicateCertificateContext(c)));
    }
  }
  CertCloseStore(user, 0);
  HCERTSTORE again = CertOpenSystemStoreW(0, L"ROOT");
  EXPECT_EQ(names(again), (std::vector<std::wstring>{L"machine root"}));
  CertCloseStore(again, 0);
  EXPECT_EQ(CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER | CERT_STORE_OPEN_EXISTING_FLAG,
                          L"NoSuchStore"),
            nullptr);
}
