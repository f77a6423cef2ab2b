// The checks a package passes beyond its MD5: the settings file and its safe
// defaults, the SHA-256, the size limit, a version newer than the installed
// one, and detached signatures of the package's name, version and digest
// made with the README's openssl commands (Ed25519 and SM2), fetched from
// the fake suite server.
#include <gtest/gtest.h>

#include <filesystem>
#include <sstream>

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

// The README's commands for signing a package, in its shell block: the
// lines every signature needs, and the one of `algorithm` ("Ed25519", "SM2").
std::string readme_signing(const std::string& algorithm) {
  const std::string readme = kova_test::read_file(kova_test::source_dir() + "/README.md");
  const size_t mark = readme.find("kova-package");
  const size_t start = readme.rfind("```sh\n", mark), end = readme.find("```", mark);
  EXPECT_NE(mark, std::string::npos);
  EXPECT_NE(start, std::string::npos);
  std::string script = "set -e\n", chosen;
  std::istringstream lines(readme.substr(start + 6, end - start - 6));
  for (std::string line; std::getline(lines, line);) {
    const size_t note = line.rfind("  # ");
    if (note != std::string::npos && line.find("openssl ") == 0) {
      if (line.substr(note + 4) == algorithm) chosen = line.substr(0, note) + "\n";
    } else {
      script += line + "\n";
    }
  }
  EXPECT_FALSE(chosen.empty()) << algorithm;
  return script + chosen;
}

// Signs `file` as the README tells an operator to, with the private key `key`.
void sign(const std::string& algorithm, const std::string& key, const std::string& file, const std::string& name,
          const std::string& version) {
  const std::string dir = kova_test::root() + "/publisher";
  fs::create_directories(dir);
  fs::copy_file(key, dir + "/key.pem", fs::copy_options::overwrite_existing);
  const std::string script = readme_signing(algorithm == "ed25519" ? "Ed25519" : "SM2");
  std::string out;
  const int rc = kova_test::run(
      {"/usr/bin/env", "-C", dir, "PKG=" + file, "NAME=" + name, "VERSION=" + version, "/bin/bash", "-c", script},
      &out);
  EXPECT_EQ(rc, 0) << out << script;
}

class PackageCheck : public ::testing::Test {
 protected:
  void SetUp() override {
    kova_test::init_machine();
    fs::create_directories(prog() + "/conf");
    fs::create_directories(prog() + "/update");
    kova_test::write_file(prog() + "/update/pkg.zip", "the package's bytes");
  }
  bool vouched(const std::wstring& sha256 = L"", const PackageIdentity& id = {L"pkg.zip", L"2.1.0.0", L""}) {
    return PackageVouched(LoadPackagePolicy(prog_windows()), L"C:\\Prog\\update\\pkg.zip", id, sha256);
  }
  const std::string pkg_ = prog() + "/update/pkg.zip";
};
}  // namespace

TEST_F(PackageCheck, TheSettingsAndTheirSafeDefaults) {
  // No file: signatures required, the key in its usual place (and not there, so nothing passes).
  PackagePolicy p = LoadPackagePolicy(prog_windows());
  EXPECT_EQ(p.max_bytes, 512ull << 20);
  EXPECT_TRUE(p.signature_required);
  EXPECT_EQ(p.public_key_file, L"C:\\Prog\\conf\\PackageKey.pem");
  EXPECT_FALSE(vouched());
  // The file the suite ships says the same.
  fs::copy_file(kova_test::stage_dir() + "/conf/PackageCheck.ini", prog() + "/conf/PackageCheck.ini");
  p = LoadPackagePolicy(prog_windows());
  EXPECT_TRUE(p.signature_required);
  EXPECT_EQ(p.public_key_file, L"C:\\Prog\\conf\\PackageKey.pem");
  EXPECT_FALSE(vouched());
  settings("[Package]\r\nMaxSizeMB=300\r\n[Signature]\r\nPublicKey=conf\\Other.pem\r\nRequired=yes\r\n");
  p = LoadPackagePolicy(prog_windows());
  EXPECT_EQ(p.max_bytes, 300ull << 20);
  EXPECT_TRUE(p.signature_required);
  EXPECT_EQ(p.public_key_file, L"C:\\Prog\\conf\\Other.pem");
  EXPECT_TRUE(IsPackageTrustFile(prog_windows(), p, L"C:\\Prog\\conf\\packagecheck.INI"));
  EXPECT_TRUE(IsPackageTrustFile(prog_windows(), p, L"C:\\Prog\\conf\\other.pem"));
  EXPECT_FALSE(IsPackageTrustFile(prog_windows(), p, L"C:\\Prog\\conf\\ServCfg.dll"));
  // Only an explicit 0 turns the check off.
  settings("[Signature]\r\nRequired=0\r\n");
  EXPECT_FALSE(LoadPackagePolicy(prog_windows()).signature_required);
  EXPECT_TRUE(vouched());
  // A key outside the program folder is not taken.
  settings("[Signature]\r\nPublicKey=..\\evil.pem\r\nRequired=1\r\n");
  EXPECT_TRUE(LoadPackagePolicy(prog_windows()).public_key_file.empty());
}

