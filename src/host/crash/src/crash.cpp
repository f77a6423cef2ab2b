// Fatal signals as unhandled exceptions, the dump writer and the fatal exit.
//
// The filter runs inside the signal handler of the faulting thread: like a
// Windows top-level filter it may write files and end the process, which is
// all the suite's filter does.
#include "host/extras.h"
#include <dirent.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <signal.h>
#include <ucontext.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "dbghelp.h"
#include "host/codepage.h"
#include "host/crash.h"
#include "host/files.h"

namespace host {
namespace {
// The filter belongs to the process, but every module library carries its
// own copy of this code. The first copy to run publishes its state's address
// (with the process id, so that a started child does not take it) in the
// environment; later copies use that state, so a module cannot replace a
// locked filter or install a filter the program does not see.
struct CrashState {
  std::atomic<LPTOP_LEVEL_EXCEPTION_FILTER> filter{nullptr};
  std::atomic<bool> locked{false};
  std::atomic<bool> in_filter{false};
};

CrashState& state() {
  static CrashState* s = [] {
    const std::string key = std::to_string(::getpid()) + ":";
    const char* v = std::getenv("KOVA_CRASH_STATE");
    if (v && std::strncmp(v, key.c_str(), key.size()) == 0)
      return reinterpret_cast<CrashState*>(static_cast<ULONG_PTR>(std::strtoull(v + key.size(), nullptr, 16)));
    auto* mine = new CrashState;  // lives as long as the process
    char buf[64];
    std::snprintf(buf, sizeof buf, "%s%llx", key.c_str(),
                  static_cast<unsigned long long>(reinterpret_cast<ULONG_PTR>(mine)));
    ::setenv("KOVA_CRASH_STATE", buf, 1);
    return mine;
  }();
  return *s;
}
std::once_flag g_install_once;

const int kSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT};

std::mutex& sink_lock() {
  static auto* m = new std::mutex;
  return *m;
}
std::function<void(const std::wstring&)>& sink() {
  static auto* s = new std::function<void(const std::wstring&)>;
  return *s;
}

DWORD code_of(int sig, const siginfo_t* si) {
  switch (sig) {
    case SIGSEGV:
      return EXCEPTION_ACCESS_VIOLATION;
    case SIGBUS:
      return EXCEPTION_IN_PAGE_ERROR;
    case SIGILL:
      return si->si_code == ILL_PRVOPC ? EXCEPTION_PRIV_INSTRUCTION : EXCEPTION_ILLEGAL_INSTRUCTION;
    case SIGFPE:
      switch (si->si_code) {
        case FPE_INTDIV:
          return EXCEPTION_INT_DIVIDE_BY_ZERO;
        case FPE_INTOVF:
          return EXCEPTION_INT_OVERFLOW;
        case FPE_FLTDIV:
          return EXCEPTION_FLT_DIVIDE_BY_ZERO;
        case FPE_FLTOVF:
          return EXCEPTION_FLT_OVERFLOW;
        case FPE_FLTUND:
          return EXCEPTION_FLT_UNDERFLOW;
        default:
          return EXCEPTION_FLT_INVALID_OPERATION;
      }
    default:
      return STATUS_FATAL_APP_EXIT;  // abort()
  }
}

void fill_context(const void* uc_void, int sig, CONTEXT* ctx) {
  std::memset(ctx, 0, sizeof *ctx);
  ctx->Signal = sig;
  const auto* uc = static_cast<const ucontext_t*>(uc_void);
  if (!uc) return;
#if defined(__x86_64__)
  ctx->Pc = static_cast<DWORD64>(uc->uc_mcontext.gregs[REG_RIP]);
  ctx->Sp = static_cast<DWORD64>(uc->uc_mcontext.gregs[REG_RSP]);
  ctx->Fp = static_cast<DWORD64>(uc->uc_mcontext.gregs[REG_RBP]);
#elif defined(__aarch64__)
  ctx->Pc = uc->uc_mcontext.pc;
  ctx->Sp = uc->uc_mcontext.sp;
  ctx->Fp = uc->uc_mcontext.regs[29];
#endif
}

void on_fatal_signal(int sig, siginfo_t* si, void* uc) {
  CrashState& st = state();
  LPTOP_LEVEL_EXCEPTION_FILTER filter = st.filter.load();
  if (filter && !st.in_filter.exchange(true)) {
    EXCEPTION_RECORD rec{};
    CONTEXT ctx{};
    fill_context(uc, sig, &ctx);
    rec.ExceptionCode = code_of(sig, si);
    bool fault = sig != SIGABRT && si->si_code > 0;  // raised by the CPU, not sent
    rec.ExceptionAddress = reinterpret_cast<PVOID>(fault && ctx.Pc ? ctx.Pc : reinterpret_cast<DWORD64>(si->si_addr));
    if (sig == SIGSEGV || sig == SIGBUS) {
      // As Windows tells of an access violation: read/write (unknown here: 0)
      // and the address that was touched.
      rec.NumberParameters = 2;
      rec.ExceptionInformation[0] = 0;
      rec.ExceptionInformation[1] = reinterpret_cast<ULONG_PTR>(si->si_addr);
    }
    EXCEPTION_POINTERS ptrs{&rec, &ctx};
    LONG r = filter(&ptrs);
    st.in_filter = false;
    if (r == EXCEPTION_CONTINUE_EXECUTION) return;
  }
  // Default handling: the process ends by the signal, as an unhandled
  // exception ends a Windows process.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  raise(sig);
}

void install_handlers() {
  // Room to run the filter when the fault was a stack overflow.
  static std::vector<char> alt(256 * 1024);
  stack_t ss{};
  ss.ss_sp = alt.data();
  ss.ss_size = alt.size();
  sigaltstack(&ss, nullptr);
  // backtrace() loads its unwinder on first use; do it now, not in a fault.
  void* warm[2];
  backtrace(warm, 2);
  struct sigaction sa {};
  sa.sa_sigaction = on_fatal_signal;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  for (int s : kSignals) sigaction(s, &sa, nullptr);
}

// ---- the dump

struct ModuleInfo {
  std::string path;
  ULONG64 base = 0;
  ULONG size = 0;
};

int collect_module(dl_phdr_info* info, size_t, void* data) {
  auto* out = static_cast<std::vector<ModuleInfo>*>(data);
  ModuleInfo m;
  m.path = info->dlpi_name && *info->dlpi_name ? info->dlpi_name : program_path_unix();
  ULONG64 lo = ~0ULL, hi = 0;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    lo = std::min<ULONG64>(lo, ph.p_vaddr);
    hi = std::max<ULONG64>(hi, ph.p_vaddr + ph.p_memsz);
  }
  if (hi == 0) return 0;  // the vDSO and the like carry no file
  m.base = info->dlpi_addr + lo;
  m.size = static_cast<ULONG>(hi - lo);
  out->push_back(m);
  return 0;
}

