// A certificate's link to its key's provider, and the provider contexts that
// CryptAcquireCertificatePrivateKey hands out for it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <host/extras.h>
#include <windows.h>
#include <wincrypt.h>

#include "kova_test/support.h"
#include "test_certs.h"

namespace {
const wchar_t kProvider[] = L"Longmai mToken GM3000 for KOVA CSP V1.1";

// A provider as a vendor's installer registers it.
void register_provider(const std::wstring& name, DWORD type) {
  HKEY k = nullptr;
  const std::wstring path = L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\" + name;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, nullptr, 0, KEY_WRITE, nullptr, &k, nullptr),
            ERROR_SUCCESS);
  RegSetValueExW(k, L"Type", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&type), sizeof type);
  RegCloseKey(k);
}

// The one certificate of the user's "MY" store (a fresh root holds no other).
struct MyCert {
  HCERTSTORE store = CertOpenSystemStoreW(0, L"MY");
  PCCERT_CONTEXT cert = store ? CertEnumCertificatesInStore(store, nullptr) : nullptr;
  ~MyCert() {
    if (cert) CertFreeCertificateContext(cert);
    if (store) CertCloseStore(store, 0);
  }
};

void set_link(PCCERT_CONTEXT c, const wchar_t* container, const wchar_t* provider, DWORD spec, DWORD type = 1) {
  CRYPT_KEY_PROV_INFO info{};
  info.pwszContainerName = const_cast<LPWSTR>(container);
  info.pwszProvName = const_cast<LPWSTR>(provider);
  info.dwProvType = type;
  info.dwKeySpec = spec;
  ASSERT_TRUE(CertSetCertificateContextProperty(c, CERT_KEY_PROV_INFO_PROP_ID, 0, &info));
}

class KeyProvider : public ::testing::Test {
 protected:
  void SetUp() override {
    kova_test::init_machine();
    net_test::CertSpec spec;
    spec.subject = {{"CN", "holder"}};
    ASSERT_TRUE(host::put_cert_in_store(L"MY", false, net_test::make_cert(spec)));
  }
};
}  // namespace

TEST_F(KeyProvider, LinkIsKeptInTheStoreBlobAsWindowsSerializesIt) {
  {
    MyCert my;
    ASSERT_NE(my.cert, nullptr);
    set_link(my.cert, L"SM2_SIGN", kProvider, AT_SIGNATURE);
  }
  MyCert again;
  ASSERT_NE(again.cert, nullptr);
  DWORD need = 0;
  ASSERT_TRUE(CertGetCertificateContextProperty(again.cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &need));
  std::vector<BYTE> small(need - 1);
  DWORD short_size = need - 1;
  EXPECT_FALSE(CertGetCertificateContextProperty(again.cert, CERT_KEY_PROV_INFO_PROP_ID, small.data(), &short_size));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(short_size, need);
  std::vector<BYTE> buf(need);
  ASSERT_TRUE(CertGetCertificateContextProperty(again.cert, CERT_KEY_PROV_INFO_PROP_ID, buf.data(), &need));
  const auto* info = reinterpret_cast<const CRYPT_KEY_PROV_INFO*>(buf.data());
  EXPECT_STREQ(info->pwszContainerName, L"SM2_SIGN");
  EXPECT_STREQ(info->pwszProvName, kProvider);
  EXPECT_EQ(info->dwKeySpec, static_cast<DWORD>(AT_SIGNATURE));
  EXPECT_EQ(info->dwProvType, 1u);
  EXPECT_EQ(info->cProvParam, 0u);
  // Both texts live inside the caller's buffer.
  EXPECT_GE(reinterpret_cast<const BYTE*>(info->pwszProvName), buf.data());
  EXPECT_LT(reinterpret_cast<const BYTE*>(info->pwszProvName), buf.data() + buf.size());

  // Element 2 of the "Blob": the 32-bit structure with offsets, texts in UTF-16LE.
  BYTE sha[20];
  DWORD len = sizeof sha;
  ASSERT_TRUE(CertGetCertificateContextProperty(again.cert, CERT_SHA1_HASH_PROP_ID, sha, &len));
  wchar_t hex[41];
  for (int i = 0; i < 20; ++i) swprintf(hex + 2 * i, 3, L"%02X", sha[i]);
  HKEY h = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER,
                          (std::wstring(L"SOFTWARE\\Microsoft\\SystemCertificates\\MY\\Certificates\\") + hex).c_str(),
                          0, KEY_READ, &h),
            ERROR_SUCCESS);
  DWORD type = 0, size = 0;
  RegQueryValueExW(h, L"Blob", nullptr, &type, nullptr, &size);
  std::vector<BYTE> blob(size);
  RegQueryValueExW(h, L"Blob", nullptr, &type, blob.data(), &size);
  RegCloseKey(h);
  auto rd = [&](size_t at) { return blob[at] | blob[at + 1] << 8 | blob[at + 2] << 16 | blob[at + 3] << 24; };
  size_t at = 0;
  while (at + 12 <= blob.size() && rd(at) != CERT_KEY_PROV_INFO_PROP_ID) at += 12 + rd(at + 8);
  ASSERT_LT(at + 12, blob.size());
  const size_t body = at + 12;
  EXPECT_EQ(rd(body), 28);  // the container name follows the seven DWORDs
  EXPECT_EQ(rd(body + 24), AT_SIGNATURE);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&blob[body + 28]), 6), std::string("S\0M\0" "2\0", 6));
  EXPECT_EQ(rd(body + 4), 28 + 2 * 9);

  // A null value removes the link.
  EXPECT_TRUE(CertSetCertificateContextProperty(again.cert, CERT_KEY_PROV_INFO_PROP_ID, 0, nullptr));
  EXPECT_FALSE(CertGetCertificateContextProperty(again.cert, CERT_KEY_PROV_INFO_PROP_ID, nullptr, &need));
  EXPECT_EQ(GetLastError(), CRYPT_E_NOT_FOUND);
}

