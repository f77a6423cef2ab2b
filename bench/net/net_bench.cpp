// Version-list parsing of a 10,000-entry list and CertNameToStrW over
// 10,000 certificates; items/s in the counters gives the time per item.
#include <benchmark/benchmark.h>

#include <windows.h>
#include <wincrypt.h>

#include <string>
#include <vector>

#include "KovaLogging.h"
#include "VersionInfo.h"
#include "test_certs.h"

KOVA_LOGGING_OWN

static void BM_VersionList10000(benchmark::State& state) {
  std::string text = "{\"data\":[";
  for (int i = 0; i < 10000; ++i) {
    if (i) text += ",";
    text += "{\"ownerCode\":\"d41d8cd98f00b204e9800998ecf8427e\",\"ownerId\":1,\"pidvid\":\"vid_055c&pid_e618\","
            "\"verCrtOpr\":\"admin\",\"verCrtTm\":\"2026-11-02 10:00:00\",\"verEnable\":1,\"verId\":" +
            std::to_string(i) +
            ",\"verMain\":3,\"verName\":\"pkg.zip\",\"verPatch\":7,\"verPublishTm\":\"2026-11-03\",\"verSeconday\":1,"
            "\"verType\":1,\"verUpdOpr\":\"admin\",\"verVersion\":\"3.1.0.7\",\"verUpdTm\":\"2026-11-03\","
            "\"verUrl\":\"/files/pkg.zip\"}";
  }
  text += "]}";
  for (auto _ : state) {
    Json::Value root;
    Json::Reader().parse(text, root, true);
    auto list = JsonToVersionList(root);
    benchmark::DoNotOptimize(list.data());
  }
  state.SetItemsProcessed(state.iterations() * 10000);
}
BENCHMARK(BM_VersionList10000)->Unit(benchmark::kMillisecond);

static void BM_CertNameToStr10000(benchmark::State& state) {
  std::vector<PCCERT_CONTEXT> certs;
  for (int i = 0; i < 10000; ++i) {
    net_test::CertSpec s;
    s.subject = {{"C", "CN"}, {"ST", "广东"}, {"L", "深圳"}, {"O", "公司" + std::to_string(i)}, {"OU", "unit"},
                 {"2.5.4.1", "ORG" + std::to_string(i)}, {"2.5.4.1111", "91440300MA5X"}, {"CN", "名字"}};
    std::string der = net_test::make_cert(s);
    certs.push_back(CertCreateCertificateContext(X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
                                                 static_cast<DWORD>(der.size())));
  }
  wchar_t buf[2048];
  for (auto _ : state) {
    for (PCCERT_CONTEXT c : certs)
      benchmark::DoNotOptimize(CertNameToStrW(X509_ASN_ENCODING, &c->pCertInfo->Subject, CERT_X500_NAME_STR, buf, 2048));
  }
  state.SetItemsProcessed(state.iterations() * 10000);
  for (PCCERT_CONTEXT c : certs) CertFreeCertificateContext(c);
}
BENCHMARK(BM_CertNameToStr10000)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
