// MiniDumpWriteDump and its records.
//
// The dump is this platform's own small text format (UTF-8 lines), not the
// Windows minidump stream format:
//   KOVA-MINIDUMP 1
//   process <pid>  /  type 0x<dump type>
//   exception <thread id> code 0x<code> signal <n> address 0x<address>
//   parameter <i> 0x<value>           (the exception's information words)
//   frame <i> 0x<pc> <module>+0x<offset> [<symbol>]   (the faulting thread)
//   thread <id> flags 0x<write flags>
//   module 0x<base> 0x<size> flags 0x<write flags> <path>
//   end
// The callback decides as on Windows: IncludeThreadCallback and
// IncludeModuleCallback returning FALSE leave a thread or module out;
// ThreadCallback and ModuleCallback may change the write flags, which the
// dump records (no memory contents are written).
#pragma once

#include "host/base.h"
#include "host/crash.h"

using ULONG64 = std::uint64_t;
using PWCHAR = WCHAR*;

enum MINIDUMP_TYPE : DWORD {
  MiniDumpNormal = 0x00000000,
  MiniDumpWithDataSegs = 0x00000001,
  MiniDumpWithFullMemory = 0x00000002,
  MiniDumpWithHandleData = 0x00000004,
  MiniDumpFilterMemory = 0x00000008,
  MiniDumpScanMemory = 0x00000010,
  MiniDumpWithUnloadedModules = 0x00000020,
  MiniDumpWithIndirectlyReferencedMemory = 0x00000040,
  MiniDumpFilterModulePaths = 0x00000080,
  MiniDumpWithProcessThreadData = 0x00000100,
  MiniDumpWithPrivateReadWriteMemory = 0x00000200,
};

struct MINIDUMP_EXCEPTION_INFORMATION {
  DWORD ThreadId;
  PEXCEPTION_POINTERS ExceptionPointers;
  BOOL ClientPointers;
};
using PMINIDUMP_EXCEPTION_INFORMATION = MINIDUMP_EXCEPTION_INFORMATION*;

struct MINIDUMP_USER_STREAM_INFORMATION {
  ULONG UserStreamCount;
  void* UserStreamArray;
};
using PMINIDUMP_USER_STREAM_INFORMATION = MINIDUMP_USER_STREAM_INFORMATION*;

enum MINIDUMP_CALLBACK_TYPE {
  ModuleCallback = 0,
  ThreadCallback = 1,
  ThreadExCallback = 2,
  IncludeThreadCallback = 3,
  IncludeModuleCallback = 4,
  MemoryCallback = 5,
  CancelCallback = 6,
};

enum MODULE_WRITE_FLAGS {
  ModuleWriteModule = 0x0001,
  ModuleWriteDataSeg = 0x0002,
  ModuleWriteMiscRecord = 0x0004,
  ModuleWriteCvRecord = 0x0008,
  ModuleReferencedByMemory = 0x0010,
  ModuleWriteTlsData = 0x0020,
  ModuleWriteCodeSegs = 0x0040,
};

enum THREAD_WRITE_FLAGS {
  ThreadWriteThread = 0x0001,
  ThreadWriteStack = 0x0002,
  ThreadWriteContext = 0x0004,
  ThreadWriteBackingStore = 0x0008,
  ThreadWriteInstructionWindow = 0x0010,
  ThreadWriteThreadData = 0x0020,
  ThreadWriteThreadInfo = 0x0040,
};

struct MINIDUMP_THREAD_CALLBACK {
  ULONG ThreadId;
  HANDLE ThreadHandle;
  CONTEXT Context;
  ULONG SizeOfContext;
  ULONG64 StackBase;
  ULONG64 StackEnd;
};
struct MINIDUMP_INCLUDE_THREAD_CALLBACK {
  ULONG ThreadId;
};
// VersionInfo is left out: the version of an ELF library is no PE resource.
struct MINIDUMP_MODULE_CALLBACK {
  PWCHAR FullPath;
  ULONG64 BaseOfImage;
  ULONG SizeOfImage;
  ULONG CheckSum;
  ULONG TimeDateStamp;
  PVOID CvRecord;
  ULONG SizeOfCvRecord;
  PVOID MiscRecord;
  ULONG SizeOfMiscRecord;
};
struct MINIDUMP_INCLUDE_MODULE_CALLBACK {
  ULONG64 BaseOfImage;
};

struct MINIDUMP_CALLBACK_INPUT {
  ULONG ProcessId;
  HANDLE ProcessHandle;
  ULONG CallbackType;
  union {
    MINIDUMP_THREAD_CALLBACK Thread;
    MINIDUMP_INCLUDE_THREAD_CALLBACK IncludeThread;
    MINIDUMP_MODULE_CALLBACK Module;
    MINIDUMP_INCLUDE_MODULE_CALLBACK IncludeModule;
  };
};
using PMINIDUMP_CALLBACK_INPUT = MINIDUMP_CALLBACK_INPUT*;

struct MINIDUMP_CALLBACK_OUTPUT {
  union {
    ULONG ModuleWriteFlags;
    ULONG ThreadWriteFlags;
  };
};
using PMINIDUMP_CALLBACK_OUTPUT = MINIDUMP_CALLBACK_OUTPUT*;

using MINIDUMP_CALLBACK_ROUTINE = BOOL(CALLBACK*)(PVOID param, const MINIDUMP_CALLBACK_INPUT* input,
                                                  MINIDUMP_CALLBACK_OUTPUT* output);

struct MINIDUMP_CALLBACK_INFORMATION {
  MINIDUMP_CALLBACK_ROUTINE CallbackRoutine;
  PVOID CallbackParam;
};
using PMINIDUMP_CALLBACK_INFORMATION = MINIDUMP_CALLBACK_INFORMATION*;

// Only the own process can be dumped (GetCurrentProcess() or its id);
// `file` is a handle from CreateFileW opened for writing.
BOOL MiniDumpWriteDump(HANDLE process, DWORD process_id, HANDLE file, MINIDUMP_TYPE type,
                       PMINIDUMP_EXCEPTION_INFORMATION exception, PMINIDUMP_USER_STREAM_INFORMATION user_streams,
                       PMINIDUMP_CALLBACK_INFORMATION callback);
