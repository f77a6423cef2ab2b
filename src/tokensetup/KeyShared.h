// The helpers the files of CKey share: profile texts, file checks and log text.
#pragma once

#include <atlstr.h>

#include <string>

namespace tokensetup {

// A text key: the default "Error" of an absent key is a value, an empty value is missing.
bool read_text(const CStringW& file, const CStringW& section, const wchar_t* key, CStringW* out);
bool exists(const CStringW& path);
// The file's size; -1 when it is not there.
LONGLONG file_size(const CStringW& path);
// The text in the ANSI code page, for the log.
std::string narrow(const CStringW& text);

}  // namespace tokensetup
