// SealKeeper as the main program uses it: loaded from the stage, polling the
// user's "MY" store that the software keys' middleware fills.
#include <gtest/gtest.h>

#include <host/extras.h>
#include <windows.h>
#include <wincrypt.h>

#include <algorithm>
#include <cctype>
#include <cwctype>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "CertName.h"
#include "UsbKeyTable.h"
#include "kova_test/openssl.h"
#include "kova_test/support.h"
#include "seal_support.h"
#include "softtoken/token.h"
#include "test_certs.h"

using seal_test::KeySpec;
using seal_test::Module;
using seal_test::narrow;

namespace {
class SealKeeper : public ::testing::Test {
 protected:
  void SetUp() override {
    // A pass every 200 ms of real time.
    setenv("KOVA_TIME_SCALE", "10", 1);
    kova_test::init_machine();
    std::string out;
    ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/softtoken", "register-all", kova_test::stage_dir()}, &out), 0)
        << out;
  }
  void TearDown() override { unsetenv("KOVA_TIME_SCALE"); }
};

// The MY store's own order of the given certificates.
std::vector<std::string> store_order(const std::vector<std::string>& ders) {
  std::vector<std::string> out;
  HCERTSTORE my = CertOpenSystemStoreW(0, L"MY");
  for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(my, nullptr); c; c = CertEnumCertificatesInStore(my, c)) {
    std::string d(reinterpret_cast<const char*>(c->pbCertEncoded), c->cbCertEncoded);
    for (const auto& want : ders)
      if (d == want) out.push_back(d);
  }
  CertCloseStore(my, 0);
  return out;
}

CString serial_of(const std::string& der) {
  PCCERT_CONTEXT c = CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                  static_cast<DWORD>(der.size()));
  CString s = CertGetSerialHex(c);
  CertFreeCertificateContext(c);
  return s;
}

// A key of the default description, made and plugged in; the plug's exit status.
int plug_new_key(const std::string& serial) {
  KeySpec key;
  key.serial = serial;
  seal_test::make_key(key);
  return seal_test::plug(serial);
}

bool has_serial(const std::vector<tagCertInfo>& list, const std::string& der) {
  const CString serial = serial_of(der);
  for (const auto& r : list)
    if (r.strSerialNum == serial) return true;
  return false;
}
}  // namespace

