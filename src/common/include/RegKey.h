// One open registry key, closed when the object ends. Results are the Win32
// codes or success flags as the registry gives them; nothing throws or logs.
//
// Keys are opened and created with KEY_ALL_ACCESS and no view flag, so a
// 32-bit program on 64-bit Windows works in the 32-bit view.
#pragma once

#include <windows.h>

#include <string>

class RegKey {
 public:
  RegKey();
  ~RegKey();
  RegKey(const RegKey&) = delete;
  RegKey& operator=(const RegKey&) = delete;

  // Closes the key and starts the sub-key walk over.
  void Close();
  // Opens `sub_key` below `root`, dropping any key held first. The walk
  // index is kept: Close() before walking a second key.
  LONG Open(HKEY root, LPCWSTR sub_key);
  LONG OpenClassesRoot(LPCWSTR sub_key);
  LONG OpenLocalMachine(LPCWSTR sub_key);
  LONG OpenCurrentUser(LPCWSTR sub_key);

  // The next sub-key's name (empty on failure); the index moves on either
  // way. ERROR_NO_MORE_ITEMS after the last one.
  LONG EnumSubKey(std::wstring& name);

  // Up to 255 characters; a longer or missing value reads as empty.
  std::wstring QueryString(LPCWSTR value_name);
  // 100 when the value is missing or does not fit in four bytes.
  DWORD QueryDword(LPCWSTR value_name);

  // 1 when the sub-key of the held key was created or opened and is now held.
  int CreateSubKey(LPCWSTR sub_key);
  // 1 when `sub_key` below `root` was created or opened and is now held.
  int Create(HKEY root, LPCWSTR sub_key);

  LONG SetString(LPCWSTR value_name, LPCWSTR text);
  LONG SetDword(LPCWSTR value_name, DWORD value);
  bool DeleteValue(LPCWSTR value_name);

 private:
  void CloseKey();
  int CreateBelow(HKEY parent, LPCWSTR sub_key);

  int m_index;
  HKEY m_key;
};
