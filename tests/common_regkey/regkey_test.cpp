// The base library's registry key wrapper: values, sub-key walks, open and create.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "RegKey.h"

namespace {
// Text of a value as the registry holds it, read without RegKey.
std::wstring read_sz(HKEY root, const wchar_t* path, const wchar_t* name, DWORD* size_out = nullptr) {
  HKEY k;
  if (RegOpenKeyExW(root, path, 0, KEY_READ, &k) != ERROR_SUCCESS) return L"<no key>";
  wchar_t buf[1024] = {0};
  DWORD size = sizeof buf;
  LONG rc = RegQueryValueExW(k, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(buf), &size);
  RegCloseKey(k);
  if (size_out) *size_out = size;
  return rc == ERROR_SUCCESS ? std::wstring(buf) : L"<no value>";
}
}  // namespace

TEST(RegKey, DwordReads) {
  RegKey k;
  ASSERT_EQ(k.Create(HKEY_CURRENT_USER, L"Software\\KOVA\\Solvara"), 1);
  EXPECT_EQ(k.QueryDword(L"HTTP Port"), 100u);
  ASSERT_EQ(k.SetDword(L"HTTP Port", 0), ERROR_SUCCESS);
  EXPECT_EQ(k.QueryDword(L"HTTP Port"), 0u);
  ASSERT_EQ(k.SetDword(L"HTTP Port", 32001), ERROR_SUCCESS);
  EXPECT_EQ(k.QueryDword(L"http port"), 32001u);
  // Too big for four bytes: the preset stays.
  ASSERT_EQ(k.SetString(L"long", L"abc"), ERROR_SUCCESS);
  EXPECT_EQ(k.QueryDword(L"long"), 100u);
  // Another type that fits is given back as its stored bytes: "a" and its
  // terminator are 61 00 00 00 in UTF-16.
  ASSERT_EQ(k.SetString(L"short", L"a"), ERROR_SUCCESS);
  EXPECT_EQ(k.QueryDword(L"short"), 0x61u);
}

TEST(RegKey, StringsUpTo255Characters) {
  RegKey k;
  ASSERT_EQ(k.Create(HKEY_CURRENT_USER, L"Software\\KOVA\\Str"), 1);
  struct Case {
    size_t len;
    bool whole;
  } cases[] = {{0, true}, {1, true}, {255, true}, {256, false}, {300, false}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.len);
    const std::wstring text(c.len, L'证');
    ASSERT_EQ(k.SetString(L"v", text.c_str()), ERROR_SUCCESS);
    EXPECT_EQ(k.QueryString(L"v"), c.whole ? text : std::wstring());
  }
  EXPECT_EQ(k.QueryString(L"missing"), L"");
  // Written with its terminator: three characters and one more, in wchar_t.
  ASSERT_EQ(k.SetString(nullptr, L"默认值"), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(read_sz(HKEY_CURRENT_USER, L"Software\\KOVA\\Str", L"", &size), L"默认值");
  EXPECT_EQ(size, 4 * sizeof(wchar_t));
  EXPECT_TRUE(k.DeleteValue(nullptr));
  EXPECT_FALSE(k.DeleteValue(nullptr));
}

TEST(RegKey, SubKeyWalk) {
  RegKey k;
  ASSERT_EQ(k.Create(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider"), 1);
  for (const wchar_t* n : {L"CSP B", L"CSP A", L"CSP C"}) {
    RegKey c;
    ASSERT_EQ(c.Create(HKEY_LOCAL_MACHINE, (L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\" + std::wstring(n)).c_str()), 1);
  }
  std::wstring name = L"x";
  std::vector<std::wstring> seen;
  while (k.EnumSubKey(name) == ERROR_SUCCESS) seen.push_back(name);
  EXPECT_EQ(seen, (std::vector<std::wstring>{L"CSP A", L"CSP B", L"CSP C"}));
  EXPECT_EQ(name, L"");
  EXPECT_EQ(k.EnumSubKey(name), ERROR_NO_MORE_ITEMS);

  // Open keeps the index: a second walk without Close starts past the end.
  ASSERT_EQ(k.OpenLocalMachine(L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider"), ERROR_SUCCESS);
  EXPECT_EQ(k.EnumSubKey(name), ERROR_NO_MORE_ITEMS);
  k.Close();
  ASSERT_EQ(k.OpenLocalMachine(L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider"), ERROR_SUCCESS);
  EXPECT_EQ(k.EnumSubKey(name), ERROR_SUCCESS);
  EXPECT_EQ(name, L"CSP A");
}

TEST(RegKey, OpenAndCreate) {
  RegKey k;
  // Nothing held: every operation fails with the registry's own answer.
  EXPECT_EQ(k.SetDword(L"x", 1), ERROR_INVALID_HANDLE);
  EXPECT_EQ(k.QueryDword(L"x"), 100u);
  EXPECT_EQ(k.QueryString(L"x"), L"");
  EXPECT_EQ(k.CreateSubKey(L"x"), 0);
  std::wstring name;
  EXPECT_EQ(k.EnumSubKey(name), ERROR_INVALID_HANDLE);

  ASSERT_EQ(k.Create(HKEY_CURRENT_USER, L"Software\\KOVA\\Made"), 1);
  // The root handle stays usable after Create.
  HKEY probe;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\KOVA\\Made", 0, KEY_READ, &probe), ERROR_SUCCESS);
  RegCloseKey(probe);
  ASSERT_EQ(k.CreateSubKey(L"Child"), 1);
  ASSERT_EQ(k.SetString(L"where", L"child"), ERROR_SUCCESS);
  EXPECT_EQ(read_sz(HKEY_CURRENT_USER, L"Software\\KOVA\\Made\\Child", L"where"), L"child");
  ASSERT_EQ(k.Open(HKEY_CURRENT_USER, L"Software\\KOVA"), ERROR_SUCCESS);
  EXPECT_EQ(k.CreateSubKey(L"Made"), 1);  // existing: opened
  EXPECT_EQ(k.QueryString(L"missing"), L"");

  // A failed open leaves nothing held.
  EXPECT_EQ(k.OpenCurrentUser(L"Software\\Nowhere"), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(k.SetDword(L"x", 1), ERROR_INVALID_HANDLE);
  EXPECT_EQ(k.OpenClassesRoot(L"Nowhere"), ERROR_FILE_NOT_FOUND);

  RegKey never_used;  // destroying it does nothing
}
