// The C runtime's file functions on Windows paths.
#include "host/extras.h"
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/codepage.h"
#include "internal.h"

using namespace host::files;

namespace {
// The C library does not know "t" (text mode) or ", ccs=..."; bytes are read as they are.
std::string c_mode(const std::string& mode) {
  std::string m;
  for (char c : mode) {
    if (c == ',') break;
    if (c == 'r' || c == 'w' || c == 'a' || c == '+' || c == 'b' || c == 'x') m.push_back(c);
  }
  return m;
}

int set_errno_from_last_error() {
  switch (GetLastError()) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND: errno = ENOENT; break;
    case ERROR_SHARING_VIOLATION:
    case ERROR_ACCESS_DENIED: errno = EACCES; break;
    case ERROR_ALREADY_EXISTS:
    case ERROR_FILE_EXISTS: errno = EEXIST; break;
    case ERROR_DIR_NOT_EMPTY: errno = ENOTEMPTY; break;
    default: errno = EINVAL; break;
  }
  return -1;
}

FILE* open_mapped(const std::string& path, const std::string& mode) {
  std::string m = c_mode(mode);
  if (path.empty() || m.empty()) {
    errno = path.empty() ? ENOENT : EINVAL;
    return nullptr;
  }
  struct stat st{};
  bool writes = m[0] != 'r' || m.find('+') != std::string::npos;
  // Read-only files and programs in use refuse writers, the superuser too.
  if (writes && ::stat(path.c_str(), &st) == 0 && (!(st.st_mode & S_IWUSR) || host::file_in_use(path))) {
    errno = EACCES;
    return nullptr;
  }
  const bool made = writes && m[0] != 'r' && ::stat(path.c_str(), &st) != 0;
  FILE* f = std::fopen(path.c_str(), m.c_str());
  // A file the open made takes its folder's restriction (the C library makes
  // it readable by everyone).
  if (f && made) {
    const mode_t mode = host::files::inherited_mode(path, 0666);
    if (mode != 0666) ::fchmod(::fileno(f), mode);
  }
  return f;
}

int access_mapped(const std::string& path, int mode) {
  // Windows knows 0 (exists), 2 (write), 4 (read) and 6; 1 is not a mode there.
  int m = F_OK;
  if (mode & 2) m |= W_OK;
  if (mode & 4) m |= R_OK;
  return ::access(path.c_str(), m);
}
}  // namespace

errno_t fopen_s(FILE** file, const char* path, const char* mode) {
  if (!file || !path || !mode) return EINVAL;
  *file = open_mapped(host::unix_path_a(path), mode);
  return *file ? 0 : errno;
}

errno_t _wfopen_s(FILE** file, const wchar_t* path, const wchar_t* mode) {
  if (!file || !path || !mode) return EINVAL;
  *file = open_mapped(host::unix_path(path), host::utf8(mode));
  return *file ? 0 : errno;
}

FILE* _wfopen(const wchar_t* path, const wchar_t* mode) {
  if (!path || !mode) {
    errno = EINVAL;
    return nullptr;
  }
  return open_mapped(host::unix_path(path), host::utf8(mode));
}

int _access(const char* path, int mode) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  return access_mapped(host::unix_path_a(path), mode);
}

int _waccess(const wchar_t* path, int mode) {
  if (!path) {
    errno = EINVAL;
    return -1;
  }
  return access_mapped(host::unix_path(path), mode);
}

int _wremove(const wchar_t* path) { return DeleteFileW(path) ? 0 : set_errno_from_last_error(); }

int _wrename(const wchar_t* from, const wchar_t* to) { return MoveFileW(from, to) ? 0 : set_errno_from_last_error(); }

int _mkdir(const char* path) { return CreateDirectoryA(path, nullptr) ? 0 : set_errno_from_last_error(); }

int _wmkdir(const wchar_t* path) { return CreateDirectoryW(path, nullptr) ? 0 : set_errno_from_last_error(); }

int _wrmdir(const wchar_t* path) { return RemoveDirectoryW(path) ? 0 : set_errno_from_last_error(); }

void _wsplitpath(const wchar_t* path, wchar_t* drive, wchar_t* dir, wchar_t* fname, wchar_t* ext) {
  std::wstring p = path ? path : L"";
  std::wstring d, folder, name, e;
  size_t pos = 0;
  if (p.size() >= 2 && p[1] == L':') {
    d = p.substr(0, 2);
    pos = 2;
  }
  size_t slash = p.find_last_of(L"\\/");
  if (slash != std::wstring::npos && slash >= pos) {
    folder = p.substr(pos, slash + 1 - pos);
    pos = slash + 1;
  }
  std::wstring rest = p.substr(pos);
  size_t dot = rest.find_last_of(L'.');
  if (dot == std::wstring::npos) {
    name = rest;
  } else {
    name = rest.substr(0, dot);
    e = rest.substr(dot);
  }
  auto put = [](wchar_t* out, const std::wstring& s, size_t cap) {
    if (!out) return;
    size_t n = s.size() < cap ? s.size() : cap - 1;
    std::wmemcpy(out, s.c_str(), n);
    out[n] = 0;
  };
  put(drive, d, _MAX_DRIVE);
  put(dir, folder, _MAX_DIR);
  put(fname, name, _MAX_FNAME);
  put(ext, e, _MAX_EXT);
}