TEST_F(PackageCheck, VersionsCompareByTheirNumbers) {
  const struct {
    const wchar_t *a, *b;
    bool newer;
  } cases[] = {{L"2.1.19.624", L"2.1.19.600", true},
               {L"2.1.19", L"2.1.19.1", false},
               {L"2.1.19.1", L"2.1.19", true},
               {L"2.10", L"2.9", true},
               {L"1.02", L"1.2", false},
               {L"1.2", L"1.02", false},
               {L"9.9.9.9", L"", true},
               {L"1.0.0.1", L"1.0.0.1", false},
               {L"2.0", L"Error", true}};
  for (const auto& c : cases) EXPECT_EQ(IsNewerVersion(c.a, c.b), c.newer) << c.a << " " << c.b;
}

TEST_F(PackageCheck, SizeSha256AndVersion) {
  settings("[Signature]\r\nRequired=0\r\n");
  EXPECT_TRUE(vouched());
  std::string sha = kova_test::openssl({"dgst", "-sha256", "-r", pkg_}).substr(0, 64);
  std::wstring wide(sha.begin(), sha.end());
  EXPECT_EQ(GetFileSha256(L"C:\\Prog\\update\\pkg.zip"), wide);
  EXPECT_TRUE(vouched(wide));
  for (auto& c : wide) c = static_cast<wchar_t>(towupper(c));
  EXPECT_TRUE(vouched(wide));
  EXPECT_FALSE(vouched(std::wstring(64, L'0')));
  // One megabyte allowed: a package one byte over it is refused.
  settings("[Package]\r\nMaxSizeMB=1\r\n[Signature]\r\nRequired=0\r\n");
  kova_test::write_file(pkg_, std::string((1 << 20) + 1, 'p'));
  EXPECT_FALSE(vouched());
  kova_test::write_file(pkg_, std::string(1 << 20, 'p'));
  EXPECT_TRUE(vouched());
  EXPECT_FALSE(PackageVouched(LoadPackagePolicy(prog_windows()), L"C:\\Prog\\update\\missing.zip",
                              {L"missing.zip", L"2.1.0.0", L""}, L""));
  // Checked or not, a version that is not newer than the installed one is refused.
  EXPECT_TRUE(vouched(L"", {L"pkg.zip", L"2.1.0.0", L"2.0.9.9"}));
  EXPECT_FALSE(vouched(L"", {L"pkg.zip", L"2.1.0.0", L"2.1.0.0"}));
  EXPECT_FALSE(vouched(L"", {L"pkg.zip", L"2.1.0.0", L"2.1.0.1"}));
}

