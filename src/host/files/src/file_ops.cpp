// Whole-file operations, folders, attributes, folder listings and the rule
// of files in use.
#include "host/extras.h"
#include <dirent.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "host/codepage.h"
#include "internal.h"

using namespace host::files;

namespace {
bool is_elf(const std::string& path) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char magic[4] = {};
  bool elf = ::read(fd, magic, 4) == 4 && std::memcmp(magic, "\x7f" "ELF", 4) == 0;
  ::close(fd);
  return elf;
}

bool read_whole(const std::string& path, std::string* out) {
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  char buf[65536];
  ssize_t n;
  while ((n = ::read(fd, buf, sizeof buf)) > 0) out->append(buf, static_cast<size_t>(n));
  ::close(fd);
  return true;
}

// A process's maps list lines "address perms offset major:minor inode path";
// the inode is looked for as text first, since most processes map thousands
// of regions and few of them are the file.
bool maps_hold(const std::string& maps_file, dev_t dev, ino_t ino) {
  std::string text;
  if (!read_whole(maps_file, &text)) return false;
  const std::string needle = " " + std::to_string(static_cast<unsigned long long>(ino)) + " ";
  for (size_t at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) {
    size_t line = text.rfind('\n', at);
    line = line == std::string::npos ? 0 : line + 1;
    char addr[64], perms[8], offset[32];
    unsigned maj = 0, min = 0;
    unsigned long long inode = 0;
    if (std::sscanf(text.c_str() + line, "%63s %7s %31s %x:%x %llu", addr, perms, offset, &maj, &min, &inode) == 6 &&
        inode == ino && makedev(maj, min) == dev)
      return true;
  }
  return false;
}

BOOL check_not_in_use(const std::string& p, DWORD code) {
  if (host::file_in_use(p)) return fail(code);
  return TRUE;
}

bool lexists(const std::string& p, struct stat* st) { return ::lstat(p.c_str(), st) == 0; }

