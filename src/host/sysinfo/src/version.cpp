// GetVersionExW and VerifyVersionInfoW over the version the machine root declares.
#include "host/extras.h"
#include <cwchar>
#include <string>

#include "host/registry.h"
#include "host/sysinfo.h"

#ifndef ERROR_BAD_ARGUMENTS
#define ERROR_BAD_ARGUMENTS 160L
#endif

namespace {

struct DeclaredVersion {
  DWORD major = 6, minor = 1, build = 7601;
  WORD sp_major = 1, sp_minor = 0;
  BYTE product = VER_NT_WORKSTATION;
  std::wstring csd = L"Service Pack 1";
};

// The machine's own values whatever view the program has.
const REGSAM kRead = KEY_READ | KEY_WOW64_64KEY;

bool read_text(HKEY key, const wchar_t* name, std::wstring* out) {
  wchar_t buf[256];
  DWORD type = 0, size = sizeof buf - sizeof(wchar_t);
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS ||
      type != REG_SZ)
    return false;
  buf[size / sizeof(wchar_t) < 255 ? size / sizeof(wchar_t) : 255] = 0;
  *out = buf;
  return true;
}

bool read_dword(HKEY key, const wchar_t* name, DWORD* out) {
  DWORD type = 0, size = 4, v = 0;
  if (RegQueryValueExW(key, name, nullptr, &type, reinterpret_cast<BYTE*>(&v), &size) != ERROR_SUCCESS ||
      type != REG_DWORD)
    return false;
  *out = v;
  return true;
}

DeclaredVersion declared() {
  DeclaredVersion v;
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion", 0, kRead, &key) ==
      ERROR_SUCCESS) {
    std::wstring text;
    DWORD major = 0, minor = 0;
    if (read_dword(key, L"CurrentMajorVersionNumber", &major) &&
        read_dword(key, L"CurrentMinorVersionNumber", &minor)) {
      v.major = major;
      v.minor = minor;
    } else if (read_text(key, L"CurrentVersion", &text)) {
      wchar_t* end = nullptr;
      v.major = static_cast<DWORD>(std::wcstoul(text.c_str(), &end, 10));
      v.minor = *end == L'.' ? static_cast<DWORD>(std::wcstoul(end + 1, nullptr, 10)) : 0;
    }
    if (read_text(key, L"CurrentBuildNumber", &text))
      v.build = static_cast<DWORD>(std::wcstoul(text.c_str(), nullptr, 10));
    // Once the key declares a version, a missing CSDVersion means no service pack.
    v.csd.clear();
    v.sp_major = 0;
    if (read_text(key, L"CSDVersion", &text)) {
      v.csd = text;
      size_t digit = text.find_first_of(L"0123456789");
      if (digit != std::wstring::npos) v.sp_major = static_cast<WORD>(std::wcstoul(text.c_str() + digit, nullptr, 10));
    }
    RegCloseKey(key);
  }
  if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, L"SYSTEM\\CurrentControlSet\\Control\\ProductOptions", 0, kRead, &key) ==
      ERROR_SUCCESS) {
    std::wstring type;
    if (read_text(key, L"ProductType", &type)) {
      if (type == L"ServerNT")
        v.product = VER_NT_SERVER;
      else if (type == L"LanmanNT")
        v.product = VER_NT_DOMAIN_CONTROLLER;
      else
        v.product = VER_NT_WORKSTATION;
    }
    RegCloseKey(key);
  }
  return v;
}

bool holds(ULONGLONG a, ULONGLONG b, BYTE condition) {
  switch (condition) {
    case VER_EQUAL: return a == b;
    case VER_GREATER: return a > b;
    case VER_GREATER_EQUAL: return a >= b;
    case VER_LESS: return a < b;
    case VER_LESS_EQUAL: return a <= b;
    case VER_AND: return (a & b) == b;
    case VER_OR: return (a & b) != 0;
    default: return false;
  }
}

int bit_index(DWORD bit) {
  int i = 0;
  while (bit > 1) {
    bit >>= 1;
    ++i;
  }
  return i;
}

