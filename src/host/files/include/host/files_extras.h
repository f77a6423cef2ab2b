// Linux paths of Windows paths and back, the running program's folders, and the files-in-use check.
// Not part of <windows.h>: for the host areas, tests and tools (<host/extras.h>).
#pragma once

#include "host/files.h"

namespace host {
// Linux path (UTF-8) of a Windows path; empty for an empty path or a form that
// names no file here (a UNC share, a device).
std::string unix_path(const std::wstring& windows_path);
// The same for an ANSI (GBK) path.
std::string unix_path_a(const char* gbk_path);
// Windows form of a Linux path (made absolute against the current folder).
std::wstring windows_path(const std::string& unix_path);

// The running program: its Linux path and its folder (no trailing slash), and
// the Windows forms (the folder without a trailing backslash). Independent of
// module handles, so any library may derive its files from the program folder.
std::string program_path_unix();
std::string program_dir_unix();
std::wstring program_dir();
// Tests run from build/tests; this makes the process behave as if it were the
// program at `unix_path` (empty restores the real one).
void set_program_path(const std::string& unix_path);

// GetModuleFileNameW for a module handle other than the program's: the module
// area registers how it finds a library's path (false when it does not know it).
using ModulePathLookup = bool (*)(HMODULE module, std::string* unix_path);
void set_module_path_lookup(ModulePathLookup lookup);

// The logged-on user's profile folder, $KOVA_ROOT/users/<user> (Linux form).
std::string profile_dir_unix();

// True when a running process has the file mapped as a program or library.
bool file_in_use(const std::string& unix_path);
}  // namespace host
