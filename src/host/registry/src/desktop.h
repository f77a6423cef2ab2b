// What the registry's reflections on the desktop share (autostart.cpp for the
// Run values, envelope.cpp for the envelope file type): the guard that keeps a
// demo's or a test's root off the user's desktop, the XDG folders, and the
// Exec lines that start a program of the machine.
#pragma once

#include <string>
#include <vector>

namespace host::reg::desktop {
// Only a machine root that is the user's own reaches the desktop.
bool wanted();
// $XDG_CONFIG_HOME and $XDG_DATA_HOME with their defaults; empty without a home.
std::string config_home();
std::string data_home();
// The program (its Linux path) and arguments of a Windows command line.
bool split_command(const std::wstring& command, std::string* program, std::vector<std::wstring>* args);
// One argument of an Exec line, quoted and escaped as the entry's value needs.
std::string exec_arg(const std::string& a);
// The Exec line that starts `program` (a Linux path) with `args`; given a
// `file_token` ("%f" for a desktop entry, "%F" for a Nemo action), an
// argument "%1" (the shell's chosen file) becomes that token.
std::string exec_line(const std::string& program, const std::vector<std::wstring>& args,
                      const char* file_token = nullptr);
// A desktop entry's string value: one line, backslashes escaped.
std::string entry_text(const std::string& s);
bool write_whole(const std::string& path, const std::string& text, int mode = 0644);
void make_dirs(const std::string& dir);
}  // namespace host::reg::desktop
