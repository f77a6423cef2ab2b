// Certificates and texts as the control handles them.
#pragma once

#include <string>

#include "comstub/keys.h"
#include "comstub/text.h"

namespace vomex {

using comstub::base64;
using comstub::thumbprint;
using comstub::unbase64;

// True when `der` is one whole X.509 certificate.
bool is_certificate(const std::string& der);
// The subject as an X.500 text in its encoded order ("C=CN, O=Org, CN=Li"),
// and its common name alone.
std::wstring subject_text(const std::string& der);
std::wstring common_name(const std::string& der);

// The text's bytes in the ANSI code page, and back.
std::string ansi_bytes(const wchar_t* text, size_t count);

}  // namespace vomex
