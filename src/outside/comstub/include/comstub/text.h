// Texts in and out of the controls: Base64 (the controls' own form of every
// byte string), BSTR and VARIANT texts, ANSI bytes.
#pragma once

#include <string>

#include <windows.h>

#include "host/com.h"

namespace comstub {

std::string base64(const std::string& bytes);
// Strict: blanks and line breaks are skipped, anything else outside the alphabet fails.
bool unbase64(const std::wstring& text, std::string* out);
// A BSTR of an ASCII text (Base64, hex); null when out of memory.
BSTR ascii_bstr(const std::string& ascii);
// The BSTR's characters; a null BSTR is the empty text.
std::wstring bstr_text(BSTR b);
// The text a VARIANT holds (a text or anything that converts to one).
bool variant_text(const VARIANT& v, std::wstring* out);
// The text in the ANSI code page (what the controls sign and encrypt) and back.
std::string ansi(const std::wstring& text);
std::wstring from_ansi(const std::string& bytes);
// The hex digits of a thumbprint text, upper case.
std::string upper_hex_only(const std::wstring& text);
// A whole file's bytes; false when it cannot be read.
bool read_file(const std::wstring& path, std::string* bytes);
bool write_file(const std::wstring& path, const std::string& bytes);

}  // namespace comstub
