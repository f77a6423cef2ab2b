// The registry: keys, values, the predefined roots, the 32-bit view, and
// .reg file import.
//
// The machine's registry is one SQLite database, $KOVA_ROOT/registry.db,
// shared by every process of the machine root. Names of keys and values are
// compared without regard to case (simple Unicode upper-casing, as Windows
// compares them); enumeration gives sub-keys in that order and values in the
// order they were first written.
//
// Sizes. Every size is in bytes, as on Windows. Text data (REG_SZ,
// REG_EXPAND_SZ, REG_MULTI_SZ) is stored as UTF-16LE, as Windows stores it;
// the W functions take and give it as the caller's wchar_t and count its size
// in bytes of that wchar_t, terminator included: `sizeof(buf)` for a
// `wchar_t buf[N]`, `(wcslen(s) + 1) * sizeof(wchar_t)` for a string written,
// and a size read back divided by sizeof(wchar_t) is the length with the
// terminator. RegQueryInfoKeyW counts the longest value the same way. Text is
// read from the caller only up to its terminator (two for REG_MULTI_SZ). Other
// types are plain bytes. The A functions convert text through CP_ACP and count
// ANSI bytes.
//
// The 32-bit view. The suite is a 32-bit program; when host::is_wow64() says it
// runs on 64-bit Windows, HKEY_LOCAL_MACHINE\SOFTWARE is redirected to
// SOFTWARE\WOW6432Node unless KEY_WOW64_64KEY is asked for. These keys are
// shared by both views, as on Windows: SOFTWARE\Classes, SOFTWARE\Policies,
// SOFTWARE\Microsoft\SystemCertificates and
// SOFTWARE\Microsoft\EnterpriseCertificates; a path that already names
// WOW6432Node is not redirected again. Without WOW64 both flags are ignored,
// as on 32-bit Windows. HKEY_CLASSES_ROOT is never redirected.
//
// Access rights are recorded on the handle but not enforced: there are no ACLs.
// Volatile keys live until the machine restarts.
#pragma once

#include <string>

#include "host/base.h"

using REGSAM = DWORD;
using LSTATUS = LONG;
using PHKEY = HKEY*;
#ifndef ACCESS_MASK_DEFINED
#define ACCESS_MASK_DEFINED
using ACCESS_MASK = DWORD;
#endif

#define HKEY_CLASSES_ROOT (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000000))))
#define HKEY_CURRENT_USER (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000001))))
#define HKEY_LOCAL_MACHINE (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000002))))
#define HKEY_USERS (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000003))))
#define HKEY_PERFORMANCE_DATA (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000004))))
#define HKEY_CURRENT_CONFIG (reinterpret_cast<HKEY>(static_cast<ULONG_PTR>(static_cast<LONG>(0x80000005))))

#define REG_NONE 0
#define REG_SZ 1
#define REG_EXPAND_SZ 2
#define REG_BINARY 3
#define REG_DWORD 4
#define REG_DWORD_LITTLE_ENDIAN 4
#define REG_DWORD_BIG_ENDIAN 5
#define REG_LINK 6
#define REG_MULTI_SZ 7
#define REG_RESOURCE_LIST 8
#define REG_QWORD 11
#define REG_QWORD_LITTLE_ENDIAN 11

#ifndef DELETE
#define DELETE 0x00010000L
#endif
#ifndef READ_CONTROL
#define READ_CONTROL 0x00020000L
#endif
#ifndef WRITE_DAC
#define WRITE_DAC 0x00040000L
#endif
#ifndef WRITE_OWNER
#define WRITE_OWNER 0x00080000L
#endif
#ifndef STANDARD_RIGHTS_REQUIRED
#define STANDARD_RIGHTS_REQUIRED 0x000F0000L
#endif
#ifndef STANDARD_RIGHTS_READ
#define STANDARD_RIGHTS_READ READ_CONTROL
#endif
#ifndef STANDARD_RIGHTS_WRITE
#define STANDARD_RIGHTS_WRITE READ_CONTROL
#endif
#ifndef STANDARD_RIGHTS_ALL
#define STANDARD_RIGHTS_ALL 0x001F0000L
#endif
#ifndef MAXIMUM_ALLOWED
#define MAXIMUM_ALLOWED 0x02000000L
#endif

