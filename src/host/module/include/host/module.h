// Module libraries: LoadLibrary, GetProcAddress, FreeLibrary, GetModuleHandle.
//
// A module is a shared object loaded with dlopen by its full path; its
// HMODULE is the dlopen handle. A name is found in this order: an absolute
// path as given; else the program folder, then System32 of the machine root
// ($KOVA_ROOT/drive_c/Windows/System32); a name without an extension gets
// ".dll", and a file missing under its exact name is matched without regard
// to case. The system's own libraries (kernel32.dll) are built in: their
// exports are the host functions of the same names.
#pragma once

#include <string>

#include "host/base.h"

// Windows returns INT_PTR here; a function type without parameters or result
// is the one GCC lets callers cast to their real type without a warning.
using FARPROC = void(WINAPI*)();
using PROC = FARPROC;

#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif

// LoadLibraryEx flags: accepted; loading as data or image resource loads the
// library as any other here.
#define DONT_RESOLVE_DLL_REFERENCES 0x00000001u
#define LOAD_LIBRARY_AS_DATAFILE 0x00000002u
#define LOAD_WITH_ALTERED_SEARCH_PATH 0x00000008u
#define LOAD_IGNORE_CODE_AUTHZ_LEVEL 0x00000010u
#define LOAD_LIBRARY_AS_IMAGE_RESOURCE 0x00000020u
#define LOAD_LIBRARY_AS_DATAFILE_EXCLUSIVE 0x00000040u
#define LOAD_LIBRARY_SEARCH_DLL_LOAD_DIR 0x00000100u
#define LOAD_LIBRARY_SEARCH_APPLICATION_DIR 0x00000200u
#define LOAD_LIBRARY_SEARCH_SYSTEM32 0x00000800u
#define LOAD_LIBRARY_SEARCH_DEFAULT_DIRS 0x00001000u

HMODULE LoadLibraryW(LPCWSTR name);
HMODULE LoadLibraryA(LPCSTR name);  // ANSI (GBK)
HMODULE LoadLibraryExW(LPCWSTR name, HANDLE file, DWORD flags);
HMODULE LoadLibraryExA(LPCSTR name, HANDLE file, DWORD flags);
// By export name; ordinals (values below 0x10000) are not supported.
FARPROC GetProcAddress(HMODULE module, LPCSTR name);
BOOL FreeLibrary(HMODULE module);
// Null: the running program. Else a module loaded with LoadLibrary (found by
// the same search) or a built-in system library; no reference is taken.
HMODULE GetModuleHandleW(LPCWSTR name);
HMODULE GetModuleHandleA(LPCSTR name);

#ifdef UNICODE
#define LoadLibrary LoadLibraryW
#define LoadLibraryEx LoadLibraryExW
#define GetModuleHandle GetModuleHandleW
#else
#define LoadLibrary LoadLibraryA
#define LoadLibraryEx LoadLibraryExA
#define GetModuleHandle GetModuleHandleA
#endif
