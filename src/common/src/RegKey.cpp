#include "RegKey.h"

#include <cstring>
#include <cwchar>

namespace {
LPCWSTR or_empty(LPCWSTR s) { return s ? s : L""; }
}  // namespace

RegKey::RegKey() : m_index(0), m_key(nullptr) {}

RegKey::~RegKey() { CloseKey(); }

void RegKey::CloseKey() {
  if (m_key) RegCloseKey(m_key);
  m_key = nullptr;
}

void RegKey::Close() {
  CloseKey();
  m_index = 0;
}

LONG RegKey::Open(HKEY root, LPCWSTR sub_key) {
  CloseKey();
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(root, or_empty(sub_key), 0, KEY_ALL_ACCESS, &key);
  if (rc == ERROR_SUCCESS) m_key = key;
  return rc;
}

LONG RegKey::OpenClassesRoot(LPCWSTR sub_key) { return Open(HKEY_CLASSES_ROOT, sub_key); }
LONG RegKey::OpenLocalMachine(LPCWSTR sub_key) { return Open(HKEY_LOCAL_MACHINE, sub_key); }
LONG RegKey::OpenCurrentUser(LPCWSTR sub_key) { return Open(HKEY_CURRENT_USER, sub_key); }

LONG RegKey::EnumSubKey(std::wstring& name) {
  wchar_t buf[1024] = {0};
  DWORD len = 1024;
  LONG rc = RegEnumKeyExW(m_key, static_cast<DWORD>(m_index), buf, &len, nullptr, nullptr, nullptr, nullptr);
  ++m_index;
  name = rc == ERROR_SUCCESS ? std::wstring(buf, len) : std::wstring();
  return rc;
}

std::wstring RegKey::QueryString(LPCWSTR value_name) {
  // Room for 256 units offered in a buffer of twice that, so the text always
  // keeps a terminator.
  wchar_t buf[512] = {0};
  DWORD size = 256 * sizeof(wchar_t);
  if (RegQueryValueExW(m_key, or_empty(value_name), nullptr, nullptr, reinterpret_cast<LPBYTE>(buf), &size) !=
      ERROR_SUCCESS)
    return std::wstring();
  return std::wstring(buf);
}

DWORD RegKey::QueryDword(LPCWSTR value_name) {
  DWORD value = 100;
  // Four bytes of value hold two UTF-16 units of text; a text value arrives
  // as wchar_t, so the scratch offers two of those, and the bytes given back
  // are the stored ones. Any other type must fit the four bytes themselves.
  wchar_t scratch[2] = {0, 0};
  DWORD type = REG_NONE;
  DWORD size = sizeof scratch;
  if (RegQueryValueExW(m_key, or_empty(value_name), nullptr, &type, reinterpret_cast<LPBYTE>(scratch), &size) !=
      ERROR_SUCCESS)
    return value;
  if (type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ) {
    BYTE bytes[4] = {0, 0, 0, 0};
    const DWORD units = size / sizeof(wchar_t);
    for (DWORD i = 0; i < units; ++i) {
      bytes[2 * i] = static_cast<BYTE>(scratch[i] & 0xff);
      bytes[2 * i + 1] = static_cast<BYTE>((scratch[i] >> 8) & 0xff);
    }
    std::memcpy(&value, bytes, units * 2);
  } else if (size <= sizeof value) {
    std::memcpy(&value, scratch, size);
  }
  return value;
}

int RegKey::CreateBelow(HKEY parent, LPCWSTR sub_key) {
  HKEY key = nullptr;
  if (RegCreateKeyExW(parent, or_empty(sub_key), 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr, &key,
                      nullptr) != ERROR_SUCCESS)
    return 0;
  CloseKey();
  m_key = key;
  return 1;
}

int RegKey::CreateSubKey(LPCWSTR sub_key) { return CreateBelow(m_key, sub_key); }
int RegKey::Create(HKEY root, LPCWSTR sub_key) { return CreateBelow(root, sub_key); }

LONG RegKey::SetString(LPCWSTR value_name, LPCWSTR text) {
  LPCWSTR t = or_empty(text);
  const DWORD size = static_cast<DWORD>((std::wcslen(t) + 1) * sizeof(wchar_t));
  return RegSetValueExW(m_key, or_empty(value_name), 0, REG_SZ, reinterpret_cast<const BYTE*>(t), size);
}

LONG RegKey::SetDword(LPCWSTR value_name, DWORD value) {
  return RegSetValueExW(m_key, or_empty(value_name), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value),
                        sizeof value);
}

bool RegKey::DeleteValue(LPCWSTR value_name) { return RegDeleteValueW(m_key, or_empty(value_name)) == ERROR_SUCCESS; }
