// The processor time of one SOF call that the server refuses at once (no one
// listens on its port): what the proxy itself costs around the exchange.
#include <benchmark/benchmark.h>

#include "sof/soapSender.h"

static void BM_SofCallRefused(benchmark::State& state) {
  soapSender::SetServer("127.0.0.1", 1);
  for (auto _ : state) {
    WS1__SOF_USCOREGetSignMethod request;
    std::string reply;
    benchmark::DoNotOptimize(soapSender::SOF_GetSignMethod(&request, reply));
  }
}
BENCHMARK(BM_SofCallRefused)->MeasureProcessCPUTime()->Unit(benchmark::kMicrosecond);

BENCHMARK_MAIN();
