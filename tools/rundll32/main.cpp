// rundll32.exe with the one entry point the suite calls:
// "setupapi,InstallHinfSection <section> <mode> <inf path>" (the comma may be
// followed by a blank; the path may come quoted or in pieces). The INF's
// install section names CopyFiles and AddReg sections; [DestinationDirs]
// gives "DefaultDestDir=<dirid>,<subfolder>" (10: the Windows folder, 11:
// System32). Copied files come from the INF's folder. AddReg lines are
// "HKLM,"key","value name",flags,"text"". Exit status 0 done, 1 bad
// arguments, 2 the INF cannot be read, 3 a step failed. Each run is recorded
// (run/tools.log).
#include "host/extras.h"
#include <windows.h>

#include <cwctype>
#include <map>
#include <string>
#include <vector>

#include "tool_record.h"

namespace {

std::vector<std::wstring> split_csv(const std::wstring& line) {
  std::vector<std::wstring> out;
  std::wstring cur;
  bool quoted = false;
  for (wchar_t c : line) {
    if (c == L'"')
      quoted = !quoted;
    else if (c == L',' && !quoted) {
      out.push_back(host_tool::trim(cur));
      cur.clear();
    } else
      cur += c;
  }
  out.push_back(host_tool::trim(cur));
  return out;
}

std::wstring dirid_folder(const std::wstring& id) {
  wchar_t windows[MAX_PATH] = {0};
  GetWindowsDirectoryW(windows, MAX_PATH);
  if (id == L"11") return std::wstring(windows) + L"\\System32";
  return windows;
}

}  // namespace

int main(int argc, char** argv) {
  host_tool::record_run("rundll32.exe", argc, argv);
  std::wstring all;
  for (int i = 1; i < argc; ++i) all += (i > 1 ? L" " : L"") + host::from_utf8(argv[i]);
  const std::wstring entry = L"setupapi,";
  std::wstring lowered = all;
  for (auto& c : lowered) c = static_cast<wchar_t>(std::towlower(c));
  if (lowered.rfind(entry, 0) != 0) return 1;
  std::wstring rest = host_tool::trim(all.substr(entry.size()));
  const std::wstring fn = L"InstallHinfSection";
  if (rest.size() < fn.size() || lstrcmpiW(rest.substr(0, fn.size()).c_str(), fn.c_str()) != 0) return 1;
  rest = host_tool::trim(rest.substr(fn.size()));
  // "<section> <mode> <path>": the path is the rest of the line.
  const size_t s1 = rest.find(L' ');
  if (s1 == std::wstring::npos) return 1;
  const std::wstring section = rest.substr(0, s1);
  rest = host_tool::trim(rest.substr(s1 + 1));
  const size_t s2 = rest.find(L' ');
  if (s2 == std::wstring::npos) return 1;
  std::wstring inf = host_tool::trim(rest.substr(s2 + 1));
  if (inf.size() >= 2 && inf.front() == L'"' && inf.back() == L'"') inf = inf.substr(1, inf.size() - 2);

  std::vector<std::wstring> lines;
  if (!host_tool::read_lines(inf, &lines)) return 2;
  std::map<std::wstring, std::vector<std::wstring>> sections;
  std::wstring current;
  for (const std::wstring& raw : lines) {
    const std::wstring l = host_tool::trim(raw);
    if (l.empty() || l[0] == L';') continue;
    if (l.front() == L'[' && l.back() == L']') {
      current = l.substr(1, l.size() - 2);
      continue;
    }
    sections[current].push_back(l);
  }
  auto value_of = [&](const std::wstring& sec, const std::wstring& key) {
    for (const std::wstring& l : sections[sec]) {
      const size_t eq = l.find(L'=');
      if (eq != std::wstring::npos && lstrcmpiW(host_tool::trim(l.substr(0, eq)).c_str(), key.c_str()) == 0)
        return host_tool::trim(l.substr(eq + 1));
    }
    return std::wstring();
  };
  int status = 0;
  std::wstring dest = dirid_folder(L"10");
  const std::vector<std::wstring> dd = split_csv(value_of(L"DestinationDirs", L"DefaultDestDir"));
  if (!dd.empty() && !dd[0].empty()) {
    dest = dirid_folder(dd[0]);
    if (dd.size() > 1 && !dd[1].empty()) {
      for (size_t p = 0; (p = dd[1].find(L'\\', p)) != std::wstring::npos; ++p)
        CreateDirectoryW((dest + L"\\" + dd[1].substr(0, p)).c_str(), nullptr);
      dest += L"\\" + dd[1];
    }
  }
  for (const std::wstring& files : split_csv(value_of(section, L"CopyFiles"))) {
    if (files.empty()) continue;
    CreateDirectoryW(dest.c_str(), nullptr);
    for (const std::wstring& f : sections[files])
      if (!CopyFileW((host_tool::folder_of(inf) + L"\\" + f).c_str(), (dest + L"\\" + f).c_str(), FALSE)) status = 3;
  }
  for (const std::wstring& regs : split_csv(value_of(section, L"AddReg"))) {
    if (regs.empty()) continue;
    for (const std::wstring& l : sections[regs]) {
      const std::vector<std::wstring> f = split_csv(l);
      HKEY root = nullptr;
      std::wstring sub;
      if (f.size() < 2 || !host_tool::split_root(f[0] + L"\\" + f[1], &root, &sub)) {
        status = 3;
        continue;
      }
      const bool has_value = f.size() >= 3 && !f[2].empty();
      if (!host_tool::write_key(root, sub, has_value ? &f[2] : nullptr, f.size() >= 5 ? f[4] : std::wstring()))
        status = 3;
    }
  }
  return status;
}
