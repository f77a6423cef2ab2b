// CUser's conversions against iconv doing the same conversion directly, on
// 1 MiB of GBK text (Chinese mixed with ASCII). Prints CUser's time over
// iconv's for each direction; the aim is 1.3 or less.
#include <benchmark/benchmark.h>
#include <iconv.h>

#include <cstdio>
#include <cwchar>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <windows.h>

#include "CUser.h"
#include "host/extras.h"

namespace {

struct Corpus {
  std::string gbk, utf8;
  std::wstring wide;
};

const Corpus& corpus() {
  static const Corpus c = [] {
    Corpus k;
    std::mt19937 gen(42);
    std::wstring w;
    const wchar_t* words[] = {L"key ", L"cert=", L"2024-03-05 ", L"OK. ", L"vid_096e&pid_0305 "};
    size_t gbk_bytes = 0;  // ASCII takes one byte in GBK, a Chinese character two
    while (gbk_bytes < (1u << 20)) {
      if (gen() % 3 == 0) {
        const wchar_t* word = words[gen() % 5];
        w += word;
        gbk_bytes += std::wcslen(word);
      } else {
        for (int i = 0, n = 2 + static_cast<int>(gen() % 8); i < n; ++i, gbk_bytes += 2)
          w.push_back(static_cast<wchar_t>(0x4E00 + gen() % (0x9FA5 - 0x4E00)));
      }
    }
    k.gbk = host::to_bytes(w);
    k.gbk.resize(1u << 20);
    // Do not end on half a character.
    k.wide = host::to_wide(k.gbk);
    if (!k.wide.empty() && k.wide.back() == L'?') k.wide.pop_back();
    k.gbk = host::to_bytes(k.wide);
    k.utf8 = host::utf8(k.wide);
    return k;
  }();
  return c;
}

std::string iconv_convert(iconv_t cd, const char* in, size_t in_len, size_t out_cap) {
  std::string out(out_cap, '\0');
  char* ip = const_cast<char*>(in);
  char* op = &out[0];
  size_t il = in_len, ol = out_cap;
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  iconv(cd, &ip, &il, &op, &ol);
  out.resize(out_cap - ol);
  return out;
}

void run_iconv(benchmark::State& state, const char* to, const char* from, const std::string& input,
               size_t out_factor) {
  iconv_t cd = iconv_open(to, from);
  if (cd == reinterpret_cast<iconv_t>(-1)) {
    state.SkipWithError("iconv_open failed");
    return;
  }
  for (auto _ : state) benchmark::DoNotOptimize(iconv_convert(cd, input.data(), input.size(), input.size() * out_factor));
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * input.size()));
}

std::string wide_bytes() {
  const auto& w = corpus().wide;
  return std::string(reinterpret_cast<const char*>(w.data()), w.size() * sizeof(wchar_t));
}

void BM_CUser_AnsiToWide(benchmark::State& state) {
  for (auto _ : state) {
    CUser u;
    benchmark::DoNotOptimize(u.AnsiToWide(corpus().gbk.c_str()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus().gbk.size()));
}
void BM_Iconv_AnsiToWide(benchmark::State& state) { run_iconv(state, "WCHAR_T", "GBK", corpus().gbk, 4); }

void BM_CUser_WideToAnsi(benchmark::State& state) {
  for (auto _ : state) {
    CUser u;
    benchmark::DoNotOptimize(u.WideToAnsi(corpus().wide.c_str()));
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus().gbk.size()));
}
void BM_Iconv_WideToAnsi(benchmark::State& state) {
  static const std::string in = wide_bytes();
  iconv_t cd = iconv_open("GBK", "WCHAR_T");
  for (auto _ : state) benchmark::DoNotOptimize(iconv_convert(cd, in.data(), in.size(), in.size() / 2 + 16));
  iconv_close(cd);
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus().gbk.size()));
}

void BM_CUser_AnsiToUtf8(benchmark::State& state) {
  CUser u;
  for (auto _ : state) benchmark::DoNotOptimize(u.AnsiToUtf8(corpus().gbk));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus().gbk.size()));
}
void BM_Iconv_AnsiToUtf8(benchmark::State& state) { run_iconv(state, "UTF-8", "GBK", corpus().gbk, 2); }

void BM_CUser_Utf8ToAnsi(benchmark::State& state) {
  CUser u;
  for (auto _ : state) benchmark::DoNotOptimize(u.Utf8ToAnsi(corpus().utf8));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus().gbk.size()));
}
void BM_Iconv_Utf8ToAnsi(benchmark::State& state) { run_iconv(state, "GBK", "UTF-8", corpus().utf8, 1); }

BENCHMARK(BM_CUser_AnsiToWide)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Iconv_AnsiToWide)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CUser_WideToAnsi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Iconv_WideToAnsi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CUser_AnsiToUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Iconv_AnsiToUtf8)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_CUser_Utf8ToAnsi)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Iconv_Utf8ToAnsi)->Unit(benchmark::kMillisecond);

// Keeps each run's time per iteration so that the ratios can be printed.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    for (const auto& r : runs)
      if (!r.error_occurred) times_[r.benchmark_name()] = r.GetAdjustedRealTime();
    ConsoleReporter::ReportRuns(runs);
  }
  void PrintRatios() const {
    std::printf("\nCUser time / iconv time (target <= 1.30):\n");
    for (const char* op : {"AnsiToWide", "WideToAnsi", "AnsiToUtf8", "Utf8ToAnsi"}) {
      auto a = times_.find(std::string("BM_CUser_") + op);
      auto b = times_.find(std::string("BM_Iconv_") + op);
      if (a == times_.end() || b == times_.end() || b->second <= 0) continue;
      double ratio = a->second / b->second;
      std::printf("  %-11s %.2fx %s\n", op, ratio, ratio <= 1.3 ? "ok" : "SLOWER THAN TARGET");
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  corpus();
  RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.PrintRatios();
  benchmark::Shutdown();
  return 0;
}
