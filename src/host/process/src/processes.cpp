// Process handles, the Toolhelp snapshot and starting programs.
#include "host/extras.h"
#include <dirent.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

#include "host/codepage.h"
#include "host/process.h"
#include "host/waitable.h"

extern char** environ;

namespace host {
bool on_this_machine(int pid);  // machine.cpp
namespace {

// What /proc tells of one process.
struct ProcStat {
  char state = 0;
  unsigned long flags = 0;
  DWORD ppid = 0;
  DWORD threads = 0;
  unsigned long long start_time = 0;
  std::string comm;
};

bool read_stat(pid_t pid, ProcStat* out) {
  std::ifstream f("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(f, line)) return false;
  // The command may hold blanks and parentheses: it ends at the last ')'.
  size_t open = line.find('('), close = line.rfind(')');
  if (open == std::string::npos || close == std::string::npos || close < open) return false;
  out->comm = line.substr(open + 1, close - open - 1);
  std::vector<std::string> fields;  // fields[0] is field 3 (state)
  size_t i = close + 2;
  while (i < line.size()) {
    size_t j = line.find(' ', i);
    if (j == std::string::npos) j = line.size();
    fields.push_back(line.substr(i, j - i));
    i = j + 1;
  }
  if (fields.size() < 20) return false;
  out->state = fields[0].empty() ? '?' : fields[0][0];
  out->ppid = static_cast<DWORD>(std::strtoul(fields[1].c_str(), nullptr, 10));
  out->flags = std::strtoul(fields[6].c_str(), nullptr, 10);
  out->threads = static_cast<DWORD>(std::strtoul(fields[17].c_str(), nullptr, 10));
  out->start_time = std::strtoull(fields[19].c_str(), nullptr, 10);
  return true;
}

// Ended as Windows counts it: a zombie, or a process on its way out. An
// exiting process runs no more code of its own but takes a while to give its
// memory back (an instrumented build's most of all); all that time its state
// still reads running and its environment reads empty.
bool has_ended(const ProcStat& st) {
  constexpr unsigned long kExiting = 0x4;  // PF_EXITING
  return st.state == 'Z' || st.state == 'X' || st.state == 'x' || (st.flags & kExiting);
}

// A child this process started; its reaper thread fills in the end.
struct Child {
  pid_t pid = 0;
  unsigned long long start_time = 0;
  bool done = false;
  int status = 0;
};

std::map<pid_t, std::weak_ptr<Child>>& children() REQUIRES(wait_lock()) {
  static auto* m = new std::map<pid_t, std::weak_ptr<Child>>;
  return *m;
}
// Exit codes this process asked TerminateProcess for, by process identity.
std::map<std::pair<pid_t, unsigned long long>, DWORD>& terminated() REQUIRES(wait_lock()) {
  static auto* m = new std::map<std::pair<pid_t, unsigned long long>, DWORD>;
  return *m;
}

class ProcessObject : public Waitable {
 public:
  ProcessObject(pid_t pid, unsigned long long start, std::shared_ptr<Child> child)
      : pid_(pid), start_(start), child_(std::move(child)) {}
  const char* kind() const override { return "process"; }
  bool signalled(DWORD) override REQUIRES(wait_lock()) { return ended(); }
  bool needs_polling() const override { return !child_; }

  bool ended() REQUIRES(wait_lock()) {
    if (child_) return child_->done;
    if (pid_ == ::getpid()) return false;
    ProcStat st;
    return !read_stat(pid_, &st) || st.start_time != start_ || has_ended(st);
  }
  DWORD exit_code() REQUIRES(wait_lock()) {
    if (!ended()) return STILL_ACTIVE;
    auto it = terminated().find({pid_, start_});
    if (child_) {
      int s = child_->status;
      if (WIFEXITED(s)) return static_cast<DWORD>(WEXITSTATUS(s));
      if (it != terminated().end()) return it->second;
      return WIFSIGNALED(s) ? 128u + static_cast<DWORD>(WTERMSIG(s)) : 0u;
    }
    // Only a parent learns how its child ended.
    return it != terminated().end() ? it->second : 0u;
  }

  pid_t pid_;
  unsigned long long start_;
  std::shared_ptr<Child> child_;
};

DWORD error_from_errno(int e) {
  switch (e) {
    case ENOENT:
      return ERROR_FILE_NOT_FOUND;
    case ENOTDIR:
      return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
      return ERROR_ACCESS_DENIED;
    case ENOEXEC:
      return ERROR_BAD_EXE_FORMAT;
    case ENOMEM:
    case EAGAIN:
      return ERROR_NOT_ENOUGH_MEMORY;
    default:
      return ERROR_INVALID_FUNCTION;
  }
}

bool is_pseudo_self(HANDLE h) { return h == GetCurrentProcess(); }

struct SnapshotEntry {
  DWORD pid;
  DWORD ppid;
  DWORD threads;
  std::wstring name;
};

class SnapshotObject : public KernelObject {
 public:
  const char* kind() const override { return "snapshot"; }
  std::vector<SnapshotEntry> entries;
  size_t next = 0;
};

std::string base_name_any_slash(const std::string& path) {
  size_t cut = path.find_last_of("/\\");
  return cut == std::string::npos ? path : path.substr(cut + 1);
}

// The name Windows shows for a process: its program file's name.
std::wstring exe_name(pid_t pid, const ProcStat& st) {
  std::string dir = "/proc/" + std::to_string(pid);
  char buf[PATH_MAX];
  ssize_t n = ::readlink((dir + "/exe").c_str(), buf, sizeof buf - 1);
  if (n > 0) {
    std::string path(buf, static_cast<size_t>(n));
    const std::string deleted = " (deleted)";
    if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
      path.resize(path.size() - deleted.size());
    return from_utf8(base_name_any_slash(path));
  }
  // Another user's process: its first argument names the program as started.
  std::ifstream f(dir + "/cmdline", std::ios::binary);
  std::string arg0;
  std::getline(f, arg0, '\0');
  if (!arg0.empty()) return from_utf8(base_name_any_slash(arg0));
  return from_utf8(st.comm);
}

template <class Entry>
bool fill_entry(HANDLE snapshot, Entry* entry, bool first, void (*set_name)(Entry*, const std::wstring&)) {
  auto* snap = handle_cast<SnapshotObject>(snapshot);
  if (!snap) return false;
  if (!entry || entry->dwSize < sizeof(Entry)) {
    SetLastError(ERROR_BAD_LENGTH);
    return false;
  }
  if (first) snap->next = 0;
  if (snap->next >= snap->entries.size()) {
    SetLastError(ERROR_NO_MORE_FILES);
    return false;
  }
  const auto& e = snap->entries[snap->next++];
  entry->cntUsage = 0;
  entry->th32ProcessID = e.pid;
  entry->th32DefaultHeapID = 0;
  entry->th32ModuleID = 0;
  entry->cntThreads = e.threads;
  entry->th32ParentProcessID = e.ppid;
  entry->pcPriClassBase = 8;
  entry->dwFlags = 0;
  set_name(entry, e.name);
  return true;
}

void set_wide_name(PROCESSENTRY32W* e, const std::wstring& name) {
  size_t n = std::min(name.size(), static_cast<size_t>(MAX_PATH - 1));
  std::copy(name.begin(), name.begin() + static_cast<std::ptrdiff_t>(n), e->szExeFile);
  e->szExeFile[n] = 0;
}

void set_ansi_name(PROCESSENTRY32* e, const std::wstring& name) {
  std::string a = to_bytes(name);
  size_t n = std::min(a.size(), static_cast<size_t>(MAX_PATH - 1));
  std::memcpy(e->szExeFile, a.data(), n);
  e->szExeFile[n] = 0;
}
}  // namespace

bool is_wow64() {
  const char* v = std::getenv("KOVA_WOW64");
  return v && std::strcmp(v, "1") == 0;
}

// Windows runs any program file it is handed. A program that arrived here as a
// download (or a copy of one) has no execute bit, so one of ours (an ELF file
// this user owns and may read) gets the execute bits of its read bits first.
static void make_runnable(const std::string& program) {
  struct stat st {};
  if (::stat(program.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
  if (::access(program.c_str(), X_OK) == 0 || ::access(program.c_str(), R_OK) != 0) return;
  char magic[4] = {0};
  int fd = ::open(program.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return;
  bool elf = ::read(fd, magic, 4) == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
  ::close(fd);
  if (elf) ::chmod(program.c_str(), (st.st_mode & 07777) | ((st.st_mode & 0444) >> 2));
}

HANDLE spawn_process(const std::string& program, const std::vector<std::wstring>& argv,
                     const std::string& working_dir) {
  make_runnable(program);
  std::vector<std::string> args;
  for (const auto& a : argv) args.push_back(utf8(a));
  if (args.empty()) args.push_back(program);
  std::vector<char*> cargs;
  for (auto& a : args) cargs.push_back(a.data());
  cargs.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawnattr_init(&attr);
  if (!working_dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, working_dir.c_str());
  // The child starts with no blocked signals and default actions, whatever
  // this process (a test runner, a crash handler) set for itself.
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  auto child = std::make_shared<Child>();
  HANDLE h = nullptr;
  {
    // Under the lock so that the reaper cannot report an end before the
    // child is known.
    kova::MutexLock lk(wait_lock());
    pid_t pid = 0;
    int rc = posix_spawn(&pid, program.c_str(), &actions, &attr, cargs.data(), environ);
    if (rc == 0) {
      child->pid = pid;
      ProcStat st;
      if (read_stat(pid, &st)) child->start_time = st.start_time;
      children()[pid] = child;
      h = make_handle(new ProcessObject(pid, child->start_time, child));
    } else {
      SetLastError(error_from_errno(rc));
    }
  }
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (!h) return nullptr;

  std::thread([child] {
    int status = 0;
    pid_t r;
    do {
      r = ::waitpid(child->pid, &status, 0);
    } while (r < 0 && errno == EINTR);
    {
      kova::MutexLock lk(wait_lock());
      child->done = true;
      child->status = r < 0 ? 0 : status;
    }
    wake_waiters();
  }).detach();
  return h;
}

}  // namespace host

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<LONG_PTR>(-1)); }

HANDLE OpenProcess(DWORD access, BOOL, DWORD process_id) {
  if (process_id == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  pid_t pid = static_cast<pid_t>(process_id);
  host::ProcStat st;
  if (!host::read_stat(pid, &st) || host::has_ended(st)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Rights that change another process are the owner's (or root's).
  const DWORD changing = PROCESS_TERMINATE | PROCESS_CREATE_THREAD | PROCESS_VM_OPERATION | PROCESS_VM_WRITE;
  struct stat ps {};
  if ((access & changing) && ::geteuid() != 0 &&
      (::stat(("/proc/" + std::to_string(pid)).c_str(), &ps) != 0 || ps.st_uid != ::geteuid())) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  std::shared_ptr<host::Child> child;
  {
    kova::MutexLock lk(host::wait_lock());
    auto it = host::children().find(pid);
    if (it != host::children().end()) {
      child = it->second.lock();
      if (child && child->start_time != st.start_time) child.reset();
    }
  }
  return host::make_handle(new host::ProcessObject(pid, st.start_time, child));
}

BOOL TerminateProcess(HANDLE process, UINT exit_code) {
  if (host::is_pseudo_self(process)) ::_exit(static_cast<int>(exit_code & 0xFF));
  auto* p = host::handle_cast<host::ProcessObject>(process);
  if (!p) return FALSE;
  kova::MutexLock lk(host::wait_lock());
  if (p->ended()) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (::kill(p->pid_, SIGKILL) != 0) {
    SetLastError(errno == ESRCH ? ERROR_ACCESS_DENIED : host::error_from_errno(errno));
    return FALSE;
  }
  host::terminated()[{p->pid_, p->start_}] = exit_code;
  return TRUE;
}

BOOL GetExitCodeProcess(HANDLE process, LPDWORD exit_code) {
  if (!exit_code) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (host::is_pseudo_self(process)) {
    *exit_code = STILL_ACTIVE;
    return TRUE;
  }
  auto* p = host::handle_cast<host::ProcessObject>(process);
  if (!p) return FALSE;
  kova::MutexLock lk(host::wait_lock());
  *exit_code = p->exit_code();
  return TRUE;
}

DWORD GetProcessId(HANDLE process) {
  if (host::is_pseudo_self(process)) return GetCurrentProcessId();
  auto* p = host::handle_cast<host::ProcessObject>(process);
  return p ? static_cast<DWORD>(p->pid_) : 0;
}

BOOL IsWow64Process(HANDLE process, PBOOL wow64) {
  if (!wow64) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!host::is_pseudo_self(process) && !host::handle_cast<host::ProcessObject>(process)) return FALSE;
  *wow64 = host::is_wow64() ? TRUE : FALSE;
  return TRUE;
}

HANDLE CreateToolhelp32Snapshot(DWORD flags, DWORD) {
  if (!(flags & TH32CS_SNAPPROCESS)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  auto* snap = new host::SnapshotObject;
  snap->entries.push_back({0, 0, 1, L"[System Process]"});
  std::vector<pid_t> pids;
  if (DIR* d = ::opendir("/proc")) {
    while (dirent* e = ::readdir(d)) {
      char* end = nullptr;
      long v = std::strtol(e->d_name, &end, 10);
      if (end && *end == 0 && v > 0) pids.push_back(static_cast<pid_t>(v));
    }
    ::closedir(d);
  }
  std::sort(pids.begin(), pids.end());
  for (pid_t pid : pids) {
    host::ProcStat st;
    if (!host::read_stat(pid, &st) || host::has_ended(st) || !host::on_this_machine(pid)) continue;
    snap->entries.push_back({static_cast<DWORD>(pid), st.ppid, st.threads, host::exe_name(pid, st)});
  }
  return host::make_handle(snap);
}

BOOL Process32FirstW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
  return host::fill_entry(snapshot, entry, true, host::set_wide_name);
}
BOOL Process32NextW(HANDLE snapshot, LPPROCESSENTRY32W entry) {
  return host::fill_entry(snapshot, entry, false, host::set_wide_name);
}
BOOL Process32First(HANDLE snapshot, LPPROCESSENTRY32 entry) {
  return host::fill_entry(snapshot, entry, true, host::set_ansi_name);
}
BOOL Process32Next(HANDLE snapshot, LPPROCESSENTRY32 entry) {
  return host::fill_entry(snapshot, entry, false, host::set_ansi_name);
}
