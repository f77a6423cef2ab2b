// Helpers shared by the sources of the files area.
#pragma once

#include "host/extras.h"
#include <sys/stat.h>

#include <string>
#include <vector>

#include "host/files.h"

namespace host::files {
// Win32 error for an errno of a call on `unix_path`: ENOENT is
// ERROR_PATH_NOT_FOUND when the folder of the path is missing too.
DWORD error_from_errno(int err, const std::string& unix_path);
// Sets the last error from errno and returns FALSE.
BOOL fail_errno(const std::string& unix_path);
inline BOOL fail(DWORD code) {
  SetLastError(code);
  return FALSE;
}

// Equality of names as NTFS sees them (simple case folding).
bool same_name(const std::wstring& a, const std::wstring& b);
wchar_t fold(wchar_t c);
// "*" and "?" wildcard match of a name without regard to case.
bool wildcard_match(const std::wstring& pattern, const std::wstring& name);

// Normalised absolute Windows form ("X:\a\b", "C:\" for a root) of a Windows
// path; empty when the form names no file here.
std::wstring full_windows_path(const std::wstring& path);

// Copies `text` with its terminator when it fits into `size` units: returns
// its length; else returns the size needed (with the terminator) and leaves
// the buffer as it was. The convention of GetTempPathW and its kin.
DWORD copy_out(const std::wstring& text, LPWSTR buffer, DWORD size);
DWORD copy_out_a(const std::string& text, LPSTR buffer, DWORD size);

// Narrow (ANSI) argument to wide; null stays null.
struct WideArg {
  explicit WideArg(const char* s);
  const wchar_t* get() const { return null_ ? nullptr : text_.c_str(); }
  std::wstring text_;
  bool null_;
};

// FILETIME of a struct timespec and back.
FILETIME filetime_of(long long seconds, long nanoseconds);
void timespec_of(const FILETIME& ft, long long* seconds, long* nanoseconds);

// Makes every missing folder of `unix_dir` (mode 0755).
void make_dirs(const std::string& unix_dir);
// The permissions a new file or folder at `unix_path` gets from `wanted`: a
// folder that only its owner may enter passes that on to what is made in it,
// as an owner-only access list inherits on Windows (logs, keys, the run
// folder), instead of making its new entries readable by everyone.
mode_t inherited_mode(const std::string& unix_path, mode_t wanted);

// A file replaced whole: the new content goes to a file beside `path`, which
// commit flushes and renames over it. Until then, and when anything fails (a
// full disk), `path` keeps the old file as it was; an abandoned file leaves
// nothing behind. `like`: the old file's stat, whose permissions and owner
// the new file takes (null: a new file's).
class AsideFile {
 public:
  AsideFile(const std::string& path, const struct stat* like);
  ~AsideFile();
  AsideFile(const AsideFile&) = delete;
  AsideFile& operator=(const AsideFile&) = delete;
  int fd() const { return fd_; }
  bool write(const void* data, size_t size);
  bool commit();
  // The errno of what failed; 0 when nothing did.
  int error() const { return error_; }

 private:
  std::string target_, tmp_;
  int fd_ = -1;
  int error_ = 0;
};

// "\\.\<device>" names (devices.cpp): CreateFileW hands them to open_device,
// which knows the physical drives.
bool is_device_path(const std::wstring& path);
HANDLE open_device(const std::wstring& path, DWORD disposition);
}  // namespace host::files