#define KEY_QUERY_VALUE 0x0001
#define KEY_SET_VALUE 0x0002
#define KEY_CREATE_SUB_KEY 0x0004
#define KEY_ENUMERATE_SUB_KEYS 0x0008
#define KEY_NOTIFY 0x0010
#define KEY_CREATE_LINK 0x0020
#define KEY_WOW64_64KEY 0x0100
#define KEY_WOW64_32KEY 0x0200
#define KEY_WOW64_RES 0x0300
#define KEY_READ 0x20019
#define KEY_WRITE 0x20006
#define KEY_EXECUTE 0x20019
#define KEY_ALL_ACCESS 0xF003F

#define REG_OPTION_RESERVED 0x00000000L
#define REG_OPTION_NON_VOLATILE 0x00000000L
#define REG_OPTION_VOLATILE 0x00000001L
#define REG_OPTION_CREATE_LINK 0x00000002L
#define REG_OPTION_BACKUP_RESTORE 0x00000004L
#define REG_OPTION_OPEN_LINK 0x00000008L

#define REG_CREATED_NEW_KEY 0x00000001L
#define REG_OPENED_EXISTING_KEY 0x00000002L

#ifndef ERROR_CHILD_MUST_BE_VOLATILE
#define ERROR_CHILD_MUST_BE_VOLATILE 1021L
#endif
#ifndef ERROR_REGISTRY_CORRUPT
#define ERROR_REGISTRY_CORRUPT 1015L
#endif
#ifndef ERROR_REGISTRY_IO_FAILED
#define ERROR_REGISTRY_IO_FAILED 1016L
#endif

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM sam, PHKEY result);
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD options, REGSAM sam, PHKEY result);
LSTATUS RegOpenKeyW(HKEY key, LPCWSTR sub_key, PHKEY result);
LSTATUS RegOpenKeyA(HKEY key, LPCSTR sub_key, PHKEY result);
// `security` takes any SECURITY_ATTRIBUTES pointer and is ignored: there are no ACLs.
// `disposition` receives REG_CREATED_NEW_KEY or REG_OPENED_EXISTING_KEY.
LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD reserved, LPWSTR key_class, DWORD options, REGSAM sam,
                        const void* security, PHKEY result, LPDWORD disposition);
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD reserved, LPSTR key_class, DWORD options, REGSAM sam,
                        const void* security, PHKEY result, LPDWORD disposition);
LSTATUS RegCreateKeyW(HKEY key, LPCWSTR sub_key, PHKEY result);
LSTATUS RegCreateKeyA(HKEY key, LPCSTR sub_key, PHKEY result);
LSTATUS RegCloseKey(HKEY key);

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD data_size);
LSTATUS RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data, LPDWORD data_size);
LSTATUS RegSetValueExW(HKEY key, LPCWSTR value_name, DWORD reserved, DWORD type, const BYTE* data, DWORD data_size);
LSTATUS RegSetValueExA(HKEY key, LPCSTR value_name, DWORD reserved, DWORD type, const BYTE* data, DWORD data_size);
LSTATUS RegDeleteValueW(HKEY key, LPCWSTR value_name);
LSTATUS RegDeleteValueA(HKEY key, LPCSTR value_name);

// name_size: in, the buffer's size in wchar_t including the terminator; out,
// the length copied without it. ERROR_MORE_DATA when the name does not fit.
LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved, LPWSTR key_class,
                      LPDWORD class_size, LPFILETIME last_write);
LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR value_name, LPDWORD value_name_size, LPDWORD reserved,
                      LPDWORD type, LPBYTE data, LPDWORD data_size);
LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR key_class, LPDWORD class_size, LPDWORD reserved, LPDWORD sub_keys,
                         LPDWORD max_sub_key_len, LPDWORD max_class_len, LPDWORD values, LPDWORD max_value_name_len,
                         LPDWORD max_value_len, LPDWORD security_descriptor_size, LPFILETIME last_write);

// A key that still has sub-keys is not deleted (ERROR_ACCESS_DENIED).
LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR sub_key);
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR sub_key);
LSTATUS RegDeleteKeyExW(HKEY key, LPCWSTR sub_key, REGSAM sam, DWORD reserved);
// Deletes `sub_key` with everything below it; with a null or empty `sub_key`,
// the sub-keys and values of `key`, which itself stays.
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR sub_key);
// The shell's variant: deletes the key too.
LSTATUS SHDeleteKeyW(HKEY key, LPCWSTR sub_key);
