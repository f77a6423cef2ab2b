// Signatures per second through the SKF interface against OpenSSL's own on
// the same keys: SM2 over a 32-byte digest, RSA-2048 PKCS #1 v1.5 over a
// 32-byte digest. The target is at least 0.8 of OpenSSL.
#include <benchmark/benchmark.h>
#include <openssl/evp.h>
#include <openssl/rsa.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/codepage.h"
#include "host/extras.h"
#include "host/setupapi.h"
#include "skf.h"
#include "softtoken/keys.h"
#include "softtoken/token.h"

namespace {
struct Key {
  DEVHANDLE dev = nullptr;
  HAPPLICATION app = nullptr;
  HCONTAINER sm2 = nullptr, rsa = nullptr;
  softtoken::Pkey sm2_key, rsa_key;
};

Key& key() {
  static Key k = [] {
    Key k;
    const std::string sysfs = host::machine_root() + "/sysfs";
    std::filesystem::create_directories(sysfs);
    setenv("KOVA_USB_SYSFS", sysfs.c_str(), 1);
    softtoken::Token t;
    t.serial = t.name = "BENCH";
    softtoken::App a;
    a.name = "APP";
    a.user_pin = softtoken::make_pin("12345678", 10);
    a.so_pin = a.user_pin;
    k.sm2_key = softtoken::generate_key(2);
    k.rsa_key = softtoken::generate_key(1);
    for (int type : {2, 1}) {
      softtoken::Container c;
      c.name = type == 2 ? "SM2" : "RSA";
      c.type = type;
      c.sign_key = c.enc_key = softtoken::private_pem(type == 2 ? k.sm2_key.get() : k.rsa_key.get());
      a.containers.push_back(c);
    }
    t.apps.push_back(a);
    softtoken::save(t);
    host::usb_plug(t.vid, t.pid, L"BENCH");
    ULONG retries = 0;
    SKF_ConnectDev("BENCH", &k.dev);
    SKF_OpenApplication(k.dev, "APP", &k.app);
    SKF_VerifyPIN(k.app, USER_TYPE, "12345678", &retries);
    SKF_OpenContainer(k.app, "SM2", &k.sm2);
    SKF_OpenContainer(k.app, "RSA", &k.rsa);
    return k;
  }();
  return k;
}

unsigned char g_digest[32] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                              17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32};

void BM_Skf_Sm2Sign(benchmark::State& s) {
  Key& k = key();
  ECCSIGNATUREBLOB sig;
  for (auto _ : s)
    if (SKF_ECCSignData(k.sm2, g_digest, 32, &sig) != SAR_OK) s.SkipWithError("SKF_ECCSignData failed");
  s.counters["sig/s"] = benchmark::Counter(static_cast<double>(s.iterations()), benchmark::Counter::kIsRate);
}

void BM_OpenSSL_Sm2Sign(benchmark::State& s) {
  Key& k = key();
  unsigned char sig[128];
  for (auto _ : s) {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(k.sm2_key.get(), nullptr);
    size_t n = sizeof sig;
    if (EVP_PKEY_sign_init(c) != 1 || EVP_PKEY_sign(c, sig, &n, g_digest, 32) != 1) s.SkipWithError("EVP_PKEY_sign");
    EVP_PKEY_CTX_free(c);
  }
  s.counters["sig/s"] = benchmark::Counter(static_cast<double>(s.iterations()), benchmark::Counter::kIsRate);
}

void BM_Skf_RsaSign(benchmark::State& s) {
  Key& k = key();
  BYTE sig[256];
  for (auto _ : s) {
    ULONG n = sizeof sig;
    if (SKF_RSASignData(k.rsa, g_digest, 32, sig, &n) != SAR_OK) s.SkipWithError("SKF_RSASignData failed");
  }
  s.counters["sig/s"] = benchmark::Counter(static_cast<double>(s.iterations()), benchmark::Counter::kIsRate);
}

void BM_OpenSSL_RsaSign(benchmark::State& s) {
  Key& k = key();
  unsigned char sig[256];
  for (auto _ : s) {
    EVP_PKEY_CTX* c = EVP_PKEY_CTX_new(k.rsa_key.get(), nullptr);
    size_t n = sizeof sig;
    if (EVP_PKEY_sign_init(c) != 1 || EVP_PKEY_CTX_set_rsa_padding(c, RSA_PKCS1_PADDING) != 1 ||
        EVP_PKEY_sign(c, sig, &n, g_digest, 32) != 1)
      s.SkipWithError("EVP_PKEY_sign");
    EVP_PKEY_CTX_free(c);
  }
  s.counters["sig/s"] = benchmark::Counter(static_cast<double>(s.iterations()), benchmark::Counter::kIsRate);
}
}  // namespace

BENCHMARK(BM_Skf_Sm2Sign);
BENCHMARK(BM_OpenSSL_Sm2Sign);
BENCHMARK(BM_Skf_RsaSign);
BENCHMARK(BM_OpenSSL_RsaSign);
BENCHMARK_MAIN();
