// The base library's zip reader over an archive from outside: the entries'
// list and information, and unpacking into a folder.
#include <filesystem>

#include "ZipUnpacker.h"
#include "fuzz_support.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const std::string out = kova_fuzz::root() + "/out";
  static const std::wstring zip = kova_fuzz::windows_path(kova_fuzz::root() + "/in.zip");
  static const std::wstring target = kova_fuzz::windows_path(out);
  kova_fuzz::put_file("in.zip", data, size);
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
  std::error_code ec;
  std::filesystem::remove_all(out, ec);
  return 0;
}
