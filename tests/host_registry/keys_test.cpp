// Registry keys: creation, enumeration, large values and deletion, as Windows does them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "host/extras.h"
#include "reg_util.h"

using namespace regtest;

namespace {
std::vector<std::wstring> sub_keys(HKEY k) {
  std::vector<std::wstring> out;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD len = 256;
    LONG rc = RegEnumKeyExW(k, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc == ERROR_NO_MORE_ITEMS) break;
    EXPECT_EQ(rc, ERROR_SUCCESS);
    if (rc != ERROR_SUCCESS) break;
    out.emplace_back(name, len);
  }
  return out;
}

std::vector<std::wstring> value_names(HKEY k) {
  std::vector<std::wstring> out;
  for (DWORD i = 0;; ++i) {
    wchar_t name[256];
    DWORD len = 256;
    LONG rc = RegEnumValueW(k, i, name, &len, nullptr, nullptr, nullptr, nullptr);
    if (rc != ERROR_SUCCESS) break;
    out.emplace_back(name, len);
  }
  return out;
}

bool exists(HKEY root, const wchar_t* path, REGSAM sam = KEY_READ) {
  Key k;
  return RegOpenKeyExW(root, path, 0, sam, k.out()) == ERROR_SUCCESS;
}
}  // namespace

TEST(RegistryKeys, CreateReportsDispositionAndAcceptsWindowsPaths) {
  Key a, b, c;
  DWORD disp = 0;
  ASSERT_EQ(create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVA\\Deep\\Path", &a, &disp), ERROR_SUCCESS);
  EXPECT_EQ(disp, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  ASSERT_EQ(create(HKEY_LOCAL_MACHINE, L"software\\kova\\deep\\PATH\\", &b, &disp), ERROR_SUCCESS);
  EXPECT_EQ(disp, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, L"Software\\Kova\\Deep"));  // parents are made on the way
  // The same key through a handle of its parent, and an empty sub-key reopens.
  Key parent;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVA", 0, KEY_READ, parent.out()), ERROR_SUCCESS);
  EXPECT_TRUE(exists(parent, L"Deep\\Path"));
  EXPECT_TRUE(exists(parent, L""));
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\\\x", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, c.out(),
                            nullptr),
            ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"\\SOFTWARE", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, c.out(), nullptr),
            ERROR_BAD_PATHNAME);
  EXPECT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, (L"SOFTWARE\\" + std::wstring(256, L'n')).c_str(), 0, nullptr, 0,
                            KEY_ALL_ACCESS, nullptr, c.out(), nullptr),
            ERROR_INVALID_PARAMETER);
  EXPECT_EQ(c.h, nullptr);
  Key d;
  EXPECT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\KOVA\\Nope", 0, KEY_READ, d.out()), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(d.h, nullptr);
}

