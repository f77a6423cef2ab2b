// Loading module libraries: search order, case, errors, system exports.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "host/extras.h"
#include "host/files.h"
#include "host/module.h"
#include "host/process.h"
#include "kova_test/support.h"

namespace fs = std::filesystem;

namespace {
class Modules : public ::testing::Test {
 protected:
  void SetUp() override {
    prog_ = kova_test::root() + "/prog";
    sys32_ = kova_test::root() + "/drive_c/Windows/System32";
    fs::create_directories(prog_);
    fs::create_directories(sys32_);
    kova_test::write_file(prog_ + "/Kestrovane.exe", "");
    host::set_program_path(prog_ + "/Kestrovane.exe");
  }
  void TearDown() override { host::set_program_path(""); }
  void put(const std::string& dir, const std::string& name) {
    fs::copy_file(KOVA_TEST_MODULE, dir + "/" + name, fs::copy_options::overwrite_existing);
  }
  std::string prog_, sys32_;
};

using AnswerFn = int (*)();

TEST_F(Modules, FoundInTheProgramFolderThenSystem32WithoutRegardToCase) {
  put(prog_, "WebLink.dll");
  put(sys32_, "SysOnly.dll");
  struct Case {
    const wchar_t* name;
    std::string expect_path;
  } cases[] = {
      {L"WebLink.dll", prog_ + "/WebLink.dll"},
      {L"weblink", prog_ + "/WebLink.dll"},  // ".dll" added, case ignored
      {L"SYSONLY.DLL", sys32_ + "/SysOnly.dll"},
  };
  for (const auto& c : cases) {
    HMODULE m = LoadLibraryW(c.name);
    ASSERT_TRUE(m) << host::utf8(c.name);
    auto answer = reinterpret_cast<AnswerFn>(GetProcAddress(m, "KovaTestAnswer"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer(), 42);
    EXPECT_EQ(fs::canonical(host::module_path(m)), fs::canonical(c.expect_path));
    wchar_t buf[MAX_PATH];
    EXPECT_GT(GetModuleFileNameW(m, buf, MAX_PATH), 0u);
    EXPECT_EQ(GetModuleHandleW(c.name), m);
    EXPECT_TRUE(FreeLibrary(m));
  }
  // An absolute path in Windows form.
  HMODULE m = LoadLibraryA(host::to_bytes(host::windows_path(sys32_ + "/SysOnly.dll")).c_str());
  EXPECT_TRUE(m);
  FreeLibrary(m);
}

TEST_F(Modules, MissingModulesAndExportsAndBadFilesFail) {
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(L"NoSuch.dll"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  kova_test::write_file(prog_ + "/Broken.dll", "MZ not an ELF file");
  EXPECT_EQ(LoadLibraryExW(L"Broken.dll", nullptr, LOAD_WITH_ALTERED_SEARCH_PATH), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT));
  put(prog_, "Mod.dll");
  HMODULE m = LoadLibraryW(L"Mod.dll");
  ASSERT_TRUE(m);
  EXPECT_EQ(GetProcAddress(m, "NoSuchExport"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_PROC_NOT_FOUND));
  EXPECT_TRUE(FreeLibrary(m));
  EXPECT_EQ(GetModuleHandleW(L"Mod.dll"), nullptr);
  int bogus = 0;
  EXPECT_FALSE(FreeLibrary(reinterpret_cast<HMODULE>(&bogus)));
  EXPECT_TRUE(GetModuleHandleW(nullptr));
}

// A vendor's library that exists but cannot load gives the code the Windows
// loader gives, and the program goes on: another processor's library (32-bit
// or ARM) and a text file are bad images, an import no library provides is a
// missing procedure, a library by an absolute path outside the machine root
// that is not there is a missing module.
TEST_F(Modules, LibrariesThatCannotLoadGiveTheWindowsCodes) {
  const std::string good = kova_test::read_file(KOVA_TEST_MODULE);
  ASSERT_GT(good.size(), 20u);
  auto patched = [&](size_t at, std::string bytes) {
    std::string b = good;
    b.replace(at, bytes.size(), bytes);
    return b;
  };
  const std::string outside = kova_test::root() + "/vendor-lib";  // as /opt/vendor/lib is to the suite
  fs::create_directories(outside);
  struct Case {
    const char* name;
    std::string bytes;  // empty: copy the unresolved module
    DWORD code;
  } cases[] = {
      {"libclass32.so", patched(4, std::string(1, '\x01')), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT)},
      {"libarm.so", patched(18, std::string("\xb7\x00", 2)), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT)},
      {"libtext.so", "INPUT(-lfoo)\n", static_cast<DWORD>(ERROR_BAD_EXE_FORMAT)},
      {"libtruncated.so", good.substr(0, 64), static_cast<DWORD>(ERROR_BAD_EXE_FORMAT)},
      {"libunresolved.so", "", static_cast<DWORD>(ERROR_PROC_NOT_FOUND)},
  };
  for (const auto& c : cases) {
    const std::string path = outside + "/" + c.name;
    kova_test::write_file(path, c.bytes.empty() ? kova_test::read_file(KOVA_TEST_UNRESOLVED_MODULE) : c.bytes);
    SetLastError(0);
    EXPECT_EQ(LoadLibraryA(host::to_bytes(host::windows_path(path)).c_str()), nullptr) << c.name;
    EXPECT_EQ(GetLastError(), c.code) << c.name;
  }
  SetLastError(0);
  EXPECT_EQ(LoadLibraryW(host::windows_path(outside + "/libmissing.so").c_str()), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_MOD_NOT_FOUND));
  // The good library by the same kind of path loads.
  kova_test::write_file(outside + "/libgood.so", good);
  HMODULE m = LoadLibraryW(host::windows_path(outside + "/libgood.so").c_str());
  ASSERT_TRUE(m);
  EXPECT_TRUE(FreeLibrary(m));
}

