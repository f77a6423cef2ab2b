// Certificate helpers: serials, algorithms and names of real certificates, store look-ups.
#include <gtest/gtest.h>
#include <host/extras.h>

#include <algorithm>
#include <set>
#include <string>
#include <vector>

#include "Base64.h"
#include "CertUtil.h"
#include "kova_test/support.h"

namespace {
// A certificate made by the openssl command: DER bytes.
std::string make_cert(const std::string& name, const std::vector<std::string>& key_args, const std::string& digest,
                      const std::string& serial, const std::string& subject, const std::string& usage = "") {
  std::string dir = kova_test::root() + "/" + name;
  std::string out;
  kova_test::run({"/bin/mkdir", "-p", dir}, &out);
  std::vector<std::string> argv = {"/usr/bin/openssl", "req", "-x509", "-nodes", "-days", "30", "-subj", subject,
                                   "-set_serial", serial, "-" + digest, "-outform", "DER", "-out", dir + "/cert.der"};
  if (key_args.empty()) {  // SM2: the key comes first, signed with the standard signer id
    EXPECT_EQ(kova_test::run({"/usr/bin/openssl", "genpkey", "-algorithm", "SM2", "-out", dir + "/key.pem"}, &out), 0);
    argv.insert(argv.end(), {"-new", "-key", dir + "/key.pem", "-sigopt", "distid:1234567812345678"});
  } else {
    argv.insert(argv.end(), {"-keyout", dir + "/key.pem"});
    argv.insert(argv.end(), key_args.begin(), key_args.end());
  }
  if (!usage.empty()) {
    argv.push_back("-addext");
    argv.push_back("keyUsage=critical," + usage);
  }
  EXPECT_EQ(kova_test::run(argv, &out), 0) << out;
  return kova_test::read_file(dir + "/cert.der");
}

const std::vector<std::string> kRsa = {"-newkey", "rsa:2048"};
const std::vector<std::string> kSm2 = {};

struct Cert {
  explicit Cert(const std::string& der) {
    EXPECT_EQ(ParseCertificate(reinterpret_cast<const BYTE*>(der.data()), static_cast<DWORD>(der.size()),
                               &holder.context),
              0);
  }
  ~Cert() {
    if (holder.context) CertFreeCertificateContext(holder.context);
  }
  CertHolder holder;
};

std::string serial_of(const CertHolder& h) {
  DWORD len = 0;
  EXPECT_EQ(GetCertSerialHex(h, nullptr, &len), 0);
  std::string s(len, '\0');
  EXPECT_EQ(GetCertSerialHex(h, &s[0], &len), 0);
  s.resize(len - 1);
  return s;
}
}  // namespace

TEST(CertUtil, SerialAlgorithmsAndNamesOfRealCertificates) {
  Cert rsa(make_cert("rsa", kRsa, "sha1", "0xA201", "/C=CN/O=Org/CN=Li"));
  EXPECT_EQ(serial_of(rsa.holder), "00A201");
  int code = 0, sm2 = 9;
  EXPECT_EQ(GetCertSignAlgorithm(rsa.holder, &code), 0);
  EXPECT_EQ(code, 2);
  EXPECT_EQ(GetCertKeyAlgorithm(rsa.holder, &sm2), 0);
  EXPECT_EQ(sm2, 0);
  char subject[500];
  DWORD len = sizeof subject;
  ASSERT_EQ(GetCertSubjectString(rsa.holder, subject, &len), 0);
  EXPECT_STREQ(subject, "C=CN, O=Org, CN=Li");
  EXPECT_EQ(GetDnComponent(subject, "O="), "Org");
  EXPECT_EQ(GetDnComponent(subject, "CN="), "Li");
  EXPECT_EQ(GetDnComponent(subject, "OU="), "");
  char issuer[8];
  len = sizeof issuer;
  ASSERT_EQ(GetCertIssuerCommonName(rsa.holder, issuer, &len), 0);
  EXPECT_STREQ(issuer, "Li");
  len = 2;
  EXPECT_EQ(GetCertIssuerCommonName(rsa.holder, issuer, &len), -3);

  Cert sha256(make_cert("sha256", kRsa, "sha256", "7", "/CN=A"));
  EXPECT_EQ(GetCertSignAlgorithm(sha256.holder, &code), 0);
  EXPECT_EQ(code, 4);
  Cert gm(make_cert("sm2", kSm2, "sm3", "0x01", "/CN=B"));
  EXPECT_EQ(GetCertSignAlgorithm(gm.holder, &code), 0);
  EXPECT_EQ(code, 1);
  EXPECT_EQ(GetCertKeyAlgorithm(gm.holder, &sm2), 0);
  EXPECT_EQ(sm2, 1);

  CertHolder empty;
  EXPECT_EQ(GetCertSerialHex(empty, nullptr, &len), -2);
  EXPECT_EQ(GetCertSignAlgorithm(rsa.holder, nullptr), -1);
  PCCERT_CONTEXT none = nullptr;
  EXPECT_EQ(ParseCertificate(nullptr, 0, &none), -1);
}

