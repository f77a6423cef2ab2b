// Processes: snapshot, handles, starting programs and the command line.
//
// Programs are always started with an argument vector (posix_spawn), never
// through a shell. A command line is split by the rules of CommandLineToArgvW.
// Documents and URLs go to the opener named by KOVA_OPENER (run as
// "opener target [parameters...]"); without one, "open" (and "explore") on a
// desktop (DISPLAY or WAYLAND_DISPLAY set, KOVA_UI not "headless") goes to
// the desktop's opener, "xdg-open target" (found in PATH, started in a
// session of its own); otherwise each open is appended to
// $KOVA_ROOT/run/opened.log as "verb<TAB>file<TAB>parameters" (UTF-8).
//
// Exit codes: a process that ended normally reports its exit status. A
// signal cannot carry an exit code, so a process ended by TerminateProcess
// reports the code asked for only to the process that terminated it (through
// any handle); others, its parent included, see 128 + the signal number
// (137 for a kill).
#pragma once

#include <string>
#include <vector>

#include "host/base.h"
#include "host/sync.h"

#ifndef ERROR_NO_MORE_FILES
#define ERROR_NO_MORE_FILES 18L
#endif
#ifndef ERROR_BAD_LENGTH
#define ERROR_BAD_LENGTH 24L
#endif
#ifndef ERROR_BAD_EXE_FORMAT
#define ERROR_BAD_EXE_FORMAT 193L
#endif
#ifndef ERROR_NO_ASSOCIATION
#define ERROR_NO_ASSOCIATION 1155L
#endif

// Process access rights.
#define PROCESS_TERMINATE 0x0001u
#define PROCESS_CREATE_THREAD 0x0002u
#define PROCESS_VM_OPERATION 0x0008u
#define PROCESS_VM_READ 0x0010u
#define PROCESS_VM_WRITE 0x0020u
#define PROCESS_QUERY_INFORMATION 0x0400u
#define PROCESS_QUERY_LIMITED_INFORMATION 0x1000u
#define PROCESS_ALL_ACCESS 0x001FFFFFu

// Show commands (the window area defines the same values).
#ifndef SW_HIDE
#define SW_HIDE 0
#define SW_SHOWNORMAL 1
#define SW_NORMAL 1
#define SW_SHOWMINIMIZED 2
#define SW_SHOWMAXIMIZED 3
#define SW_MAXIMIZE 3
#define SW_SHOWNOACTIVATE 4
#define SW_SHOW 5
#define SW_MINIMIZE 6
#define SW_SHOWMINNOACTIVE 7
#define SW_SHOWNA 8
#define SW_RESTORE 9
#define SW_SHOWDEFAULT 10
#endif

// ShellExecute results at or below 32.
#define SE_ERR_FNF 2
#define SE_ERR_PNF 3
#define SE_ERR_ACCESSDENIED 5
#define SE_ERR_OOM 8
#define SE_ERR_NOASSOC 31

#define SEE_MASK_DEFAULT 0x00000000u
#define SEE_MASK_NOCLOSEPROCESS 0x00000040u
#define SEE_MASK_FLAG_NO_UI 0x00000400u
#define SEE_MASK_NOASYNC 0x00000100u

// CreateProcess flags accepted (windows and consoles do not exist here).
#define CREATE_NEW_CONSOLE 0x00000010u
#define CREATE_NO_WINDOW 0x08000000u
#define DETACHED_PROCESS 0x00000008u
#define CREATE_UNICODE_ENVIRONMENT 0x00000400u
#define NORMAL_PRIORITY_CLASS 0x00000020u
#define STARTF_USESHOWWINDOW 0x00000001u

// Toolhelp.
#define TH32CS_SNAPPROCESS 0x00000002u

struct PROCESSENTRY32W {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  WCHAR szExeFile[MAX_PATH];
};
using LPPROCESSENTRY32W = PROCESSENTRY32W*;
struct PROCESSENTRY32 {
  DWORD dwSize;
  DWORD cntUsage;
  DWORD th32ProcessID;
  ULONG_PTR th32DefaultHeapID;
  DWORD th32ModuleID;
  DWORD cntThreads;
  DWORD th32ParentProcessID;
  LONG pcPriClassBase;
  DWORD dwFlags;
  CHAR szExeFile[MAX_PATH];  // ANSI (GBK)
};
using LPPROCESSENTRY32 = PROCESSENTRY32*;

// The snapshot starts with the idle process (id 0, "[System Process]") as on
// Windows; then every live process of this machine root by id, named by its
// program file's name. A process of another root runs on another machine and
// is not listed (one whose environment cannot be read still is).
HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD process_id);
BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry);
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry);
BOOL Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry);
BOOL Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry);

