// The checks a package passes beyond its MD5: the settings file, the
// SHA-256, the size limit and detached signatures made with the openssl
// command (Ed25519 and SM2), fetched from the fake suite server.
#include <gtest/gtest.h>

#include <filesystem>

#include "HttpClient.h"
#include "PackageCheck.h"
#include "host/extras.h"
#include "kova_test/openssl.h"
#include "kova_test/support.h"
#include "suite_server.h"

namespace fs = std::filesystem;

namespace {
std::string prog() { return kova_test::root() + "/drive_c/Prog"; }
std::wstring prog_windows() { return L"C:\\Prog\\"; }

void settings(const std::string& text) { kova_test::write_file(prog() + "/conf/PackageCheck.ini", text); }

std::string openssl_ok(const std::vector<std::string>& args) {
  int rc = -1;
  std::string out = kova_test::openssl(args, &rc);
  EXPECT_EQ(rc, 0) << out;
  return out;
}

// A key pair of `algorithm`; the public half lands in the program folder as conf\PackageKey.pem.
std::string key_pair(const std::string& algorithm) {
  const std::string key = kova_test::root() + "/" + algorithm + ".pem";
  openssl_ok({"genpkey", "-algorithm", algorithm, "-out", key});
  openssl_ok({"pkey", "-in", key, "-pubout", "-out", prog() + "/conf/PackageKey.pem"});
  return key;
}

// Signs as an operator would with the openssl command.
void sign(const std::string& algorithm, const std::string& key, const std::string& file) {
  if (algorithm == "ed25519")
    openssl_ok({"pkeyutl", "-sign", "-rawin", "-inkey", key, "-in", file, "-out", file + ".sig"});
  else
    openssl_ok({"dgst", "-sm3", "-sign", key, "-sigopt", "distid:1234567812345678", "-out", file + ".sig", file});
}

class PackageCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    kova_test::init_machine();
    fs::create_directories(prog() + "/conf");
    fs::create_directories(prog() + "/update");
    kova_test::write_file(prog() + "/update/pkg.zip", "the package's bytes");
  }
  bool vouched(const std::wstring& sha256 = L"") {
    return PackageVouched(LoadPackagePolicy(prog_windows()), L"C:\\Prog\\update\\pkg.zip", sha256);
  }
  const std::string pkg_ = prog() + "/update/pkg.zip";
};
}  // namespace

TEST_F(PackageCheck, TheSettingsAndTheirDefaults) {
  PackagePolicy p = LoadPackagePolicy(prog_windows());
  EXPECT_EQ(p.max_bytes, 512ull << 20);
  EXPECT_FALSE(p.signature_required);
  EXPECT_TRUE(p.public_key_file.empty());
  settings("[Package]\r\nMaxSizeMB=300\r\n[Signature]\r\nPublicKey=conf\\PackageKey.pem\r\nRequired=1\r\n");
  p = LoadPackagePolicy(prog_windows());
  EXPECT_EQ(p.max_bytes, 300ull << 20);
  EXPECT_TRUE(p.signature_required);
  EXPECT_EQ(p.public_key_file, L"C:\\Prog\\conf\\PackageKey.pem");
  EXPECT_TRUE(IsPackageTrustFile(prog_windows(), p, L"C:\\Prog\\conf\\packagecheck.INI"));
  EXPECT_TRUE(IsPackageTrustFile(prog_windows(), p, L"C:\\Prog\\conf\\PackageKey.pem"));
  EXPECT_FALSE(IsPackageTrustFile(prog_windows(), p, L"C:\\Prog\\conf\\ServCfg.dll"));
  // A key outside the program folder is not taken.
  settings("[Signature]\r\nPublicKey=..\\evil.pem\r\nRequired=1\r\n");
  EXPECT_TRUE(LoadPackagePolicy(prog_windows()).public_key_file.empty());
}

TEST_F(PackageCheck, SizeAndSha256) {
  EXPECT_TRUE(vouched());
  std::string sha = kova_test::openssl({"dgst", "-sha256", "-r", pkg_}).substr(0, 64);
  std::wstring wide(sha.begin(), sha.end());
  EXPECT_EQ(GetFileSha256(L"C:\\Prog\\update\\pkg.zip"), wide);
  EXPECT_TRUE(vouched(wide));
  for (auto& c : wide) c = static_cast<wchar_t>(towupper(c));
  EXPECT_TRUE(vouched(wide));
  EXPECT_FALSE(vouched(std::wstring(64, L'0')));
  // One megabyte allowed: a package one byte over it is refused.
  settings("[Package]\r\nMaxSizeMB=1\r\n");
  kova_test::write_file(pkg_, std::string((1 << 20) + 1, 'p'));
  EXPECT_FALSE(vouched());
  kova_test::write_file(pkg_, std::string(1 << 20, 'p'));
  EXPECT_TRUE(vouched());
  EXPECT_FALSE(PackageVouched(LoadPackagePolicy(prog_windows()), L"C:\\Prog\\update\\missing.zip", L""));
}

