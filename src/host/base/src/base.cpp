#include "host/extras.h"
#include "host/base.h"

#include <fcntl.h>
#include <pthread.h>
#include <pwd.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <ctime>
#include <mutex>
#include <thread>
#include <unordered_set>

namespace {
thread_local DWORD t_last_error = 0;

std::mutex& handles_lock() {
  static std::mutex m;
  return m;
}
std::unordered_set<const void*>& handles() {
  static auto* s = new std::unordered_set<const void*>;  // outlives static destructors
  return *s;
}

// Ticks count from the first use in the process, scaled by the test clock.
std::chrono::steady_clock::time_point tick_origin() {
  static const auto origin = std::chrono::steady_clock::now();
  return origin;
}

constexpr ULONGLONG kUnixEpochAsFiletime = 116444736000000000ULL;

ULONGLONG as_u64(const FILETIME* ft) {
  return (static_cast<ULONGLONG>(ft->dwHighDateTime) << 32) | ft->dwLowDateTime;
}
void from_u64(ULONGLONG v, FILETIME* ft) {
  ft->dwLowDateTime = static_cast<DWORD>(v & 0xffffffffu);
  ft->dwHighDateTime = static_cast<DWORD>(v >> 32);
}

void fill_systemtime(const std::tm& tm, unsigned ms, SYSTEMTIME* st) {
  st->wYear = static_cast<WORD>(tm.tm_year + 1900);
  st->wMonth = static_cast<WORD>(tm.tm_mon + 1);
  st->wDayOfWeek = static_cast<WORD>(tm.tm_wday);
  st->wDay = static_cast<WORD>(tm.tm_mday);
  st->wHour = static_cast<WORD>(tm.tm_hour);
  st->wMinute = static_cast<WORD>(tm.tm_min);
  st->wSecond = static_cast<WORD>(tm.tm_sec);
  st->wMilliseconds = static_cast<WORD>(ms);
}

// Offset of local time from UTC at the given UTC instant, in seconds.
long local_offset_at(std::time_t t) {
  std::tm tm{};
  localtime_r(&t, &tm);
  return tm.tm_gmtoff;
}
}  // namespace

DWORD GetLastError() { return t_last_error; }
void SetLastError(DWORD code) { t_last_error = code; }

namespace host {

KernelObject::~KernelObject() { magic_ = 0; }

void KernelObject::add_ref() {
  std::lock_guard<std::mutex> g(handles_lock());
  ++refs_;
}

void KernelObject::release() {
  bool last;
  {
    std::lock_guard<std::mutex> g(handles_lock());
    last = --refs_ == 0;
    if (last) handles().erase(this);
  }
  if (last) delete this;
}

HANDLE make_handle(KernelObject* obj) {
  std::lock_guard<std::mutex> g(handles_lock());
  handles().insert(obj);
  return static_cast<HANDLE>(obj);
}

bool is_live_handle(HANDLE h) {
  if (!h || h == INVALID_HANDLE_VALUE) return false;
  std::lock_guard<std::mutex> g(handles_lock());
  return handles().count(h) != 0;
}

namespace {
double parse_scale(const char* s) {
  if (!s || !*s) return 1.0;
  char* end = nullptr;
  double v = std::strtod(s, &end);
  if (end == s || !(v >= 1.0) || !std::isfinite(v)) return 1.0;
  return v;
}
}  // namespace

double time_scale() {
  // Every tick and every timed wait asks, and a walk through the whole
  // environment costs more than the rest of a tick. What was found is kept
  // with where it stood: setenv gives a variable it sets a new entry (an
  // existing one in its place, a new one at the end) and unsetenv moves the
  // entries behind the one it takes out, so the variable is looked for again
  // when its entry, or (without one) the list's last entry and its end,
  // changed. Tests set the scale while the process runs.
  static const char kName[] = "KOVA_TIME_SCALE=";
  struct Seen {
    char** env = nullptr;
    size_t at = 0;  // the entry's place, or the end of the list
    const char* entry = nullptr;
    const char* last = nullptr;  // without an entry: the list's last one
    double value = 1.0;
  };
  thread_local Seen seen;
  char** env = environ;
  if (env && env == seen.env) {
    if (seen.entry ? env[seen.at] == seen.entry
                   : env[seen.at] == nullptr && (seen.at == 0 || env[seen.at - 1] == seen.last))
      return seen.value;
  }
  seen = Seen();
  seen.env = env;
  if (!env) return seen.value;
  size_t i = 0;
  for (; env[i]; ++i) {
    if (std::strncmp(env[i], kName, sizeof kName - 1) == 0) {
      seen.at = i;
      seen.entry = env[i];
      seen.value = parse_scale(env[i] + sizeof kName - 1);
      return seen.value;
    }
  }
  seen.at = i;
  seen.last = i ? env[i - 1] : nullptr;
  return seen.value;
}

DWORD scaled_ms(DWORD ms) {
  if (ms == INFINITE) return INFINITE;
  double scale = time_scale();
  if (scale == 1.0) return ms;
  return static_cast<DWORD>(std::ceil(ms / scale));
}

std::string machine_root() {
  std::string root;
  if (const char* r = std::getenv("KOVA_ROOT"); r && *r) {
    root = r;
  } else {
    const char* home = std::getenv("HOME");
    std::string h = home && *home ? home : "/tmp";
    root = h + "/.local/share/kova/machine";
  }
  while (root.size() > 1 && root.back() == '/') root.pop_back();
  return root;
}

std::string run_dir() {
  const std::string root = machine_root();
  std::string dir = root + "/run";
  // The root may not exist yet in a fresh test; create the path down to run/.
  // The root holds the user's registry, certificates and keys: it is made the
  // user's alone (kova-machine init closes up one an older version left open).
  std::string partial;
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      partial = dir.substr(0, i);
      ::mkdir(partial.c_str(), partial.size() >= root.size() ? 0700 : 0755);
    }
  }
  ::chmod(dir.c_str(), 0700);
  return dir;
}

