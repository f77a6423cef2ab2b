// Whole-string conversions between the code pages and UTF-8 / UTF-16, and the ANSI code page switch for tests.
// Not part of <windows.h>: for the host areas, tests and tools (<host/extras.h>).
#pragma once

#include "host/codepage.h"

namespace host {
// Changes the ANSI (and OEM) code page of this process; for tests. 0 restores the default.
void set_ansi_code_page(UINT cp);

// Whole-string helpers over the same conversions (no terminator handling needed).
std::wstring to_wide(const std::string& bytes, UINT code_page = CP_ACP);
std::string to_bytes(const std::wstring& text, UINT code_page = CP_ACP);
std::string utf8(const std::wstring& text);
std::wstring from_utf8(const std::string& bytes);

// UTF-16LE, the form of wide text wherever it is stored or sent.
std::u16string to_utf16(const std::wstring& text);
std::wstring from_utf16(const std::u16string& text);
std::wstring from_utf16(const void* bytes, size_t byte_count);
}  // namespace host
