// The operating system's version, memory status and processor, as a 32-bit
// program on Windows sees them.
//
// The Windows version is the one the machine root declares, in the registry
// values Windows keeps it in (64-bit view of HKEY_LOCAL_MACHINE):
//   SOFTWARE\Microsoft\Windows NT\CurrentVersion: CurrentMajorVersionNumber and
//     CurrentMinorVersionNumber (DWORD, Windows 10 and later), else
//     CurrentVersion ("6.1"); CurrentBuildNumber ("7601"); CSDVersion
//     ("Service Pack 1", absent without a service pack)
//   SYSTEM\CurrentControlSet\Control\ProductOptions: ProductType ("WinNT"
//     workstation, "ServerNT" server, "LanmanNT" domain controller)
// `kova-machine windows` writes them. What is missing reads as Windows 7 SP1
// workstation (6.1.7601). Whether the program runs under WOW64 is the
// process area's switch (host::is_wow64).
//
// Memory comes from /proc/meminfo; the address space is the 2 GB of a 32-bit
// program. The processor keys under HARDWARE\DESCRIPTION\System are written
// from /proc/cpuinfo when the machine is laid out (host::write_processor_keys).
#pragma once

#include <string>

#include "host/base.h"

#define VER_PLATFORM_WIN32s 0
#define VER_PLATFORM_WIN32_WINDOWS 1
#define VER_PLATFORM_WIN32_NT 2

#define VER_NT_WORKSTATION 0x0000001
#define VER_NT_DOMAIN_CONTROLLER 0x0000002
#define VER_NT_SERVER 0x0000003

#define VER_MINORVERSION 0x0000001
#define VER_MAJORVERSION 0x0000002
#define VER_BUILDNUMBER 0x0000004
#define VER_PLATFORMID 0x0000008
#define VER_SERVICEPACKMINOR 0x0000010
#define VER_SERVICEPACKMAJOR 0x0000020
#define VER_SUITENAME 0x0000040
#define VER_PRODUCT_TYPE 0x0000080

#define VER_EQUAL 1
#define VER_GREATER 2
#define VER_GREATER_EQUAL 3
#define VER_LESS 4
#define VER_LESS_EQUAL 5
#define VER_AND 6
#define VER_OR 7

#ifndef ERROR_OLD_WIN_VERSION
#define ERROR_OLD_WIN_VERSION 1150L
#endif

using DWORDLONG = ULONGLONG;

struct OSVERSIONINFOW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
};
using LPOSVERSIONINFOW = OSVERSIONINFOW*;
struct OSVERSIONINFOEXW {
  DWORD dwOSVersionInfoSize;
  DWORD dwMajorVersion;
  DWORD dwMinorVersion;
  DWORD dwBuildNumber;
  DWORD dwPlatformId;
  WCHAR szCSDVersion[128];
  WORD wServicePackMajor;
  WORD wServicePackMinor;
  WORD wSuiteMask;
  BYTE wProductType;
  BYTE wReserved;
};
using LPOSVERSIONINFOEXW = OSVERSIONINFOEXW*;
using POSVERSIONINFOEXW = OSVERSIONINFOEXW*;

// dwOSVersionInfoSize must be the size of OSVERSIONINFOW or OSVERSIONINFOEXW
// (ERROR_INSUFFICIENT_BUFFER otherwise); the EX fields are filled for the latter.
BOOL GetVersionExW(LPOSVERSIONINFOW info);
// The fields of `type_mask` compared with the running system under the
// conditions of `condition_mask` (VerSetConditionMask). Major version, minor
// version and service pack (major, minor) are compared as one number in that
// order under the condition of the first of them in the mask, as Windows does;
// the other fields each on their own. FALSE with ERROR_OLD_WIN_VERSION when the
// system does not match, with ERROR_BAD_ARGUMENTS for an empty type mask or a
// field without a condition.
BOOL VerifyVersionInfoW(LPOSVERSIONINFOEXW info, DWORD type_mask, DWORDLONG condition_mask);
ULONGLONG VerSetConditionMask(ULONGLONG condition_mask, DWORD type_mask, BYTE condition);

struct MEMORYSTATUS {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  SIZE_T dwTotalPhys;
  SIZE_T dwAvailPhys;
  SIZE_T dwTotalPageFile;
  SIZE_T dwAvailPageFile;
  SIZE_T dwTotalVirtual;
  SIZE_T dwAvailVirtual;
};
using LPMEMORYSTATUS = MEMORYSTATUS*;
struct MEMORYSTATUSEX {
  DWORD dwLength;
  DWORD dwMemoryLoad;
  DWORDLONG ullTotalPhys;
  DWORDLONG ullAvailPhys;
  DWORDLONG ullTotalPageFile;
  DWORDLONG ullAvailPageFile;
  DWORDLONG ullTotalVirtual;
  DWORDLONG ullAvailVirtual;
  DWORDLONG ullAvailExtendedVirtual;
};
using LPMEMORYSTATUSEX = MEMORYSTATUSEX*;

// The sizes of a 32-bit program: a size above 4 GB reads as 0xFFFFFFFF
// ("-1", as Windows reports an overflow). Zeros when /proc/meminfo cannot be read.
void GlobalMemoryStatus(LPMEMORYSTATUS status);
// dwLength must be sizeof(MEMORYSTATUSEX) (ERROR_INVALID_PARAMETER
// otherwise); FALSE when /proc/meminfo cannot be read.
BOOL GlobalMemoryStatusEx(LPMEMORYSTATUSEX status);

#ifdef UNICODE
#define GetVersionEx GetVersionExW
#define VerifyVersionInfo VerifyVersionInfoW
#define OSVERSIONINFO OSVERSIONINFOW
#define OSVERSIONINFOEX OSVERSIONINFOEXW
#endif
