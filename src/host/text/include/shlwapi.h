// The string functions of the shell's light-weight utility library.
#pragma once

#include <windows.h>

// Case-insensitive search (Unicode case folding); null when absent or when an
// argument is null; an empty needle matches at the start.
LPWSTR StrStrIW(LPCWSTR haystack, LPCWSTR needle);
LPSTR StrStrIA(LPCSTR haystack, LPCSTR needle);
LPWSTR StrStrW(LPCWSTR haystack, LPCWSTR needle);
int StrCmpIW(LPCWSTR a, LPCWSTR b);

#ifdef UNICODE
#define StrStrI StrStrIW
#define StrStr StrStrW
#define StrCmpI StrCmpIW
#else
#define StrStrI StrStrIA
#endif
