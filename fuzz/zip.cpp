// The base library's zip reader over an archive from outside: the entries'
// list and information, and unpacking into a folder. Whatever an archive
// names, what it unpacks stays inside that folder: nothing else in the run's
// root appears or changes, and nothing inside is a link that leads out.
#include <cstdlib>
#include <filesystem>
#include <set>
#include <string>

#include "ZipUnpacker.h"
#include "fuzz_support.h"

namespace fs = std::filesystem;

namespace {
// Every path under the root but the unpack folder, with its size.
std::set<std::string> outside_of(const fs::path& root, const fs::path& out) {
  std::set<std::string> seen;
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(root, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec)) {
    if (it->path() == out) {
      it.disable_recursion_pending();
      continue;
    }
    std::error_code size_ec;
    const auto size = it->is_regular_file(size_ec) ? it->file_size(size_ec) : 0;
    seen.insert(it->path().string() + "\t" + std::to_string(size));
  }
  return seen;
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string out = kova_fuzz::root() + "/out";
  static const std::wstring zip = kova_fuzz::windows_path(kova_fuzz::root() + "/in.zip");
  static const std::wstring target = kova_fuzz::windows_path(out);
  kova_fuzz::put_file("in.zip", data, size);
  const std::set<std::string> before = outside_of(kova_fuzz::root(), out);
  {
    ZipReader z;
    if (z.Open(zip.c_str())) {
      z.GetFileCount();
      for (bool more = z.GotoFirstFile(); more; more = z.GotoNextFile()) {
        ZipEntryInfo info;
        z.GetCurrentFileInfo(info);
      }
      z.GotoFirstFile(L"dll");
      z.ExtractAll(target.c_str(), size % 2 == 0);
      z.Close();
    }
  }
  if (outside_of(kova_fuzz::root(), out) != before) std::abort();
  std::error_code ec;
  for (auto it = fs::recursive_directory_iterator(out, ec); !ec && it != fs::recursive_directory_iterator();
       it.increment(ec))
    if (it->is_symlink()) std::abort();
  fs::remove_all(out, ec);
  return 0;
}
