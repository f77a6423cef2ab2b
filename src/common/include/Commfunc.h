// Process and system helpers shared by the deliverables: programs found,
// tested, started and ended by their executable name, WOW64 and the system
// folder, hidden command lines, registry and folder trees, .reg import.
//
// Programs are started with an argument vector, never through a shell.
// Ending a program: Windows lets the killer choose the exit code (4 here); a
// POSIX process killed from outside ends by a signal instead, so only this
// process, through GetExitCodeProcess, sees the 4; the dead program's parent
// sees 137 (128 + SIGKILL).
#pragma once

#include <map>
#include <string>

#include <atlstr.h>
#include <windows.h>

#include "VersionRecord.h"

class CCommfunc {
 public:
  // 1 when the name is empty or a process of that executable name runs (the
  // snapshot's first entry, the idle process, is not compared; case is
  // ignored), else 0.
  int IsProcessRunning(const CStringW& exe_name);
  // The id of the first process whose executable name equals `exe_name`
  // exactly (case-sensitive); 0 when there is none.
  DWORD GetProcessIdByName(const CStringW& exe_name);
  // 1 for an empty name; else ends the first process of that exact name with
  // exit code 4 and waits (up to 5 s) until it is gone: non-zero when it was
  // ended, 0 when none runs or it cannot be opened.
  int KillProcess(const CStringW& exe_name);
  // Starts the program hidden with ShellExecute "open" unless
  // IsProcessRunning finds the text as given (a path with a folder never
  // matches); false only when the file was not found.
  bool StartProcess(const CStringW& program_path);
  // Sets the event when no process of that name runs (case ignored).
  void SignalIfNotRunning(const CStringW& exe_name, HANDLE event);
  // Returns after `milliseconds` of program time.
  void Delay(DWORD milliseconds);
  bool IsWow64();
  // The 32-bit system folder, without a trailing backslash.
  CStringW GetSystemDir();
  // The command line run hidden (the program with its arguments, no shell);
  // WinExec's result: above 31 on success.
  int WinExecHidden(const CStringW& command_line);
  // Deletes the key with every sub-key; the code of the open when it fails,
  // else of the final deletion (0 when the key is gone).
  LONG DeleteRegTree(HKEY root, const CStringW& sub_key);
  // Deletes every file below the folder and the folder; 1 when the folder
  // itself was removed.
  int DeleteDirectory(const CStringW& folder);
  // The local time as "%d-%d-%d %d:%d:%d".
  CStringW GetNowText();
  // Imports the file silently: regedit.exe /s "<path>"; not waited for.
  void ImportRegFile(const CStringW& reg_path);
  // The "key,value" lines of a narrow text file; the first value of a key wins.
  void ReadKeyValueFile(const std::wstring& path, std::map<std::string, std::string>* pairs);
  // Deletes a value of the machine's Run key; true when it is gone or there
  // was nothing to do.
  bool DeleteRunValue(const CStringW& value_name);
  // conf/version.ini of the program folder, section "versioninfo": 0 when
  // read, -1 when the file is missing or broken.
  int ReadVersionIni(tagVersionIni& record) { return ReadLocalVersion(record); }
};

extern CCommfunc g_Commfunc;
