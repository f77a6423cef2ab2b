// Code-page conversions with the semantics of the Win32 functions.
//
// wchar_t is UTF-32 in memory on this platform, so one wide unit is one code
// point; counts of wide units are counts of wchar_t. CP_ACP is the machine's
// ANSI code page: GBK (936) unless KOVA_ACP names another, or a test sets one.
#pragma once

#include <string>

#include "host/base.h"

#define CP_ACP 0
#define CP_OEMCP 1
#define CP_MACCP 2
#define CP_THREAD_ACP 3
#define CP_UTF7 65000
#define CP_UTF8 65001

#define MB_PRECOMPOSED 0x00000001
#define MB_ERR_INVALID_CHARS 0x00000008
#define WC_NO_BEST_FIT_CHARS 0x00000400
#define WC_ERR_INVALID_CHARS 0x00000080

int MultiByteToWideChar(UINT code_page, DWORD flags, LPCSTR src, int src_bytes, LPWSTR dst, int dst_units);
int WideCharToMultiByte(UINT code_page, DWORD flags, LPCWSTR src, int src_units, LPSTR dst, int dst_bytes,
                        LPCSTR default_char, LPBOOL used_default);
UINT GetACP();
UINT GetOEMCP();

namespace host::detail {
// The whole-string conversions behind the inline members of the string and
// MFC classes (CString, CWnd::SetWindowText of narrow text); not for the suite.
std::wstring widen(const std::string& bytes, UINT code_page = CP_ACP);
std::string narrow(const std::wstring& text, UINT code_page = CP_ACP);
}  // namespace host::detail
// The rest of the text area that <windows.h> and the C runtime headers carry
// on Windows: the Win32 string functions and the Microsoft CRT string forms.
#include "host/crt.h"
#include "host/winstr.h"
