// ShellExecute, WinExec and CreateProcess: finding the program, starting it
// with an argument vector, and handing documents and URLs to the opener.
#undef UNICODE
#include "host/extras.h"
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwctype>
#include <mutex>
#include <thread>

#include "cmdline_rules.h"
#include "host/codepage.h"
#include "host/display.h"
#include "host/files.h"
#include "host/process.h"

namespace host {
namespace {

bool is_file(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

bool exists(const std::string& path) {
  struct stat st {};
  return !path.empty() && ::stat(path.c_str(), &st) == 0;
}

std::wstring lower(std::wstring s) {
  for (auto& c : s) c = static_cast<wchar_t>(std::towlower(static_cast<wint_t>(c)));
  return s;
}

bool has_folder(const std::wstring& name) {
  return name.find_first_of(L"\\/") != std::wstring::npos || (name.size() >= 2 && name[1] == L':');
}

std::wstring file_part(const std::wstring& path) {
  size_t cut = path.find_last_of(L"\\/");
  return cut == std::wstring::npos ? path : path.substr(cut + 1);
}

std::wstring extension(const std::wstring& path) {
  std::wstring f = file_part(path);
  size_t dot = f.rfind(L'.');
  return dot == std::wstring::npos ? std::wstring() : lower(f.substr(dot));
}

bool is_program_name(const std::wstring& path) {
  std::wstring e = extension(path);
  return e == L".exe" || e == L".com";
}

// `name` in the Linux folder `dir`: the exact file, else the one whose name
// matches without regard to case, as Windows file systems match.
std::string find_in_dir(const std::string& dir, const std::wstring& name) {
  std::string exact = dir + "/" + utf8(name);
  if (exists(exact)) return exact;
  std::wstring want = lower(name);
  std::string found;
  if (DIR* d = ::opendir(dir.c_str())) {
    while (dirent* e = ::readdir(d)) {
      if (lower(from_utf8(e->d_name)) == want) {
        found = dir + "/" + e->d_name;
        break;
      }
    }
    ::closedir(d);
  }
  return found;
}

// The Linux path of a program or document the suite names; empty when there
// is no such file. A bare name is looked for where Windows looks for programs.
std::string locate(const std::wstring& name) {
  if (name.empty()) return {};
  if (has_folder(name)) {
    std::string p = unix_path(name);
    return exists(p) ? p : std::string();
  }
  std::vector<std::string> dirs;
  char cwd[4096];
  if (::getcwd(cwd, sizeof cwd)) dirs.push_back(cwd);
  dirs.push_back(program_dir_unix());
  dirs.push_back(unix_path(L"C:\\Windows\\System32"));
  dirs.push_back(unix_path(L"C:\\Windows"));
  for (const auto& d : dirs) {
    if (d.empty()) continue;
    std::string p = find_in_dir(d, name);
    if (!p.empty()) return p;
  }
  return {};
}

// Programs named without an extension get ".exe", as CreateProcess does.
std::string locate_program(const std::wstring& name) {
  std::string p = locate(name);
  if (p.empty() && extension(name).empty()) p = locate(name + L".exe");
  return is_file(p) ? p : std::string();
}

std::string one_line(std::wstring text) {
  for (auto& c : text)
    if (c == L'\t' || c == L'\r' || c == L'\n') c = L' ';
  return utf8(text);
}

bool is_url(const std::wstring& target) {
  return target.find(L"://") != std::wstring::npos || lower(target).compare(0, 7, L"mailto:") == 0;
}

// Starts `name` (looked up in PATH) with the arguments, in a session of its
// own with no standard input, so that the program it opens outlives this one
// and a closed terminal; this process reaps it. False when it cannot start.
bool start_detached(const char* name, const std::vector<std::string>& args) {
  std::vector<std::string> items{name};
  items.insert(items.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& a : items) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  pid_t pid = 0;
  int rc = posix_spawnp(&pid, name, &actions, &attr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  if (rc != 0) return false;
  std::thread([pid] {
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
  }).detach();
  return true;
}

// Hands a document, folder or URL to the opener: KOVA_OPENER when set, else
// the desktop's opener (xdg-open) for an open on a desktop, else the record.
// Returns a ShellExecute result.
int open_document(const std::wstring& verb, const std::wstring& file, const std::wstring& parameters) {
  const char* opener = std::getenv("KOVA_OPENER");
  if (opener && *opener) {
    std::string local = is_url(file) ? std::string() : locate(file);
    std::vector<std::wstring> argv{from_utf8(opener), local.empty() ? file : from_utf8(local)};
    for (auto& a : split_arguments(parameters)) argv.push_back(a);
    HANDLE h = spawn_process(opener, argv);
    if (!h) return SE_ERR_NOASSOC;
    CloseHandle(h);
    return 42;
  }
  const std::wstring v = lower(verb);
  if ((v == L"open" || v == L"explore") && host::display::wanted()) {
    // The desktop's opener takes one target and no parameters.
    std::string local = is_url(file) ? std::string() : locate(file);
    return start_detached("xdg-open", {local.empty() ? utf8(file) : local}) ? 42 : SE_ERR_NOASSOC;
  }
  static std::mutex log_lock;  // one line at a time from this process
  std::lock_guard<std::mutex> g(log_lock);
  std::string line = one_line(verb) + "\t" + one_line(file) + "\t" + one_line(parameters) + "\n";
  FILE* f = std::fopen((run_dir() + "/opened.log").c_str(), "a");
  if (!f) return SE_ERR_ACCESSDENIED;
  std::fputs(line.c_str(), f);
  std::fclose(f);
  return 42;
}

int shell_error(DWORD error) {
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
      return SE_ERR_FNF;
    case ERROR_PATH_NOT_FOUND:
      return SE_ERR_PNF;
    case ERROR_ACCESS_DENIED:
      return SE_ERR_ACCESSDENIED;
    case ERROR_BAD_EXE_FORMAT:
      return ERROR_BAD_FORMAT;
    case ERROR_NOT_ENOUGH_MEMORY:
      return SE_ERR_OOM;
    default:
      return SE_ERR_NOASSOC;
  }
}

std::wstring text(LPCWSTR s) { return s ? std::wstring(s) : std::wstring(); }

// The common part of ShellExecuteW and ShellExecuteExW: a result above 32 on
// success; `process` receives the started program's handle when asked for.
int shell_execute(const std::wstring& verb_in, const std::wstring& file, const std::wstring& parameters,
                  const std::wstring& directory, HANDLE* process) {
  if (process) *process = nullptr;
  if (file.empty()) return SE_ERR_FNF;
  std::wstring verb = lower(verb_in);
  bool run = verb.empty() || verb == L"open" || verb == L"runas";
  if (run && is_program_name(file) && !is_url(file)) {
    std::string program = locate_program(file);
    if (program.empty()) {
      // No browser is installed here; what it was to show goes to the opener.
      if (lower(file_part(file)) == L"iexplore.exe" && !parameters.empty()) {
        std::wstring address = parameters;
        while (!address.empty() && (address.front() == L' ' || address.front() == L'\t')) address.erase(0, 1);
        return open_document(L"open", address, L"");
      }
      return has_folder(file) && !exists(unix_path(file.substr(0, file.find_last_of(L"\\/")))) ? SE_ERR_PNF
                                                                                              : SE_ERR_FNF;
    }
    std::vector<std::wstring> argv{file};
    for (auto& a : split_arguments(parameters)) argv.push_back(a);
    std::string wd = directory.empty() ? std::string() : unix_path(directory);
    HANDLE h = spawn_process(program, argv, wd);
    if (!h) return shell_error(GetLastError());
    if (process)
      *process = h;
    else
      CloseHandle(h);
    return 42;
  }
  if (!is_url(file) && locate(file).empty()) return SE_ERR_FNF;
  return open_document(verb.empty() ? L"open" : verb_in, file, parameters);
}

// CreateProcess's reading of an unquoted program with blanks: "C:\Program
// Files\A\b.exe x" tries "C:\Program", then "C:\Program Files\A\b.exe".
bool program_of_command_line(const std::wstring& line, std::string* program, std::wstring* item, size_t* rest) {
  if (!line.empty() && line[0] == L'"') {
    *rest = split_program_item(line, item);
    *program = locate_program(*item);
    return !program->empty();
  }
  size_t pos = 0;
  for (;;) {
    size_t blank = line.find_first_of(L" \t", pos);
    std::wstring candidate = line.substr(0, blank);
    std::string p = locate_program(candidate);
    if (!p.empty()) {
      *program = p;
      *item = candidate;
      *rest = blank == std::wstring::npos ? line.size() : blank;
      return true;
    }
    if (blank == std::wstring::npos) return false;
    pos = blank + 1;
  }
}
}  // namespace
}  // namespace host

HINSTANCE ShellExecuteW(HWND, LPCWSTR verb, LPCWSTR file, LPCWSTR parameters, LPCWSTR directory, INT) {
  int r = host::shell_execute(host::text(verb), host::text(file), host::text(parameters), host::text(directory),
                              nullptr);
  return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(r));
}

