// The path mapping between Windows and Linux forms, and the program, system,
// temporary and current folders.
#include "host/extras.h"
#include <dirent.h>
#include <locale.h>
#include <sys/stat.h>
#include <unistd.h>
#include <wctype.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstring>
#include <cwchar>
#include <mutex>

#include "host/codepage.h"
#include "internal.h"

namespace host::files {

namespace {
locale_t utf8_locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(nullptr));
    return l;
  }();
  return loc;
}

bool is_sep(wchar_t c) { return c == L'\\' || c == L'/'; }

std::vector<std::wstring> split(const std::wstring& s) {
  std::vector<std::wstring> parts;
  std::wstring cur;
  for (wchar_t c : s) {
    if (is_sep(c)) {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) parts.push_back(cur);
  return parts;
}

// "." and ".." resolved lexically, as Windows does before it looks at the disk.
std::vector<std::wstring> normalise(const std::vector<std::wstring>& in) {
  std::vector<std::wstring> out;
  for (const auto& p : in) {
    if (p == L".") continue;
    if (p == L"..") {
      if (!out.empty()) out.pop_back();
      continue;
    }
    out.push_back(p);
  }
  return out;
}

std::string linux_cwd() {
  std::string buf(PATH_MAX, '\0');
  if (!::getcwd(buf.data(), buf.size())) return "/";
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

std::string root() { return host::machine_root(); }

bool under(const std::string& path, const std::string& base, std::string* rest) {
  if (path.compare(0, base.size(), base) != 0) return false;
  if (path.size() == base.size()) {
    *rest = "";
    return true;
  }
  if (path[base.size()] != '/') return false;
  *rest = path.substr(base.size());
  return true;
}

std::wstring backslashed(const std::string& rest) {
  std::wstring w = host::from_utf8(rest);
  for (auto& c : w)
    if (c == L'/') c = L'\\';
  return w;
}

// Finds `name` in the folder `dir` without regard to case; empty when absent.
std::string find_in_folder(const std::string& dir, const std::wstring& name) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return "";
  std::string found;
  while (dirent* e = ::readdir(d)) {
    if (same_name(host::from_utf8(e->d_name), name)) {
      found = e->d_name;
      break;
    }
  }
  ::closedir(d);
  return found;
}

// The program path may be asked for by static initialisers of other files
// (a logging repository found beside the program), so these are made on first use.
std::mutex& program_lock() {
  static std::mutex m;
  return m;
}
std::string& program_override() {
  static std::string p;
  return p;
}
ModulePathLookup g_module_lookup = nullptr;
}  // namespace

wchar_t fold(wchar_t c) {
  if (c < 0x80) return (c >= L'a' && c <= L'z') ? static_cast<wchar_t>(c - 32) : c;
  if (locale_t l = utf8_locale()) return static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), l));
  return c;
}

bool same_name(const std::wstring& a, const std::wstring& b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i)
    if (fold(a[i]) != fold(b[i])) return false;
  return true;
}

