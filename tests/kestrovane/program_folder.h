// The main program's folder on a fresh machine root: the staged skins,
// configuration and texts copied (tests change them), the modules and
// Solvara linked from the stage, Kestrovane.exe copied when it runs as a
// process of its own (the program's folder is where its file lies).
#pragma once

#include <gtest/gtest.h>
#include <host/extras.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "kova_test/support.h"

namespace kes_test {
namespace fs = std::filesystem;

// The seven module libraries in the order the main program loads them.
inline const std::vector<std::string>& ModuleFiles() {
  static const std::vector<std::string> files = {"PlugGuard.dll",    "TokenSetup.dll", "SealKeeper.dll",
                                                 "VersionScout.dll", "HostProbe.dll",  "WebLink.dll",
                                                 "RenewAgent.dll"};
  return files;
}

// The modules that the build put into the stage.
inline std::vector<std::string> StagedModules() {
  std::vector<std::string> out;
  for (auto& m : ModuleFiles())
    if (fs::exists(kova_test::stage_dir() + "/" + m)) out.push_back(m);
  return out;
}

struct FolderOptions {
  bool solvara = true;
  bool copy_program = false;
  std::vector<std::string> leave_out;  // module files not to put there
};

inline std::string MakeProgramFolder(const FolderOptions& o = {}) {
  const std::string stage = kova_test::stage_dir();
  const std::string dir = kova_test::root() + "/prog";
  fs::create_directories(dir);
  for (const char* sub : {"skin", "conf", "Languages"})
    fs::copy(stage + "/" + sub, dir + "/" + sub, fs::copy_options::recursive | fs::copy_options::overwrite_existing);
  for (auto& m : StagedModules())
    if (std::find(o.leave_out.begin(), o.leave_out.end(), m) == o.leave_out.end())
      fs::create_symlink(stage + "/" + m, dir + "/" + m);
  if (fs::exists(stage + "/ShareEasylogging++.dll"))
    fs::create_symlink(stage + "/ShareEasylogging++.dll", dir + "/ShareEasylogging++.dll");
  if (o.solvara) fs::create_directory_symlink(stage + "/Solvara", dir + "/Solvara");
  if (o.copy_program) {
    fs::copy_file(stage + "/Kestrovane.exe", dir + "/Kestrovane.exe");
    fs::permissions(dir + "/Kestrovane.exe", fs::perms::owner_all);
  }
  return dir;
}

// Waits for what a program does on its own. The bound is generous: programs
// built for the sanitizers start slowly on a loaded machine.
inline bool WaitUntil(const std::function<bool()>& done, int timeout_ms = 60000) {
  return kova_test::wait_until(done, timeout_ms);
}

// Waits until hwnd's thread has handled what was posted to it before this
// call: its posted queue is first in, first out, so once a mark posted now
// is reached, what an earlier posted message does is done. False when the
// window is gone.
inline bool PostedHandled(HWND hwnd, int timeout_ms = 60000) {
  auto reached = std::make_shared<std::atomic<bool>>(false);
  if (!host::post_to_window_thread(hwnd, [reached] { *reached = true; })) return false;
  return WaitUntil([&] { return reached->load(); }, timeout_ms);
}

// The port Solvara published, 0 while there is none.
inline DWORD PublishedPort() {
  DWORD port = 0, size = sizeof port, type = 0;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"SoftWare\\KOVA\\Solvara", 0, KEY_READ, &key) != ERROR_SUCCESS) return 0;
  if (RegQueryValueExW(key, L"HTTP Port", nullptr, &type, reinterpret_cast<BYTE*>(&port), &size) != ERROR_SUCCESS)
    port = 0;
  RegCloseKey(key);
  return port;
}

inline void RemovePublishedPort() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"SoftWare\\KOVA\\Solvara", 0, KEY_ALL_ACCESS, &key) != ERROR_SUCCESS) return;
  RegDeleteValueW(key, L"HTTP Port");
  RegCloseKey(key);
}

// The Solvara.exe processes whose parent is `parent` (other tests may run their own).
inline std::vector<DWORD> SolvaraChildren(DWORD parent) {
  std::vector<DWORD> out;
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e))
    if (e.th32ParentProcessID == parent && std::wstring(e.szExeFile) == L"Solvara.exe") out.push_back(e.th32ProcessID);
  CloseHandle(snap);
  return out;
}

// One POST of SOF_GetVersion with curl: its exit code (0 when answered).
inline int CurlGetVersion(DWORD port) {
  std::string out;
  return kova_test::run({"/usr/bin/curl", "-s", "--max-time", "10", "-X", "POST", "--data",
                         R"({"url":"SOF_GetVersion"})", "http://127.0.0.1:" + std::to_string(port) + "/caclient"},
                        &out);
}
}  // namespace kes_test