static std::wstring ansi(LPCSTR s) { return s ? host::to_wide(s) : std::wstring(); }

HINSTANCE ShellExecuteA(HWND, LPCSTR verb, LPCSTR file, LPCSTR parameters, LPCSTR directory, INT) {
  int r = host::shell_execute(ansi(verb), ansi(file), ansi(parameters), ansi(directory), nullptr);
  return reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(r));
}

template <class Info>
static BOOL shell_execute_ex(Info* info, const std::wstring& verb, const std::wstring& file,
                             const std::wstring& parameters, const std::wstring& directory) {
  HANDLE process = nullptr;
  int r = host::shell_execute(verb, file, parameters, directory,
                              (info->fMask & SEE_MASK_NOCLOSEPROCESS) ? &process : nullptr);
  info->hInstApp = reinterpret_cast<HINSTANCE>(static_cast<INT_PTR>(r));
  info->hProcess = process;
  if (r > 32) return TRUE;
  switch (r) {
    case SE_ERR_FNF:
      SetLastError(ERROR_FILE_NOT_FOUND);
      break;
    case SE_ERR_PNF:
      SetLastError(ERROR_PATH_NOT_FOUND);
      break;
    case SE_ERR_ACCESSDENIED:
      SetLastError(ERROR_ACCESS_DENIED);
      break;
    case ERROR_BAD_FORMAT:
      SetLastError(ERROR_BAD_EXE_FORMAT);
      break;
    default:
      SetLastError(ERROR_NO_ASSOCIATION);
  }
  return FALSE;
}

