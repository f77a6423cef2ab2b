// The Windows version a machine root declares, as GetVersionExW and
// VerifyVersionInfoW report it to a program.
#include <gtest/gtest.h>
#include <host/extras.h>

#include <string>

#include "kova_test/support.h"

namespace {

OSVERSIONINFOEXW version() {
  OSVERSIONINFOEXW v{};
  v.dwOSVersionInfoSize = sizeof v;
  EXPECT_TRUE(GetVersionExW(reinterpret_cast<LPOSVERSIONINFOW>(&v)));
  return v;
}

int declare(const std::vector<std::string>& args) {
  std::vector<std::string> argv = {kova_test::tools_dir() + "/kova-machine", "windows"};
  argv.insert(argv.end(), args.begin(), args.end());
  std::string out;
  return kova_test::run(argv, &out);
}

bool equals(DWORD field, DWORD value) {
  OSVERSIONINFOEXW want{};
  want.dwOSVersionInfoSize = sizeof want;
  want.dwMajorVersion = field == VER_MAJORVERSION ? value : 0;
  want.dwMinorVersion = field == VER_MINORVERSION ? value : 0;
  want.wServicePackMajor = static_cast<WORD>(field == VER_SERVICEPACKMAJOR ? value : 0);
  want.wProductType = static_cast<BYTE>(field == VER_PRODUCT_TYPE ? value : 0);
  return VerifyVersionInfoW(&want, field, VerSetConditionMask(0, field, VER_EQUAL));
}

}  // namespace

TEST(WindowsVersion, AnUndeclaredMachineIsWindows7Sp1) {
  OSVERSIONINFOEXW v = version();
  EXPECT_EQ(v.dwMajorVersion, 6u);
  EXPECT_EQ(v.dwMinorVersion, 1u);
  EXPECT_EQ(v.dwBuildNumber, 7601u);
  EXPECT_EQ(v.dwPlatformId, static_cast<DWORD>(VER_PLATFORM_WIN32_NT));
  EXPECT_STREQ(v.szCSDVersion, L"Service Pack 1");
  EXPECT_EQ(v.wServicePackMajor, 1);
  EXPECT_EQ(v.wProductType, VER_NT_WORKSTATION);

  // The short record is filled too; any other size is refused.
  OSVERSIONINFOW plain{};
  plain.dwOSVersionInfoSize = sizeof plain;
  ASSERT_TRUE(GetVersionExW(&plain));
  EXPECT_EQ(plain.dwBuildNumber, 7601u);
  plain.dwOSVersionInfoSize = sizeof plain - 4;
  SetLastError(0);
  EXPECT_FALSE(GetVersionExW(&plain));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));

  // The machine's set-up declares the same, in the registry values Windows keeps.
  kova_test::init_machine();
  v = version();
  EXPECT_EQ(v.dwMajorVersion * 100 + v.dwMinorVersion, 601u);
  EXPECT_EQ(v.wServicePackMajor, 1);
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, KEY_READ, &k),
            ERROR_SUCCESS);
  wchar_t text[64];
  DWORD size = sizeof text - sizeof(wchar_t), type = 0;
  ASSERT_EQ(RegQueryValueExW(k, L"CurrentVersion", nullptr, &type, reinterpret_cast<BYTE*>(text), &size),
            ERROR_SUCCESS);
  RegCloseKey(k);
  EXPECT_STREQ(text, L"6.1");
}

