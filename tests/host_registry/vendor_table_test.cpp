// The system table of vendors' key libraries (keys.d) as the provider keys a
// vendor's Windows installer writes: both views, the library's path in the
// form a program loads and tests, a vendor gone at the next start.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "host/extras.h"
#include "reg_util.h"

namespace fs = std::filesystem;
using regtest::get_sz;

namespace {
const std::wstring kProviders = L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\";

class VendorTable : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = kova_test::root() + "/keys.d";
    fs::create_directories(dir_);
    setenv("KOVA_KEYS_D", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KOVA_KEYS_D");
    unsetenv("KOVA_WOW64");
  }
  void entry(const std::string& file, const std::string& text) { kova_test::write_file(dir_ + "/" + file, text); }
  // The provider key in one view, or null.
  HKEY provider(const std::wstring& name, REGSAM view) {
    HKEY k = nullptr;
    return RegOpenKeyExW(HKEY_LOCAL_MACHINE, (kProviders + name).c_str(), 0, KEY_READ | view, &k) == ERROR_SUCCESS
               ? k
               : nullptr;
  }
  std::string dir_;
};
}  // namespace

TEST_F(VendorTable, EachEntryIsAProviderKeyInBothViews) {
  // The 64-bit Windows a 32-bit program sees, where the two views differ.
  setenv("KOVA_WOW64", "1", 1);
  const std::string lib = "/opt/longmai/lib/libgm3000.so";
  entry("longmai.conf",
        "# Longmai's package\n[CSP]\nName = Longmai mToken GM3000 for KOVA CSP V1.1\nLibrary=" + lib +
            "\nVendor=Longmai\nPackage=longmai-gm3000\nDeviceIds=vid_055c&pid_e618,vid_055c&pid_e619\n");
  entry("haitai.ini",
        "[Other]\nName=ignored\n[csp]\r\nName=HaiTai Cryptographic Service Provider 20438\r\n"
        "Library=/usr/lib/x86_64-linux-gnu/libhtskf.so\r\n");
  // Not entries: a package manager's copy, a relative library, no library, a key path for a name.
  entry("longmai.conf.dpkg-old", "[CSP]\nName=Old Copy\nLibrary=/opt/old.so\n");
  entry("relative.conf", "[CSP]\nName=Relative\nLibrary=lib/x.so\n");
  entry("nolib.conf", "[CSP]\nName=No Library\n");
  entry("path.conf", "[CSP]\nName=A\\B\nLibrary=/opt/a.so\n");

  for (REGSAM view : {static_cast<REGSAM>(KEY_WOW64_32KEY), static_cast<REGSAM>(KEY_WOW64_64KEY)}) {
    HKEY k = provider(L"Longmai mToken GM3000 for KOVA CSP V1.1", view);
    ASSERT_TRUE(k) << view;
    LONG rc = 0;
    DWORD type = 0;
    const std::wstring image = get_sz(k, L"SKFImage Path", &rc, &type);
    EXPECT_EQ(rc, ERROR_SUCCESS);
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    // The form the programs hand to LoadLibrary and the file functions.
    EXPECT_EQ(host::unix_path(image), lib) << host::utf8(image);
    EXPECT_EQ(get_sz(k, L"Vendor"), L"Longmai");
    EXPECT_EQ(get_sz(k, L"Package"), L"longmai-gm3000");
    EXPECT_EQ(get_sz(k, L"DeviceIds"), L"vid_055c&pid_e618,vid_055c&pid_e619");
    DWORD t = 0, size = sizeof t;
    EXPECT_EQ(RegQueryValueExW(k, L"Type", nullptr, &type, reinterpret_cast<BYTE*>(&t), &size), ERROR_SUCCESS);
    EXPECT_EQ(t, 1u);
    RegCloseKey(k);
    k = provider(L"HaiTai Cryptographic Service Provider 20438", view);
    ASSERT_TRUE(k);
    EXPECT_EQ(host::unix_path(get_sz(k, L"SKFImage Path")), "/usr/lib/x86_64-linux-gnu/libhtskf.so");
    RegCloseKey(k);
    for (const wchar_t* name : {L"Old Copy", L"Relative", L"No Library", L"A"}) EXPECT_FALSE(provider(name, view));
  }
  // The view a 32-bit program reads by its own path, as the service does.
  HKEY k = nullptr;
  ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE,
                          "SOFTWARE\\Wow6432Node\\Microsoft\\Cryptography\\Defaults\\Provider\\"
                          "Longmai mToken GM3000 for KOVA CSP V1.1",
                          0, KEY_READ | KEY_WOW64_64KEY, &k),
            ERROR_SUCCESS);
  char buf[260] = {};
  DWORD size = sizeof buf;
  ASSERT_EQ(RegQueryValueExA(k, "SKFImage Path", nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size), ERROR_SUCCESS);
  EXPECT_EQ(host::unix_path_a(buf), lib);
  RegCloseKey(k);
}

// A vendor's package removed takes its provider at the next start of any
// program; a provider its Windows installer registered stays.
TEST_F(VendorTable, AVendorGoneFromTheTableLeavesTheRegistryAtTheNextStart) {
  entry("a.conf", "[CSP]\nName=Vendor A CSP\nLibrary=/opt/a/liba.so\n");
  entry("b.conf", "[CSP]\nName=Vendor B CSP\nLibrary=/opt/b/libb.so\n");
  HKEY own = nullptr;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (kProviders + L"Installed By Its Setup").c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, &own, nullptr),
            ERROR_SUCCESS);
  ASSERT_EQ(regtest::set_sz(own, L"SKFImage Path", L"C:\\Windows\\System32\\setup.dll"), ERROR_SUCCESS);
  RegCloseKey(own);
  HKEY a = provider(L"Vendor A CSP", KEY_WOW64_64KEY);
  ASSERT_TRUE(a);
  RegCloseKey(a);

  fs::remove(dir_ + "/a.conf");
  // The next program's first registry call.
  const std::string out = kova_test::root() + "/export.reg";
  ASSERT_EQ(kova_test::run({kova_test::tools_dir() + "/regedit.exe", "/e", out,
                            "HKEY_LOCAL_MACHINE\\SOFTWARE\\Microsoft\\Cryptography"}),
            0);
  for (REGSAM view : {static_cast<REGSAM>(KEY_WOW64_32KEY), static_cast<REGSAM>(KEY_WOW64_64KEY)}) {
    EXPECT_FALSE(provider(L"Vendor A CSP", view)) << view;
    HKEY b = provider(L"Vendor B CSP", view);
    EXPECT_TRUE(b) << view;
    if (b) RegCloseKey(b);
  }
  HKEY setup = provider(L"Installed By Its Setup", 0);
  EXPECT_TRUE(setup);
  if (setup) RegCloseKey(setup);
}