BOOL ShellExecuteExW(LPSHELLEXECUTEINFOW info) {
  if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return shell_execute_ex(info, host::text(info->lpVerb), host::text(info->lpFile), host::text(info->lpParameters),
                          host::text(info->lpDirectory));
}

BOOL ShellExecuteExA(LPSHELLEXECUTEINFOA info) {
  if (!info || info->cbSize != sizeof(SHELLEXECUTEINFOA)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  return shell_execute_ex(info, ansi(info->lpVerb), ansi(info->lpFile), ansi(info->lpParameters),
                          ansi(info->lpDirectory));
}

UINT WinExec(LPCSTR command_line, UINT) {
  if (!command_line) return ERROR_FILE_NOT_FOUND;
  std::wstring line = host::to_wide(command_line);
  while (!line.empty() && (line[0] == L' ' || line[0] == L'\t')) line.erase(0, 1);
  std::string program;
  std::wstring item;
  size_t rest = 0;
  if (!host::program_of_command_line(line, &program, &item, &rest)) return ERROR_FILE_NOT_FOUND;
  std::vector<std::wstring> argv{item};
  for (auto& a : host::split_arguments(line, rest)) argv.push_back(a);
  HANDLE h = host::spawn_process(program, argv);
  if (!h) {
    DWORD e = GetLastError();
    if (e == ERROR_BAD_EXE_FORMAT) return ERROR_BAD_FORMAT;
    if (e == ERROR_NOT_ENOUGH_MEMORY) return 0;
    return e <= 31 ? e : ERROR_FILE_NOT_FOUND;
  }
  CloseHandle(h);
  return 33;
}

BOOL CreateProcessW(LPCWSTR application, LPWSTR command_line, LPSECURITY_ATTRIBUTES, LPSECURITY_ATTRIBUTES, BOOL,
                    DWORD flags, LPVOID, LPCWSTR current_directory, LPSTARTUPINFOW, LPPROCESS_INFORMATION info) {
  if (flags & CREATE_SUSPENDED) {
    SetLastError(ERROR_NOT_SUPPORTED);
    return FALSE;
  }
  std::wstring line = host::text(command_line);
  std::string program;
  std::vector<std::wstring> argv;
  if (application && *application) {
    program = host::unix_path(application);
    if (!host::is_file(program)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    argv = line.empty() ? std::vector<std::wstring>{application} : host::split_command_line(line);
  } else {
    std::wstring item;
    size_t rest = 0;
    if (line.empty()) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
    }
    if (!host::program_of_command_line(line, &program, &item, &rest)) {
      SetLastError(ERROR_FILE_NOT_FOUND);
      return FALSE;
    }
    argv.push_back(item);
    for (auto& a : host::split_arguments(line, rest)) argv.push_back(a);
  }
  std::string wd = current_directory && *current_directory ? host::unix_path(current_directory) : std::string();
  HANDLE h = host::spawn_process(program, argv, wd);
  if (!h) return FALSE;
  DWORD pid = GetProcessId(h);
  if (info) {
    info->hProcess = h;
    // One object behind both handles; each CloseHandle drops one reference.
    host::handle_cast<host::KernelObject>(h)->add_ref();
    info->hThread = h;
    info->dwProcessId = pid;
    info->dwThreadId = pid;  // the main thread's id is the process id here
  } else {
    CloseHandle(h);
  }
  return TRUE;
}