TEST_F(SealKeeper, TwoKeysComeAndGoWithThePolling) {
  KeySpec sm2;
  sm2.serial = "SM2KEY01";
  sm2.subject = {{"C", "CN"},
                 {"ST", "Guangdong"},
                 {"L", "Shenzhen"},
                 {"O", "Kova \"Test\" Co"},
                 {"OU", "proj-7"},
                 {"2.5.4.1", "org 42"},
                 {"2.5.4.31", "9144 0300 MA5"},
                 {"GN", "tax id"},
                 {"2.5.4.1111", "d1"},
                 {"CN", "Li Lei"}};
  sm2.days = 30;
  const auto sm2_certs = seal_test::make_key(sm2);
  KeySpec rsa;
  rsa.serial = "RSAKEY01";
  rsa.sm2 = false;
  rsa.vid = "5448";
  rsa.pid = "0405";
  rsa.issuer = "KOVA_CA";
  rsa.subject = {{"O", "Kova Test"}, {"CN", "Han Meimei"}};
  const auto rsa_certs = seal_test::make_key(rsa);

  Module m;
  ASSERT_TRUE(m.loaded());
  m.Watch();
  EXPECT_TRUE(m.AfterPasses(1).empty());

  ASSERT_EQ(seal_test::plug(sm2.serial), 0);
  // The change shows at the latest in the second pass after the key came.
  std::vector<tagCertInfo> list = m.AfterPasses(2);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].nCertType, 3);  // signing first
  EXPECT_EQ(list[1].nCertType, 4);
  for (const auto& r : list) {
    EXPECT_EQ(r.nKeyType, 19);
    EXPECT_EQ(narrow(r.strPidVid), "vid_055c&pid_e618");
    EXPECT_EQ(narrow(r.strCN), "LI LEI");
    EXPECT_EQ(narrow(r.strIssuerCN), "KOVA_CA_SM2");
    EXPECT_EQ(narrow(r.strO), "KOVA TEST CO");
    EXPECT_EQ(narrow(r.strOU), "PROJ-7");
    EXPECT_EQ(narrow(r.strAreaInfo), "GUANGDONGSHENZHEN");
    EXPECT_EQ(narrow(r.strOrgSerialNum), "ORG 42");
    EXPECT_EQ(narrow(r.strMember), "91440300MA5");
    EXPECT_EQ(narrow(r.strG), "TAXID");
    EXPECT_EQ(narrow(r.strOid1111), "D1");
    EXPECT_EQ(narrow(r.strSubject).find('"'), std::string::npos);
    EXPECT_EQ(r.nExpireState, 1);  // 30 days left
    EXPECT_NEAR(static_cast<double>(r.tmNotAfter.GetTime() - time(nullptr)), 30.0 * 86400, 120);
    EXPECT_EQ(r.nCheckState, 0);
    EXPECT_TRUE(r.strExtra.IsEmpty());
  }
  EXPECT_TRUE(has_serial(list, sm2_certs[0]) && has_serial(list, sm2_certs[1]));
  // The serial as the openssl command reads it from the key's certificate.
  std::string out;
  ASSERT_EQ(kova_test::run({"/usr/bin/openssl", "x509", "-inform", "DER", "-noout", "-serial", "-in",
                            kova_test::root_file("sign.der", sm2_certs[0])},
                           &out),
            0);
  std::string hex = out.substr(out.find('=') + 1);
  hex = hex.substr(0, hex.find_first_of("\r\n"));
  for (auto& ch : hex) ch = static_cast<char>(std::tolower(static_cast<unsigned char>(ch)));
  EXPECT_EQ(narrow(list[0].strSerialNum), hex);

  ASSERT_EQ(seal_test::plug(rsa.serial), 0);
  list = m.AfterPasses(2);
  ASSERT_EQ(list.size(), 4u);
  int rsa_seen = 0;
  for (const auto& r : list) {
    if (r.strCN != L"HAN MEIMEI") continue;
    ++rsa_seen;
    EXPECT_TRUE(r.nCertType == 0 || r.nCertType == 1);
    EXPECT_EQ(r.nKeyType, 7);
    EXPECT_EQ(narrow(r.strPidVid), "vid_5448&pid_0405");
    EXPECT_EQ(r.nExpireState, 0);
  }
  EXPECT_EQ(rsa_seen, 2);

  ASSERT_EQ(seal_test::plug(sm2.serial, false), 0);
  list = m.AfterPasses(2);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].nCertType, 0);
  EXPECT_EQ(list[1].nCertType, 1);
  EXPECT_FALSE(has_serial(list, sm2_certs[0]));

  // Slot 1 appends to what the caller holds.
  std::vector<tagCertInfo> twice;
  EXPECT_EQ(m->GetCertList(&twice), 1);
  EXPECT_EQ(m->GetCertList(&twice), 1);
  EXPECT_EQ(twice.size(), 4u);
}

TEST_F(SealKeeper, StoreEntriesSplitByKeyUsageAndOrderedByPair) {
  using net_test::CertSpec;
  auto spec = [](const char* issuer, const char* cn, int usage, unsigned char serial) {
    CertSpec s;
    s.issuer = {{"CN", issuer}};
    s.subject = {{"CN", cn}};
    s.key_usage = usage;
    s.serial = {0x11, serial};
    return s;
  };
  // Entries without a provider: no key behind them.
  const std::string both = net_test::make_cert(spec("KOVA_CA", "both", 0xA0, 1));
  const std::string sm2_sign = seal_test::issue("KOVA_CA_SM2", true, {{"CN", "gm"}}, 0xC0, {0x22, 0x01});
  const std::string wrong_case = net_test::make_cert(spec("kova_ca", "lower", 0x80, 3));
  const std::string other = net_test::make_cert(spec("Other CA", "other", 0x80, 4));
  const std::string no_usage = net_test::make_cert(spec("KOVA_CA", "plain", -1, 5));
  for (const auto& d : {both, sm2_sign, wrong_case, other, no_usage})
    ASSERT_TRUE(host::put_cert_in_store(L"MY", false, d));

  Module m;
  ASSERT_TRUE(m.loaded());
  m.Watch();
  std::vector<tagCertInfo> list = m.AfterPasses(1);
  ASSERT_EQ(list.size(), 3u);
  std::vector<std::pair<std::string, int>> got;
  for (const auto& r : list) {
    got.push_back({narrow(r.strCN), r.nCertType});
    if (r.strCN == L"BOTH") {
      EXPECT_EQ(r.nKeyType, 0);  // no provider linked: key model unknown
      EXPECT_TRUE(r.strPidVid.IsEmpty());
    }
  }
  // A certificate with both usages gives its signing record first.
  std::vector<std::pair<std::string, int>> both_records;
  for (const auto& g : got)
    if (g.first == "BOTH") both_records.push_back(g);
  EXPECT_EQ(both_records, (std::vector<std::pair<std::string, int>>{{"BOTH", 0}, {"BOTH", 1}}));
  EXPECT_EQ(std::count(got.begin(), got.end(), std::make_pair(std::string("GM"), 3)), 1);

  // An SM2 certificate without a provider takes the plugged key's model.
  ASSERT_EQ(plug_new_key("PLUGGED1"), 0);
  list = m.WaitFor([](const std::vector<tagCertInfo>& l) { return l.size() == 5; });
  ASSERT_EQ(list.size(), 5u);
  for (const auto& r : list)
    if (r.strCN == L"GM") {
      EXPECT_EQ(r.nKeyType, 19);
      EXPECT_EQ(narrow(r.strPidVid), "vid_055c&pid_e618");
    }
}

