#include "fuzz_support.h"

#include <stdlib.h>

#include <cstdio>
#include <filesystem>

#include "host/extras.h"

namespace fs = std::filesystem;

namespace kova_fuzz {
namespace {
std::string& root_path() {
  static std::string path;
  return path;
}

void remove_root() {
  std::error_code ec;
  if (!root_path().empty()) fs::remove_all(root_path(), ec);
}

// Before any static initialiser of the suite's code looks for its root.
__attribute__((constructor(101))) void make_root() {
  std::string tmpl = (fs::temp_directory_path() / "kova-fuzz-XXXXXX").string();
  if (!mkdtemp(tmpl.data())) std::abort();
  root_path() = tmpl;
  setenv("KOVA_ROOT", tmpl.c_str(), 1);
  // The test clock: no harness waits for real time.
  setenv("KOVA_TIME_SCALE", "1000", 1);
  std::atexit(remove_root);
}
}  // namespace

const std::string& root() { return root_path(); }

std::string put_file(const std::string& name, const uint8_t* data, size_t size) {
  const std::string path = root() + "/" + name;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) std::abort();
  if (size && std::fwrite(data, 1, size, f) != size) std::abort();
  std::fclose(f);
  return path;
}

std::wstring windows_path(const std::string& unix_path) { return host::windows_path(unix_path); }
}  // namespace kova_fuzz