TEST_F(PackageCheck, SignaturesOfTheConfiguredKey) {
  for (const std::string algorithm : {"ed25519", "sm2"}) {
    SCOPED_TRACE(algorithm);
    const std::string key = key_pair(algorithm);
    // A key without the switch checks nothing.
    settings("[Signature]\r\nPublicKey=conf\\PackageKey.pem\r\n");
    EXPECT_TRUE(vouched());
    settings("[Signature]\r\nPublicKey=conf\\PackageKey.pem\r\nRequired=1\r\n");
    fs::remove(pkg_ + ".sig");
    EXPECT_FALSE(vouched());  // no signature
    sign(algorithm, key, pkg_);
    EXPECT_TRUE(vouched());
    kova_test::write_file(pkg_, "the package's bytes, changed");
    EXPECT_FALSE(vouched());
    kova_test::write_file(pkg_, "the package's bytes");
    EXPECT_TRUE(vouched());
    kova_test::write_file(pkg_ + ".sig", "not a signature");
    EXPECT_FALSE(vouched());
  }
  // Another key's signature does not verify.
  const std::string key = kova_test::root() + "/other.pem";
  openssl_ok({"genpkey", "-algorithm", "ed25519", "-out", key});
  key_pair("ed25519");
  sign("ed25519", key, pkg_);
  EXPECT_FALSE(vouched());
  // Required with no readable key refuses everything; an RSA key is not offered.
  fs::remove(prog() + "/conf/PackageKey.pem");
  EXPECT_FALSE(vouched());
  openssl_ok({"genpkey", "-algorithm", "rsa", "-pkeyopt", "rsa_keygen_bits:1024", "-out", key});
  openssl_ok({"pkey", "-in", key, "-pubout", "-out", prog() + "/conf/PackageKey.pem"});
  EXPECT_FALSE(vouched());
}

TEST_F(PackageCheck, TheSignatureIsFetchedBesideThePackageAndBodiesStayWithinTheLimit) {
  peers::SuiteServer server;
  const std::string dir = kova_test::source_dir() + "/tests/peers/suite_server/demo-key";
  server.set_signing_key(kova_test::read_file(dir + "/package-sign.pem"));
  server.set_answer("/files/pkg.zip", "the package's bytes");
  fs::copy_file(dir + "/package-sign.pub.pem", prog() + "/conf/PackageKey.pem");
  settings("[Signature]\r\nPublicKey=conf\\PackageKey.pem\r\nRequired=1\r\n");
  const PackagePolicy policy = LoadPackagePolicy(prog_windows());
  const std::string url = "http://" + server.host_port() + "/files/pkg.zip";
  kova_test::write_file(pkg_ + ".sig", "stale");
  ASSERT_TRUE(FetchPackageSignature(policy, url, L"C:\\Prog\\update\\pkg.zip"));
  EXPECT_TRUE(vouched());
  // The openssl command agrees.
  EXPECT_TRUE(kova_test::openssl_verifies({"pkeyutl", "-verify", "-rawin", "-pubin", "-inkey",
                                           prog() + "/conf/PackageKey.pem", "-in", pkg_, "-sigfile", pkg_ + ".sig"}));
  // Nothing to sign: no signature, and the old one is gone.
  EXPECT_FALSE(FetchPackageSignature(policy, "http://" + server.host_port() + "/files/none", L"C:\\Prog\\update\\pkg.zip"));
  EXPECT_FALSE(fs::exists(pkg_ + ".sig"));
  // Without the switch nothing is fetched.
  server.clear_received();
  EXPECT_TRUE(FetchPackageSignature(PackagePolicy(), url, L"C:\\Prog\\update\\pkg.zip"));
  EXPECT_TRUE(server.received().empty());

  // A body over the limit ends the transfer, announced or not.
  server.set_answer("/big", std::string(300000, 'b'));
  for (unsigned long long limit : {299999ull, 300000ull}) {
    std::string body;
    HttpClient http;
    http.max_body = limit;
    const int rc = http.Get("http://" + server.host_port() + "/big", &body, 5, 30);
    EXPECT_EQ(rc == 0, limit == 300000ull) << rc;
    EXPECT_LE(body.size(), limit);
  }
}