TEST_F(SealKeeper, ExactlyTwoRecordsOfOneNameComeSigningFirst) {
  using net_test::CertSpec;
  auto make = [](const char* cn, int usage, unsigned char serial) {
    CertSpec s;
    s.issuer = {{"CN", "KOVA_CA_RSA_2048"}};
    s.subject = {{"CN", cn}};
    s.key_usage = usage;
    s.serial = {0x33, serial};
    return net_test::make_cert(s);
  };
  // Try serials until the store lists the encryption certificate first.
  std::string sign, enc;
  for (unsigned char i = 1; i < 40; i += 2) {
    sign = make("pair", 0x80, i);
    enc = make("pair", 0x20, static_cast<unsigned char>(i + 1));
    std::vector<std::string> order;
    ASSERT_TRUE(host::put_cert_in_store(L"MY", false, sign));
    ASSERT_TRUE(host::put_cert_in_store(L"MY", false, enc));
    order = store_order({sign, enc});
    if (order.size() == 2 && order[0] == enc) break;
    // Start again with the next pair.
    HCERTSTORE my = CertOpenSystemStoreW(0, L"MY");
    std::vector<PCCERT_CONTEXT> all;
    for (PCCERT_CONTEXT c = CertEnumCertificatesInStore(my, nullptr); c; c = CertEnumCertificatesInStore(my, c))
      all.push_back(CertDuplicateCertificateContext(c));
    for (PCCERT_CONTEXT c : all) CertDeleteCertificateFromStore(c);
    CertCloseStore(my, 0);
  }
  ASSERT_EQ(store_order({sign, enc}), (std::vector<std::string>{enc, sign}));
  Module m;
  ASSERT_TRUE(m.loaded());
  m.Watch();
  std::vector<tagCertInfo> list = m.AfterPasses(1);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0].nCertType, 0);
  EXPECT_EQ(list[1].nCertType, 1);

  // With a third record the store order stands.
  ASSERT_TRUE(host::put_cert_in_store(L"MY", false, make("third", 0x80, 99)));
  list = m.AfterPasses(2);
  ASSERT_EQ(list.size(), 3u);
  std::vector<std::string> pair_order;
  for (const auto& r : list)
    if (r.strCN == L"PAIR") pair_order.push_back(r.nCertType == 0 ? "sign" : "enc");
  EXPECT_EQ(pair_order, (std::vector<std::string>{"enc", "sign"}));
}