DWORD attributes_of(const struct stat& st, const std::string& name) {
  (void)name;
  DWORD a = 0;
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  if (!(st.st_mode & S_IWUSR)) a |= FILE_ATTRIBUTE_READONLY;
  if (!S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_ARCHIVE;
  return a;
}

// A file's attributes, times and size as a search or an attribute query
// reports them (a folder has no size).
template <class Data>
void describe(const struct stat& st, const std::string& name, Data* data) {
  data->dwFileAttributes = attributes_of(st, name);
  data->ftCreationTime = filetime_of(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  data->ftLastAccessTime = filetime_of(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  data->ftLastWriteTime = filetime_of(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  if (!S_ISDIR(st.st_mode)) {
    auto size = static_cast<ULONGLONG>(st.st_size);
    data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
    data->nFileSizeLow = static_cast<DWORD>(size & 0xffffffff);
  }
}

BOOL copy_file(const std::string& from, const std::string& to, bool fail_if_exists) {
  struct stat src{};
  if (::stat(from.c_str(), &src) != 0) return fail_errno(from);
  if (S_ISDIR(src.st_mode)) return fail(ERROR_ACCESS_DENIED);
  struct stat dst{};
  bool dst_exists = ::stat(to.c_str(), &dst) == 0;
  if (dst_exists) {
    if (fail_if_exists) return fail(ERROR_FILE_EXISTS);
    if (S_ISDIR(dst.st_mode) || !(dst.st_mode & S_IWUSR)) return fail(ERROR_ACCESS_DENIED);
    if (dst.st_dev == src.st_dev && dst.st_ino == src.st_ino) return fail(ERROR_SHARING_VIOLATION);
    if (!check_not_in_use(to, ERROR_SHARING_VIOLATION)) return FALSE;
  }
  int in = ::open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) return fail_errno(from);
  // The copy is written beside its place and renamed over it when whole: a
  // copy that fails (a full disk) leaves the file that was there.
  AsideFile out(to, dst_exists ? &dst : nullptr);
  char buf[65536];
  bool ok = out.fd() >= 0;
  int e = out.error();
  while (ok) {
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = n == 0;
      e = errno;
      break;
    }
    ok = out.write(buf, static_cast<size_t>(n));
    e = out.error();
  }
  if (ok) {
    // CopyFile keeps the attributes and the last-write time of the source.
    ::fchmod(out.fd(), src.st_mode & 0777);
    timespec ts[2] = {src.st_atim, src.st_mtim};
    ::futimens(out.fd(), ts);
    ok = out.commit();
    e = out.error();
  }
  ::close(in);
  if (!ok) return fail(error_from_errno(e, to));
  return TRUE;
}

BOOL remove_file(const std::string& p) {
  struct stat st{};
  if (!lexists(p, &st)) return fail_errno(p);
  if (S_ISDIR(st.st_mode)) return fail(ERROR_ACCESS_DENIED);
  if (!S_ISLNK(st.st_mode) && !(st.st_mode & S_IWUSR)) return fail(ERROR_ACCESS_DENIED);
  if (!S_ISLNK(st.st_mode) && !check_not_in_use(p, ERROR_ACCESS_DENIED)) return FALSE;
  if (::unlink(p.c_str()) != 0) return fail_errno(p);
  return TRUE;
}

class FindObject : public host::KernelObject {
 public:
  const char* kind() const override { return "find"; }
  std::string dir;
  std::wstring pattern;
  DIR* d = nullptr;
  ~FindObject() override {
    if (d) ::closedir(d);
  }
  // Fills `data` with the next matching entry; false at the end.
  bool next(WIN32_FIND_DATAW* data) {
    while (dirent* e = ::readdir(d)) {
      std::wstring name = host::from_utf8(e->d_name);
      if (!wildcard_match(pattern, name)) continue;
      struct stat st{};
      std::string full = dir + "/" + e->d_name;
      if (::stat(full.c_str(), &st) != 0 && ::lstat(full.c_str(), &st) != 0) continue;
      if (name.size() >= MAX_PATH) continue;
      std::memset(data, 0, sizeof *data);
      describe(st, e->d_name, data);
      std::wmemcpy(data->cFileName, name.c_str(), name.size() + 1);
      return true;
    }
    return false;
  }
};
}  // namespace

namespace host {
bool file_in_use(const std::string& unix_path) {
  struct stat st{};
  if (::stat(unix_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || !is_elf(unix_path)) return false;
  DIR* proc = ::opendir("/proc");
  if (!proc) return false;
  bool used = false;
  while (dirent* e = ::readdir(proc)) {
    if (e->d_name[0] < '0' || e->d_name[0] > '9') continue;
    std::string base = std::string("/proc/") + e->d_name;
    struct stat exe{};
    if (::stat((base + "/exe").c_str(), &exe) == 0 && exe.st_dev == st.st_dev && exe.st_ino == st.st_ino) {
      used = true;
      break;
    }
    if (maps_hold(base + "/maps", st.st_dev, st.st_ino)) {
      used = true;
      break;
    }
  }
  ::closedir(proc);
  return used;
}
}  // namespace host

BOOL DeleteFileW(LPCWSTR path) {
  if (!path || !*path) return fail(ERROR_PATH_NOT_FOUND);
  std::string p = host::unix_path(path);
  if (p.empty()) return fail(ERROR_PATH_NOT_FOUND);
  return remove_file(p);
}

BOOL DeleteFileA(LPCSTR path) { return DeleteFileW(WideArg(path).get()); }

BOOL CopyFileW(LPCWSTR from, LPCWSTR to, BOOL fail_if_exists) {
  if (!from || !to || !*from || !*to) return fail(ERROR_PATH_NOT_FOUND);
  std::string f = host::unix_path(from), t = host::unix_path(to);
  if (f.empty() || t.empty()) return fail(ERROR_PATH_NOT_FOUND);
  return copy_file(f, t, fail_if_exists != FALSE);
}

BOOL CopyFileA(LPCSTR from, LPCSTR to, BOOL fail_if_exists) {
  return CopyFileW(WideArg(from).get(), WideArg(to).get(), fail_if_exists);
}

BOOL MoveFileExW(LPCWSTR from, LPCWSTR to, DWORD flags) {
  if (!from || !*from) return fail(ERROR_PATH_NOT_FOUND);
  if (flags & MOVEFILE_DELAY_UNTIL_REBOOT) return fail(ERROR_ACCESS_DENIED);  // no reboot to wait for
  if (!to || !*to) return fail(ERROR_INVALID_PARAMETER);
  std::string f = host::unix_path(from), t = host::unix_path(to);
  if (f.empty() || t.empty()) return fail(ERROR_PATH_NOT_FOUND);
  struct stat src{}, dst{};
  if (!lexists(f, &src)) return fail_errno(f);
  bool dst_exists = lexists(t, &dst);
  bool same = dst_exists && src.st_dev == dst.st_dev && src.st_ino == dst.st_ino;
  if (dst_exists && !same) {
    // A folder is never replaced; a file only when asked, and not while it is in use.
    if (!(flags & MOVEFILE_REPLACE_EXISTING)) return fail(ERROR_ALREADY_EXISTS);
    if (S_ISDIR(dst.st_mode) || S_ISDIR(src.st_mode) || !(dst.st_mode & S_IWUSR)) return fail(ERROR_ACCESS_DENIED);
    if (!check_not_in_use(t, ERROR_ACCESS_DENIED)) return FALSE;
  }
  if (::rename(f.c_str(), t.c_str()) == 0) return TRUE;
  if (errno != EXDEV) return fail_errno(t);
  // Across file systems a file moves by copy and delete, as MOVEFILE_COPY_ALLOWED does.
  if (S_ISDIR(src.st_mode)) return fail(17);  // ERROR_NOT_SAME_DEVICE
  if (!copy_file(f, t, false)) return FALSE;
  if (::unlink(f.c_str()) != 0) return fail_errno(f);
  return TRUE;
}

BOOL MoveFileW(LPCWSTR from, LPCWSTR to) { return MoveFileExW(from, to, MOVEFILE_COPY_ALLOWED); }

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES) {
  if (!path || !*path) return fail(ERROR_PATH_NOT_FOUND);
  std::string p = host::unix_path(path);
  if (p.empty()) return fail(ERROR_PATH_NOT_FOUND);
  if (::mkdir(p.c_str(), host::files::inherited_mode(p, 0755)) != 0) {
    if (errno == EEXIST) return fail(ERROR_ALREADY_EXISTS);
    if (errno == ENOENT) return fail(ERROR_PATH_NOT_FOUND);
    return fail_errno(p);
  }
  return TRUE;
}

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES sa) { return CreateDirectoryW(WideArg(path).get(), sa); }

