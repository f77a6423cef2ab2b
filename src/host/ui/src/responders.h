// What the responders share: the action syntax of the script rules and the
// terminal.
#pragma once

#include "host/extras.h"
#include <string>
#include <vector>

#include "host/ui.h"

namespace host::ui {
// Splits "verb arg rest of text" into at most `parts` pieces.
std::vector<std::wstring> words(const std::wstring& s, size_t parts);
}  // namespace host::ui