TEST_F(SealKeeper, ProviderNamesMapToKeyModels) {
  struct Row {
    const char* csp;
    int key_type;
    const char* device;
  };
  const Row rows[] = {
      {"eSafe Cryptographic Service Provider v2.0", 1, "vid_8829&pid_0013"},
      {"General Cryptographic Service Provider", 2, "vid_5448&pid_0003"},
      {"HaiTai Cryptographic Service Provider 20003", 2, "vid_5448&pid_0003"},
      {"HaiTai Cryptographic Service Provider 20438", 7, "vid_5448&pid_0405"},
      {"CBPM UsbKey CSP For KOVA", 3, "vid_d1a1&pid_2291"},
      {"EnterSafe ePass3003 CSP For KOVA v1.0", 5, "vid_096e&pid_0702"},
      {"EnterSafe ePass2000 CSP For KOVA  V1.0", 4, "vid_096e&pid_0305"},
      {"EnterSafe ePass2000 CSP For KOVA V1.0", 0, ""},  // one blank: no row
      {"CIDC Cryptographic Service Provider For CFCA v1.0", 9, "vid_1677&pid_0107"},
      {"Watchdata KOVA CSP v3.4", 10, "vid_163c&pid_0620"},
      {"ExcelSecu CSP for KOVA V5.0", 8, "vid_1ea8&pid_c001"},
      {"FEITIAN ePass3003 CSP For KOVA v1.0", 11, "vid_0000&pid_0000"},
      {"IdeaBank Secucard Cryptographic Provider V1.0", 14, "vid_04b4&pid_1220"},
      {"IdeaBank SecuKey Cryptographic Provider V1.0", 13, "vid_04b4&pid_0822"},
      {"Zfsoft Csp V1.0", 15, "vid_465a&pid_0600"},
      {"Cute Cryptographic Provider v4.0.0.15", 16, "vid_465a&pid_0600"},
      {"ArgusKey SKF CSP v1.0", 17, "vid_2734&pid_2306"},
      {"DMWZ eSafe CSP for VarneskCA v2.0", 18, "vid_8829&pid_4001"},
      {"Longmai mToken GM3000 for KOVA CSP V1.1", 19, "vid_055c&pid_e618"},
      {"longmai mtoken gm3000 for kova csp v1.1", 0, ""},  // names match case and all
  };
  unsigned char n = 0;
  for (const Row& row : rows) {
    net_test::CertSpec s;
    s.issuer = {{"CN", "TAVO_CA_RSA"}};
    s.subject = {{"CN", std::string("csp ") + std::to_string(n)}};
    s.key_usage = 0x80;
    s.serial = {0x44, ++n};
    const std::string der = net_test::make_cert(s);
    ASSERT_TRUE(host::put_cert_in_store(L"MY", false, der));
    seal_test::register_provider(row.csp);
    ASSERT_TRUE(seal_test::link_to_provider(der, row.csp, "C"));
  }
  Module m;
  ASSERT_TRUE(m.loaded());
  m.Watch();
  std::vector<tagCertInfo> list = m.AfterPasses(1);
  ASSERT_EQ(list.size(), std::size(rows));
  for (const auto& r : list) {
    const int i = std::atoi(narrow(r.strCN).substr(4).c_str());
    ASSERT_GE(i, 0);
    ASSERT_LT(i, static_cast<int>(std::size(rows)));
    EXPECT_EQ(r.nKeyType, rows[i].key_type) << rows[i].csp;
    EXPECT_EQ(narrow(r.strPidVid), rows[i].device) << rows[i].csp;
  }
}

TEST_F(SealKeeper, SuspendedPassesOpenNoPrivateKeys) {
  KeySpec sm2;
  sm2.serial = "SM2KEY02";
  seal_test::make_key(sm2);
  KeySpec rsa;
  rsa.serial = "RSAKEY02";
  rsa.sm2 = false;
  rsa.vid = "5448";
  rsa.pid = "0405";
  rsa.issuer = "TAVO_RSA";
  rsa.subject = {{"CN", "rsa holder"}};
  seal_test::make_key(rsa);
  ASSERT_EQ(seal_test::plug(sm2.serial), 0);
  ASSERT_EQ(seal_test::plug(rsa.serial), 0);

  Module m;
  ASSERT_TRUE(m.loaded());
  m.Watch();
  auto all_known = [](const std::vector<tagCertInfo>& l) {
    if (l.size() != 4) return false;
    for (const auto& r : l)
      if (r.nKeyType == 0) return false;
    return true;
  };
  ASSERT_FALSE(m.WaitFor(all_known).empty());

  m->SuspendKeyQuery();
  std::vector<tagCertInfo> list = m.AfterPasses(2);
  ASSERT_EQ(list.size(), 4u);
  std::wstring first_key;
  const int plugged_type = GetUsbKeyType(first_key);
  for (const auto& r : list) {
    if (r.nCertType == 0 || r.nCertType == 1) {
      EXPECT_EQ(r.nKeyType, 0);  // the cache is not consulted either
      EXPECT_TRUE(r.strPidVid.IsEmpty());
    } else {
      EXPECT_EQ(r.nKeyType, plugged_type);
      EXPECT_EQ(r.strPidVid, CString(first_key.c_str()));
    }
  }
  m->ResumeKeyQuery();
  EXPECT_FALSE(m.WaitFor(all_known).empty());
}

