// A key vendor's driver package, uninstaller and resident program in one: what
// it does is read from its own section (its file name) of C:\FakeVendor\plan.ini
// of the machine root, and every run appends "<file name>|<arguments>" to
// C:\FakeVendor\runs.log.
//
// Keys of a section:
//   Role     install | uninstall | monitor
//   Mode     ok | fail (exit code 3) | hang (never ends)
//   Silent   1: without "/VERYSILENT" and "/SP-" the installer would ask the
//            user, so it fails with exit code 5
//   Dir      install folder (Windows path)
//   Files    files written into Dir, "|"-separated
//   Copies   copies of this program written into Dir under these names (the
//            uninstaller and the resident program of a real package; each
//            has a section of its own)
//   System   files written into the system folder
//   Key, Name, Value   a string value written below HKEY_LOCAL_MACHINE
//   Keys     further keys created below HKEY_LOCAL_MACHINE
//   Run      a value of HKLM\SOFTWARE\Microsoft\Windows\CurrentVersion\Run
// An uninstaller removes its Files from Dir and the value Key\Name, and leaves
// the rest (its own copies, the folder, system files, further keys, the Run
// value) to whoever cleans up after it, as vendors' uninstallers do.
#include <windows.h>

#include <string>
#include <vector>

#include "host/extras.h"

namespace {

const wchar_t* kPlan = L"C:\\FakeVendor\\plan.ini";

std::wstring read(const std::wstring& section, const wchar_t* key) {
  wchar_t buffer[2048] = {0};
  GetPrivateProfileStringW(section.c_str(), key, L"", buffer, 2048, kPlan);
  return buffer;
}

std::vector<std::wstring> split(const std::wstring& list) {
  std::vector<std::wstring> out;
  size_t start = 0;
  while (start <= list.size() && !list.empty()) {
    size_t bar = list.find(L'|', start);
    std::wstring part = list.substr(start, bar == std::wstring::npos ? std::wstring::npos : bar - start);
    if (!part.empty()) out.push_back(part);
    if (bar == std::wstring::npos) break;
    start = bar + 1;
  }
  return out;
}

void write_file(const std::wstring& path, const std::string& text) {
  HANDLE f = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (f == INVALID_HANDLE_VALUE) return;
  DWORD written = 0;
  WriteFile(f, text.data(), static_cast<DWORD>(text.size()), &written, nullptr);
  CloseHandle(f);
}

void append_log(const std::string& line) {
  CreateDirectoryW(L"C:\\FakeVendor", nullptr);
  FILE* f = _wfopen(L"C:\\FakeVendor\\runs.log", L"ab");
  if (!f) return;
  std::fputs((line + "\n").c_str(), f);
  std::fclose(f);
}

void make_dirs(const std::wstring& dir) {
  for (size_t at = dir.find(L'\\', 3); ; at = dir.find(L'\\', at + 1)) {
    CreateDirectoryW(dir.substr(0, at).c_str(), nullptr);
    if (at == std::wstring::npos) break;
  }
}

void set_value(const std::wstring& key, const std::wstring& name, const std::wstring& value) {
  HKEY k = nullptr;
  if (RegCreateKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != 0)
    return;
  RegSetValueExW(k, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(value.c_str()),
                 static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
}

std::wstring system_dir() {
  wchar_t buffer[MAX_PATH] = {0};
  GetSystemDirectoryW(buffer, MAX_PATH);
  return std::wstring(buffer) + L"\\";
}

}  // namespace

int main(int argc, char** argv) {
  wchar_t self[MAX_PATH] = {0};
  GetModuleFileNameW(nullptr, self, MAX_PATH);
  std::wstring me = self;
  std::wstring name = me.substr(me.find_last_of(L'\\') + 1);
  std::string args;
  for (int i = 1; i < argc; ++i) args += std::string(i > 1 ? " " : "") + argv[i];
  append_log(host::utf8(name) + "|" + args);

  std::wstring role = read(name, L"Role"), mode = read(name, L"Mode");
  if (mode == L"hang")
    for (;;) Sleep(1000);
  if (mode == L"fail") return 3;
  if (read(name, L"Silent") == L"1" && (args.find("/VERYSILENT") == std::string::npos ||
                                         args.find("/SP-") == std::string::npos))
    return 5;

  std::wstring dir = read(name, L"Dir");
  if (!dir.empty() && dir.back() != L'\\') dir += L'\\';
  if (role == L"install") {
    make_dirs(dir.substr(0, dir.size() - 1));
    for (const std::wstring& f : split(read(name, L"Files"))) write_file(dir + f, "vendor file\n");
    for (const std::wstring& c : split(read(name, L"Copies"))) CopyFileW(me.c_str(), (dir + c).c_str(), FALSE);
    for (const std::wstring& f : split(read(name, L"System"))) write_file(system_dir() + f, "vendor library\n");
    if (!read(name, L"Key").empty()) set_value(read(name, L"Key"), read(name, L"Name"), read(name, L"Value"));
    for (const std::wstring& k : split(read(name, L"Keys"))) set_value(k, L"DisplayName", name);
    if (!read(name, L"Run").empty())
      set_value(L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", read(name, L"Run"), dir + L"monitor.exe");
  } else if (role == L"uninstall") {
    for (const std::wstring& f : split(read(name, L"Files"))) DeleteFileW((dir + f).c_str());
    HKEY k = nullptr;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, read(name, L"Key").c_str(), 0, KEY_ALL_ACCESS, &k) == 0) {
      RegDeleteValueW(k, read(name, L"Name").c_str());
      RegCloseKey(k);
    }
  }
  return 0;
}