bool wildcard_match(const std::wstring& pattern, const std::wstring& name) {
  // "*.*" is every name on Windows, also one without a dot.
  if (pattern == L"*.*" || pattern == L"*") return true;
  size_t p = 0, n = 0, star = std::wstring::npos, mark = 0;
  while (n < name.size()) {
    if (p < pattern.size() && (pattern[p] == L'?' || fold(pattern[p]) == fold(name[n]))) {
      ++p;
      ++n;
    } else if (p < pattern.size() && pattern[p] == L'*') {
      star = p++;
      mark = n;
    } else if (star != std::wstring::npos) {
      p = star + 1;
      n = ++mark;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == L'*') ++p;
  // "name.*" matches "name" as well.
  if (p + 2 == pattern.size() && pattern[p] == L'.' && pattern[p + 1] == L'*') return true;
  return p == pattern.size();
}

std::wstring full_windows_path(const std::wstring& in) {
  if (in.empty()) return L"";
  std::wstring p = in;
  for (auto& c : p)
    if (c == L'/') c = L'\\';
  if (p.rfind(L"\\\\?\\", 0) == 0 || p.rfind(L"\\??\\", 0) == 0) {
    p = p.substr(4);
    if (p.rfind(L"UNC\\", 0) == 0) return L"";
  } else if (p.rfind(L"\\\\", 0) == 0) {
    return L"";  // UNC shares and devices name no file here
  }
  // The current folder is asked for only where the path leans on it: a full
  // path with its drive, the common case, costs no getcwd.
  auto cwd = [] { return host::windows_path(linux_cwd()); };
  wchar_t drive;
  std::wstring rest;
  if (p.size() >= 2 && p[1] == L':' && iswalpha(static_cast<wint_t>(p[0])) && p[0] < 0x80) {
    drive = static_cast<wchar_t>(towupper(static_cast<wint_t>(p[0])));
    rest = p.substr(2);
    if (rest.empty() || !is_sep(rest[0])) {
      // "C:x" is relative to the current folder when it is on that drive.
      const std::wstring here = cwd();
      rest = (fold(here[0]) == drive ? here.substr(2) + L"\\" : L"\\") + rest;
    }
  } else if (is_sep(p[0])) {
    drive = cwd()[0];
    rest = p;
  } else {
    const std::wstring here = cwd();
    drive = here[0];
    rest = here.substr(2) + L"\\" + p;
  }
  auto parts = normalise(split(rest));
  std::wstring out{drive, L':'};
  for (const auto& c : parts) out += L"\\" + c;
  if (parts.empty()) out += L"\\";
  return out;
}

DWORD copy_out(const std::wstring& text, LPWSTR buffer, DWORD size) {
  DWORD len = static_cast<DWORD>(text.size());
  if (!buffer || size <= len) return len + 1;
  std::wmemcpy(buffer, text.c_str(), len + 1);
  return len;
}

DWORD copy_out_a(const std::string& text, LPSTR buffer, DWORD size) {
  DWORD len = static_cast<DWORD>(text.size());
  if (!buffer || size <= len) return len + 1;
  std::memcpy(buffer, text.c_str(), len + 1);
  return len;
}

WideArg::WideArg(const char* s) : null_(s == nullptr) {
  if (s) text_ = host::to_wide(s, CP_ACP);
}

DWORD error_from_errno(int err, const std::string& unix_path) {
  switch (err) {
    case ENOENT: {
      std::string dir = unix_path.substr(0, unix_path.find_last_of('/'));
      struct stat st{};
      if (!dir.empty() && (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))) return ERROR_PATH_NOT_FOUND;
      return ERROR_FILE_NOT_FOUND;
    }
    case ENOTDIR: return ERROR_PATH_NOT_FOUND;
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS:
    case ETXTBSY: return ERROR_ACCESS_DENIED;
    case EEXIST: return ERROR_FILE_EXISTS;
    case ENOTEMPTY: return ERROR_DIR_NOT_EMPTY;
    case ENOSPC:
    case EDQUOT: return ERROR_DISK_FULL;
    case EMFILE:
    case ENFILE: return ERROR_TOO_MANY_OPEN_FILES;
    case ENAMETOOLONG: return ERROR_FILENAME_EXCED_RANGE;
    case ENOMEM: return ERROR_NOT_ENOUGH_MEMORY;
    case EINVAL: return ERROR_INVALID_PARAMETER;
    case EBADF: return ERROR_INVALID_HANDLE;
    case EXDEV: return 17;  // ERROR_NOT_SAME_DEVICE
    default: return ERROR_INVALID_FUNCTION;
  }
}

BOOL fail_errno(const std::string& unix_path) { return fail(error_from_errno(errno, unix_path)); }

FILETIME filetime_of(long long seconds, long nanoseconds) {
  ULONGLONG v = host::filetime_from_unix(seconds, static_cast<std::uint32_t>(nanoseconds));
  return FILETIME{static_cast<DWORD>(v & 0xffffffffu), static_cast<DWORD>(v >> 32)};
}