std::string user_name() {
  passwd pw{};
  passwd* out = nullptr;
  char buf[4096];
  if (getpwuid_r(::getuid(), &pw, buf, sizeof buf, &out) == 0 && out) return out->pw_name;
  if (const char* u = std::getenv("USER")) return u;
  return "user";
}

ULONGLONG filetime_from_unix(std::int64_t seconds, std::uint32_t nanoseconds) {
  return kUnixEpochAsFiletime + static_cast<ULONGLONG>(seconds) * 10000000ULL + nanoseconds / 100;
}

std::int64_t unix_from_filetime(ULONGLONG ft) {
  return (static_cast<std::int64_t>(ft) - static_cast<std::int64_t>(kUnixEpochAsFiletime)) / 10000000LL;
}

}  // namespace host

BOOL CloseHandle(HANDLE h) {
  auto* obj = host::handle_cast<host::KernelObject>(h);
  if (!obj) return FALSE;
  obj->release();
  return TRUE;
}

void Sleep(DWORD ms) {
  DWORD real = host::scaled_ms(ms);
  if (real == INFINITE) {
    for (;;) std::this_thread::sleep_for(std::chrono::hours(24));
  }
  if (real == 0) {
    std::this_thread::yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(real));
}

ULONGLONG GetTickCount64() {
  // The origin first: read in the same expression as the clock, the first
  // call could read the clock before the origin is taken and count from
  // below zero.
  const auto origin = tick_origin();
  auto real = std::chrono::steady_clock::now() - origin;
  double ms = std::chrono::duration<double, std::milli>(real).count() * host::time_scale();
  // Windows ticks start well above zero after boot; keep them nonzero so that
  // "0 means never" in callers stays true.
  return static_cast<ULONGLONG>(ms) + 1000;
}

DWORD GetTickCount() { return static_cast<DWORD>(GetTickCount64()); }

BOOL QueryPerformanceCounter(LARGE_INTEGER* count) {
  if (!count) return FALSE;
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                std::chrono::steady_clock::now().time_since_epoch()).count();
  count->QuadPart = static_cast<LONGLONG>(ns);
  return TRUE;
}

BOOL QueryPerformanceFrequency(LARGE_INTEGER* freq) {
  if (!freq) return FALSE;
  freq->QuadPart = 1000000000LL;
  return TRUE;
}