BOOL RemoveDirectoryW(LPCWSTR path) {
  if (!path || !*path) return fail(ERROR_PATH_NOT_FOUND);
  std::string p = host::unix_path(path);
  if (p.empty()) return fail(ERROR_PATH_NOT_FOUND);
  struct stat st{};
  if (!lexists(p, &st)) return fail_errno(p);
  if (!S_ISDIR(st.st_mode)) return fail(ERROR_DIRECTORY);
  if (::rmdir(p.c_str()) != 0) return fail_errno(p);
  return TRUE;
}

namespace {
// The status of what `path` names (a link that leads nowhere: the link's
// own), for an attribute query; false with the last error set.
bool status_of(LPCWSTR path, std::string* p, struct stat* st) {
  if (!path || !*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  *p = host::unix_path(path);
  if (p->empty() || (::stat(p->c_str(), st) != 0 && ::lstat(p->c_str(), st) != 0)) {
    SetLastError(p->empty() ? ERROR_PATH_NOT_FOUND : error_from_errno(errno, *p));
    return false;
  }
  return true;
}
}  // namespace

DWORD GetFileAttributesW(LPCWSTR path) {
  std::string p;
  struct stat st {};
  return status_of(path, &p, &st) ? attributes_of(st, p) : INVALID_FILE_ATTRIBUTES;
}

DWORD GetFileAttributesA(LPCSTR path) { return GetFileAttributesW(WideArg(path).get()); }

BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  if (level != GetFileExInfoStandard || !info) return fail(ERROR_INVALID_PARAMETER);
  std::string p;
  struct stat st {};
  if (!status_of(path, &p, &st)) return FALSE;
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
  std::memset(data, 0, sizeof *data);
  describe(st, p, data);
  return TRUE;
}

BOOL GetFileAttributesExA(LPCSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  return GetFileAttributesExW(WideArg(path).get(), level, info);
}

BOOL GetDiskFreeSpaceExW(LPCWSTR folder, ULARGE_INTEGER* free_to_caller, ULARGE_INTEGER* total,
                         ULARGE_INTEGER* total_free) {
  std::string p = folder && *folder ? host::unix_path(folder) : std::string(".");
  struct stat st{};
  if (p.empty() || ::stat(p.c_str(), &st) != 0) return fail(p.empty() ? ERROR_PATH_NOT_FOUND : error_from_errno(errno, p));
  // Windows wants a folder here; a file's name is refused.
  if (!S_ISDIR(st.st_mode)) return fail(ERROR_DIRECTORY);
  struct statvfs vfs{};
  if (::statvfs(p.c_str(), &vfs) != 0) return fail_errno(p);
  const ULONGLONG unit = vfs.f_frsize ? vfs.f_frsize : vfs.f_bsize;
  if (free_to_caller) free_to_caller->QuadPart = static_cast<ULONGLONG>(vfs.f_bavail) * unit;
  if (total) total->QuadPart = static_cast<ULONGLONG>(vfs.f_blocks) * unit;
  if (total_free) total_free->QuadPart = static_cast<ULONGLONG>(vfs.f_bfree) * unit;
  return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
  if (!path || !*path) return fail(ERROR_PATH_NOT_FOUND);
  std::string p = host::unix_path(path);
  struct stat st{};
  if (p.empty() || ::stat(p.c_str(), &st) != 0) return fail(p.empty() ? ERROR_PATH_NOT_FOUND : error_from_errno(errno, p));
  mode_t mode = st.st_mode & 07777;
  if (!S_ISDIR(st.st_mode)) {
    mode = (attributes & FILE_ATTRIBUTE_READONLY) ? (mode & ~0222u) : (mode | S_IWUSR);
  }
  if (::chmod(p.c_str(), mode) != 0) return fail_errno(p);
  return TRUE;
}