TEST_F(PackageCheck, SignaturesOfTheConfiguredKeyBindTheNameAndTheVersion) {
  for (const std::string algorithm : {"ed25519", "sm2"}) {
    SCOPED_TRACE(algorithm);
    const std::string key = key_pair(algorithm);
    settings("[Signature]\r\nPublicKey=conf\\PackageKey.pem\r\nRequired=1\r\n");
    fs::remove(pkg_ + ".sig");
    EXPECT_FALSE(vouched());  // no signature
    sign(algorithm, key, pkg_, "pkg.zip", "2.1.0.0");
    // The openssl command agrees that it signs the manifest.
    EXPECT_TRUE(kova_test::openssl_verifies(
        algorithm == "ed25519"
            ? std::vector<std::string>{"pkeyutl", "-verify", "-rawin", "-pubin", "-inkey",
                                       prog() + "/conf/PackageKey.pem", "-in", pkg_ + ".manifest", "-sigfile",
                                       pkg_ + ".sig"}
            : std::vector<std::string>{"dgst", "-sm3", "-verify", prog() + "/conf/PackageKey.pem", "-sigopt",
                                       "distid:1234567812345678", "-signature", pkg_ + ".sig", pkg_ + ".manifest"}));
    EXPECT_EQ(kova_test::read_file(pkg_ + ".manifest"),
              PackageManifest(L"pkg.zip", L"2.1.0.0", GetFileSha256(L"C:\\Prog\\update\\pkg.zip")));
    const struct {
      PackageIdentity id;
      bool taken;
    } cases[] = {
        {{L"pkg.zip", L"2.1.0.0", L""}, true},
        {{L"pkg.zip", L"2.1.0.0", L"2.0.0.0"}, true},
        // The signed 2.1 package offered as 9.9.9.9, or under another file's name.
        {{L"pkg.zip", L"9.9.9.9", L"2.0.0.0"}, false},
        {{L"Kestrovane.exe", L"2.1.0.0", L""}, false},
        // The publisher's own older package, offered as what it is.
        {{L"pkg.zip", L"2.1.0.0", L"2.2.0.0"}, false},
    };
    for (const auto& c : cases)
      EXPECT_EQ(vouched(L"", c.id), c.taken) << host::to_bytes(c.id.name) << " " << host::to_bytes(c.id.version);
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
  sign("ed25519", key, pkg_, "pkg.zip", "2.1.0.0");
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
  // The publisher signs what its version list says of the package.
  server.set_version_list(
      7, "{\"data\":[{\"verName\":\"pkg.zip\",\"verVersion\":\"2.1.0.0\",\"verUrl\":\"/files/pkg.zip\"}]}");
  fs::copy_file(dir + "/package-sign.pub.pem", prog() + "/conf/PackageKey.pem");
  settings("[Signature]\r\nPublicKey=conf\\PackageKey.pem\r\nRequired=1\r\n");
  const PackagePolicy policy = LoadPackagePolicy(prog_windows());
  const std::string url = "http://" + server.host_port() + "/files/pkg.zip";
  kova_test::write_file(pkg_ + ".sig", "stale");
  ASSERT_TRUE(FetchPackageSignature(policy, url, L"C:\\Prog\\update\\pkg.zip"));
  EXPECT_TRUE(vouched());
  // The openssl command agrees.
  kova_test::write_file(pkg_ + ".manifest",
                        PackageManifest(L"pkg.zip", L"2.1.0.0", GetFileSha256(L"C:\\Prog\\update\\pkg.zip")));
  EXPECT_TRUE(
      kova_test::openssl_verifies({"pkeyutl", "-verify", "-rawin", "-pubin", "-inkey", prog() + "/conf/PackageKey.pem",
                                   "-in", pkg_ + ".manifest", "-sigfile", pkg_ + ".sig"}));
  // Nothing to sign: no signature, and the old one is gone.
  EXPECT_FALSE(FetchPackageSignature(policy, "http://" + server.host_port() + "/files/none", L"C:\\Prog\\update\\pkg.zip"));
  EXPECT_FALSE(fs::exists(pkg_ + ".sig"));
  // Without the switch nothing is fetched.
  server.clear_received();
  PackagePolicy unchecked;
  unchecked.signature_required = false;
  EXPECT_TRUE(FetchPackageSignature(unchecked, url, L"C:\\Prog\\update\\pkg.zip"));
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
