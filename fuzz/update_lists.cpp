// What KestrovaneUpdate reads from its server and from a package: the version
// answer (the package's name, version, address and digests) and the
// package's file list VersionFileList.xml. Whatever they hold, a package
// name it accepts is one file in update\, and a list entry it accepts (by
// the installation's own tests) names a place inside the program folder.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "KovaLogging.h"
#include "PackageVersionInfo.h"
#include "UpdatePackage.h"
#include "fuzz_support.h"
#include "host/extras.h"

KOVA_LOGGING_OWN

namespace fs = std::filesystem;

namespace {
// Inside `folder` (a Windows path ending in a backslash), as the file system
// would resolve the joined path: the host's mapping, then "." and ".." taken
// away lexically.
bool inside(const std::wstring& folder, const std::wstring& joined) {
  const fs::path base = fs::path(host::unix_path(folder)).lexically_normal();
  const fs::path full = fs::path(host::unix_path(joined)).lexically_normal();
  const std::string b = base.string(), f = full.string();
  const std::string prefix = b.back() == '/' ? b : b + "/";
  return f.compare(0, prefix.size(), prefix) == 0 && f.size() > prefix.size();
}
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::wstring program = kova_fuzz::windows_path(kova_fuzz::root() + "/program") + L"\\";
  static const std::string list = kova_fuzz::root() + "/VersionFileList.xml";
  const std::string text(reinterpret_cast<const char*>(data), size);

  PackageVersionInfo answer;
  if (answer.Parse(text) == 0 && IsPlainName(answer.verName) &&
      !inside(program + L"update\\", program + L"update\\" + answer.verName))
    std::abort();

  kova_fuzz::put_file("VersionFileList.xml", data, size);
  VersionFileListReader reader;
  if (reader.Open(list) != 0) return 0;
  int n = 0;
  for (int rc = reader.First(); rc == 0 && n < 256; rc = reader.Next(), ++n) {
    const VersionFileEntry& e = reader.Entry();
    if (!IsPlainName(e.FILENAME) || !UpdatePackage::IsSafeRelativePath(e.PATH)) continue;
    const std::wstring target = program + e.PATH + (e.PATH.empty() ? L"" : L"\\") + e.FILENAME;
    if (!inside(program, target)) std::abort();
  }
  return 0;
}