TEST(RegistryKeys, EnumerationOrderAndBuffers) {
  Key k;
  ASSERT_EQ(create(HKEY_CURRENT_USER, L"Software\\Enum", &k), ERROR_SUCCESS);
  for (const wchar_t* n : {L"beta", L"Alpha", L"gamma", L"ALPHA2"}) {
    Key s;
    ASSERT_EQ(create(k, n, &s), ERROR_SUCCESS);
  }
  EXPECT_EQ(sub_keys(k), (std::vector<std::wstring>{L"Alpha", L"ALPHA2", L"beta", L"gamma"}));
  for (const wchar_t* n : {L"z", L"a", L"m"}) ASSERT_EQ(set_dword(k, n, 1), ERROR_SUCCESS);
  ASSERT_EQ(set_dword(k, L"Z", 2), ERROR_SUCCESS);  // rewriting keeps the place
  EXPECT_EQ(value_names(k), (std::vector<std::wstring>{L"z", L"a", L"m"}));

  wchar_t small[5];
  DWORD len = 5;  // "Alpha" needs six with its terminator
  EXPECT_EQ(RegEnumKeyExW(k, 0, small, &len, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
  len = 5;
  EXPECT_EQ(RegEnumValueW(k, 0, small, &len, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
  EXPECT_EQ(len, 1u);

  DWORD subs = 0, max_sub = 0, vals = 0, max_name = 0, max_data = 0;
  FILETIME ft{};
  ASSERT_EQ(RegQueryInfoKeyW(k, nullptr, nullptr, nullptr, &subs, &max_sub, nullptr, &vals, &max_name, &max_data,
                             nullptr, &ft),
            ERROR_SUCCESS);
  EXPECT_EQ(subs, 4u);
  EXPECT_EQ(max_sub, 6u);
  EXPECT_EQ(vals, 3u);
  EXPECT_EQ(max_name, 1u);
  EXPECT_EQ(max_data, 4u);
  EXPECT_NE(ft.dwHighDateTime, 0u);

  // Data comes with the enumerated value, with the query's size rules.
  DWORD type = 0, data = 0, size = 4;
  len = 5;
  ASSERT_EQ(RegEnumValueW(k, 0, small, &len, nullptr, &type, reinterpret_cast<LPBYTE>(&data), &size), ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
  EXPECT_EQ(data, 2u);
  EXPECT_EQ(RegEnumValueW(k, 3, small, &len, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST(RegistryKeys, ManyKeysWithLargeBinaryValues) {
  // The shape of a certificate store: one key per certificate with a blob.
  Key store;
  ASSERT_EQ(create(HKEY_CURRENT_USER, L"Software\\Microsoft\\SystemCertificates\\MY\\Certificates", &store),
            ERROR_SUCCESS);
  const int n = 600;
  std::string blob(6000, '\0');
  for (int i = 0; i < n; ++i) {
    wchar_t name[48];
    std::swprintf(name, 48, L"%040X", i);
    Key c;
    ASSERT_EQ(create(store, name, &c), ERROR_SUCCESS);
    blob[0] = static_cast<char>(i);
    blob[5999] = static_cast<char>(i >> 8);
    ASSERT_EQ(RegSetValueExW(c, L"Blob", 0, REG_BINARY, reinterpret_cast<const BYTE*>(blob.data()), 6000),
              ERROR_SUCCESS);
  }
  std::vector<std::wstring> names = sub_keys(store);
  ASSERT_EQ(names.size(), static_cast<size_t>(n));
  for (int i = 0; i < n; ++i) {
    wchar_t name[48];
    std::swprintf(name, 48, L"%040X", i);
    ASSERT_EQ(names[static_cast<size_t>(i)], name);
  }
  Key last;
  ASSERT_EQ(RegOpenKeyExW(store, names.back().c_str(), 0, KEY_READ, last.out()), ERROR_SUCCESS);
  std::string back(6000, 'x');
  DWORD size = 6000;
  ASSERT_EQ(RegQueryValueExW(last, L"blob", nullptr, nullptr, reinterpret_cast<LPBYTE>(&back[0]), &size),
            ERROR_SUCCESS);
  EXPECT_EQ(back[0], static_cast<char>(n - 1));
  EXPECT_EQ(back[5999], static_cast<char>((n - 1) >> 8));
}

TEST(RegistryKeys, DeleteRules) {
  Key k, child;
  ASSERT_EQ(create(HKEY_CURRENT_USER, L"Software\\Del\\A\\B", &child), ERROR_SUCCESS);
  ASSERT_EQ(set_dword(child, L"v", 1), ERROR_SUCCESS);
  ASSERT_EQ(create(HKEY_CURRENT_USER, L"Software\\Del", &k), ERROR_SUCCESS);
  ASSERT_EQ(set_dword(k, L"top", 1), ERROR_SUCCESS);
  EXPECT_EQ(RegDeleteKeyW(k, L"A"), ERROR_ACCESS_DENIED);  // it has a sub-key
  EXPECT_EQ(RegDeleteKeyW(k, L"A\\B"), ERROR_SUCCESS);
  // The open handle of a deleted key fails as on Windows.
  EXPECT_EQ(set_dword(child, L"v", 2), ERROR_KEY_DELETED);
  LONG rc;
  get_dword(child, L"v", &rc);
  EXPECT_EQ(rc, ERROR_KEY_DELETED);
  EXPECT_EQ(RegDeleteKeyW(k, L"A\\B"), ERROR_FILE_NOT_FOUND);

  Key x;
  ASSERT_EQ(create(k, L"A\\B\\C", &x), ERROR_SUCCESS);
  ASSERT_EQ(create(k, L"AB", &x), ERROR_SUCCESS);  // sorts between "A\" and "A]"; must survive
  EXPECT_EQ(RegDeleteTreeW(k, L"A"), ERROR_SUCCESS);
  EXPECT_FALSE(exists(k, L"A"));
  EXPECT_TRUE(exists(k, L"AB"));
  // Without a sub-key the tree goes but the key and nothing else stays.
  EXPECT_EQ(RegDeleteTreeW(k, nullptr), ERROR_SUCCESS);
  EXPECT_TRUE(exists(HKEY_CURRENT_USER, L"Software\\Del"));
  EXPECT_TRUE(sub_keys(k).empty());
  EXPECT_TRUE(value_names(k).empty());
  ASSERT_EQ(create(k, L"S\\T", &x), ERROR_SUCCESS);
  EXPECT_EQ(SHDeleteKeyW(HKEY_CURRENT_USER, L"Software\\Del"), ERROR_SUCCESS);
  EXPECT_FALSE(exists(HKEY_CURRENT_USER, L"Software\\Del"));
  // Hive roots stay.
  EXPECT_EQ(SHDeleteKeyW(HKEY_LOCAL_MACHINE, L"SOFTWARE"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(SHDeleteKeyW(HKEY_CURRENT_USER, L""), ERROR_ACCESS_DENIED);
}

TEST(RegistryKeys, PredefinedRoots) {
  Key k;
  ASSERT_EQ(create(HKEY_CURRENT_USER, L"Software\\KOVA\\Solvara", &k), ERROR_SUCCESS);
  ASSERT_EQ(set_dword(k, L"HTTP Port", 32000), ERROR_SUCCESS);
  Key u;
  const std::wstring via_users = host::from_utf8(host::user_name()) + L"\\SoftWare\\KOVA\\Solvara";
  ASSERT_EQ(RegOpenKeyExW(HKEY_USERS, via_users.c_str(), 0, KEY_READ, u.out()), ERROR_SUCCESS);
  EXPECT_EQ(get_dword(u, L"HTTP Port"), 32000u);
  EXPECT_TRUE(exists(HKEY_CURRENT_CONFIG, L""));
}

TEST(RegistryKeys, ClassesRootMergesUserOverMachine) {
  Key m, u, x;
  ASSERT_EQ(create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\Kova.Ctl\\CLSID", &m), ERROR_SUCCESS);
  ASSERT_EQ(set_sz(m, nullptr, L"{machine}"), ERROR_SUCCESS);
  ASSERT_EQ(set_sz(m, L"only-machine", L"m"), ERROR_SUCCESS);
  Key cr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Kova.Ctl\\CLSID", 0, KEY_READ, cr.out()), ERROR_SUCCESS);
  EXPECT_EQ(get_sz(cr, nullptr), L"{machine}");
  ASSERT_EQ(create(HKEY_CURRENT_USER, L"Software\\Classes\\Kova.Ctl\\CLSID", &u), ERROR_SUCCESS);
  ASSERT_EQ(set_sz(u, nullptr, L"{user}"), ERROR_SUCCESS);
  Key cr2;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"KOVA.CTL\\clsid", 0, KEY_READ, cr2.out()), ERROR_SUCCESS);
  EXPECT_EQ(get_sz(cr2, nullptr), L"{user}");
  EXPECT_EQ(get_sz(cr2, L"only-machine"), L"m");
  EXPECT_EQ(value_names(cr2), (std::vector<std::wstring>{L"", L"only-machine"}));
  ASSERT_EQ(create(HKEY_CURRENT_USER, L"Software\\Classes\\Kova.Ctl\\UserOnly", &x), ERROR_SUCCESS);
  Key top;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CLASSES_ROOT, L"Kova.Ctl", 0, KEY_READ, top.out()), ERROR_SUCCESS);
  EXPECT_EQ(sub_keys(top), (std::vector<std::wstring>{L"CLSID", L"UserOnly"}));
  // A new class goes to the machine, as an administrator's registration does.
  Key n;
  ASSERT_EQ(create(HKEY_CLASSES_ROOT, L".kova", &n), ERROR_SUCCESS);
  ASSERT_EQ(set_sz(n, nullptr, L"KovaFile"), ERROR_SUCCESS);
  EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Classes\\.kova"));
  EXPECT_FALSE(exists(HKEY_CURRENT_USER, L"Software\\Classes\\.kova"));
}

TEST(RegistryKeys, Wow64ViewRedirectsMachineSoftware) {
  setenv("KOVA_WOW64", "1", 1);
  Key run, certs, explicit_node;
  ASSERT_EQ(create(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run", &run), ERROR_SUCCESS);
  ASSERT_EQ(set_sz(run, L"Warden.exe", L"C:\\Kova\\Warden.exe"), ERROR_SUCCESS);
  ASSERT_EQ(create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\SystemCertificates\\ROOT", &certs), ERROR_SUCCESS);
  // A path that names the node already is not redirected twice.
  ASSERT_EQ(create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Microsoft\\Cryptography\\Defaults\\Provider\\P",
                   &explicit_node),
            ERROR_SUCCESS);
  EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\P"));
  EXPECT_FALSE(exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", KEY_READ | KEY_WOW64_64KEY));
  unsetenv("KOVA_WOW64");
  // Seen as a native program: the value lives in the 32-bit node; shared keys are not moved.
  Key native;
  ASSERT_EQ(RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run", 0,
                          KEY_READ, native.out()),
            ERROR_SUCCESS);
  EXPECT_EQ(get_sz(native, L"warden.exe"), L"C:\\Kova\\Warden.exe");
  EXPECT_FALSE(exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run"));
  EXPECT_TRUE(exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\SystemCertificates\\ROOT"));
  EXPECT_FALSE(exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\WOW6432Node\\WOW6432Node"));
  // Without WOW64 the view flags change nothing.
  EXPECT_FALSE(exists(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run", KEY_READ | KEY_WOW64_32KEY));
}

TEST(RegistryKeys, VolatileKeys) {
  Key v, bad, ok;
  DWORD disp = 0;
  ASSERT_EQ(create(HKEY_CURRENT_USER, L"Software\\Ranges\\Range100", &v, &disp, REG_OPTION_VOLATILE), ERROR_SUCCESS);
  EXPECT_EQ(disp, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  ASSERT_EQ(create(HKEY_CURRENT_USER, L"Software\\Ranges\\Range100", &ok, &disp, REG_OPTION_VOLATILE), ERROR_SUCCESS);
  EXPECT_EQ(disp, static_cast<DWORD>(REG_OPENED_EXISTING_KEY));
  EXPECT_EQ(create(v, L"Stable", &bad), ERROR_CHILD_MUST_BE_VOLATILE);
  Key child;
  ASSERT_EQ(create(v, L"AlsoVolatile", &child, nullptr, REG_OPTION_VOLATILE), ERROR_SUCCESS);
}