TEST_F(SealKeeper, LookupBySerialFindsTheRecordsSerialText) {
  // Two certificates longer than 12 bytes whose serials agree in their first
  // 24 digits: the records' texts, which the callers pass, are the same.
  std::vector<unsigned char> a(14, 0x5A), b(14, 0x5A);
  b[13] = 0x01;
  const std::string da = seal_test::issue("KOVA_CA_TEST", false, {{"CN", "twin a"}}, 0x80, a);
  const std::string db = seal_test::issue("KOVA_CA_TEST", false, {{"CN", "twin b"}}, 0x80, b);
  ASSERT_TRUE(host::put_cert_in_store(L"MY", false, da));

  Module m;
  ASSERT_TRUE(m.loaded());
  m.Watch();
  const std::vector<tagCertInfo> one = m.AfterPasses(1);
  ASSERT_EQ(one.size(), 1u);
  const CString text = one[0].strSerialNum;
  ASSERT_EQ(text.GetLength(), 24);
  tagCertInfo rec;
  m->GetCertListBySerial(&rec, text);
  EXPECT_EQ(narrow(rec.strCN), "TWIN A");

  ASSERT_TRUE(host::put_cert_in_store(L"MY", false, db));
  tagCertInfo twin;
  m->GetCertListBySerial(&twin, text);
  // The rescan found the new one at once; of the two the last record wins.
  std::vector<tagCertInfo> both;
  m->GetCertList(&both);
  ASSERT_EQ(both.size(), 2u);
  EXPECT_EQ(narrow(twin.strCN), narrow(both[1].strCN));
  EXPECT_EQ(narrow(twin.strSerialNum), narrow(text));

  // Exactly the text: not in other letters, not the serial in full, not a part.
  std::wstring other_case(text.GetString());
  for (auto& c : other_case) c = std::iswupper(c) ? std::towlower(c) : std::towupper(c);
  std::wstring full_a(text.GetString()), full_b(text.GetString());
  full_a += std::wstring(text.GetString()).substr(0, 4);
  full_b += std::wstring(text.GetString()).substr(0, 2) + L"01";
  for (const std::wstring& miss : {other_case, full_a, full_b, std::wstring(text.GetString()).substr(0, 23)}) {
    tagCertInfo untouched;
    untouched.strCN = L"untouched";
    m->GetCertListBySerial(&untouched, miss.c_str());
    EXPECT_EQ(narrow(untouched.strCN), "untouched") << narrow(CString(miss.c_str()));
  }
}

TEST_F(SealKeeper, LookupBySerialDoesNothingOnAnEmptyList) {
  Module m;
  ASSERT_TRUE(m.loaded());
  m.Watch();
  ASSERT_TRUE(m.AfterPasses(1).empty());
  const std::string d = seal_test::issue("solvara", false, {{"CN", "late"}}, 0x80, {0x01, 0x02});
  ASSERT_TRUE(host::put_cert_in_store(L"MY", false, d));
  tagCertInfo rec;
  rec.strCN = L"untouched";
  m->GetCertListBySerial(&rec, L"0102");
  EXPECT_EQ(narrow(rec.strCN), "untouched");
}

TEST_F(SealKeeper, RootsOfTheMakerFromTheRootStore) {
  using net_test::CertSpec;
  auto root = [](const char* cn, int usage, unsigned char serial) {
    CertSpec s;
    s.subject = {{"C", "CN"}, {"O", "Kova"}, {"OU", "Roots"}, {"CN", cn}};
    s.key_usage = usage;
    s.serial = {0x66, serial};
    return net_test::make_cert(s);
  };
  ASSERT_TRUE(host::put_cert_in_store(L"ROOT", false, root("KOVA_ROOT", 0x06, 1)));
  ASSERT_TRUE(host::put_cert_in_store(L"ROOT", true, root("TAVO_ROOT_RSA", 0x04, 2)));
  ASSERT_TRUE(host::put_cert_in_store(L"ROOT", false, root("KOVA_ROOT", 0x80, 3)));  // cannot sign certificates
  ASSERT_TRUE(host::put_cert_in_store(L"ROOT", false, root("Somebody Root", 0x06, 4)));

  Module m;
  ASSERT_TRUE(m.loaded());
  std::vector<tagCertInfo> roots(3);  // replaced, not appended to
  ASSERT_EQ(m->CheckRootCert(roots), 1);
  ASSERT_EQ(roots.size(), 2u);
  std::vector<std::string> names;
  for (const auto& r : roots) {
    names.push_back(narrow(r.strCN));
    EXPECT_EQ(r.nCertType, 2);
    EXPECT_EQ(r.nExpireState, 0);
    EXPECT_EQ(narrow(r.strO), "Kova");  // as rendered, not upper-cased
  }
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"KOVA_ROOT", "TAVO_ROOT_RSA"}));
}

