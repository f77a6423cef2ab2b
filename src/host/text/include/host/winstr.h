// The string functions of the Windows API (kernel32/user32) the suite calls.
//
// lstrcmp/lstrcmpi compare ordinally here (Windows compares linguistically);
// callers only rely on equality and a stable order. Case folding of wide text
// covers all of Unicode, as CharLowerW does; narrow (ANSI) text folds only
// ASCII letters and never touches the trail byte of a double-byte character.
#pragma once

#include <cstdarg>
#include <cstddef>

#include "host/base.h"

int lstrlenA(LPCSTR s);
int lstrlenW(LPCWSTR s);
LPSTR lstrcpyA(LPSTR dst, LPCSTR src);
LPWSTR lstrcpyW(LPWSTR dst, LPCWSTR src);
// Copies at most max_units - 1 units and always terminates (max_units > 0).
LPSTR lstrcpynA(LPSTR dst, LPCSTR src, int max_units);
LPWSTR lstrcpynW(LPWSTR dst, LPCWSTR src, int max_units);
LPSTR lstrcatA(LPSTR dst, LPCSTR src);
LPWSTR lstrcatW(LPWSTR dst, LPCWSTR src);
int lstrcmpA(LPCSTR a, LPCSTR b);
int lstrcmpW(LPCWSTR a, LPCWSTR b);
int lstrcmpiA(LPCSTR a, LPCSTR b);
int lstrcmpiW(LPCWSTR a, LPCWSTR b);

// In place for a string; a pointer whose high word is zero is one character
// to convert, returned in the low word (the Windows convention).
LPWSTR CharLowerW(LPWSTR s);
LPWSTR CharUpperW(LPWSTR s);
LPSTR CharLowerA(LPSTR s);
LPSTR CharUpperA(LPSTR s);
BOOL IsDBCSLeadByte(BYTE b);

// At most 1024 units including the terminator, as on Windows; no floating point.
int wsprintfA(LPSTR dst, LPCSTR format, ...);
int wsprintfW(LPWSTR dst, LPCWSTR format, ...);
int wvsprintfA(LPSTR dst, LPCSTR format, va_list args);
int wvsprintfW(LPWSTR dst, LPCWSTR format, va_list args);

// The string search of the shell's utility library (shlwapi.h on Windows,
// where the path functions of the files area join them): case-insensitive
// with Unicode folding; null when absent or an argument is null; an empty
// needle matches at the start.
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

#ifdef UNICODE
#define lstrlen lstrlenW
#define lstrcpy lstrcpyW
#define lstrcpyn lstrcpynW
#define lstrcat lstrcatW
#define lstrcmp lstrcmpW
#define lstrcmpi lstrcmpiW
#define CharLower CharLowerW
#define CharUpper CharUpperW
#define wsprintf wsprintfW
#define wvsprintf wvsprintfW
#else
#define lstrlen lstrlenA
#define lstrcpy lstrcpyA
#define lstrcpyn lstrcpynA
#define lstrcat lstrcatA
#define lstrcmp lstrcmpA
#define lstrcmpi lstrcmpiA
#define CharLower CharLowerA
#define CharUpper CharUpperA
#define wsprintf wsprintfA
#define wvsprintf wvsprintfA
#endif

namespace host {
// Unicode case mapping of one character (CharLowerW / CharUpperW).
wchar_t lower_char(wchar_t c);
wchar_t upper_char(wchar_t c);
// In-place case mapping: wide text over all of Unicode; narrow text over
// ASCII letters, stepping over double-byte characters of the ANSI code page.
void lower_in_place(wchar_t* s, size_t n);
void upper_in_place(wchar_t* s, size_t n);
void lower_in_place(char* s, size_t n);
void upper_in_place(char* s, size_t n);
// Ordinal comparison after case folding (the fold of lower_in_place); <0, 0, >0.
int compare_no_case(const wchar_t* a, const wchar_t* b);
int compare_no_case(const char* a, const char* b);
}  // namespace host
