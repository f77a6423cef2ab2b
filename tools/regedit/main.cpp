// regedit.exe as the suite starts it: "regedit /s file.reg" imports without
// asking; "regedit /e file.reg KEY" writes KEY with its sub-keys to a file.
// Exit status 0 when the whole file was applied (or written), else 1.
#include "host/extras.h"
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {
std::wstring lower(std::wstring s) {
  for (auto& c : s)
    if (c >= L'A' && c <= L'Z') c = static_cast<wchar_t>(c + 32);
  return s;
}

bool is_switch(const std::wstring& a, wchar_t letter) {
  return a.size() == 2 && (a[0] == L'/' || a[0] == L'-') && lower(a)[1] == letter;
}

int usage() {
  std::fprintf(stderr, "usage: regedit [/s] file.reg ...\n       regedit /e file.reg KEY\n");
  return 2;
}
}  // namespace

int main(int argc, char** argv) {
  std::vector<std::wstring> args;
  for (int i = 1; i < argc; ++i) args.push_back(host::from_utf8(argv[i]));
  if (args.empty()) return usage();
  if (is_switch(args[0], L'e')) {
    if (args.size() != 3) return usage();
    LONG rc = host::reg_export_file(args[1], args[2]);
    if (rc != ERROR_SUCCESS) std::fprintf(stderr, "regedit: export failed (%ld)\n", static_cast<long>(rc));
    return rc == ERROR_SUCCESS ? 0 : 1;
  }
  bool silent = false;
  std::vector<std::wstring> files;
  for (const auto& a : args) {
    if (is_switch(a, L's'))
      silent = true;
    else if (a.size() == 2 && (a[0] == L'/' || a[0] == L'-'))
      continue;  // other switches of the Windows tool change nothing here
    else
      files.push_back(a);
  }
  if (files.empty()) return usage();
  int status = 0;
  for (const auto& f : files) {
    LONG rc = host::reg_import_file(f);
    if (rc != ERROR_SUCCESS) {
      status = 1;
      if (!silent) std::fprintf(stderr, "regedit: %s: import failed (%ld)\n", host::utf8(f).c_str(), static_cast<long>(rc));
    }
  }
  return status;
}
