// Unhandled exceptions, crash dumps and the fatal exit.
//
// The fatal signals SIGSEGV, SIGBUS, SIGFPE, SIGILL and SIGABRT stand for the
// exceptions nothing handled: the filter set with SetUnhandledExceptionFilter
// is called on the faulting thread with the exception's code and address.
// After the filter the process ends by the signal, whatever the filter
// returned, unless it returned EXCEPTION_CONTINUE_EXECUTION.
#pragma once

#include <functional>
#include <string>

#include "host/base.h"

#define EXCEPTION_ACCESS_VIOLATION 0xC0000005u
#define EXCEPTION_IN_PAGE_ERROR 0xC0000006u
#define EXCEPTION_ILLEGAL_INSTRUCTION 0xC000001Du
#define EXCEPTION_FLT_DIVIDE_BY_ZERO 0xC000008Eu
#define EXCEPTION_FLT_INVALID_OPERATION 0xC0000090u
#define EXCEPTION_FLT_OVERFLOW 0xC0000091u
#define EXCEPTION_FLT_UNDERFLOW 0xC0000093u
#define EXCEPTION_INT_DIVIDE_BY_ZERO 0xC0000094u
#define EXCEPTION_INT_OVERFLOW 0xC0000095u
#define EXCEPTION_PRIV_INSTRUCTION 0xC0000096u
#define EXCEPTION_STACK_OVERFLOW 0xC00000FDu
#define STATUS_FATAL_APP_EXIT 0x40000015u

#define EXCEPTION_EXECUTE_HANDLER 1
#define EXCEPTION_CONTINUE_SEARCH 0
#define EXCEPTION_CONTINUE_EXECUTION (-1)
#define EXCEPTION_MAXIMUM_PARAMETERS 15

struct EXCEPTION_RECORD {
  DWORD ExceptionCode;
  DWORD ExceptionFlags;
  EXCEPTION_RECORD* ExceptionRecord;
  PVOID ExceptionAddress;
  DWORD NumberParameters;
  ULONG_PTR ExceptionInformation[EXCEPTION_MAXIMUM_PARAMETERS];
};
using PEXCEPTION_RECORD = EXCEPTION_RECORD*;

// The registers a dump needs of the faulting thread (this is no full CPU
// context): instruction, stack and frame pointer, and the signal behind it.
struct CONTEXT {
  DWORD ContextFlags;
  DWORD64 Pc;
  DWORD64 Sp;
  DWORD64 Fp;
  int Signal;
};
using PCONTEXT = CONTEXT*;

struct EXCEPTION_POINTERS {
  PEXCEPTION_RECORD ExceptionRecord;
  PCONTEXT ContextRecord;
};
using PEXCEPTION_POINTERS = EXCEPTION_POINTERS*;
using LPEXCEPTION_POINTERS = EXCEPTION_POINTERS*;

using PTOP_LEVEL_EXCEPTION_FILTER = LONG(WINAPI*)(EXCEPTION_POINTERS* info);
using LPTOP_LEVEL_EXCEPTION_FILTER = PTOP_LEVEL_EXCEPTION_FILTER;

// Returns the filter set before. After host::lock_unhandled_exception_filter
// a call changes nothing and returns null.
LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter);

// Writes the message to the error stream, shows it where the user interface
// attached itself (a message box with one button, which the user automation
// sees and answers; it returns once the user has closed it) and then ends the
// process with the low byte of STATUS_FATAL_APP_EXIT (21) as its exit status.
[[noreturn]] void FatalAppExitW(UINT action, LPCWSTR message);
[[noreturn]] void FatalAppExitA(UINT action, LPCSTR message);

namespace host {
// Keeps the current filter in force for the life of the process: later
// SetUnhandledExceptionFilter calls are ignored (what patching the system
// function's entry achieves on Windows).
void lock_unhandled_exception_filter();

// Where FatalAppExitW shows its message; the user-interface area attaches
// itself here (an empty function detaches it).
void set_fatal_message_sink(std::function<void(const std::wstring& message)> sink);
}  // namespace host