void GetSystemTimeAsFileTime(LPFILETIME ft) {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  from_u64(host::filetime_from_unix(ts.tv_sec, static_cast<std::uint32_t>(ts.tv_nsec)), ft);
}

void GetSystemTime(LPSYSTEMTIME st) {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  FileTimeToSystemTime(&ft, st);
}

void GetLocalTime(LPSYSTEMTIME st) {
  FILETIME ft, local;
  GetSystemTimeAsFileTime(&ft);
  FileTimeToLocalFileTime(&ft, &local);
  FileTimeToSystemTime(&local, st);
}

BOOL FileTimeToSystemTime(const FILETIME* ft, LPSYSTEMTIME st) {
  if (!ft || !st) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  ULONGLONG v = as_u64(ft);
  if (v >= 0x8000000000000000ULL) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Work in days and seconds since 1601 to cover the whole FILETIME range.
  std::int64_t secs = static_cast<std::int64_t>(v / 10000000ULL) -
                      static_cast<std::int64_t>(kUnixEpochAsFiletime / 10000000ULL);
  unsigned ms = static_cast<unsigned>((v / 10000ULL) % 1000ULL);
  std::time_t t = static_cast<std::time_t>(secs);
  std::tm tm{};
  if (!gmtime_r(&t, &tm)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  fill_systemtime(tm, ms, st);
  return TRUE;
}

BOOL SystemTimeToFileTime(const SYSTEMTIME* st, LPFILETIME ft) {
  if (!st || !ft || st->wMonth < 1 || st->wMonth > 12 || st->wDay < 1 || st->wDay > 31 ||
      st->wHour > 23 || st->wMinute > 59 || st->wSecond > 59 || st->wMilliseconds > 999 ||
      st->wYear < 1601 || st->wYear > 30827) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  int y = st->wYear;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  int dim = kDays[st->wMonth - 1] + (st->wMonth == 2 && leap ? 1 : 0);
  if (st->wDay > dim) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::tm tm{};
  tm.tm_year = y - 1900;
  tm.tm_mon = st->wMonth - 1;
  tm.tm_mday = st->wDay;
  tm.tm_hour = st->wHour;
  tm.tm_min = st->wMinute;
  tm.tm_sec = st->wSecond;
  std::time_t t = timegm(&tm);
  from_u64(host::filetime_from_unix(t, st->wMilliseconds * 1000000u), ft);
  return TRUE;
}

BOOL FileTimeToLocalFileTime(const FILETIME* ft, LPFILETIME local) {
  if (!ft || !local) return FALSE;
  ULONGLONG v = as_u64(ft);
  long off = local_offset_at(static_cast<std::time_t>(host::unix_from_filetime(v)));
  from_u64(v + static_cast<LONGLONG>(off) * 10000000LL, local);
  return TRUE;
}

BOOL LocalFileTimeToFileTime(const FILETIME* local, LPFILETIME ft) {
  if (!ft || !local) return FALSE;
  ULONGLONG v = as_u64(local);
  long off = local_offset_at(static_cast<std::time_t>(host::unix_from_filetime(v)));
  from_u64(v - static_cast<LONGLONG>(off) * 10000000LL, ft);
  return TRUE;
}

LONG CompareFileTime(const FILETIME* a, const FILETIME* b) {
  ULONGLONG x = as_u64(a), y = as_u64(b);
  return x < y ? -1 : (x > y ? 1 : 0);
}

void OutputDebugStringA(LPCSTR text) {
  // Read once: programs log a line or two for every request they serve.
  // Never destroyed, as output may come while the process exits.
  static const std::string* const path = [] {
    const char* p = std::getenv("KOVA_DEBUG_LOG");
    return new std::string(p ? p : "");
  }();
  if (path->empty() || !text) return;
  // What programs tell the debugger (the service: every line of its log) is
  // the user's alone, like the logs.
  const int fd = ::open(path->c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return;
  for (size_t left = std::strlen(text); left > 0;) {
    const ssize_t n = ::write(fd, text, left);
    if (n <= 0) break;
    text += n;
    left -= static_cast<size_t>(n);
  }
  ::close(fd);
}

void OutputDebugStringW(LPCWSTR text) {
  if (!text) return;
  // Debug text is diagnostic only; a lossy narrowing keeps the host free of code pages here.
  std::string s;
  for (const wchar_t* p = text; *p; ++p) s.push_back(*p < 0x80 ? static_cast<char>(*p) : '?');
  OutputDebugStringA(s.c_str());
}

namespace {
// The process's and each thread's id, asked of the system once: window
// messages, locks and logs ask for them many times a request. A child made
// by fork has ids of its own, so it asks again.
std::atomic<DWORD> g_process_id{0};
thread_local DWORD t_thread_id = 0;
void forget_ids_in_child() {
  g_process_id.store(0, std::memory_order_relaxed);
  t_thread_id = 0;
}
void watch_forks() {
  static const int registered = ::pthread_atfork(nullptr, nullptr, forget_ids_in_child);
  (void)registered;
}
}  // namespace

DWORD GetCurrentProcessId() {
  DWORD id = g_process_id.load(std::memory_order_relaxed);
  if (id == 0) {
    watch_forks();
    id = static_cast<DWORD>(::getpid());
    g_process_id.store(id, std::memory_order_relaxed);
  }
  return id;
}
void ExitProcess(UINT code) { std::exit(static_cast<int>(code)); }
DWORD GetCurrentThreadId() {
  if (t_thread_id == 0) {
    watch_forks();
    t_thread_id = static_cast<DWORD>(::syscall(SYS_gettid));
  }
  return t_thread_id;
}

BOOL ProcessIdToSessionId(DWORD pid, DWORD* session) {
  if (!session) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  *session = 1;
  return TRUE;
}

namespace {
struct SystemMessage {
  DWORD code;
  const wchar_t* text;
};
const SystemMessage kSystemMessages[] = {
    {ERROR_INVALID_FUNCTION, L"函数不正确。"},
    {ERROR_FILE_NOT_FOUND, L"系统找不到指定的文件。"},
    {ERROR_PATH_NOT_FOUND, L"系统找不到指定的路径。"},
    {ERROR_ACCESS_DENIED, L"拒绝访问。"},
    {ERROR_INVALID_HANDLE, L"句柄无效。"},
    {ERROR_NOT_ENOUGH_MEMORY, L"存储空间不足，无法处理此命令。"},
    {ERROR_INVALID_DATA, L"数据无效。"},
    {ERROR_SHARING_VIOLATION, L"另一个程序正在使用此文件，进程无法访问。"},
    {ERROR_NOT_SUPPORTED, L"不支持该请求。"},
    {ERROR_FILE_EXISTS, L"文件存在。"},
    {ERROR_INVALID_PARAMETER, L"参数错误。"},
    {ERROR_INSUFFICIENT_BUFFER, L"传递给系统调用的数据区域太小。"},
    {ERROR_INVALID_NAME, L"文件名、目录名或卷标语法不正确。"},
    {ERROR_MOD_NOT_FOUND, L"找不到指定的模块。"},
    {ERROR_PROC_NOT_FOUND, L"找不到指定的程序。"},
    {ERROR_ALREADY_EXISTS, L"当文件已存在时，无法创建该文件。"},
    {ERROR_MORE_DATA, L"有更多数据可用。"},
    {ERROR_NO_MORE_ITEMS, L"没有更多数据。"},
    {ERROR_TIMEOUT, L"这个操作返回，因为超时时间已过。"},
};
}  // namespace

DWORD FormatMessageW(DWORD flags, LPCVOID, DWORD code, DWORD, LPWSTR buffer, DWORD size, void*) {
  if (!(flags & FORMAT_MESSAGE_FROM_SYSTEM) || (flags & FORMAT_MESSAGE_ALLOCATE_BUFFER) || !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  for (const auto& m : kSystemMessages) {
    if (m.code != code) continue;
    std::wstring text = std::wstring(m.text) + L"\r\n";
    if (text.size() + 1 > size) {
      SetLastError(ERROR_INSUFFICIENT_BUFFER);
      return 0;
    }
    std::wcscpy(buffer, text.c_str());
    return static_cast<DWORD>(text.size());
  }
  SetLastError(317);  // ERROR_MR_MID_NOT_FOUND
  return 0;
}