// The pseudo handle of the own process ((HANDLE)-1): TerminateProcess on it
// ends this process at once with the code.
HANDLE GetCurrentProcess();
HANDLE OpenProcess(DWORD access, BOOL inherit, DWORD process_id);
BOOL TerminateProcess(HANDLE process, UINT exit_code);
BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code);
DWORD GetProcessId(HANDLE process);
// The full path of the process's program file in Windows form; `size` is the
// buffer's length in characters and receives the path's length. False with
// ERROR_INSUFFICIENT_BUFFER when it does not fit, ERROR_INVALID_HANDLE for a
// handle that names no process, ERROR_ACCESS_DENIED when it cannot be read.
BOOL QueryFullProcessImageNameW(HANDLE process, DWORD flags, LPWSTR name, PDWORD size);
using PBOOL = BOOL*;
BOOL IsWow64Process(HANDLE process, PBOOL wow64);

struct SHELLEXECUTEINFOW {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCWSTR lpVerb;
  LPCWSTR lpFile;
  LPCWSTR lpParameters;
  LPCWSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCWSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  HANDLE hIcon;
  HANDLE hProcess;
};
using LPSHELLEXECUTEINFOW = SHELLEXECUTEINFOW*;
struct SHELLEXECUTEINFOA {
  DWORD cbSize;
  ULONG fMask;
  HWND hwnd;
  LPCSTR lpVerb;
  LPCSTR lpFile;
  LPCSTR lpParameters;
  LPCSTR lpDirectory;
  int nShow;
  HINSTANCE hInstApp;
  void* lpIDList;
  LPCSTR lpClass;
  HKEY hkeyClass;
  DWORD dwHotKey;
  HANDLE hIcon;
  HANDLE hProcess;
};
using LPSHELLEXECUTEINFOA = SHELLEXECUTEINFOA*;

// "open" (also a null verb and "runas") of a program (".exe", ".com") starts it
// with the parameters split as a command line; any other file, a folder or a
// URL goes to the opener. A program named without a folder is looked for in
// the working folder, the program folder, System32 and the Windows folder of
// the machine root. The system browser "iexplore.exe" is not installed here:
// when no such file is found, its parameters (the address) go to the opener.
// Results above 32 mean success.
HINSTANCE ShellExecuteW(HWND owner, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT show);
HINSTANCE ShellExecuteA(HWND owner, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT show);
BOOL ShellExecuteExW(LPSHELLEXECUTEINFOW info);
BOOL ShellExecuteExA(LPSHELLEXECUTEINFOA info);
// The command line (ANSI) is split by the Windows rules; the program is found
// as CreateProcess finds it. Above 31 on success, else 0 or the error code.
UINT WinExec(LPCSTR command_line, UINT show);

struct STARTUPINFOW {
  DWORD cb;
  LPWSTR lpReserved;
  LPWSTR lpDesktop;
  LPWSTR lpTitle;
  DWORD dwX;
  DWORD dwY;
  DWORD dwXSize;
  DWORD dwYSize;
  DWORD dwXCountChars;
  DWORD dwYCountChars;
  DWORD dwFillAttribute;
  DWORD dwFlags;
  WORD wShowWindow;
  WORD cbReserved2;
  LPBYTE lpReserved2;
  HANDLE hStdInput;
  HANDLE hStdOutput;
  HANDLE hStdError;
};
using LPSTARTUPINFOW = STARTUPINFOW*;
struct PROCESS_INFORMATION {
  HANDLE hProcess;
  HANDLE hThread;
  DWORD dwProcessId;
  DWORD dwThreadId;
};
using LPPROCESS_INFORMATION = PROCESS_INFORMATION*;

// Subset: the program from `application` or the command line's first item,
// the command line split by the Windows rules, the working folder. The
// environment block, inheritance and the standard handles are not used;
// CREATE_SUSPENDED is refused (ERROR_NOT_SUPPORTED). hThread is a second
// handle to the process (signalled when it ends).
BOOL CreateProcessW(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES process_security,
                    LPSECURITY_ATTRIBUTES thread_security, BOOL inherit_handles, DWORD flags, LPVOID environment,
                    LPCWSTR current_directory, LPSTARTUPINFOW startup, LPPROCESS_INFORMATION info);

// The command line of this process, joined from its arguments with the
// quoting CommandLineToArgvW undoes.
LPWSTR GetCommandLineW();
LPSTR GetCommandLineA();
// The array and its texts are one block, freed with LocalFree.
LPWSTR* CommandLineToArgvW(LPCWSTR command_line, int* count);

// Frees a block of the C heap (malloc), as the blocks given out here are.
using HLOCAL = void*;
HLOCAL LocalFree(HLOCAL memory);

#ifdef UNICODE
#define PROCESSENTRY32 PROCESSENTRY32W
#define LPPROCESSENTRY32 LPPROCESSENTRY32W
#define Process32First Process32FirstW
#define Process32Next Process32NextW
#define ShellExecute ShellExecuteW
#define ShellExecuteEx ShellExecuteExW
#define SHELLEXECUTEINFO SHELLEXECUTEINFOW
#define CreateProcess CreateProcessW
#define STARTUPINFO STARTUPINFOW
#define GetCommandLine GetCommandLineW
#else
#define ShellExecute ShellExecuteA
#define ShellExecuteEx ShellExecuteExA
#define SHELLEXECUTEINFO SHELLEXECUTEINFOA
#define GetCommandLine GetCommandLineA
#endif