BYTE condition_of(DWORDLONG mask, DWORD bit) { return static_cast<BYTE>((mask >> (bit_index(bit) * 3)) & 7); }

}  // namespace

BOOL GetVersionExW(LPOSVERSIONINFOW info) {
  if (!info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const bool ex = info->dwOSVersionInfoSize == sizeof(OSVERSIONINFOEXW);
  if (!ex && info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOW)) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  const DeclaredVersion v = declared();
  info->dwMajorVersion = v.major;
  info->dwMinorVersion = v.minor;
  info->dwBuildNumber = v.build;
  info->dwPlatformId = VER_PLATFORM_WIN32_NT;
  std::wmemset(info->szCSDVersion, 0, 128);
  std::wcsncpy(info->szCSDVersion, v.csd.c_str(), 127);
  if (ex) {
    auto* x = reinterpret_cast<LPOSVERSIONINFOEXW>(info);
    x->wServicePackMajor = v.sp_major;
    x->wServicePackMinor = v.sp_minor;
    x->wSuiteMask = 0x100;  // VER_SUITE_SINGLEUSERTS, as a desktop system reports it
    x->wProductType = v.product;
    x->wReserved = 0;
  }
  return TRUE;
}

ULONGLONG VerSetConditionMask(ULONGLONG condition_mask, DWORD type_mask, BYTE condition) {
  condition &= 7;
  if (!type_mask || !condition) return condition_mask;
  for (DWORD bit = VER_MINORVERSION; bit <= VER_PRODUCT_TYPE; bit <<= 1) {
    if (!(type_mask & bit)) continue;
    const int shift = bit_index(bit) * 3;
    condition_mask = (condition_mask & ~(7ull << shift)) | (static_cast<ULONGLONG>(condition) << shift);
  }
  return condition_mask;
}

BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD type_mask, DWORDLONG condition_mask) {
  if (!info || !type_mask) {
    SetLastError(ERROR_BAD_ARGUMENTS);
    return FALSE;
  }
  for (DWORD bit = VER_MINORVERSION; bit <= VER_PRODUCT_TYPE; bit <<= 1) {
    if ((type_mask & bit) && !condition_of(condition_mask, bit)) {
      SetLastError(ERROR_BAD_ARGUMENTS);
      return FALSE;
    }
  }
  const DeclaredVersion v = declared();
  bool ok = true;
  // The version fields as one number, most significant first.
  const struct {
    DWORD bit;
    ULONGLONG have, want;
  } parts[] = {
      {VER_MAJORVERSION, v.major, info->dwMajorVersion},
      {VER_MINORVERSION, v.minor, info->dwMinorVersion},
      {VER_SERVICEPACKMAJOR, v.sp_major, info->wServicePackMajor},
      {VER_SERVICEPACKMINOR, v.sp_minor, info->wServicePackMinor},
  };
  BYTE version_condition = 0;
  ULONGLONG have = 0, want = 0;
  for (const auto& p : parts) {
    have <<= 16;
    want <<= 16;
    if (!(type_mask & p.bit)) continue;
    if (!version_condition) version_condition = condition_of(condition_mask, p.bit);
    have |= p.have & 0xFFFF;
    want |= p.want & 0xFFFF;
  }
  if (version_condition) ok = holds(have, want, version_condition);
  if (ok && (type_mask & VER_BUILDNUMBER))
    ok = holds(v.build, info->dwBuildNumber, condition_of(condition_mask, VER_BUILDNUMBER));
  if (ok && (type_mask & VER_PLATFORMID))
    ok = holds(VER_PLATFORM_WIN32_NT, info->dwPlatformId, condition_of(condition_mask, VER_PLATFORMID));
  if (ok && (type_mask & VER_SUITENAME))
    ok = holds(0x100, info->wSuiteMask, condition_of(condition_mask, VER_SUITENAME));
  if (ok && (type_mask & VER_PRODUCT_TYPE))
    ok = holds(v.product, info->wProductType, condition_of(condition_mask, VER_PRODUCT_TYPE));
  if (!ok) {
    SetLastError(ERROR_OLD_WIN_VERSION);
    return FALSE;
  }
  return TRUE;
}
