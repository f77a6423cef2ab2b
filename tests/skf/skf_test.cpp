// The SKF libraries over the software key: devices, digests, ciphers and signatures against the standard.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <openssl/bn.h>
#include <openssl/ecdsa.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rsa.h>

#include <cstring>
#include <vector>

#include "kova_test/skf_token.h"
#include "host/codepage.h"
#include "host/extras.h"
#include "host/setupapi.h"
#include "kova_test/support.h"

using skf_test::Session;

namespace {
std::string hex(const BYTE* p, size_t n) { return softtoken::to_hex(std::string(reinterpret_cast<const char*>(p), n)); }
std::string unhex(const std::string& h) { return softtoken::from_hex(h); }
BYTE* ub(std::string& s) { return reinterpret_cast<BYTE*>(&s[0]); }

void plug(const softtoken::Token& t) { ASSERT_TRUE(host::usb_plug(t.vid, t.pid, host::from_utf8(t.serial), t.hid)); }

std::string pem_of_cert(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  X509* x = d2i_X509(nullptr, &p, static_cast<long>(der.size()));
  BIO* b = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(b, x);
  char* d = nullptr;
  long n = BIO_get_mem_data(b, &d);
  std::string out(d, static_cast<size_t>(n));
  BIO_free(b);
  X509_free(x);
  return out;
}

std::string export_cert(HCONTAINER c, BOOL sign) {
  ULONG len = 0;
  EXPECT_EQ(SKF_ExportCertificate(c, sign, nullptr, &len), SAR_OK);
  std::string der(len, '\0');
  EXPECT_EQ(SKF_ExportCertificate(c, sign, ub(der), &len), SAR_OK);
  return der;
}

int openssl(const std::vector<std::string>& args, std::string* out = nullptr) {
  std::vector<std::string> argv{"openssl"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::vector<std::string> sh{"/usr/bin/env"};
  sh.insert(sh.end(), argv.begin(), argv.end());
  return kova_test::run(sh, out);
}

class Skf : public ::testing::Test {
 protected:
  void SetUp() override {
    sysfs_ = kova_test::root() + "/sysfs";
    setenv("KOVA_USB_SYSFS", sysfs_.c_str(), 1);
    token_ = skf_test::make_token("K1");
    plug(token_);
  }
  std::string file(const std::string& name) { return kova_test::root() + "/" + name; }
  std::string sysfs_;
  softtoken::Token token_;
};
}  // namespace

TEST_F(Skf, DevicesListWithTheTwoCallPatternAndOnlyWhilePlugged) {
  softtoken::Token other = skf_test::make_token("K2", 0x055c, 0xe618, false);
  ULONG len = 0;
  ASSERT_EQ(SKF_EnumDev(TRUE, nullptr, &len), SAR_OK);
  EXPECT_EQ(len, 8u);  // "DEV-K1\0\0"
  char small[4];
  ULONG small_len = sizeof small;
  EXPECT_EQ(SKF_EnumDev(TRUE, small, &small_len), static_cast<ULONG>(SAR_BUFFER_TOO_SMALL));
  EXPECT_EQ(small_len, 8u);
  char names[64];
  len = sizeof names;
  ASSERT_EQ(SKF_EnumDev(TRUE, names, &len), SAR_OK);
  EXPECT_EQ(std::string(names, len), std::string("DEV-K1\0\0", 8));
  len = sizeof names;
  ASSERT_EQ(SKF_EnumDev(FALSE, names, &len), SAR_OK);
  EXPECT_EQ(std::string(names, len), std::string("DEV-K1\0DEV-K2\0\0", 15));
  DEVHANDLE d = nullptr;
  EXPECT_EQ(SKF_ConnectDev("DEV-K2", &d), static_cast<ULONG>(SAR_DEVICE_REMOVED));
  ULONG state = 9;
  EXPECT_EQ(SKF_GetDevState("DEV-K1", &state), SAR_OK);
  EXPECT_EQ(state, static_cast<ULONG>(DEV_PRESENT_STATE));

  Session s("DEV-K1");
  DEVINFO info;
  ASSERT_EQ(SKF_GetDevInfo(s.dev, &info), SAR_OK);
  EXPECT_STREQ(info.SerialNumber, "K1");
  EXPECT_STREQ(info.Label, "K1");
  const ULONG total = info.TotalSpace, free_space = info.FreeSpace;
  EXPECT_GT(total, free_space);
  EXPECT_EQ(SKF_GetDevInfo(nullptr, &info), static_cast<ULONG>(SAR_INVALIDHANDLEERR));

  len = sizeof names;
  ASSERT_EQ(SKF_EnumContainer(s.app, names, &len), SAR_OK);
  EXPECT_EQ(std::string(names, len), std::string("SM2C\0RSAC\0\0", 11));
  HCONTAINER c = s.open("SM2C");
  ULONG type = 0;
  EXPECT_EQ(SKF_GetContainerType(c, &type), SAR_OK);
  EXPECT_EQ(type, static_cast<ULONG>(CONTAINER_ECC));
  EXPECT_EQ(export_cert(c, TRUE), token_.apps[0].containers[0].sign_cert);
  EXPECT_EQ(export_cert(c, FALSE), token_.apps[0].containers[0].enc_cert);
  ULONG short_len = 10;
  BYTE buf[10];
  EXPECT_EQ(SKF_ExportCertificate(c, TRUE, buf, &short_len), static_cast<ULONG>(SAR_BUFFER_TOO_SMALL));
  EXPECT_EQ(short_len, token_.apps[0].containers[0].sign_cert.size());
  EXPECT_EQ(SKF_CloseContainer(c), SAR_OK);
  EXPECT_EQ(SKF_CloseContainer(c), static_cast<ULONG>(SAR_INVALIDHANDLEERR));
}

TEST_F(Skf, Sm3DigestsMatchTheStandardVectorsAndAddZOnlyForARealKey) {
  Session s("DEV-K1");
  struct Case {
    std::string data, digest;
  } cases[] = {
      {"abc", "66c7f0f462eeedd9d1f2d46bdc10e4e24167c4875cf2f7a2297da02b8f4ba8e0"},
      {std::string(16 * 4, ' '), ""},
  };
  cases[1].data.clear();
  for (int i = 0; i < 16; ++i) cases[1].data += "abcd";
  cases[1].digest = "debe9ff92275b8a138604889c18e5a4d6fdb70e5387e5765293dcba39c0c5732";
  ECCPUBLICKEYBLOB zero{};
  for (auto& c : cases) {
    for (ECCPUBLICKEYBLOB* pub : {static_cast<ECCPUBLICKEYBLOB*>(nullptr), &zero}) {
      HANDLE h = nullptr;
      ASSERT_EQ(SKF_DigestInit(s.dev, SGD_SM3, pub, nullptr, 0, &h), SAR_OK);
      ULONG len = 0;
      ASSERT_EQ(SKF_Digest(h, ub(c.data), static_cast<ULONG>(c.data.size()), nullptr, &len), SAR_OK);
      ASSERT_EQ(len, 32u);
      BYTE out[32];
      // The length query did not consume the operation.
      ASSERT_EQ(SKF_Digest(h, ub(c.data), static_cast<ULONG>(c.data.size()), out, &len), SAR_OK);
      EXPECT_EQ(hex(out, 32), c.digest);
      SKF_CloseHandle(h);
    }
  }
  // Multi-part SHA-256 of "abc".
  HANDLE h = nullptr;
  ASSERT_EQ(SKF_DigestInit(s.dev, SGD_SHA256, nullptr, nullptr, 0, &h), SAR_OK);
  EXPECT_EQ(SKF_DigestUpdate(h, ub(cases[0].data), 1), SAR_OK);
  EXPECT_EQ(SKF_DigestUpdate(h, ub(cases[0].data) + 1, 2), SAR_OK);
  BYTE out[400];
  ULONG len = sizeof out;
  ASSERT_EQ(SKF_DigestFinal(h, out, &len), SAR_OK);
  EXPECT_EQ(hex(out, len), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  SKF_CloseHandle(h);
  EXPECT_EQ(SKF_DigestInit(s.dev, 0x99, nullptr, nullptr, 0, &h), static_cast<ULONG>(SAR_NOTSUPPORTYETERR));
}

TEST_F(Skf, Sm4MatchesTheStandardVectorAndSm1RunsAsSm4) {
  Session s("DEV-K1");
  std::string key = unhex("0123456789abcdeffedcba9876543210"), plain = key;
  for (ULONG alg : {static_cast<ULONG>(SGD_SM4_ECB), static_cast<ULONG>(SGD_SM1_ECB), static_cast<ULONG>(SGD_SSF33_ECB)}) {
    HANDLE k = nullptr;
    ASSERT_EQ(SKF_SetSymmKey(s.dev, ub(key), alg, &k), SAR_OK);
    BLOCKCIPHERPARAM p{};
    ASSERT_EQ(SKF_EncryptInit(k, p), SAR_OK);
    ULONG len = 0;
    ASSERT_EQ(SKF_Encrypt(k, ub(plain), 16, nullptr, &len), SAR_OK);
    ASSERT_EQ(len, 16u);
    BYTE out[17] = {0};
    ASSERT_EQ(SKF_Encrypt(k, ub(plain), 16, out, &len), SAR_OK);
    EXPECT_EQ(hex(out, len), "681edf34d206965e86b3e94f536e4246") << alg;
    ASSERT_EQ(SKF_DecryptInit(k, p), SAR_OK);
    BYTE back[16];
    len = sizeof back;
    ASSERT_EQ(SKF_Decrypt(k, out, 16, back, &len), SAR_OK);
    EXPECT_EQ(hex(back, 16), softtoken::to_hex(plain));
    // Without padding the data must be whole blocks.
    ASSERT_EQ(SKF_EncryptInit(k, p), SAR_OK);
    len = sizeof out;
    EXPECT_EQ(SKF_Encrypt(k, ub(plain), 15, out, &len), static_cast<ULONG>(SAR_INDATALENERR));
    SKF_CloseHandle(k);
  }
  // CBC with padding, in parts, checked against the openssl command.
  HANDLE k = nullptr;
  ASSERT_EQ(SKF_SetSymmKey(s.dev, ub(key), SGD_SM4_CBC, &k), SAR_OK);
  BLOCKCIPHERPARAM p{};
  p.IVLen = 16;
  std::memset(p.IV, 0x11, 16);
  p.PaddingType = 1;
  ASSERT_EQ(SKF_EncryptInit(k, p), SAR_OK);
  std::string msg = "twenty-one bytes here";
  std::string ct(64, '\0');
  ULONG n1 = 64, n2 = 0;
  ASSERT_EQ(SKF_EncryptUpdate(k, ub(msg), static_cast<ULONG>(msg.size()), ub(ct), &n1), SAR_OK);
  n2 = static_cast<ULONG>(64 - n1);
  ASSERT_EQ(SKF_EncryptFinal(k, ub(ct) + n1, &n2), SAR_OK);
  ct.resize(n1 + n2);
  kova_test::write_file(file("msg"), msg);
  std::string out;
  ASSERT_EQ(openssl({"enc", "-sm4-cbc", "-K", softtoken::to_hex(key), "-iv", std::string(32, '1'), "-in", file("msg"),
                     "-out", file("ct")}, &out), 0) << out;
  EXPECT_EQ(softtoken::to_hex(ct), softtoken::to_hex(kova_test::read_file(file("ct"))));
  SKF_CloseHandle(k);
}

TEST_F(Skf, Sm2SignatureOverTheZDigestVerifiesWithOpenssl) {
  Session s("DEV-K1");
  HCONTAINER c = s.open("SM2C");
  ECCPUBLICKEYBLOB pub;
  ULONG len = sizeof pub;
  ASSERT_EQ(SKF_ExportPublicKey(c, TRUE, reinterpret_cast<BYTE*>(&pub), &len), SAR_OK);
  ASSERT_EQ(len, sizeof(ECCPUBLICKEYBLOB));
  std::string id = "1234567812345678", data = "kova signed text 签名";
  HANDLE h = nullptr;
  ASSERT_EQ(SKF_DigestInit(s.dev, SGD_SM3, &pub, ub(id), 16, &h), SAR_OK);
  BYTE digest[32];
  len = 32;
  ASSERT_EQ(SKF_Digest(h, ub(data), static_cast<ULONG>(data.size()), digest, &len), SAR_OK);
  SKF_CloseHandle(h);

  ECCSIGNATUREBLOB sig;
  EXPECT_EQ(SKF_ECCSignData(c, digest, 32, &sig), static_cast<ULONG>(SAR_USER_NOT_LOGGED_IN));
  s.login();
  ASSERT_EQ(SKF_ECCSignData(c, digest, 32, &sig), SAR_OK);
  EXPECT_EQ(SKF_ECCVerify(s.dev, &pub, digest, 32, &sig), SAR_OK);
  EXPECT_EQ(SKF_ECCSignData(c, digest, 31, &sig), static_cast<ULONG>(SAR_INDATALENERR));

  ECDSA_SIG* es = ECDSA_SIG_new();
  ECDSA_SIG_set0(es, BN_bin2bn(sig.r + 32, 32, nullptr), BN_bin2bn(sig.s + 32, 32, nullptr));
  unsigned char* der = nullptr;
  int n = i2d_ECDSA_SIG(es, &der);
  kova_test::write_file(file("sig"), std::string(reinterpret_cast<char*>(der), static_cast<size_t>(n)));
  OPENSSL_free(der);
  ECDSA_SIG_free(es);
  kova_test::write_file(file("data"), data);
  kova_test::write_file(file("cert.pem"), pem_of_cert(export_cert(c, TRUE)));
  std::string out;
  ASSERT_EQ(openssl({"x509", "-in", file("cert.pem"), "-pubkey", "-noout", "-out", file("pub.pem")}, &out), 0) << out;
  EXPECT_EQ(openssl({"pkeyutl", "-verify", "-pubin", "-inkey", file("pub.pem"), "-rawin", "-digest", "sm3", "-in",
                     file("data"), "-sigfile", file("sig"), "-pkeyopt", "distid:1234567812345678"},
                    &out),
            0)
      << out;
  // The certificate itself is SM2-with-SM3 under the test CA.
  softtoken::Pkey ca_key;
  softtoken::Cert ca;
  ASSERT_TRUE(softtoken::test_ca(true, &ca_key, &ca));
  kova_test::write_file(file("ca.pem"), pem_of_cert(softtoken::cert_der(ca.get())));
  EXPECT_EQ(openssl({"verify", "-vfyopt", "distid:1234567812345678", "-CAfile", file("ca.pem"), file("cert.pem")}, &out), 0) << out;
  SKF_CloseContainer(c);
}

// The digest's Z value is kept by the public key and id it was made of: a
// new key pair of the container, and another id, each get their own, as
// OpenSSL's verification over the message with the key the token holds shows.
TEST_F(Skf, TheZDigestFollowsTheContainersNewKeyPairAndTheId) {
  Session s("DEV-K1");
  s.login();
  HCONTAINER c = s.open("SM2C");
  std::string data = "kova signed text";
  struct Case {
    bool new_key;
    std::string id;
  };
  for (const Case& k : {Case{false, "1234567812345678"}, Case{true, "1234567812345678"},
                        Case{false, "ALICE123@YAHOO.COM"}, Case{true, "1234567812345678"}}) {
    ECCPUBLICKEYBLOB pub{};
    ULONG len = sizeof pub;
    if (k.new_key) {
      ASSERT_EQ(SKF_GenECCKeyPair(c, SGD_SM2_1, &pub), SAR_OK);
    }
    ASSERT_EQ(SKF_ExportPublicKey(c, TRUE, reinterpret_cast<BYTE*>(&pub), &len), SAR_OK);
    std::string id = k.id;
    HANDLE h = nullptr;
    ASSERT_EQ(SKF_DigestInit(s.dev, SGD_SM3, &pub, ub(id), static_cast<ULONG>(id.size()), &h), SAR_OK);
    BYTE digest[32];
    len = 32;
    ASSERT_EQ(SKF_Digest(h, ub(data), static_cast<ULONG>(data.size()), digest, &len), SAR_OK);
    SKF_CloseHandle(h);
    ECCSIGNATUREBLOB sig;
    ASSERT_EQ(SKF_ECCSignData(c, digest, 32, &sig), SAR_OK);

    softtoken::Token t;
    ASSERT_TRUE(softtoken::load("K1", &t));
    softtoken::Pkey key = softtoken::key_from_pem(t.app("KOVA_APP")->container("SM2C")->sign_key);
    ASSERT_TRUE(key);
    ECDSA_SIG* es = ECDSA_SIG_new();
    ECDSA_SIG_set0(es, BN_bin2bn(sig.r + 32, 32, nullptr), BN_bin2bn(sig.s + 32, 32, nullptr));
    unsigned char* der = nullptr;
    const int n = i2d_ECDSA_SIG(es, &der);
    ECDSA_SIG_free(es);
    EVP_MD_CTX* md = EVP_MD_CTX_new();
    EVP_PKEY_CTX* pctx = nullptr;
    ASSERT_EQ(EVP_DigestVerifyInit(md, &pctx, EVP_sm3(), nullptr, key.get()), 1);
    ASSERT_EQ(EVP_PKEY_CTX_set1_id(pctx, id.data(), id.size()), 1);
    EXPECT_EQ(EVP_DigestVerify(md, der, static_cast<size_t>(n), ub(data), data.size()), 1) << id << k.new_key;
    EVP_MD_CTX_free(md);
    OPENSSL_free(der);
  }
  SKF_CloseContainer(c);
}

TEST_F(Skf, RsaSignaturePadsTheGivenBytesAndVerifiesWithOpenssl) {
  Session s("DEV-K1");
  HCONTAINER c = s.open("RSAC");
  s.login();
  std::string digest = unhex("ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
  ULONG len = 0;
  ASSERT_EQ(SKF_RSASignData(c, ub(digest), 32, nullptr, &len), SAR_OK);
  ASSERT_EQ(len, 256u);
  std::string sig(len, '\0');
  ASSERT_EQ(SKF_RSASignData(c, ub(digest), 32, ub(sig), &len), SAR_OK);
  RSAPUBLICKEYBLOB pub;
  len = sizeof pub;
  ASSERT_EQ(SKF_ExportPublicKey(c, TRUE, reinterpret_cast<BYTE*>(&pub), &len), SAR_OK);
  EXPECT_EQ(pub.BitLen, 2048u);
  EXPECT_EQ(SKF_RSAVerify(s.dev, &pub, ub(digest), 32, ub(sig), 256), SAR_OK);
  digest[0] ^= 1;
  EXPECT_NE(SKF_RSAVerify(s.dev, &pub, ub(digest), 32, ub(sig), 256), SAR_OK);
  digest[0] ^= 1;

  kova_test::write_file(file("digest"), digest);
  kova_test::write_file(file("sig"), sig);
  kova_test::write_file(file("cert.pem"), pem_of_cert(export_cert(c, TRUE)));
  std::string out;
  ASSERT_EQ(openssl({"x509", "-in", file("cert.pem"), "-pubkey", "-noout", "-out", file("pub.pem")}, &out), 0) << out;
  EXPECT_EQ(openssl({"pkeyutl", "-verify", "-pubin", "-inkey", file("pub.pem"), "-in", file("digest"), "-sigfile",
                     file("sig"), "-pkeyopt", "rsa_padding_mode:pkcs1"},
                    &out),
            0)
      << out;
  SKF_CloseContainer(c);
}

TEST_F(Skf, EnvelopesOpenWithTheContainersEncryptionKeys) {
  Session s("DEV-K1");
  std::string msg = "secret 16 bytes!";
  // RSA: encrypted to the exported public key, opened by the key; and the other way round.
  HCONTAINER r = s.open("RSAC");
  RSAPUBLICKEYBLOB rpub;
  ULONG len = sizeof rpub;
  ASSERT_EQ(SKF_ExportPublicKey(r, FALSE, reinterpret_cast<BYTE*>(&rpub), &len), SAR_OK);
  std::string ct(256, '\0');
  len = 256;
  ASSERT_EQ(SKF_RSAPubKeyEncrypt(s.dev, &rpub, ub(msg), 16, ub(ct), &len), SAR_OK);
  std::string pt(256, '\0');
  ULONG plen = 256;
  EXPECT_EQ(SKF_RSAPrvKeyDecrypt(r, ub(ct), len, ub(pt), &plen), static_cast<ULONG>(SAR_USER_NOT_LOGGED_IN));
  s.login();
  ASSERT_EQ(SKF_RSAPriKeyDecrypt(r, ub(ct), len, ub(pt), &plen), SAR_OK);
  EXPECT_EQ(pt.substr(0, plen), msg);
  // Independent check: OpenSSL decrypts what the key's public half encrypted.
  auto priv = softtoken::key_from_pem(token_.apps[0].containers[1].enc_key);
  len = 256;
  ASSERT_EQ(SKF_RSAEncrypt(r, nullptr, ub(msg), 16, ub(ct), &len), SAR_OK);
  EVP_PKEY_CTX* ctx = EVP_PKEY_CTX_new(priv.get(), nullptr);
  EVP_PKEY_decrypt_init(ctx);
  EVP_PKEY_CTX_set_rsa_padding(ctx, RSA_PKCS1_PADDING);
  size_t olen = pt.size();
  ASSERT_EQ(EVP_PKEY_decrypt(ctx, ub(pt), &olen, ub(ct), len), 1);
  EVP_PKEY_CTX_free(ctx);
  EXPECT_EQ(pt.substr(0, olen), msg);

  // SM2: the cipher blob opens with the key and, re-encoded, with OpenSSL.
  HCONTAINER e = s.open("SM2C");
  ECCPUBLICKEYBLOB epub;
  len = sizeof epub;
  ASSERT_EQ(SKF_ExportPublicKey(e, FALSE, reinterpret_cast<BYTE*>(&epub), &len), SAR_OK);
  std::string blob(sizeof(ECCCIPHERBLOB) + msg.size(), '\0');
  auto* cb = reinterpret_cast<PECCCIPHERBLOB>(&blob[0]);
  ASSERT_EQ(SKF_ExtECCEncrypt(s.dev, &epub, ub(msg), 16, cb), SAR_OK);
  ASSERT_EQ(cb->CipherLen, 16u);
  plen = 0;
  ASSERT_EQ(SKF_ECCDecrypt(e, 1, cb, nullptr, &plen), SAR_OK);
  ASSERT_EQ(plen, 16u);
  ASSERT_EQ(SKF_ECCDecrypt(e, 1, cb, ub(pt), &plen), SAR_OK);
  EXPECT_EQ(pt.substr(0, plen), msg);
  cb->Cipher[0] ^= 1;
  EXPECT_NE(SKF_ECCDecrypt(e, 1, cb, ub(pt), &plen), SAR_OK);
  cb->Cipher[0] ^= 1;

  // GM/T 0009 DER form: SEQUENCE { INTEGER x, INTEGER y, OCTET STRING hash, OCTET STRING cipher }.
  auto integer = [](const BYTE* p) {
    std::string v(reinterpret_cast<const char*>(p), 32);
    while (v.size() > 1 && v[0] == 0 && !(v[1] & 0x80)) v.erase(0, 1);
    if (v[0] & 0x80) v.insert(0, 1, '\0');
    return std::string("\x02", 1) + static_cast<char>(v.size()) + v;
  };
  std::string body = integer(cb->XCoordinate + 32) + integer(cb->YCoordinate + 32) + "\x04\x20" +
                     std::string(reinterpret_cast<char*>(cb->HASH), 32) + "\x04\x10" + msg;
  std::string c2 = std::string(reinterpret_cast<char*>(cb->Cipher), 16);
  body.replace(body.size() - 16, 16, c2);
  std::string der = std::string("\x30", 1) + static_cast<char>(body.size()) + body;
  auto epriv = softtoken::key_from_pem(token_.apps[0].containers[0].enc_key);
  ctx = EVP_PKEY_CTX_new(epriv.get(), nullptr);
  EVP_PKEY_decrypt_init(ctx);
  olen = pt.size();
  ASSERT_EQ(EVP_PKEY_decrypt(ctx, ub(pt), &olen, ub(der), der.size()), 1);
  EVP_PKEY_CTX_free(ctx);
  EXPECT_EQ(pt.substr(0, olen), msg);
}

TEST_F(Skf, UserPinCountsDownLocksAndIsUnblockedByTheSoPin) {
  Session s("DEV-K1");
  ULONG retries = 99;
  for (ULONG left : {5u, 4u, 3u, 2u, 1u}) {
    EXPECT_EQ(SKF_VerifyPIN(s.app, USER_TYPE, "00000000", &retries), static_cast<ULONG>(SAR_PIN_INCORRECT));
    EXPECT_EQ(retries, left);
  }
  EXPECT_EQ(SKF_VerifyPIN(s.app, USER_TYPE, "00000000", &retries), static_cast<ULONG>(SAR_PIN_LOCKED));
  EXPECT_EQ(retries, 0u);
  EXPECT_EQ(SKF_VerifyPIN(s.app, USER_TYPE, "12345678", &retries), static_cast<ULONG>(SAR_PIN_LOCKED));
  ULONG max = 0, remain = 9;
  BOOL dflt = TRUE;
  ASSERT_EQ(SKF_GetPINInfo(s.app, USER_TYPE, &max, &remain, &dflt), SAR_OK);
  EXPECT_EQ(max, 6u);
  EXPECT_EQ(remain, 0u);
  // The counter lives in the key, not in the session.
  {
    Session again("DEV-K1");
    EXPECT_EQ(SKF_VerifyPIN(again.app, USER_TYPE, "12345678", &retries), static_cast<ULONG>(SAR_PIN_LOCKED));
  }
  EXPECT_EQ(SKF_UnblockPIN(s.app, "88888888", "87654321", &retries), SAR_OK);
  EXPECT_EQ(SKF_VerifyPIN(s.app, USER_TYPE, "87654321", &retries), SAR_OK);
  EXPECT_EQ(SKF_ChangePIN(s.app, USER_TYPE, "87654321", "11112222", &retries), SAR_OK);
  EXPECT_EQ(SKF_VerifyPIN(s.app, USER_TYPE, "11112222", &retries), SAR_OK);
  // Only a salted hash is stored.
  const std::string stored = kova_test::read_file(softtoken::tokens_dir() + "/K1.json");
  EXPECT_EQ(stored.find("11112222"), std::string::npos);
  EXPECT_EQ(stored.find(softtoken::to_hex("11112222")), std::string::npos);
}

TEST_F(Skf, DeviceAuthenticationGuardsApplicationsAndRightsGuardFiles) {
  Session s("DEV-K1");
  HAPPLICATION app = nullptr;
  EXPECT_EQ(SKF_CreateApplication(s.dev, "SECOND", "88888888", 6, "12345678", 6, SECURE_ANYONE_ACCOUNT, &app),
            static_cast<ULONG>(SAR_FAIL));
  BYTE rnd[16] = {0};
  ASSERT_EQ(SKF_GenRandom(s.dev, rnd, 8), SAR_OK);
  std::string key = "1234567812345678";
  HANDLE k = nullptr;
  ASSERT_EQ(SKF_SetSymmKey(s.dev, ub(key), SGD_SM4_ECB, &k), SAR_OK);
  BLOCKCIPHERPARAM p{};
  ASSERT_EQ(SKF_EncryptInit(k, p), SAR_OK);
  BYTE auth[16];
  ULONG len = 16;
  ASSERT_EQ(SKF_Encrypt(k, rnd, 16, auth, &len), SAR_OK);
  SKF_CloseHandle(k);
  ASSERT_EQ(SKF_DevAuth(s.dev, auth, 16), SAR_OK);
  ASSERT_EQ(SKF_CreateApplication(s.dev, "SECOND", "88888888", 6, "12345678", 6, SECURE_ANYONE_ACCOUNT, &app), SAR_OK);
  EXPECT_EQ(SKF_CreateFile(app, "open", 0, SECURE_ANYONE_ACCOUNT, SECURE_USER_ACCOUNT), SAR_OK);
  std::string data = "hello";
  EXPECT_EQ(SKF_WriteFile(app, "open", 0, ub(data), 5), static_cast<ULONG>(SAR_USER_NOT_LOGGED_IN));
  ULONG retries = 0;
  ASSERT_EQ(SKF_VerifyPIN(app, USER_TYPE, "12345678", &retries), SAR_OK);
  EXPECT_EQ(SKF_WriteFile(app, "open", 0, ub(data), 5), SAR_OK);
  EXPECT_EQ(SKF_WriteFile(app, "open", 3, ub(data), 5), SAR_OK);
  FILEATTRIBUTE fa;
  ASSERT_EQ(SKF_GetFileInfo(app, "open", &fa), SAR_OK);
  EXPECT_EQ(fa.FileSize, 8u);
  BYTE out[16];
  len = sizeof out;
  ASSERT_EQ(SKF_ReadFile(app, "open", 1, 4, out, &len), SAR_OK);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), len), "elhe");
  EXPECT_EQ(SKF_CreateFile(app, "open", 0, 0xFF, 0xFF), static_cast<ULONG>(SAR_FILE_ALREADY_EXIST));
  SKF_CloseApplication(app);
  EXPECT_EQ(SKF_DeleteApplication(s.dev, "SECOND"), SAR_OK);
}