// Libraries are loaded and freed one at a time, and a library's initialiser
// and destructor may load and free libraries themselves, from any thread.
TEST_F(Modules, InitialisersAndDestructorsLoadAndFreeLibrariesFromManyThreads) {
  put(prog_, "Inner.dll");
  fs::copy_file(KOVA_TEST_NESTED_MODULE, prog_ + "/Outer.dll", fs::copy_options::overwrite_existing);
  using LoadedFn = int (*)();
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      for (int i = 0; i < 20; ++i) {
        HMODULE outer = LoadLibraryW(L"Outer.dll");
        auto loaded = outer ? reinterpret_cast<LoadedFn>(GetProcAddress(outer, "KovaTestHelperLoaded")) : nullptr;
        if (!loaded || !loaded() || !GetModuleHandleW(L"Inner.dll")) ++failures;
        if (!outer || !FreeLibrary(outer)) ++failures;
      }
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(GetModuleHandleW(L"Outer.dll"), nullptr);
  EXPECT_EQ(GetModuleHandleW(L"Inner.dll"), nullptr);
}

TEST_F(Modules, Kernel32ExportsTheHostFunctionsLookedUpAtRunTime) {
  HMODULE k = GetModuleHandleW(L"kernel32");
  ASSERT_TRUE(k);
  EXPECT_EQ(LoadLibraryW(L"KERNEL32.DLL"), k);
  using IsWow64Fn = BOOL(WINAPI*)(HANDLE, PBOOL);
  auto fn = reinterpret_cast<IsWow64Fn>(GetProcAddress(k, "IsWow64Process"));
  ASSERT_TRUE(fn);
  BOOL wow = TRUE;
  EXPECT_TRUE(fn(GetCurrentProcess(), &wow));
  EXPECT_FALSE(wow);
  EXPECT_TRUE(GetProcAddress(k, "SetUnhandledExceptionFilter"));
  EXPECT_EQ(GetProcAddress(k, "NoSuchFunction"), nullptr);
  host::add_system_export(L"kernel32", "KovaExtra", reinterpret_cast<FARPROC>(&GetCurrentProcess));
  EXPECT_EQ(GetProcAddress(k, "KovaExtra"), reinterpret_cast<FARPROC>(&GetCurrentProcess));
  EXPECT_TRUE(FreeLibrary(k));
}
}  // namespace