TEST_F(KeyProvider, PrivateKeyOfALinkedCertificateNamesItsProvider) {
  register_provider(kProvider, 1);
  MyCert my;
  ASSERT_NE(my.cert, nullptr);
  set_link(my.cert, L"RSA_ENC", kProvider, AT_KEYEXCHANGE);

  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 0;
  DWORD spec = 0;
  BOOL free_it = FALSE;
  ASSERT_TRUE(CryptAcquireCertificatePrivateKey(my.cert, 0, nullptr, &prov, &spec, &free_it));
  EXPECT_EQ(spec, static_cast<DWORD>(AT_KEYEXCHANGE));
  EXPECT_TRUE(free_it);
  // PP_NAME: the ANSI name with its zero; a size query first, as the suite's callers do.
  DWORD n = 0;
  ASSERT_TRUE(CryptGetProvParam(prov, PP_NAME, nullptr, &n, 0));
  EXPECT_EQ(n, static_cast<DWORD>(wcslen(kProvider) + 1));
  char name[1000];
  n = sizeof name;
  ASSERT_TRUE(CryptGetProvParam(prov, PP_NAME, reinterpret_cast<BYTE*>(name), &n, 0));
  EXPECT_STREQ(name, "Longmai mToken GM3000 for KOVA CSP V1.1");
  char tiny[4];
  n = sizeof tiny;
  EXPECT_FALSE(CryptGetProvParam(prov, PP_CONTAINER, reinterpret_cast<BYTE*>(tiny), &n, 0));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MORE_DATA));
  EXPECT_EQ(n, 8u);
  n = sizeof name;
  ASSERT_TRUE(CryptGetProvParam(prov, PP_CONTAINER, reinterpret_cast<BYTE*>(name), &n, 0));
  EXPECT_STREQ(name, "RSA_ENC");
  EXPECT_FALSE(CryptGetProvParam(prov, 0x7777, reinterpret_cast<BYTE*>(name), &n, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_TYPE);
  EXPECT_TRUE(CryptReleaseContext(prov, 0));
  // A released handle is no longer a context.
  EXPECT_FALSE(CryptGetProvParam(prov, PP_NAME, nullptr, &n, 0));
  EXPECT_EQ(GetLastError(), NTE_BAD_UID);
  EXPECT_FALSE(CryptReleaseContext(prov, 0));
}

TEST_F(KeyProvider, NoLinkOrAnUnregisteredProviderGivesNoKey) {
  MyCert my;
  ASSERT_NE(my.cert, nullptr);
  HCRYPTPROV_OR_NCRYPT_KEY_HANDLE prov = 7;
  DWORD spec = 0;
  BOOL free_it = FALSE;
  EXPECT_FALSE(CryptAcquireCertificatePrivateKey(my.cert, 0, nullptr, &prov, &spec, &free_it));
  EXPECT_EQ(GetLastError(), CRYPT_E_NO_KEY_PROPERTY);

  struct Case {
    const wchar_t* registered;  // null: nothing registered
    DWORD registered_type;
    DWORD linked_type;
    DWORD error;
  };
  const Case cases[] = {
      {nullptr, 1, 1, NTE_KEYSET_NOT_DEF},     // the vendor's middleware is not installed
      {kProvider, 1, 24, NTE_PROV_TYPE_NO_MATCH},  // registered with another type
  };
  for (const Case& c : cases) {
    if (c.registered) register_provider(c.registered, c.registered_type);
    set_link(my.cert, L"SM2_SIGN", kProvider, AT_SIGNATURE, c.linked_type);
    prov = 7;
    EXPECT_FALSE(CryptAcquireCertificatePrivateKey(my.cert, 0, nullptr, &prov, &spec, &free_it));
    EXPECT_EQ(GetLastError(), c.error);
  }
  // A provider name is not a registry path.
  HCRYPTPROV h = 0;
  register_provider(L"A", 1);
  EXPECT_FALSE(CryptAcquireContextW(&h, L"C", L"A\\..\\A", 1, 0));
}