void appendf(std::string* out, const char* fmt, ...) __attribute__((format(printf, 2, 3)));
void appendf(std::string* out, const char* fmt, ...) {
  char buf[1024];
  va_list ap;
  va_start(ap, fmt);
  int n = std::vsnprintf(buf, sizeof buf, fmt, ap);
  va_end(ap);
  if (n > 0) out->append(buf, std::min(static_cast<size_t>(n), sizeof buf - 1));
}

void append_frames(std::string* out, DWORD64 fault_pc) {
  void* frames[64];
  int n = backtrace(frames, 64);
  int first = 0;
  // Leave out the frames of the handler and the writer: start at the fault.
  for (int i = 0; i < n && fault_pc; ++i) {
    if (reinterpret_cast<DWORD64>(frames[i]) == fault_pc) {
      first = i;
      break;
    }
  }
  for (int i = first, k = 0; i < n; ++i, ++k) {
    Dl_info di{};
    auto pc = reinterpret_cast<ULONG_PTR>(frames[i]);
    if (dladdr(frames[i], &di) && di.dli_fname) {
      appendf(out, "frame %d 0x%lx %s+0x%lx%s%s\n", k, static_cast<unsigned long>(pc), di.dli_fname,
              static_cast<unsigned long>(pc - reinterpret_cast<ULONG_PTR>(di.dli_fbase)), di.dli_sname ? " " : "",
              di.dli_sname ? di.dli_sname : "");
    } else {
      appendf(out, "frame %d 0x%lx\n", k, static_cast<unsigned long>(pc));
    }
  }
}

bool ask(PMINIDUMP_CALLBACK_INFORMATION cb, MINIDUMP_CALLBACK_INPUT* in, MINIDUMP_CALLBACK_OUTPUT* out) {
  if (!cb || !cb->CallbackRoutine) return true;
  in->ProcessId = GetCurrentProcessId();
  in->ProcessHandle = reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1));
  return cb->CallbackRoutine(cb->CallbackParam, in, out) != FALSE;
}
}  // namespace

void lock_unhandled_exception_filter() { state().locked = true; }

void set_fatal_message_sink(std::function<void(const std::wstring&)> s) {
  std::lock_guard<std::mutex> g(sink_lock());
  sink() = std::move(s);
}
}  // namespace host

LPTOP_LEVEL_EXCEPTION_FILTER SetUnhandledExceptionFilter(LPTOP_LEVEL_EXCEPTION_FILTER filter) {
  host::CrashState& st = host::state();
  if (st.locked) return nullptr;
  if (filter) std::call_once(host::g_install_once, host::install_handlers);
  return st.filter.exchange(filter);
}

