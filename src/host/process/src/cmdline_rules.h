// The pieces of the command-line rules that starting a program needs too.
#pragma once

#include "host/extras.h"
#include <string>
#include <vector>

namespace host {
// The program item at the start of `line` (quoted: up to the next quote;
// else up to the first blank, so a leading blank gives an empty item).
// Returns the index just past it.
size_t split_program_item(const std::wstring& line, std::wstring* program);
// The items after the program, by the backslash and quote rules.
std::vector<std::wstring> split_arguments(const std::wstring& line, size_t from = 0);
// One later item quoted so that split_arguments gives it back.
std::wstring quote_argument(const std::wstring& item);
// This process's own arguments as it was started.
const std::vector<std::wstring>& own_arguments();
}  // namespace host
