// Path helpers of the shell's light-weight utility library.
#pragma once

#include "host/files.h"

BOOL PathFileExistsW(LPCWSTR path);
BOOL PathFileExistsA(LPCSTR path);
BOOL PathIsDirectoryW(LPCWSTR path);
// Cuts the last component (and its backslash); TRUE when something was cut.
BOOL PathRemoveFileSpecW(LPWSTR path);
// Joins with one backslash; the buffer holds MAX_PATH characters.
BOOL PathAppendW(LPWSTR path, LPCWSTR more);
LPWSTR PathFindFileNameW(LPCWSTR path);
// The last "." of the file name and what follows, or the terminator.
LPWSTR PathFindExtensionW(LPCWSTR path);

#ifdef UNICODE
#define PathFileExists PathFileExistsW
#define PathIsDirectory PathIsDirectoryW
#define PathRemoveFileSpec PathRemoveFileSpecW
#define PathAppend PathAppendW
#define PathFindFileName PathFindFileNameW
#define PathFindExtension PathFindExtensionW
#else
#define PathFileExists PathFileExistsA
#endif
