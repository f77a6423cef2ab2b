// A child process for the tests of processes, named objects, modules and
// crashes. It reports through files, written whole and then renamed into
// place so that a test never reads half of one.
#include <windows.h>

#include <dbghelp.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "host/crash.h"
#include "host/extras.h"
#include "host/files.h"
#include "host/module.h"
#include "host/process.h"
#include "host/sync.h"
#include "host/registry.h"

namespace {
void report(const std::string& path, const std::string& text) {
  std::string tmp = path + ".tmp";
  if (FILE* f = std::fopen(tmp.c_str(), "wb")) {
    std::fwrite(text.data(), 1, text.size(), f);
    std::fclose(f);
    std::rename(tmp.c_str(), path.c_str());
  }
}

// Waits to be killed by the test; ends by itself after a minute at most.
int linger() {
  for (int i = 0; i < 600; ++i) ::usleep(100 * 1000);
  return 0;
}

std::wstring g_dump;

BOOL CALLBACK keep_no_data_segments(PVOID, const MINIDUMP_CALLBACK_INPUT* in, MINIDUMP_CALLBACK_OUTPUT* out) {
  if (!in || !out) return FALSE;
  if (in->CallbackType == ModuleCallback) out->ModuleWriteFlags &= ~static_cast<ULONG>(ModuleWriteDataSeg);
  return TRUE;
}

LONG WINAPI write_dump(EXCEPTION_POINTERS* info) {
  HANDLE file = CreateFileW(g_dump.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file && file != INVALID_HANDLE_VALUE) {
    MINIDUMP_EXCEPTION_INFORMATION ex{GetCurrentThreadId(), info, FALSE};
    MINIDUMP_CALLBACK_INFORMATION cb{keep_no_data_segments, nullptr};
    MiniDumpWriteDump(GetCurrentProcess(), GetCurrentProcessId(), file, MiniDumpWithDataSegs, &ex, nullptr, &cb);
    CloseHandle(file);
  }
  FatalAppExitW(0, L"出现错误，请反馈，谢谢！");
}

LONG WINAPI other_filter(EXCEPTION_POINTERS*) {
  std::fputs("other filter ran\n", stderr);
  return EXCEPTION_EXECUTE_HANDLER;
}
}  // namespace

int main(int argc, char** argv) {
  std::string cmd = argc > 1 ? argv[1] : "";
  if (cmd == "args" && argc > 2) {
    std::string text;
    for (int i = 0; i < argc; ++i) text += std::string(argv[i]) + "\n";
    char cwd[4096];
    text += std::string("cwd=") + (::getcwd(cwd, sizeof cwd) ? cwd : "") + "\n";
    report(argv[2], text);
    return 0;
  }
  if (cmd == "exit" && argc > 2) return std::atoi(argv[2]);
  if (cmd == "sleep") return linger();
  // 0 when a process snapshot taken here lists the process, 1 when not.
  if (cmd == "listed" && argc > 2) {
    const DWORD pid = static_cast<DWORD>(std::strtoul(argv[2], nullptr, 10));
    HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
    PROCESSENTRY32W e{};
    e.dwSize = sizeof e;
    bool found = false;
    for (BOOL ok = Process32FirstW(snap, &e); ok; ok = Process32NextW(snap, &e)) found |= e.th32ProcessID == pid;
    CloseHandle(snap);
    return found ? 0 : 1;
  }
  if (cmd == "hold-memory" && argc > 3) {
    // Memory in use, in small pages, so that giving it back at the end takes
    // the system a while (huge pages go back quickly).
    const size_t bytes = static_cast<size_t>(std::atoi(argv[2])) << 20;
    void* at = ::mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (at == MAP_FAILED) return 1;
    ::madvise(at, bytes, MADV_NOHUGEPAGE);
    // Filled by the system where it can: an instrumented build's own writes
    // to that much memory take many seconds.
#ifndef MADV_POPULATE_WRITE
#define MADV_POPULATE_WRITE 23
#endif
    if (::madvise(at, bytes, MADV_POPULATE_WRITE) != 0) std::memset(at, 1, bytes);
    report(argv[3], "held");
    return linger();
  }
  if (cmd == "hold-mutex" && argc > 3) {
    HANDLE m = CreateMutexW(nullptr, TRUE, host::from_utf8(argv[2]).c_str());
    bool existed = GetLastError() == ERROR_ALREADY_EXISTS;
    DWORD wait = WaitForSingleObject(m, 0);  // the owner takes it again at once
    report(argv[3], std::string(existed ? "existed" : "new") + (wait == WAIT_OBJECT_0 ? " owned" : " waiting"));
    return linger();
  }
  if (cmd == "count" && argc > 3) {
    LONG n = host::InstanceCounter::named(argv[2]).Increment();
    report(argv[3], std::to_string(n));
    return linger();
  }
  if (cmd == "reg-write" && argc > 3) {
    HKEY key = nullptr;
    if (RegCreateKeyExW(HKEY_CURRENT_USER, L"Software\\KovaTwoProcesses", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                        nullptr) != ERROR_SUCCESS)
      return 1;
    DWORD value = static_cast<DWORD>(std::atoi(argv[2]));
    LONG rc = RegSetValueExW(key, L"Written", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), sizeof value);
    RegCloseKey(key);
    report(argv[3], rc == ERROR_SUCCESS ? "written" : "failed");
    return 0;
  }
  if (cmd == "crash" && argc > 3) {
    g_dump = host::windows_path(argv[3]);
    SetUnhandledExceptionFilter(write_dump);
    if (argc > 4 && std::strcmp(argv[4], "locked") == 0) {
      host::lock_unhandled_exception_filter();
      if (SetUnhandledExceptionFilter(other_filter) != nullptr) return 3;
    }
    if (argc > 5) {
      // A module library with its own copy of the host code tries to replace the filter.
      HMODULE m = LoadLibraryA(argv[5]);
      auto replace = m ? reinterpret_cast<int (*)()>(GetProcAddress(m, "KovaTestReplaceFilter")) : nullptr;
      if (!replace) return 4;
      std::fprintf(stderr, "module saw a filter: %d\n", replace());
    }
    if (std::strcmp(argv[2], "abort") == 0) std::abort();
    volatile ULONG_PTR nowhere = 16;  // unmapped, and no null pointer for the sanitizers to catch first
    *reinterpret_cast<volatile int*>(nowhere) = 1;
    return 2;
  }
  return 64;
}
