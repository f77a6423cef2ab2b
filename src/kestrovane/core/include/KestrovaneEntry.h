// The process entry of the main program: one instance per logon, the crash
// handler, logging, and the main window's loop.
#pragma once

#include <windows.h>

#include <dbghelp.h>

#include "StartVisible.h"

int KestrovaneMain(HINSTANCE instance, HINSTANCE previous, LPWSTR command_line, int show);
int InstallCrashHandler();
int PinExceptionFilter();
LONG WINAPI TopLevelExceptionFilter(EXCEPTION_POINTERS* info);
void WriteMiniDump(EXCEPTION_POINTERS* info, const wchar_t* path);
BOOL CALLBACK MiniDumpCallback(PVOID context, const MINIDUMP_CALLBACK_INPUT* input, MINIDUMP_CALLBACK_OUTPUT* output);
bool IsNtdllModule(const wchar_t* path);
// The console's interrupt and close end the program as the tray menu's exit does.
BOOL WINAPI OnConsoleEvent(DWORD event);
// Called last before the process returns from main: a close event waits for it.
void KestrovaneEnded();
