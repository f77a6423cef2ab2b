// Certificate names, serials and expiry as the base library reads them, and the authority's roots in the store.
#include <gtest/gtest.h>

#include "CertAttributes.h"
#include "CertName.h"
#include "host/extras.h"
#include "kova_test/support.h"
#include "test_certs.h"

using net_test::CertSpec;

namespace {
struct Ctx {
  PCCERT_CONTEXT p;
  explicit Ctx(const std::string& der)
      : p(CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                       static_cast<DWORD>(der.size()))) {}
  ~Ctx() { CertFreeCertificateContext(p); }
};
std::wstring w(const CString& s) { return s.GetString(); }
}  // namespace

TEST(CertName, FieldsRunToTheNextCommaAndStartOnlyAtAnAttribute) {
  using Fn = CString (*)(CString);
  struct Case {
    Fn fn;
    const wchar_t* text;
    const wchar_t* want;
  } cases[] = {
      {CertGetSubjectCN, L"CN=Zhang, O=Org, C=CN", L"Zhang"},
      {CertGetO, L"CN=Zhang, O=Org, C=CN", L"Org"},
      {CertGetO, L"CN=Zhang, C=CN, O=Org", L""},           // no comma after it
      {CertGetCN, L"C=CN, O=Org, CN=Root CA", L"Root CA"},  // common name runs to the end
      {CertGetOID1111, L"OID.2.5.4.1111=123", L"123"},
      {CertGetOU, L"OU=Unit, CN=x", L"Unit"},
      {CertGetO, L"OU=Unit, CN=x", L""},
      {CertGetOID1, L"ALIASEDENTRYNAME=A1, CN=x", L"A1"},
      {CertGetOID1, L"OID.2.5.4.1=B2, ALIASEDENTRYNAME=A1, CN=x", L"B2"},
      {CertGetMember, L"MEMBER=M, CN=x", L"M"},
      {CertGetBusinessCategory, L"OID.2.5.4.15=BC, CN=x", L"BC"},
      {CertGetG, L"G=g1, CN=x", L"g1"},
      {CertGetOID26, L"CN=x, OID.2.5.4.26=district", L"district"},
      {CertGetProvinceCity, L"C=CN, S=广东, L=深圳, O=x", L"广东深圳"},
      {CertGetProvinceCity, L"C=CN, L=深圳, O=x", L""},
      // A quoted value holding a comma is cut there and keeps its quote.
      {CertGetO, L"O=\"A, B\", CN=x", L"\"A"},
      // A value holding "O=" or "CN=" is not another attribute.
      {CertGetO, L"OU=\"X, O=Fake\", O=Real, CN=y", L"Real"},
      {CertGetSubjectCN, L"OU=\"x CN=fake\", CN=real", L"real"},
      {CertGetO, L"CN=NO=1, O=Real, C=CN", L"Real"},
  };
  for (const Case& c : cases) EXPECT_EQ(w(c.fn(c.text)), c.want) << c.text;
}

TEST(CertName, SerialHexAndExpiry) {
  CertSpec s16;
  s16.serial.clear();
  for (int i = 0; i < 16; ++i) s16.serial.push_back(static_cast<unsigned char>(0x10 + i));
  s16.serial[0] = 0x7a;
  Ctx c16(net_test::make_cert(s16));
  EXPECT_EQ(w(CertGetSerialHex(c16.p)), L"7a1112131415161718191a1b");
  CertSpec s3;
  s3.serial = {0xab, 0x00, 0x01};
  Ctx c3(net_test::make_cert(s3));
  EXPECT_EQ(w(CertGetSerialHex(c3.p)), L"00ab0001");  // the sign byte as the system keeps it
  EXPECT_EQ(w(ReverseHexBytes(L" 01 02 03 ")), L"03 02 01 ");

  struct Case {
    long not_after;
    int want;
  } cases[] = {{91L * 86400 + 600, 0}, {90L * 86400 + 3600, 1}, {3600, 1}, {-60, -1}, {-3L * 86400, -1}};
  for (const Case& k : cases) {
    CertSpec s;
    s.not_before = -100L * 86400;
    s.not_after = k.not_after;
    Ctx c(net_test::make_cert(s));
    EXPECT_EQ(CertCheckExpiry(c.p), k.want) << k.not_after;
  }

  int need = 0;
  EXPECT_EQ(AnsiToWideBuf("\xd6\xd0\xce\xc4", &need, nullptr), 0);  // GBK 中文
  EXPECT_EQ(need, 3);
  wchar_t buf[3];
  EXPECT_EQ(AnsiToWideBuf("\xd6\xd0\xce\xc4", &need, buf), 0);
  EXPECT_STREQ(buf, L"中文");
  EXPECT_EQ(AnsiToWideBuf(nullptr, &need, buf), 1);
}

