// What Update's three passes share: dotted version order, the file name of
// a download URL, the re-decoding of server names, file versions, and the
// checks that keep the server's names inside the program folder.
#pragma once

#include <string>

// 1 when a is newer than b (fields compared as numbers, left to right), else 0.
int CompareVersion(const std::wstring& a, const std::wstring& b);
// The name after the last "\" (else "/"); "abc_2.1_.dll" becomes "abc.dll".
std::wstring GetFileNameFromUrl(const std::wstring& url);
// A name widened from the server's bytes through GBK that were UTF-8: read again as UTF-8.
std::wstring RedecodeName(const std::wstring& name);
// "%d.%d.%d.%d" of the file's version resource, empty without one.
std::wstring GetFileVersion(const std::wstring& path);
// A single file or folder name: no separators, no drive, no "..".
bool IsPlainFileName(const std::wstring& name);
// A path below the program folder: relative, without ".." or a drive.
bool IsRelativeInside(const std::wstring& path);
// A configuration file by its extension (.xml, .ini, .dat, .json ...): never
// a program, library or script, which the configuration pass must not bring.
bool IsConfigFileName(const std::wstring& name);
// One of the suite's own configuration files whose extension does not tell
// it (conf\ServCfg.dll, a server list under a library's name), by its path
// below the program folder (case ignored).
bool IsSuiteConfigFile(const std::wstring& relative_path);
// What the configuration pass may replace: a file inside `program_folder`
// (with its trailing '\') that is a configuration file by its extension or
// one of the suite's own by its path.
bool IsReplaceableConfig(const std::wstring& program_folder, const std::wstring& target);
