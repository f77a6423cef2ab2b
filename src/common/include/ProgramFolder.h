// The folder of the running program, which holds its configuration (conf\),
// its companion programs and its libraries.
#pragma once

#include <string>

// The running program's folder with its trailing '\'; empty when the program
// path has no '\' or cannot be read. A path longer than MAX_PATH is read whole,
// so a deep installation folder is never cut to a wrong, shorter one.
std::wstring ProgramFolder();
// The same in the ANSI code page, for the narrow file functions.
std::string ProgramFolderA();
