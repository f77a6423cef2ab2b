// The holders whose renewals go to the alternative update server (the "404
// users", conf\404user.dat): the file's lines, a holder added once.
#pragma once

#include <string>
#include <vector>

namespace kova {

// The file's lines in order, "\r\n" or "\n" ended; an empty line stays one
// (the last line's end adds none).
std::vector<std::string> Parse404Users(const std::string& bytes);
// The file's text: every name followed by "\r\n".
std::string Users404Text(const std::vector<std::string>& users);
// Adds `name` at the end unless it is listed (exactly); true when added.
bool Add404User(std::vector<std::string>& users, const std::string& name);

}  // namespace kova