void FatalAppExitW(UINT, LPCWSTR message) {
  std::wstring text = message ? message : L"";
  // The error stream has it first: a run without a screen keeps it there.
  std::string line = "FatalAppExit: " + host::utf8(text) + "\n";
  if (::write(2, line.data(), line.size()) < 0) {
    // Nowhere else to tell it.
  }
  std::function<void(const std::wstring&)> show;
  {
    std::lock_guard<std::mutex> g(host::sink_lock());
    show = host::sink();
  }
  if (show) show(text);
  ::_exit(static_cast<int>(STATUS_FATAL_APP_EXIT & 0xFF));
}

void FatalAppExitA(UINT action, LPCSTR message) {
  FatalAppExitW(action, message ? host::to_wide(message).c_str() : nullptr);
}

BOOL MiniDumpWriteDump(HANDLE process, DWORD process_id, HANDLE file, MINIDUMP_TYPE type,
                       PMINIDUMP_EXCEPTION_INFORMATION exception, PMINIDUMP_USER_STREAM_INFORMATION,
                       PMINIDUMP_CALLBACK_INFORMATION callback) {
  bool self = process == reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)) || process_id == GetCurrentProcessId();
  if (!self || process_id != GetCurrentProcessId()) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  using host::appendf;
  std::string out = "KOVA-MINIDUMP 1\n";
  appendf(&out, "process %u\ntype 0x%08x\n", process_id, static_cast<unsigned>(type));

  DWORD64 fault_pc = 0;
  if (exception && exception->ExceptionPointers && exception->ExceptionPointers->ExceptionRecord) {
    const auto* rec = exception->ExceptionPointers->ExceptionRecord;
    const auto* ctx = exception->ExceptionPointers->ContextRecord;
    fault_pc = ctx ? ctx->Pc : 0;
    appendf(&out, "exception %u code 0x%08x signal %d address 0x%lx\n", exception->ThreadId, rec->ExceptionCode,
            ctx ? ctx->Signal : 0, static_cast<unsigned long>(reinterpret_cast<ULONG_PTR>(rec->ExceptionAddress)));
    for (DWORD i = 0; i < rec->NumberParameters && i < EXCEPTION_MAXIMUM_PARAMETERS; ++i)
      appendf(&out, "parameter %u 0x%lx\n", i, static_cast<unsigned long>(rec->ExceptionInformation[i]));
  }
  host::append_frames(&out, fault_pc);

  std::vector<DWORD> tids;
  if (DIR* d = ::opendir("/proc/self/task")) {
    while (dirent* e = ::readdir(d)) {
      char* end = nullptr;
      unsigned long v = std::strtoul(e->d_name, &end, 10);
      if (end && *end == 0 && v) tids.push_back(static_cast<DWORD>(v));
    }
    ::closedir(d);
  }
  for (DWORD tid : tids) {
    MINIDUMP_CALLBACK_INPUT in{};
    MINIDUMP_CALLBACK_OUTPUT res{};
    in.CallbackType = IncludeThreadCallback;
    in.IncludeThread.ThreadId = tid;
    if (!host::ask(callback, &in, &res)) continue;
    in = MINIDUMP_CALLBACK_INPUT{};
    in.CallbackType = ThreadCallback;
    in.Thread.ThreadId = tid;
    res.ThreadWriteFlags = ThreadWriteThread | ThreadWriteStack | ThreadWriteContext;
    if (!host::ask(callback, &in, &res)) continue;
    appendf(&out, "thread %u flags 0x%x\n", tid, res.ThreadWriteFlags);
  }

  std::vector<host::ModuleInfo> modules;
  dl_iterate_phdr(host::collect_module, &modules);
  for (const auto& m : modules) {
    MINIDUMP_CALLBACK_INPUT in{};
    MINIDUMP_CALLBACK_OUTPUT res{};
    in.CallbackType = IncludeModuleCallback;
    in.IncludeModule.BaseOfImage = m.base;
    if (!host::ask(callback, &in, &res)) continue;
    std::wstring wide_path = host::windows_path(m.path);
    std::vector<WCHAR> path(wide_path.begin(), wide_path.end());
    path.push_back(0);
    in = MINIDUMP_CALLBACK_INPUT{};
    in.CallbackType = ModuleCallback;
    in.Module.FullPath = path.data();
    in.Module.BaseOfImage = m.base;
    in.Module.SizeOfImage = m.size;
    res.ModuleWriteFlags = ModuleWriteModule | ModuleWriteMiscRecord | ModuleWriteCvRecord |
                           ((type & MiniDumpWithDataSegs) ? ModuleWriteDataSeg : 0);
    if (!host::ask(callback, &in, &res)) continue;
    host::appendf(&out, "module 0x%lx 0x%x flags 0x%x %s\n", static_cast<unsigned long>(m.base), m.size,
                  res.ModuleWriteFlags, m.path.c_str());
  }
  out += "end\n";

  DWORD written = 0;
  if (!WriteFile(file, out.data(), static_cast<DWORD>(out.size()), &written, nullptr) || written != out.size())
    return FALSE;
  return TRUE;
}