TEST_F(SealKeeper, ImportsARegistryFileBesideTheProgram) {
  const std::string dir = kova_test::root() + "/prog";
  host::set_program_path(dir + "/Kestrovane.exe");
  kova_test::write_file(dir + "/roots.reg",
                        "Windows Registry Editor Version 5.00\r\n\r\n[HKEY_CURRENT_USER\\Software\\KovaSealTest]\r\n"
                        "\"Imported\"=\"yes\"\r\n");
  {
    Module m;
    ASSERT_TRUE(m.loaded());
    EXPECT_EQ(m->ImportRegFile(L"roots.reg"), 1);
    EXPECT_EQ(m->ReservedOp(L"anything"), 1);
  }
  const bool found = kova_test::wait_until(
      [] {
        HKEY k = nullptr;
        const bool open = RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\KovaSealTest", 0, KEY_READ, &k) == ERROR_SUCCESS;
        if (k) RegCloseKey(k);
        return open;
      },
      10000, 20);
  host::set_program_path("");
  EXPECT_TRUE(found);
}

TEST_F(SealKeeper, DestroyingEndsThePollingAtOnce) {
  unsetenv("KOVA_TIME_SCALE");  // passes 2000 ms apart
  Module m;
  ASSERT_TRUE(m.loaded());
  m.Watch();
  m.AfterPasses(1);
  const auto start = std::chrono::steady_clock::now();
  m.Destroy();
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500));
}

TEST_F(SealKeeper, ValidityOutsideTheTimeRangeGivesZeroAndTheCertificateStays) {
  net_test::CertSpec s;
  s.issuer = {{"CN", "ca"}};
  s.subject = {{"CN", "old and lasting"}};
  s.key_usage = 0x80;
  s.not_before = -60L * 365 * 86400;  // before 1970
  s.not_after = 1500L * 365 * 86400;  // past the year 3000
  ASSERT_TRUE(host::put_cert_in_store(L"MY", false, net_test::make_cert(s)));
  Module m;
  ASSERT_TRUE(m.loaded());
  m.Watch();
  std::vector<tagCertInfo> list = m.AfterPasses(1);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].tmNotBefore.GetTime(), 0);
  EXPECT_EQ(list[0].tmNotAfter.GetTime(), 0);
  EXPECT_EQ(list[0].nExpireState, 0);
  EXPECT_EQ(narrow(list[0].strIssuerCN), "ca");
}

TEST_F(SealKeeper, AListReadDuringAPassIsThePreviousPassWhole) {
  Module m;
  ASSERT_TRUE(m.loaded());
  ASSERT_EQ(plug_new_key("WHOLE001"), 0);
  m.Watch();
  ASSERT_EQ(m.WaitFor([](const std::vector<tagCertInfo>& l) { return l.size() == 2; }).size(), 2u);
  // Read without pause while ten more passes run (as many as 2 s of the test clock hold).
  int reads = 0, partial = 0;
  const int target = m.passes() + 10;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (m.passes() < target && std::chrono::steady_clock::now() < until) {
    std::vector<tagCertInfo> list;
    m->GetCertList(&list);
    ++reads;
    if (list.size() != 2) ++partial;
  }
  EXPECT_GE(m.passes(), target);
  EXPECT_EQ(partial, 0) << "of " << reads << " reads";
}

TEST_F(SealKeeper, AHostWithoutACallbackStillReadsACurrentList) {
  Module m;
  ASSERT_TRUE(m.loaded());
  ASSERT_EQ(plug_new_key("NOCALL01"), 0);
  std::vector<tagCertInfo> list;
  kova_test::wait_until(
      [&] {
        list.clear();
        m->GetCertList(&list);
        return list.size() == 2;
      },
      10000, 25);
  EXPECT_EQ(list.size(), 2u);
}
