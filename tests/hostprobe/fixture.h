// A program folder of the case's own holding HostProbe.dll from the stage and
// copies of the staged option files, the module loaded from there, and small
// registry helpers.
#pragma once

#include <gtest/gtest.h>
#include <host/extras.h>

#include <filesystem>
#include <string>
#include <vector>

#include "ICollectManager.h"
#include "kova_test/support.h"

namespace hostprobe_test {

class HostProbe : public ::testing::Test {
 protected:
  void SetUp() override {
    namespace fs = std::filesystem;
    dir_ = kova_test::root() + "/prog";
    fs::create_directories(dir_ + "/conf");
    fs::create_symlink(kova_test::stage_dir() + "/HostProbe.dll", dir_ + "/HostProbe.dll");
    for (const char* f : {"ieoptions.xml", "Rangscom.dat", "Rangsip.dat"})
      fs::copy_file(kova_test::stage_dir() + "/conf/" + f, dir_ + "/conf/" + f);
    host::set_program_path(dir_ + "/Kestrovane.exe");
    // The identifier file lives beside the program, not in the current folder.
    fs::create_directories(kova_test::root() + "/elsewhere");
    fs::current_path(kova_test::root() + "/elsewhere");
    module_ = LoadLibraryW(L"HostProbe.dll");
    ASSERT_NE(module_, nullptr);
    auto factory = reinterpret_cast<GetICollectFn>(GetProcAddress(module_, "GetICollect"));
    ASSERT_NE(factory, nullptr);
    probe_ = factory();
    ASSERT_NE(probe_, nullptr);
  }
  void TearDown() override {
    delete probe_;
    if (module_) FreeLibrary(module_);
    host::set_program_path("");
    unsetenv("KOVA_WOW64");
    unsetenv("KOVA_BLOCK_SYSFS");
    unsetenv("KOVA_PROC_DIR");
  }
  std::string conf(const std::string& name) const { return dir_ + "/conf/" + name; }

  std::string dir_;
  HMODULE module_ = nullptr;
  Kova::ICollectManager* probe_ = nullptr;
};

inline bool set_dword(HKEY root, const std::wstring& key, const std::wstring& name, DWORD v) {
  HKEY k = nullptr;
  if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return false;
  LSTATUS rc = RegSetValueExW(k, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), sizeof v);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS;
}

inline bool set_text(HKEY root, const std::wstring& key, const wchar_t* name, const std::wstring& v) {
  HKEY k = nullptr;
  if (RegCreateKeyExW(root, key.c_str(), 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &k, nullptr) != ERROR_SUCCESS)
    return false;
  LSTATUS rc = RegSetValueExW(k, name, 0, REG_SZ, reinterpret_cast<const BYTE*>(v.c_str()),
                              static_cast<DWORD>((v.size() + 1) * sizeof(wchar_t)));
  RegCloseKey(k);
  return rc == ERROR_SUCCESS;
}

// -1 when the value cannot be read as a DWORD.
inline long long get_dword(HKEY root, const std::wstring& key, const std::wstring& name) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return -1;
  DWORD v = 0, size = 4, type = 0;
  LSTATUS rc = RegQueryValueExW(k, name.c_str(), nullptr, &type, reinterpret_cast<BYTE*>(&v), &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS && type == REG_DWORD ? static_cast<long long>(v) : -1;
}

inline std::wstring get_text(HKEY root, const std::wstring& key, const wchar_t* name) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return L"-";
  wchar_t buf[256] = {0};
  DWORD size = sizeof buf - sizeof(wchar_t), type = 0;
  LSTATUS rc = RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
  RegCloseKey(k);
  return rc == ERROR_SUCCESS ? std::wstring(buf) : L"-";
}

}  // namespace hostprobe_test
