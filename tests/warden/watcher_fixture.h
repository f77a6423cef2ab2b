// A program folder on the case's machine root ("C:\Program Files\Kova", a
// path with a blank), the suite's programs copied into it from the stage, a
// recording main program, and waits on what the programs do.
#pragma once

#include <gtest/gtest.h>
#include <host/extras.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kova_test/support.h"

namespace watcher_test {
namespace fs = std::filesystem;

inline std::string program_folder() { return kova_test::root() + "/drive_c/Program Files/Kova"; }
inline std::wstring program_folder_windows() { return L"C:\\Program Files\\Kova\\"; }

// Copies a program of the stage (or of the test build) into the program folder, as `name`.
inline std::string install(const std::string& from, const std::string& name) {
  fs::create_directories(program_folder());
  const std::string to = program_folder() + "/" + name;
  fs::copy_file(from, to, fs::copy_options::overwrite_existing);
  return to;
}
inline std::string install_stage(const std::string& name) { return install(kova_test::stage_dir() + "/" + name, name); }
// The recording main program as Kestrovane.exe (or another name).
inline std::string install_fake_main(const std::string& name = "Kestrovane.exe") {
  return install(kova_test::build_dir() + "/tests/fake_kestrovane", name);
}

// The starts the recording main program logged: its arguments, '|'-joined.
inline std::vector<std::string> main_starts() {
  std::vector<std::string> out;
  std::ifstream in(kova_test::root() + "/kestrovane.log");
  std::string line;
  while (std::getline(in, line)) {
    if (line.size() > 2 && line[0] == '[') out.push_back(line.substr(1, line.rfind(']') - 1));
  }
  return out;
}

// The support's wait with the longer patience that programs starting
// programs need on a loaded machine.
inline bool wait_until(const std::function<bool()>& done, int ms = 15000) { return kova_test::wait_until(done, ms); }

// Ids of this root's processes whose program file is named `exe` (exact case).
inline std::vector<DWORD> processes_named(const std::wstring& exe) {
  std::vector<DWORD> out;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return out;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL more = Process32FirstW(snap, &e); more; more = Process32NextW(snap, &e))
    if (exe == e.szExeFile) out.push_back(e.th32ProcessID);
  CloseHandle(snap);
  return out;
}
inline void kill_all(const std::wstring& exe) {
  for (DWORD pid : processes_named(exe)) {
    if (HANDLE h = OpenProcess(PROCESS_TERMINATE, FALSE, pid)) {
      TerminateProcess(h, 1);
      WaitForSingleObject(h, 5000);
      CloseHandle(h);
    }
  }
}

// A child program that runs until it ends or the case is over.
class Child {
 public:
  Child() = default;
  Child(const std::string& program, std::vector<std::wstring> args) {
    args.insert(args.begin(), host::from_utf8(program));
    h_ = host::spawn_process(program, args);
  }
  Child(Child&& o) noexcept : h_(o.h_) { o.h_ = nullptr; }
  Child& operator=(Child&& o) noexcept {
    std::swap(h_, o.h_);
    return *this;
  }
  ~Child() {
    if (!h_) return;
    TerminateProcess(h_, 1);
    wait(5000);
    CloseHandle(h_);
  }
  bool started() const { return h_ != nullptr; }
  // The exit code once it ended within `ms` real milliseconds, else -1.
  // Real time: a case may run its programs on the test clock.
  long wait(int ms = 15000) {
    if (!h_ || !wait_until([&] { return WaitForSingleObject(h_, 0) == WAIT_OBJECT_0; }, ms)) return -1;
    DWORD code = 0;
    GetExitCodeProcess(h_, &code);
    return static_cast<long>(code);
  }
  bool running() { return h_ && WaitForSingleObject(h_, 0) == WAIT_TIMEOUT; }

 private:
  HANDLE h_ = nullptr;
};

// kova-machine plug / unplug on the case's root.
inline void plug(const std::string& vid, const std::string& pid, const std::string& serial, bool in = true) {
  std::string out;
  ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/kova-machine", in ? "plug" : "unplug", vid, pid, serial}, &out),
            0)
      << out;
}

// The text of a value, "<none>" when the key or the value is missing.
inline std::wstring reg_text(HKEY root, const std::wstring& key, const wchar_t* value, REGSAM view = 0) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ | view, &k) != ERROR_SUCCESS) return L"<none>";
  wchar_t buf[1024] = {};
  DWORD size = sizeof buf - sizeof(wchar_t), type = 0;
  LSTATUS rc = RegQueryValueExW(k, value, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS ? std::wstring(buf) : L"<none>";
}
inline bool reg_key_exists(HKEY root, const std::wstring& key) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}
inline void reg_set_text(HKEY root, const std::wstring& key, const wchar_t* value, const std::wstring& text) {
  HKEY k = nullptr;
  ASSERT_EQ(RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr), ERROR_SUCCESS);
  RegSetValueExW(k, value, 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                 static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
}
}  // namespace watcher_test