HANDLE FindFirstFileW(LPCWSTR pattern, LPWIN32_FIND_DATAW data) {
  if (!pattern || !*pattern || !data) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::wstring full = full_windows_path(pattern);
  if (full.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  std::wstring pat(pattern);
  wchar_t last = pat.back();
  if (last == L'\\' || last == L'/') {
    // "folder\" names nothing to list.
    SetLastError(ERROR_FILE_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  size_t bs = full.find_last_of(L'\\');
  std::wstring folder = full.substr(0, bs == 2 ? 3 : bs);
  auto* f = new FindObject;
  f->pattern = full.substr(bs + 1);
  f->dir = host::unix_path(folder);
  f->d = ::opendir(f->dir.c_str());
  if (!f->d) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    delete f;
    return INVALID_HANDLE_VALUE;
  }
  if (!f->next(data)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    delete f;
    return INVALID_HANDLE_VALUE;
  }
  SetLastError(ERROR_SUCCESS);
  return host::make_handle(f);
}

BOOL FindNextFileW(HANDLE find, LPWIN32_FIND_DATAW data) {
  auto* f = host::handle_cast<FindObject>(find);
  if (!f) return FALSE;
  if (!data) return fail(ERROR_INVALID_PARAMETER);
  if (!f->next(data)) return fail(ERROR_NO_MORE_FILES);
  return TRUE;
}

BOOL FindClose(HANDLE find) {
  if (!host::handle_cast<FindObject>(find)) return FALSE;
  return CloseHandle(find);
}

HRESULT CoCreateGuid(GUID* guid) {
  if (!guid) return E_INVALIDARG;
  unsigned char b[16];
  size_t got = 0;
  while (got < sizeof b) {
    ssize_t n = ::getrandom(b + got, sizeof b - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return E_FAIL;
    }
    got += static_cast<size_t>(n);
  }
  b[6] = static_cast<unsigned char>((b[6] & 0x0f) | 0x40);  // version 4
  b[8] = static_cast<unsigned char>((b[8] & 0x3f) | 0x80);  // RFC 4122 variant
  guid->Data1 = (DWORD{b[0]} << 24) | (DWORD{b[1]} << 16) | (DWORD{b[2]} << 8) | b[3];
  guid->Data2 = static_cast<WORD>((b[4] << 8) | b[5]);
  guid->Data3 = static_cast<WORD>((b[6] << 8) | b[7]);
  std::memcpy(guid->Data4, b + 8, 8);
  return S_OK;
}

UINT GetTempFileNameW(LPCWSTR path, LPCWSTR prefix, UINT unique, LPWSTR buffer) {
  if (!path || !buffer) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::wstring dir = path;
  if (!dir.empty() && dir.back() != L'\\' && dir.back() != L'/') dir += L'\\';
  std::wstring pre = prefix ? std::wstring(prefix).substr(0, 3) : L"";
  if (dir.size() + pre.size() + 8 >= MAX_PATH) {
    SetLastError(111);  // ERROR_BUFFER_OVERFLOW
    return 0;
  }
  struct stat st{};
  std::string udir = host::unix_path(dir.empty() ? L"." : dir);
  if (udir.empty() || ::stat(udir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return 0;
  }
  auto name_for = [&](UINT n) {
    wchar_t hex[8];
    std::swprintf(hex, 8, L"%X", n & 0xffffu);
    return dir + pre + hex + L".TMP";
  };
  if (unique) {
    std::wstring n = name_for(unique);
    std::wmemcpy(buffer, n.c_str(), n.size() + 1);
    return unique & 0xffffu;
  }
  UINT start = (GetTickCount() ^ static_cast<UINT>(::getpid())) & 0xffffu;
  for (UINT i = 0; i < 0x10000; ++i) {
    UINT n = (start + i) & 0xffffu;
    if (n == 0) continue;
    std::wstring name = name_for(n);
    const std::string p = host::unix_path(name);
    int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, host::files::inherited_mode(p, 0666));
    if (fd >= 0) {
      ::close(fd);
      std::wmemcpy(buffer, name.c_str(), name.size() + 1);
      return n;
    }
    if (errno != EEXIST) {
      SetLastError(error_from_errno(errno, udir));
      return 0;
    }
  }
  SetLastError(ERROR_FILE_EXISTS);
  return 0;
}
