// File version resources: GetFileVersionInfoSizeW, GetFileVersionInfoW and
// VerQueryValueW over the version resource of a PE file (packages and files
// from Windows) or the version section (".kova_version") that the build puts
// into every ELF deliverable of ours (see host/version_resource.h).
//
// The block that GetFileVersionInfoW fills is this layer's own layout (its
// texts are wchar_t, as VerQueryValueW hands them out); only VerQueryValueW
// reads it. Queries: "\" gives the VS_FIXEDFILEINFO (length in bytes),
// "\VarFileInfo\Translation" the language and code-page pairs (length in
// bytes), "\StringFileInfo\<lang+cp in 8 hex digits>\<name>" a text (length in
// characters, terminator included). Names compare without regard to case.
#pragma once

#include "host/base.h"

#define VS_FFI_SIGNATURE 0xFEEF04BDu
#define VS_FFI_STRUCVERSION 0x00010000u
#define VS_FFI_FILEFLAGSMASK 0x0000003Fu
#define VS_FF_DEBUG 0x00000001u
#define VS_FF_PRERELEASE 0x00000002u
#define VOS_NT_WINDOWS32 0x00040004u
#define VFT_UNKNOWN 0x00000000u
#define VFT_APP 0x00000001u
#define VFT_DLL 0x00000002u
#define VFT_DRV 0x00000003u

#ifndef ERROR_RESOURCE_DATA_NOT_FOUND
#define ERROR_RESOURCE_DATA_NOT_FOUND 1812L
#endif
#ifndef ERROR_RESOURCE_TYPE_NOT_FOUND
#define ERROR_RESOURCE_TYPE_NOT_FOUND 1813L
#endif

struct VS_FIXEDFILEINFO {
  DWORD dwSignature;
  DWORD dwStrucVersion;
  DWORD dwFileVersionMS;
  DWORD dwFileVersionLS;
  DWORD dwProductVersionMS;
  DWORD dwProductVersionLS;
  DWORD dwFileFlagsMask;
  DWORD dwFileFlags;
  DWORD dwFileOS;
  DWORD dwFileType;
  DWORD dwFileSubtype;
  DWORD dwFileDateMS;
  DWORD dwFileDateLS;
};
using PUINT = UINT*;

#ifndef HIWORD
#define HIWORD(l) (static_cast<WORD>((static_cast<DWORD_PTR>(l) >> 16) & 0xffff))
#endif
#ifndef LOWORD
#define LOWORD(l) (static_cast<WORD>(static_cast<DWORD_PTR>(l) & 0xffff))
#endif

// Size of the block GetFileVersionInfoW fills; 0 with the last error
// ERROR_FILE_NOT_FOUND (no such file), ERROR_RESOURCE_DATA_NOT_FOUND (not a PE
// or ELF image) or ERROR_RESOURCE_TYPE_NOT_FOUND (an image without version
// information). *handle is set to 0.
DWORD GetFileVersionInfoSizeW(LPCWSTR path, LPDWORD handle);
// Fills `data` (`size` bytes, at least what GetFileVersionInfoSizeW gave;
// FALSE with ERROR_INSUFFICIENT_BUFFER otherwise). `handle` is ignored.
BOOL GetFileVersionInfoW(LPCWSTR path, DWORD handle, DWORD size, LPVOID data);
// TRUE and the value's address and length (see above); FALSE, *buffer null
// and *length 0 when the block has no such value.
BOOL VerQueryValueW(LPCVOID block, LPCWSTR sub_block, LPVOID* buffer, PUINT length);

#ifdef UNICODE
#define GetFileVersionInfoSize GetFileVersionInfoSizeW
#define GetFileVersionInfo GetFileVersionInfoW
#define VerQueryValue VerQueryValueW
#endif
