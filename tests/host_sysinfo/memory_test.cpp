// Memory status and processor keys from /proc, as a 32-bit program sees them.
#include <gtest/gtest.h>
#include <host/extras.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "kova_test/support.h"

namespace {

unsigned long long meminfo_kb(const std::string& file, const std::string& key) {
  std::ifstream in(file);
  std::string name;
  unsigned long long v = 0;
  std::string unit;
  while (in >> name >> v) {
    std::getline(in, unit);
    if (name == key + ":") return v;
  }
  return 0;
}

// A /proc of the case's own.
class FakeProc : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kova_test::root() + "/proc";
    std::filesystem::create_directories(dir_);
    setenv("KOVA_PROC_DIR", dir_.c_str(), 1);
  }
  void TearDown() override { unsetenv("KOVA_PROC_DIR"); }
  void write(const std::string& name, const std::string& text) { kova_test::write_file(dir_ + "/" + name, text); }
  std::string dir_;
};

MEMORYSTATUSEX status_ex() {
  MEMORYSTATUSEX s{};
  s.dwLength = sizeof s;
  EXPECT_TRUE(GlobalMemoryStatusEx(&s));
  return s;
}

}  // namespace

TEST(MemoryStatus, TheMachinesMemoryInTheAddressSpaceOfA32BitProgram) {
  MEMORYSTATUSEX s = status_ex();
  EXPECT_EQ(s.ullTotalPhys, meminfo_kb("/proc/meminfo", "MemTotal") * 1024);
  EXPECT_LE(s.ullAvailPhys, s.ullTotalPhys);
  EXPECT_GE(s.ullTotalPageFile, s.ullTotalPhys);
  EXPECT_LE(s.dwMemoryLoad, 100u);
  EXPECT_EQ(s.ullTotalVirtual, 0x7FFE0000ull);  // 2047 MB
  EXPECT_LE(s.ullAvailVirtual, s.ullTotalVirtual);

  MEMORYSTATUSEX wrong{};
  wrong.dwLength = sizeof wrong - 8;
  SetLastError(0);
  EXPECT_FALSE(GlobalMemoryStatusEx(&wrong));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
}

TEST_F(FakeProc, TheOldCallReportsSizesAbove4GbAsOverflow) {
  write("meminfo",
        "MemTotal:        8388608 kB\nMemFree:          100000 kB\nMemAvailable:    6291456 kB\n"
        "SwapTotal:       1048576 kB\nSwapFree:        1048576 kB\n");
  MEMORYSTATUSEX ex = status_ex();
  EXPECT_EQ(ex.ullTotalPhys, 8ull << 30);
  EXPECT_EQ(ex.ullAvailPhys, 6ull << 30);
  EXPECT_EQ(ex.ullTotalPageFile, 9ull << 30);
  EXPECT_EQ(ex.dwMemoryLoad, 25u);
  MEMORYSTATUS s{};
  GlobalMemoryStatus(&s);
  EXPECT_EQ(s.dwLength, sizeof s);
  EXPECT_EQ(s.dwTotalPhys, 0xFFFFFFFFu);
  EXPECT_EQ(s.dwAvailPhys, 0xFFFFFFFFu);
  EXPECT_EQ(s.dwTotalVirtual, 0x7FFE0000u);

  // Below 4 GB both calls agree; without MemAvailable the free and cache pages count.
  write("meminfo",
        "MemTotal:        1048576 kB\nMemFree:          262144 kB\nBuffers:           0 kB\n"
        "Cached:           262144 kB\n");
  GlobalMemoryStatus(&s);
  EXPECT_EQ(s.dwTotalPhys, 1u << 30);
  EXPECT_EQ(s.dwAvailPhys, 512u << 20);
  EXPECT_EQ(s.dwMemoryLoad, 50u);
}

TEST_F(FakeProc, AnUnreadableMeminfoGivesNothing) {
  MEMORYSTATUSEX ex{};
  ex.dwLength = sizeof ex;
  EXPECT_FALSE(GlobalMemoryStatusEx(&ex));
  MEMORYSTATUS s;
  s.dwTotalPhys = 12345;
  GlobalMemoryStatus(&s);
  EXPECT_EQ(s.dwTotalPhys, 0u);
  EXPECT_EQ(s.dwTotalVirtual, 0u);
  write("meminfo", "garbage\n\n:::\n");
  EXPECT_FALSE(GlobalMemoryStatusEx(&ex));
  EXPECT_FALSE(host::write_processor_keys());
}

TEST_F(FakeProc, ProcessorKeysFromCpuinfo) {
  write("cpuinfo",
        "processor\t: 0\nvendor_id\t: GenuineIntel\ncpu family\t: 6\nmodel\t\t: 158\nmodel name\t: Intel(R) Core(TM) "
        "i7-8700 CPU @ 3.20GHz\nstepping\t: 10\ncpu MHz\t\t: 3192.001\n\nprocessor\t: 1\nvendor_id\t: GenuineIntel\n"
        "model name\t: Second CPU\n");
  ASSERT_TRUE(host::write_processor_keys());
  auto text = [](const std::wstring& key, const wchar_t* name) {
    HKEY k = nullptr;
    wchar_t buf[128] = {0};
    DWORD size = sizeof buf - sizeof(wchar_t), type = 0;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return std::wstring(L"-");
    RegQueryValueExW(k, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size);
    RegCloseKey(k);
    return std::wstring(buf);
  };
  const std::wstring cpu0 = L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\0";
  EXPECT_EQ(text(cpu0, L"ProcessorNameString"), L"Intel(R) Core(TM) i7-8700 CPU @ 3.20GHz");
  EXPECT_EQ(text(cpu0, L"VendorIdentifier"), L"GenuineIntel");
  EXPECT_EQ(text(cpu0, L"Identifier"), L"x86 Family 6 Model 158 Stepping 10");
  EXPECT_EQ(text(L"HARDWARE\\DESCRIPTION\\System\\CentralProcessor\\1", L"ProcessorNameString"), L"Second CPU");
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, cpu0.c_str(), 0, KEY_READ, &k), ERROR_SUCCESS);
  DWORD mhz = 0, size = 4, type = 0;
  RegQueryValueExW(k, L"~MHz", nullptr, &type, reinterpret_cast<BYTE*>(&mhz), &size);
  RegCloseKey(k);
  EXPECT_EQ(mhz, 3192u);
}