TEST(WindowsVersion, KovaMachineDeclaresOthers) {
  struct Case {
    std::vector<std::string> args;
    DWORD major, minor, build;
    WORD sp;
    BYTE product;
    const wchar_t* csd;
  } cases[] = {
      {{"5.1.2600", "2"}, 5, 1, 2600, 2, VER_NT_WORKSTATION, L"Service Pack 2"},
      {{"6.1", "1", "server"}, 6, 1, 7601, 1, VER_NT_SERVER, L"Service Pack 1"},
      {{"6.2.9200", "dc"}, 6, 2, 9200, 0, VER_NT_DOMAIN_CONTROLLER, L""},
      {{"10.0.19045"}, 10, 0, 19045, 0, VER_NT_WORKSTATION, L""},
      {{"6.3.9600", "workstation"}, 6, 3, 9600, 0, VER_NT_WORKSTATION, L""},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(declare(c.args), 0) << c.args[0];
    OSVERSIONINFOEXW v = version();
    EXPECT_EQ(v.dwMajorVersion, c.major) << c.args[0];
    EXPECT_EQ(v.dwMinorVersion, c.minor) << c.args[0];
    EXPECT_EQ(v.dwBuildNumber, c.build) << c.args[0];
    EXPECT_EQ(v.wServicePackMajor, c.sp) << c.args[0];
    EXPECT_EQ(v.wProductType, c.product) << c.args[0];
    EXPECT_STREQ(v.szCSDVersion, c.csd) << c.args[0];
  }
  // The declared version holds for a 32-bit program under WOW64 as well.
  setenv("KOVA_WOW64", "1", 1);
  EXPECT_EQ(version().dwMajorVersion, 6u);
  unsetenv("KOVA_WOW64");

  for (const std::vector<std::string>& bad :
       std::vector<std::vector<std::string>>{{}, {"6"}, {"x.1"}, {"6.1", "sp1"}, {"6.1", "1", "server", "extra"}})
    EXPECT_EQ(declare(bad), 2) << (bad.empty() ? "(none)" : bad[0]);
}

TEST(WindowsVersion, VerifyVersionInfoComparesTheDeclaredVersion) {
  ASSERT_EQ(declare({"6.1.7601", "1"}), 0);
  EXPECT_TRUE(equals(VER_MAJORVERSION, 6));
  EXPECT_TRUE(equals(VER_MINORVERSION, 1));
  EXPECT_TRUE(equals(VER_SERVICEPACKMAJOR, 1));
  EXPECT_TRUE(equals(VER_PRODUCT_TYPE, VER_NT_WORKSTATION));
  SetLastError(0);
  EXPECT_FALSE(equals(VER_MAJORVERSION, 5));
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_OLD_WIN_VERSION));
  EXPECT_FALSE(equals(VER_PRODUCT_TYPE, VER_NT_SERVER));

  // "At least Windows 7 SP1": major, minor and service pack as one number.
  auto at_least = [](DWORD major, DWORD minor, WORD sp) {
    OSVERSIONINFOEXW want{};
    want.dwOSVersionInfoSize = sizeof want;
    want.dwMajorVersion = major;
    want.dwMinorVersion = minor;
    want.wServicePackMajor = sp;
    ULONGLONG mask =
        VerSetConditionMask(VerSetConditionMask(VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL),
                                                VER_MINORVERSION, VER_GREATER_EQUAL),
                            VER_SERVICEPACKMAJOR, VER_GREATER_EQUAL);
    return VerifyVersionInfoW(&want, VER_MAJORVERSION | VER_MINORVERSION | VER_SERVICEPACKMAJOR, mask) != FALSE;
  };
  EXPECT_TRUE(at_least(6, 1, 1));
  EXPECT_TRUE(at_least(5, 2, 3));  // a later major version wins whatever the minor and service pack
  EXPECT_TRUE(at_least(6, 0, 2));
  EXPECT_FALSE(at_least(6, 1, 2));
  EXPECT_FALSE(at_least(6, 2, 0));
  ASSERT_EQ(declare({"10.0.19045"}), 0);
  EXPECT_TRUE(at_least(6, 3, 0));

  // Three bits per field, at the field's bit position.
  EXPECT_EQ(VerSetConditionMask(0, VER_MAJORVERSION, VER_GREATER_EQUAL), 3ull << 3);
  EXPECT_EQ(VerSetConditionMask(0, VER_PRODUCT_TYPE, VER_EQUAL), 1ull << 21);
  // A field without a condition, or no field, is a bad argument.
  OSVERSIONINFOEXW want{};
  want.dwOSVersionInfoSize = sizeof want;
  SetLastError(0);
  EXPECT_FALSE(VerifyVersionInfoW(&want, VER_MAJORVERSION, 0));
  EXPECT_EQ(GetLastError(), 160u);
  EXPECT_FALSE(VerifyVersionInfoW(&want, 0, VerSetConditionMask(0, VER_MAJORVERSION, VER_EQUAL)));
}