TEST(CertUtil, MyStoreLookupSkipsEncryptionOnlyCertificates) {
  std::string enc = make_cert("enc", kRsa, "sha256", "0x55", "/CN=Enc", "keyEncipherment");
  std::string sig = make_cert("sig", kRsa, "sha256", "0x55", "/CN=Sig", "digitalSignature");
  ASSERT_TRUE(host::put_cert_in_store(L"MY", false, enc));
  ASSERT_TRUE(host::put_cert_in_store(L"MY", false, sig));
  CertHolder found;
  ASSERT_EQ(FindMyStoreCertBySerial("55", &found), 0);
  char subject[100];
  DWORD len = sizeof subject;
  GetCertSubjectString(found, subject, &len);
  EXPECT_STREQ(subject, "CN=Sig");
  CertFreeCertificateContext(found.context);
  CertHolder missing;
  EXPECT_EQ(FindMyStoreCertBySerial("56", &missing), -1);
  EXPECT_EQ(SerialOfBase64Cert(Base64Encode(sig.data(), sig.size())), "55");
  EXPECT_EQ(SerialOfBase64Cert("not a certificate"), "");
}

TEST(CertUtil, TextHelpers) {
  char out[16];
  EXPECT_EQ(Base64EncodeRaw(reinterpret_cast<const BYTE*>("abc"), 3, out), 4);
  EXPECT_STREQ(out, "YWJj");
  EXPECT_EQ(Base64EncodeRaw(reinterpret_cast<const BYTE*>("ab"), 2, out), 4);
  EXPECT_STREQ(out, "YWI=");
  BYTE bytes[16];
  ASSERT_EQ(Base64DecodeRaw(bytes, "YW Jj"), 3);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(bytes), 3), "abc");
  ASSERT_EQ(Base64DecodeRaw(bytes, "YWI=YWJj"), 2);

  std::string t = "\xd6\xd0";  // GBK
  EXPECT_EQ(AnsiToUtf8(t), 0);
  EXPECT_EQ(t, "\xe4\xb8\xad");
  EXPECT_EQ(Utf8ToAnsi(t), 0);
  EXPECT_EQ(t, "\xd6\xd0");
  std::string empty;
  EXPECT_EQ(AnsiToUtf8(empty), 1);

  std::string a = MakeRandomDigits(), b = MakeRandomDigits();
  EXPECT_EQ(a.size(), 8u);
  EXPECT_EQ(a.find_first_not_of("0123456789"), std::string::npos);
  EXPECT_NE(a, b);
  EXPECT_EQ(GetSignComponentErrorText(0x8010006E), host::to_bytes(L"用户已取消"));
  EXPECT_EQ(GetSignComponentErrorText(1), "");
  EXPECT_EQ(GetSystemErrorText(0), "");
  EXPECT_EQ(RemoveChar('\n', RemoveChar('\r', GetSystemErrorText(5))), host::to_bytes(L"拒绝访问。"));
  EXPECT_EQ(ToLowerCopy("AbC"), "abc");
}

// The login challenge: eight digits, every pair as likely as any other. Over
// 4000 pairs a generator seeded from the clock repeats whole challenges and a
// modulo of a byte favours 00..55; both show in the counts.
TEST(CertUtil, RandomDigitsAreUniformPairs) {
  std::set<std::string> seen;
  std::vector<int> counts(100, 0);
  for (int i = 0; i < 1000; ++i) {
    const std::string d = MakeRandomDigits();
    ASSERT_EQ(d.size(), 8u);
    ASSERT_EQ(d.find_first_not_of("0123456789"), std::string::npos) << d;
    seen.insert(d);
    for (size_t g = 0; g < 8; g += 2) ++counts[static_cast<size_t>(std::stoi(d.substr(g, 2)))];
  }
  EXPECT_GE(seen.size(), 995u);  // 1000 draws of 10^8 values: a repeat is rare
  double chi2 = 0;
  for (int c : counts) chi2 += (c - 40.0) * (c - 40.0) / 40.0;
  // 99 degrees of freedom: above 160 happens by chance far less than once in 10^5.
  EXPECT_LT(chi2, 160.0);
  EXPECT_GT(*std::min_element(counts.begin(), counts.end()), 10);
}
