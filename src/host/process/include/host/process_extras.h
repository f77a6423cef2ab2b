// The WOW64 switch, the command-line splitting rules, and starting a Linux program with an argument vector.
// Not part of <windows.h>: for the host areas, tests and tools (<host/extras.h>).
#pragma once

#include "host/process.h"

namespace host {
// True when the process is to behave as a 32-bit process on 64-bit Windows:
// KOVA_WOW64=1 (read on every call, so tests may switch it).
bool is_wow64();

// The Windows splitting rules of CommandLineToArgvW: the first item (the
// program) ends at the first blank unless quoted and takes backslashes as
// they stand; later items follow the 2n backslash rules, with "" inside a
// quoted item giving one quote.
std::vector<std::wstring> split_command_line(const std::wstring& command_line);
// The reverse: quotes an item where it holds blanks, tabs or quotes (or is
// empty), so that split_command_line gives the items back.
std::wstring join_command_line(const std::vector<std::wstring>& items);

// Starts a program with an argument vector: `program` is the Linux path,
// argv[0] the program as the caller named it. Returns the new process's handle
// (or a null handle with the Win32 error as last error). The process is reaped
// by this process, so it never lingers as a zombie.
HANDLE spawn_process(const std::string& program, const std::vector<std::wstring>& argv,
                     const std::string& working_dir = {});
}  // namespace host
