// msiexec.exe: "msiexec /i package [/qn]". A package here is a text file of
// sections, the installation's effects in the order they happen:
//   [Registry]  lines "ROOT\key" or "ROOT\key|value name|text": keys created, values set;
//   [Files]     lines "destination=source": files copied (a source without a
//               folder is taken from the package's folder, one that begins
//               with "/" names a file of the machine that runs the build);
//   [Register]  lines naming self-registering servers to register.
// Exit status as Windows' installer gives it: 0 done, 1619 the package cannot
// be opened, 1639 bad arguments, 1603 an installation step failed (a parent
// here sees their low byte). Each run is recorded (run/tools.log) as it
// ends, its effects in place: a caller that does not wait for the installer
// (as the shell's "open" does not) can wait for the record.
#include "host/extras.h"
#include <windows.h>

#include <objbase.h>

#include <filesystem>
#include <string>
#include <vector>

#include "tool_record.h"

namespace {
bool is_switch(const std::wstring& a, const wchar_t* s) {
  return (a[0] == L'/' || a[0] == L'-') && lstrcmpiW(a.c_str() + 1, s) == 0;
}
}  // namespace

int main(int argc, char** argv) {
  struct RecordAtEnd {
    int argc;
    char** argv;
    ~RecordAtEnd() { host_tool::record_run("msiexec.exe", argc, argv); }
  } record{argc, argv};
  std::wstring package;
  for (int i = 1; i < argc; ++i) {
    const std::wstring a = host::from_utf8(argv[i]);
    if (a.empty()) continue;
    if (is_switch(a, L"i") || is_switch(a, L"package")) {
      if (i + 1 >= argc) return 1639;
      package = host::from_utf8(argv[++i]);
    } else if (is_switch(a, L"qn") || is_switch(a, L"quiet") || is_switch(a, L"norestart")) {
      // There is no user interface to leave out.
    } else {
      return 1639;
    }
  }
  if (package.empty()) return 1639;
  std::vector<std::wstring> lines;
  if (!host_tool::read_lines(package, &lines)) return 1619;
  CoInitialize(nullptr);
  std::wstring section;
  int status = 0;
  for (const std::wstring& raw : lines) {
    const std::wstring line = host_tool::trim(raw);
    if (line.empty() || line[0] == L';') continue;
    if (line.front() == L'[' && line.back() == L']') {
      section = line.substr(1, line.size() - 2);
      continue;
    }
    bool ok = true;
    if (section == L"Registry") {
      std::wstring key = line, name, value;
      const size_t bar = line.find(L'|');
      if (bar != std::wstring::npos) {
        key = line.substr(0, bar);
        const size_t bar2 = line.find(L'|', bar + 1);
        name = line.substr(bar + 1, bar2 == std::wstring::npos ? std::wstring::npos : bar2 - bar - 1);
        value = bar2 == std::wstring::npos ? std::wstring() : line.substr(bar2 + 1);
      }
      HKEY root = nullptr;
      std::wstring sub;
      ok = host_tool::split_root(key, &root, &sub) &&
           host_tool::write_key(root, sub, bar == std::wstring::npos ? nullptr : &name, value);
    } else if (section == L"Files") {
      const size_t eq = line.find(L'=');
      if (eq == std::wstring::npos) continue;
      const std::wstring dest = line.substr(0, eq);
      std::wstring source = line.substr(eq + 1);
      if (source.find_first_of(L"\\/") == std::wstring::npos) source = host_tool::folder_of(package) + L"\\" + source;
      std::error_code ec;
      std::filesystem::create_directories(host::unix_path(host_tool::folder_of(dest)), ec);
      // A package made by the build names its files where the build put them.
      const std::string from = source[0] == L'/' ? host::utf8(source) : host::unix_path(source);
      ok = std::filesystem::copy_file(from, host::unix_path(dest), std::filesystem::copy_options::overwrite_existing,
                                      ec);
    } else if (section == L"Register") {
      ok = host_tool::register_server(line);
    }
    if (!ok) status = 1603;
  }
  CoUninitialize();
  return status;
}