// The files built under vendors' names export every entry point a binder
// looks up, and each lists only its vendor's keys.
TEST_F(Skf, VendorLibrariesExportEverythingAndServeTheirOwnKeys) {
  softtoken::Token ht = skf_test::make_token("H1", 0x5448, 0x0405, false);
  plug(ht);
  const char* names[] = {
      "SKF_WaitForDevEvent", "SKF_CancelWaitForDevEvent", "SKF_EnumDev", "SKF_ConnectDev", "SKF_DisConnectDev",
      "SKF_GetDevState", "SKF_SetLabel", "SKF_GetDevInfo", "SKF_LockDev", "SKF_UnlockDev", "SKF_Transmit",
      "SKF_ChangeDevAuthKey", "SKF_DevAuth", "SKF_ChangePIN", "SKF_GetPINInfo", "SKF_VerifyPIN", "SKF_UnblockPIN",
      "SKF_ClearSecureState", "SKF_CreateApplication", "SKF_EnumApplication", "SKF_DeleteApplication",
      "SKF_OpenApplication", "SKF_CloseApplication", "SKF_CreateFile", "SKF_DeleteFile", "SKF_EnumFiles",
      "SKF_GetFileInfo", "SKF_ReadFile", "SKF_WriteFile", "SKF_CreateContainer", "SKF_OpenContainer",
      "SKF_DeleteContainer", "SKF_CloseContainer", "SKF_EnumContainer", "SKF_GetContainerType",
      "SKF_ExportCertificate", "SKF_ImportCertificate", "SKF_GenRandom", "SKF_GenExtRSAKey", "SKF_GenRSAKeyPair",
      "SKF_ImportRSAKeyPair", "SKF_RSASignData", "SKF_RSAVerify", "SKF_RSAExportSessionKey",
      "SKF_ExtRSAPubKeyOperation", "SKF_ExtRSAPriKeyOperation", "SKF_GenECCKeyPair", "SKF_ImportECCKeyPair",
      "SKF_ECCSignData", "SKF_ECCVerify", "SKF_ECCExportSessionKey", "SKF_ExtECCEncrypt", "SKF_ExtECCDecrypt",
      "SKF_ExtECCSign", "SKF_ExtECCVerify", "SKF_ExportPublicKey", "SKF_ImportSessionKey", "SKF_SetSymmKey",
      "SKF_EncryptInit", "SKF_Encrypt", "SKF_EncryptUpdate", "SKF_EncryptFinal", "SKF_DecryptInit", "SKF_Decrypt",
      "SKF_DecryptUpdate", "SKF_DecryptFinal", "SKF_DigestInit", "SKF_Digest", "SKF_DigestUpdate", "SKF_DigestFinal",
      "SKF_MacInit", "SKF_Mac", "SKF_MacUpdate", "SKF_MacFinal", "SKF_CloseHandle", "SKF_RSAPriKeyDecrypt",
      "SKF_RSAPubKeyEncrypt", "SKF_RSAPublicOperation", "SKF_RSAEncrypt", "SKF_RSADecrypt", "SKF_RSAPrvKeyDecrypt",
      "SKF_ECCDecrypt"};
  struct Lib {
    const char* file;
    std::string listed;
  } libs[] = {{"mtoken_gm3000_kova.dll", std::string("DEV-K1\0\0", 8)},
              {"SKFAPI20438.dll", std::string("DEV-H1\0\0", 8)},
              {"MH.dll", std::string("\0", 1)}};
  for (const auto& lib : libs) {
    void* h = dlopen((kova_test::stage_dir() + "/" + lib.file).c_str(), RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(h, nullptr) << dlerror();
    for (const char* n : names) EXPECT_NE(dlsym(h, n), nullptr) << lib.file << " " << n;
    auto enum_dev = reinterpret_cast<ULONG (*)(BOOL, LPSTR, ULONG*)>(dlsym(h, "SKF_EnumDev"));
    char buf[64];
    ULONG len = sizeof buf;
    ASSERT_EQ(enum_dev(TRUE, buf, &len), SAR_OK);
    EXPECT_EQ(std::string(buf, len), lib.listed) << lib.file;
    dlclose(h);
  }
}

TEST_F(Skf, AnsiTextsKeepTheirBytesThroughTheTokenFile) {
  DEVHANDLE dev = nullptr;
  ASSERT_EQ(SKF_ConnectDev("DEV-K1", &dev), SAR_OK);
  const std::string label = "\xD6\xD0\xCE\xC4 K1";  // "中文" in GBK: no UTF-8 sequence
  ASSERT_EQ(SKF_SetLabel(dev, label.c_str()), SAR_OK);
  DEVINFO info{};
  ASSERT_EQ(SKF_GetDevInfo(dev, &info), SAR_OK);
  EXPECT_EQ(std::string(info.Label), label);
  EXPECT_EQ(SKF_DisConnectDev(dev), SAR_OK);

  const std::string dir = softtoken::tokens_dir() + "/";
  const std::string text = kova_test::read_file(dir + "K1.json");
  EXPECT_NE(text.find("\"" + label + "\""), std::string::npos) << text;
  // The same file under a serial this process has not read, so that the
  // reader parses it; a label written by an older writer as an escape reads
  // as it always did.
  std::string copy = text;
  const size_t serial = copy.find("\"K1\"");
  ASSERT_NE(serial, std::string::npos);
  copy.replace(serial, 4, "\"K9\"");
  kova_test::write_file(dir + "K9.json", copy);
  softtoken::Token t;
  ASSERT_TRUE(softtoken::load("K9", &t));
  EXPECT_EQ(t.label, label);
  copy.replace(copy.find(label), label.size(), "\\u4e2d");
  copy.replace(copy.find("\"K9\""), 4, "\"K8\"");
  kova_test::write_file(dir + "K8.json", copy);
  ASSERT_TRUE(softtoken::load("K8", &t));
  EXPECT_EQ(t.label, "\xE4\xB8\xAD");
}