void timespec_of(const FILETIME& ft, long long* seconds, long* nanoseconds) {
  ULONGLONG v = (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
  const ULONGLONG epoch = host::filetime_from_unix(0);
  long long ticks = static_cast<long long>(v) - static_cast<long long>(epoch);
  long long secs = ticks / 10000000LL;
  long long rem = ticks % 10000000LL;
  if (rem < 0) {
    rem += 10000000LL;
    --secs;
  }
  *seconds = secs;
  *nanoseconds = static_cast<long>(rem * 100);
}

void make_dirs(const std::string& dir) {
  for (size_t i = 1; i <= dir.size(); ++i) {
    if (i == dir.size() || dir[i] == '/') {
      const std::string part = dir.substr(0, i);
      ::mkdir(part.c_str(), inherited_mode(part, 0755));
    }
  }
}

mode_t inherited_mode(const std::string& path, mode_t wanted) {
  const size_t cut = path.find_last_of('/');
  const std::string parent = cut == std::string::npos ? "." : cut == 0 ? "/" : path.substr(0, cut);
  struct stat st {};
  if (::stat(parent.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && (st.st_mode & 077) == 0) return wanted & 0700;
  return wanted;
}

}  // namespace host::files

namespace host {
using namespace host::files;

std::string unix_path(const std::wstring& windows_path) {
  std::wstring full = full_windows_path(windows_path);
  if (full.empty()) return "";
  auto parts = split(full.substr(2));
  std::string base;
  size_t first = 0;
  wchar_t drive = full[0];
  if (drive == L'Z') {
    base = "";
  } else if (drive == L'C') {
    if (!parts.empty() && same_name(parts[0], L"Users")) {
      base = root() + "/users";
      first = 1;
    } else {
      base = root() + "/drive_c";
    }
  } else {
    base = root() + "/drive_" + static_cast<char>(std::tolower(static_cast<int>(drive)));
  }
  // A path whose every component exists as written is its own answer: the
  // walk below would take each name as it stands. One look instead of one
  // for each component.
  std::string whole = base;
  for (size_t i = first; i < parts.size(); ++i) whole += "/" + host::utf8(parts[i]);
  struct stat whole_st {};
  if (parts.size() > first && ::lstat(whole.c_str(), &whole_st) == 0) return whole;
  // The C: drive and its Users folder are always there on Windows.
  struct stat base_st{};
  if (drive == L'C' && ::stat(base.c_str(), &base_st) != 0) make_dirs(base);
  std::string cur = base;
  bool looking = true;  // once a component is missing, the rest cannot exist
  for (size_t i = first; i < parts.size(); ++i) {
    std::string name = host::utf8(parts[i]);
    std::string exact = cur + "/" + name;
    if (looking) {
      struct stat st{};
      if (::lstat(exact.c_str(), &st) == 0) {
        cur = exact;
        continue;
      }
      std::string found = find_in_folder(cur.empty() ? "/" : cur, parts[i]);
      if (!found.empty()) {
        cur += "/" + found;
        continue;
      }
      looking = false;
    }
    cur = exact;
  }
  return cur.empty() ? "/" : cur;
}

std::string unix_path_a(const char* gbk_path) {
  if (!gbk_path) return "";
  return unix_path(host::to_wide(gbk_path, CP_ACP));
}

std::wstring windows_path(const std::string& unix) {
  std::string abs = unix.empty() || unix[0] != '/' ? linux_cwd() + "/" + unix : unix;
  std::vector<std::string> parts;
  size_t i = 0;
  while (i <= abs.size()) {
    size_t j = abs.find('/', i);
    if (j == std::string::npos) j = abs.size();
    std::string c = abs.substr(i, j - i);
    if (c == "..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!c.empty() && c != ".") {
      parts.push_back(c);
    }
    i = j + 1;
  }
  std::string norm;
  for (const auto& c : parts) norm += "/" + c;
  if (norm.empty()) norm = "/";
  std::string r = root(), rest;
  std::wstring out;
  if (under(norm, r + "/users", &rest)) {
    out = L"C:\\Users" + backslashed(rest);
  } else if (under(norm, r + "/drive_c", &rest)) {
    out = L"C:" + backslashed(rest);
  } else {
    bool done = false;
    for (char d = 'a'; d <= 'y' && !done; ++d) {
      if (d != 'c' && under(norm, r + "/drive_" + d, &rest)) {
        out = std::wstring{static_cast<wchar_t>(d - 32), L':'} + backslashed(rest);
        done = true;
      }
    }
    if (!done) out = L"Z:" + backslashed(norm == "/" ? "" : norm);
  }
  if (out.size() == 2) out += L"\\";
  return out;
}

std::string program_path_unix() {
  {
    std::lock_guard<std::mutex> g(program_lock());
    if (!program_override().empty()) return program_override();
  }
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  return std::string(buf, static_cast<size_t>(n));
}

std::string program_dir_unix() {
  std::string p = program_path_unix();
  size_t slash = p.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? "/" : p.substr(0, slash);
}

std::wstring program_dir() {
  std::wstring w = windows_path(program_path_unix());
  size_t bs = w.find_last_of(L'\\');
  if (bs == std::wstring::npos) return w;
  return bs == 2 ? w.substr(0, 3) : w.substr(0, bs);
}

void set_program_path(const std::string& unix_path) {
  std::lock_guard<std::mutex> g(program_lock());
  program_override() = unix_path;
}

void set_module_path_lookup(ModulePathLookup lookup) {
  std::lock_guard<std::mutex> g(program_lock());
  g_module_lookup = lookup;
}

std::string profile_dir_unix() { return root() + "/users/" + host::user_name(); }

}  // namespace host

using namespace host::files;

namespace {
bool module_unix_path(HMODULE module, std::string* out) {
  if (!module) {
    *out = host::program_path_unix();
    return !out->empty();
  }
  host::ModulePathLookup lookup;
  {
    std::lock_guard<std::mutex> g(program_lock());
    lookup = g_module_lookup;
  }
  return lookup && lookup(module, out);
}

// GetModuleFileName's truncation: size-1 units and a terminator, the result
// is `size` and the last error ERROR_INSUFFICIENT_BUFFER.
template <class Ch>
DWORD copy_truncating(const std::basic_string<Ch>& s, Ch* buffer, DWORD size) {
  if (!buffer || size == 0) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  if (s.size() < size) {
    std::copy(s.begin(), s.end(), buffer);
    buffer[s.size()] = 0;
    SetLastError(ERROR_SUCCESS);
    return static_cast<DWORD>(s.size());
  }
  std::copy(s.begin(), s.begin() + (size - 1), buffer);
  buffer[size - 1] = 0;
  SetLastError(ERROR_INSUFFICIENT_BUFFER);
  return size;
}

std::wstring windows_folder() { return L"C:\\Windows"; }
}  // namespace

DWORD GetModuleFileNameW(HMODULE module, LPWSTR buffer, DWORD size) {
  std::string p;
  if (!module_unix_path(module, &p)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return copy_truncating(host::windows_path(p), buffer, size);
}

DWORD GetModuleFileNameA(HMODULE module, LPSTR buffer, DWORD size) {
  std::string p;
  if (!module_unix_path(module, &p)) {
    SetLastError(ERROR_MOD_NOT_FOUND);
    return 0;
  }
  return copy_truncating(host::to_bytes(host::windows_path(p), CP_ACP), buffer, size);
}

DWORD GetTempPathW(DWORD size, LPWSTR buffer) {
  std::string dir = host::profile_dir_unix() + "/AppData/Local/Temp";
  // The machine root of a fresh test may not be laid out; callers write here at once.
  make_dirs(dir);
  return copy_out(host::windows_path(dir) + L"\\", buffer, size);
}

DWORD GetTempPathA(DWORD size, LPSTR buffer) {
  WCHAR w[MAX_PATH + 1];
  DWORD n = GetTempPathW(MAX_PATH + 1, w);
  if (n == 0 || n > MAX_PATH) return 0;
  return copy_out_a(host::to_bytes(std::wstring(w, n), CP_ACP), buffer, size);
}

UINT GetWindowsDirectoryW(LPWSTR buffer, UINT size) { return copy_out(windows_folder(), buffer, size); }
UINT GetWindowsDirectoryA(LPSTR buffer, UINT size) {
  return copy_out_a(host::to_bytes(windows_folder(), CP_ACP), buffer, size);
}
UINT GetSystemDirectoryW(LPWSTR buffer, UINT size) {
  return copy_out(windows_folder() + L"\\System32", buffer, size);
}
UINT GetSystemDirectoryA(LPSTR buffer, UINT size) {
  return copy_out_a(host::to_bytes(windows_folder() + L"\\System32", CP_ACP), buffer, size);
}
UINT GetSystemWow64DirectoryW(LPWSTR buffer, UINT size) {
  return copy_out(windows_folder() + L"\\SysWOW64", buffer, size);
}

DWORD GetCurrentDirectoryW(DWORD size, LPWSTR buffer) {
  return copy_out(host::windows_path(linux_cwd()), buffer, size);
}

BOOL SetCurrentDirectoryW(LPCWSTR path) {
  if (!path || !*path) return fail(ERROR_INVALID_PARAMETER);
  std::string p = host::unix_path(path);
  if (p.empty()) return fail(ERROR_PATH_NOT_FOUND);
  if (::chdir(p.c_str()) != 0) {
    if (errno == ENOENT) return fail(ERROR_FILE_NOT_FOUND);
    if (errno == ENOTDIR) return fail(ERROR_DIRECTORY);
    return fail_errno(p);
  }
  return TRUE;
}

DWORD GetFullPathNameW(LPCWSTR path, DWORD size, LPWSTR buffer, LPWSTR* file_part) {
  if (!path || !*path) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::wstring full = full_windows_path(path);
  if (full.empty()) {
    SetLastError(ERROR_INVALID_NAME);
    return 0;
  }
  std::wstring in = path;
  // A trailing separator stays, as GetFullPathNameW keeps it.
  if ((in.back() == L'\\' || in.back() == L'/') && full.back() != L'\\') full += L'\\';
  DWORD n = copy_out(full, buffer, size);
  if (file_part && n < size) {
    size_t bs = full.find_last_of(L'\\');
    *file_part = bs + 1 < full.size() ? buffer + bs + 1 : nullptr;
  }
  return n;
}

DWORD GetShortPathNameW(LPCWSTR long_path, LPWSTR buffer, DWORD size) {
  if (!long_path) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  struct stat st{};
  if (::stat(host::unix_path(long_path).c_str(), &st) != 0) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  return copy_out(long_path, buffer, size);
}

DWORD GetLongPathNameW(LPCWSTR short_path, LPWSTR buffer, DWORD size) {
  return GetShortPathNameW(short_path, buffer, size);
}
