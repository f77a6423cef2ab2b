// .reg import and export (regedit, kova-machine and tests).
// Not part of <windows.h>: for the host areas, tests and tools (<host/extras.h>).
#pragma once

#include "host/registry.h"

namespace host {
// Imports a .reg file: "REGEDIT4" (ANSI) or "Windows Registry Editor
// Version 5.00" (UTF-16LE with BOM, or UTF-8). ERROR_SUCCESS when every entry
// was applied; ERROR_FILE_NOT_FOUND; ERROR_BAD_FORMAT for a file that is no
// .reg file, or one with lines that cannot be read: those lines are skipped
// (after a bad key line, its values too) and the rest is applied, as regedit
// does; otherwise the first failing registry code.
LONG reg_import_file(const std::wstring& path);
// The same for .reg text already in memory (the file's bytes).
LONG reg_import_bytes(const std::string& bytes);
// Writes `key_path` ("HKEY_LOCAL_MACHINE\\SOFTWARE\\X") with its sub-keys as a
// version 5 .reg file (UTF-16LE with BOM).
LONG reg_export_file(const std::wstring& path, const std::wstring& key_path);
}  // namespace host
