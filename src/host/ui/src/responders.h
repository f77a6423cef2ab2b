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
// Runs one action (click, button, type, close); "keep" and unknown verbs do nothing.
void act(Surface& s, const std::vector<std::wstring>& a);
}  // namespace host::ui