TEST(CertName, RootScanFindsTheAuthoritysRootsInTheStore) {
  kova_test::init_machine();
  auto put = [](const std::string& issuer_cn, int usage, const std::string& cn) {
    CertSpec s;
    s.subject = {{"C", "CN"}, {"ST", "Guangdong"}, {"L", "Shenzhen"}, {"O", "Kova CA"}, {"OU", "Root"}, {"CN", cn}};
    s.issuer = {{"CN", issuer_cn}};
    s.key_usage = usage;
    s.serial = {0x0c, 0x0d};
    ASSERT_TRUE(host::put_cert_in_store(L"ROOT", false, net_test::make_cert(s)));
  };
  put("KOVA_ROOT", CERT_KEY_CERT_SIGN_KEY_USAGE | CERT_CRL_SIGN_KEY_USAGE, "KOVA_ROOT");
  put("RootCA_RSA", CERT_KEY_CERT_SIGN_KEY_USAGE, "RootCA_RSA");
  put("KOVA_ROOT", -1, "no usage");
  put("KOVA_ROOT", CERT_DIGITAL_SIGNATURE_KEY_USAGE, "not a CA");
  put("kova_root", CERT_KEY_CERT_SIGN_KEY_USAGE, "other case");
  put("Some Other Root", CERT_KEY_CERT_SIGN_KEY_USAGE, "foreign");

  std::vector<tagCertInfo> roots;
  ASSERT_EQ(CollectRootCerts(roots), 1);
  ASSERT_EQ(roots.size(), 2u);
  std::vector<std::wstring> names{w(roots[0].strCN), w(roots[1].strCN)};
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::wstring>{L"KOVA_ROOT", L"RootCA_RSA"}));
  const tagCertInfo& r = roots[0];
  EXPECT_EQ(w(r.strO), L"Kova CA");
  EXPECT_EQ(w(r.strOU), L"Root");
  EXPECT_EQ(w(r.strAreaInfo), L"GuangdongShenzhen");
  EXPECT_EQ(w(r.strSerialNum), L"0c0d");
  EXPECT_EQ(r.nCertType, 2);
  EXPECT_EQ(r.nExpireState, 0);
  EXPECT_GT(r.tmNotAfter.GetTime(), r.tmNotBefore.GetTime());
  ASSERT_EQ(CollectRootCerts(roots), 1);
  EXPECT_EQ(roots.size(), 4u);
}

TEST(CertAttributes, TableOrderAndLookups) {
  ASSERT_EQ(g_CertAttrTable.size(), 18u);
  EXPECT_EQ(g_CertAttrTable.front().attrName, L"CN");
  EXPECT_EQ(g_CertAttrTable.back().oid, L"2.5.4.88");
  int by_name = -1, by_oid = -1;
  for (size_t i = 0; i < g_CertAttrTable.size(); ++i) {
    if (g_CertAttrTable[i].attrName == L"2.5.4.13") by_name = static_cast<int>(i);
    if (g_CertAttrTable[i].oid == L"2.5.4.13") by_oid = static_cast<int>(i);
    EXPECT_EQ(g_CertAttrTable[i].attrKey, g_CertAttrTable[i].attrKey2);
  }
  EXPECT_EQ(by_name, -1);
  EXPECT_EQ(by_oid, 9);
  EXPECT_EQ(g_CertAttrTable[16].label, L"区（县）");
  EXPECT_EQ(g_CertAttrTable[2].valueType, L"3");
  EXPECT_EQ(g_CertAttrTable[7].valueType, L"2");
}
