// The printf formatter of the Microsoft C runtime, for both character widths.
//
// The suite's format strings follow the Microsoft rules, which glibc does not
// share: in a wide format "%s" takes a wide string and "%S" a narrow one, in a
// narrow format the reverse; "%hs"/"%ls"/"%ws" name the width outright; "l"
// means 32 bits ("long" is 32 bits on Windows) and "I64"/"ll" 64 bits; "%p" is
// upper-case hex of full pointer width. Text of the other width is converted
// through CP_ACP.
#pragma once

#include <cstdarg>
#include <string>

namespace host {
// Appends the formatted text to `out`; returns the number of units appended.
int format_append(std::string& out, const char* format, va_list args);
int format_append(std::wstring& out, const wchar_t* format, va_list args);
}  // namespace host
