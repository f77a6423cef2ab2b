// Registry reads and writes per second on a machine root of its own.
#include <benchmark/benchmark.h>
#include <windows.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {
HKEY bench_key() {
  static HKEY k = [] {
    HKEY h = nullptr;
    RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\KOVA\\Bench", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &h, nullptr);
    return h;
  }();
  return k;
}

void BM_SetDword(benchmark::State& state) {
  DWORD v = 0;
  for (auto _ : state) {
    ++v;
    if (RegSetValueExW(bench_key(), L"Counter", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4)) state.SkipWithError("set");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_QueryDword(benchmark::State& state) {
  DWORD v = 7, size = 4;
  RegSetValueExW(bench_key(), L"Port", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
  for (auto _ : state) {
    size = 4;
    if (RegQueryValueExW(bench_key(), L"port", nullptr, nullptr, reinterpret_cast<LPBYTE>(&v), &size))
      state.SkipWithError("query");
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_QueryString(benchmark::State& state) {
  const std::wstring text = L"C:\\Program Files\\KOVA\\Solvara\\Solvara.exe";
  RegSetValueExW(bench_key(), L"Path", 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  wchar_t buf[512];
  for (auto _ : state) {
    DWORD size = sizeof buf;
    if (RegQueryValueExW(bench_key(), L"Path", nullptr, nullptr, reinterpret_cast<LPBYTE>(buf), &size))
      state.SkipWithError("query");
  }
  state.SetItemsProcessed(state.iterations());
}

// A certificate blob of several KB, as the certificate stores keep them.
void BM_SetBlob(benchmark::State& state) {
  std::string blob(static_cast<size_t>(state.range(0)), '\x5a');
  for (auto _ : state) {
    if (RegSetValueExW(bench_key(), L"Blob", 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob.data()),
                       static_cast<DWORD>(blob.size())))
      state.SkipWithError("set");
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

void BM_QueryBlob(benchmark::State& state) {
  std::string blob(static_cast<size_t>(state.range(0)), '\x5a');
  RegSetValueExW(bench_key(), L"Blob", 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob.data()),
                 static_cast<DWORD>(blob.size()));
  for (auto _ : state) {
    DWORD size = static_cast<DWORD>(blob.size());
    if (RegQueryValueExW(bench_key(), L"Blob", nullptr, nullptr, reinterpret_cast<LPBYTE>(&blob[0]), &size))
      state.SkipWithError("query");
  }
  state.SetBytesProcessed(state.iterations() * state.range(0));
}

// Walking every sub-key of a store with many certificates.
void BM_EnumKeys(benchmark::State& state) {
  HKEY store = nullptr;
  RegCreateKeyExW(bench_key(), L"Store", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &store, nullptr);
  for (int i = 0; i < state.range(0); ++i) {
    HKEY c;
    RegCreateKeyExW(store, (L"Cert" + std::to_wstring(i)).c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &c, nullptr);
    RegCloseKey(c);
  }
  for (auto _ : state) {
    wchar_t name[256];
    DWORD i = 0;
    for (;; ++i) {
      DWORD len = 256;
      if (RegEnumKeyExW(store, i, name, &len, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    }
    if (i != static_cast<DWORD>(state.range(0))) state.SkipWithError("count");
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
  RegCloseKey(store);
}

void BM_OpenClose(benchmark::State& state) {
  for (auto _ : state) {
    HKEY k;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\KOVA\\Bench", 0, KEY_READ, &k)) state.SkipWithError("open");
    RegCloseKey(k);
  }
  state.SetItemsProcessed(state.iterations());
}
}  // namespace

BENCHMARK(BM_SetDword);
BENCHMARK(BM_QueryDword);
BENCHMARK(BM_QueryString);
BENCHMARK(BM_SetBlob)->Arg(4096)->Arg(16384);
BENCHMARK(BM_QueryBlob)->Arg(4096)->Arg(16384);
BENCHMARK(BM_EnumKeys)->Arg(1000);
BENCHMARK(BM_OpenClose);

int main(int argc, char** argv) {
  // A machine root of its own, removed afterwards, unless KOVA_ROOT names one.
  std::string made;
  if (!std::getenv("KOVA_ROOT")) {
    std::string tmpl = (std::filesystem::temp_directory_path() / "kova-bench-XXXXXX").string();
    if (!mkdtemp(tmpl.data())) return 1;
    made = tmpl;
    setenv("KOVA_ROOT", made.c_str(), 1);
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  if (!made.empty()) std::filesystem::remove_all(made);
  return 0;
}
