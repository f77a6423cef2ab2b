// The string forms the SOF client exchanges with the local service: request
// members come from the ANSI code page, results go back in the OEM code page.
#pragma once

#include <string>

// Text up to the first NUL, from the ANSI code page.
std::wstring AnsiToWString(const std::string& text);
// Text up to the first NUL, in the OEM code page; characters the code page
// cannot hold become its default character.
std::string WStringToAnsi(const std::wstring& text);
