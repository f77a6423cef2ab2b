// Helpers of the registry tests: W text values with Windows sizes, and the
// stored bytes read straight from the database.
#pragma once

#include <sqlite3.h>
#include <windows.h>

#include <string>

#include "kova_test/support.h"

namespace regtest {

// The size of a text with its terminator as the W functions count it.
inline DWORD wide_size(const std::wstring& s) { return static_cast<DWORD>((s.size() + 1) * sizeof(wchar_t)); }

inline LONG set_sz(HKEY key, const wchar_t* name, const std::wstring& text, DWORD type = REG_SZ) {
  return RegSetValueExW(key, name, 0, type, reinterpret_cast<const BYTE*>(text.c_str()), wide_size(text));
}

inline LONG set_dword(HKEY key, const wchar_t* name, DWORD v) {
  return RegSetValueExW(key, name, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&v), 4);
}

// Reads a text value into a buffer of 512 wchar_t.
inline std::wstring get_sz(HKEY key, const wchar_t* name, LONG* rc = nullptr, DWORD* type = nullptr) {
  wchar_t buf[512] = {0};
  DWORD size = sizeof buf;
  LONG r = RegQueryValueExW(key, name, nullptr, type, reinterpret_cast<LPBYTE>(buf), &size);
  if (rc) *rc = r;
  return r == ERROR_SUCCESS ? std::wstring(buf) : std::wstring();
}

inline DWORD get_dword(HKEY key, const wchar_t* name, LONG* rc = nullptr) {
  DWORD v = 0xDEADBEEF, size = 4;
  LONG r = RegQueryValueExW(key, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(&v), &size);
  if (rc) *rc = r;
  return v;
}

// The bytes stored for a value, by the key's upper-case full path
// ("HKEY_LOCAL_MACHINE\\SOFTWARE\\X"); "<none>" when there is no such row.
inline std::string stored(const std::string& upper_path, const std::string& upper_value, int* type = nullptr) {
  sqlite3* db = nullptr;
  std::string out = "<none>";
  if (sqlite3_open_v2((kova_test::root() + "/registry.db").c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    sqlite3_prepare_v2(db,
                       "SELECT v.data, v.type FROM vals v JOIN keys k ON v.key = k.id WHERE k.path = ?1 AND v.fold = ?2",
                       -1, &st, nullptr);
    sqlite3_bind_text(st, 1, upper_path.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(st, 2, upper_value.c_str(), -1, SQLITE_TRANSIENT);
    if (sqlite3_step(st) == SQLITE_ROW) {
      out.assign(static_cast<const char*>(sqlite3_column_blob(st, 0)) ? static_cast<const char*>(sqlite3_column_blob(st, 0)) : "",
                 static_cast<size_t>(sqlite3_column_bytes(st, 0)));
      if (type) *type = sqlite3_column_int(st, 1);
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return out;
}

// RAII for keys the tests open.
struct Key {
  HKEY h = nullptr;
  ~Key() {
    if (h) RegCloseKey(h);
  }
  HKEY* out() { return &h; }
  operator HKEY() const { return h; }
};

inline LONG create(HKEY root, const wchar_t* path, Key* k, DWORD* disposition = nullptr, DWORD options = 0) {
  return RegCreateKeyExW(root, path, 0, nullptr, options, KEY_ALL_ACCESS, nullptr, k->out(), disposition);
}

}  // namespace regtest
