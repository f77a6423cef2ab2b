// Certificates and texts as the control handles them.
#pragma once

#include <string>

namespace vomex {

// Standard Base64, no line breaks.
std::string base64(const std::string& bytes);
// Decodes Base64, skipping blanks and line breaks; false on any other
// character outside the alphabet or a broken length.
bool unbase64(const std::wstring& text, std::string* bytes);

// True when `der` is one whole X.509 certificate.
bool is_certificate(const std::string& der);
// The subject as an X.500 text in its encoded order ("C=CN, O=Org, CN=Li"),
// and its common name alone.
std::wstring subject_text(const std::string& der);
std::wstring common_name(const std::string& der);
// Upper-case hexadecimal SHA-1 of the DER.
std::string thumbprint(const std::string& der);

// The text's bytes in the ANSI code page, and back.
std::string ansi_bytes(const wchar_t* text, size_t count);

}  // namespace vomex
