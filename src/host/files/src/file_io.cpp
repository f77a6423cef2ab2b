// File handles: CreateFileW and the calls on the handle it gives.
#include "host/extras.h"
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "internal.h"

using namespace host::files;

namespace {
class FileObject : public host::KernelObject {
 public:
  FileObject(int fd, std::string path, bool delete_on_close)
      : fd_(fd), path_(std::move(path)), delete_on_close_(delete_on_close) {}
  ~FileObject() override {
    ::close(fd_);
    if (delete_on_close_) ::unlink(path_.c_str());
  }
  const char* kind() const override { return "file"; }
  int fd() const { return fd_; }

 private:
  int fd_;
  std::string path_;
  bool delete_on_close_;
};

FileObject* file_of(HANDLE h) { return host::handle_cast<FileObject>(h); }

bool wants_write(DWORD access) {
  return (access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA)) != 0;
}
bool wants_read(DWORD access) {
  return (access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA | GENERIC_EXECUTE)) != 0;
}
}  // namespace

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD /*share*/, LPSECURITY_ATTRIBUTES, DWORD disposition,
                   DWORD flags, HANDLE) {
  if (!path || !*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (is_device_path(path)) return open_device(path, disposition);
  std::string p = host::unix_path(path);
  if (p.empty()) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st{};
  bool exists = ::stat(p.c_str(), &st) == 0;
  if (exists && S_ISDIR(st.st_mode)) {
    // Folders open only with backup semantics, and never for data.
    if (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || wants_write(access) || disposition != OPEN_EXISTING) {
      SetLastError(ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
    int fd = ::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      fail_errno(p);
      return INVALID_HANDLE_VALUE;
    }
    SetLastError(ERROR_SUCCESS);
    return host::make_handle(new FileObject(fd, p, false));
  }
  if (exists && disposition == CREATE_NEW) {
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
  }
  bool truncates = exists && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING);
  // The read-only attribute holds for every user, the superuser included.
  if (exists && (truncates || wants_write(access)) && !(st.st_mode & S_IWUSR)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  if (exists && (truncates || wants_write(access)) && host::file_in_use(p)) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return INVALID_HANDLE_VALUE;
  }
  int oflags = O_CLOEXEC;
  bool w = wants_write(access) || truncates;
  oflags |= w ? (wants_read(access) ? O_RDWR : O_WRONLY) : O_RDONLY;
  switch (disposition) {
    case CREATE_NEW: oflags |= O_CREAT | O_EXCL; break;
    case CREATE_ALWAYS: oflags |= O_CREAT | O_TRUNC; break;
    case OPEN_ALWAYS: oflags |= O_CREAT; break;
    case TRUNCATE_EXISTING: oflags |= O_TRUNC; break;
    default: break;
  }
  if (disposition == TRUNCATE_EXISTING && !wants_write(access)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  if (!exists && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)) {
    SetLastError(error_from_errno(ENOENT, p));
    return INVALID_HANDLE_VALUE;
  }
  const mode_t mode = host::files::inherited_mode(p, (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666);
  int fd = ::open(p.c_str(), oflags, mode);
  if (fd < 0) {
    fail_errno(p);
    return INVALID_HANDLE_VALUE;
  }
  // CREATE_ALWAYS and OPEN_ALWAYS tell the caller that the file was there.
  SetLastError(exists && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) ? ERROR_ALREADY_EXISTS
                                                                                       : ERROR_SUCCESS);
  return host::make_handle(new FileObject(fd, p, (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0));
}

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD share, LPSECURITY_ATTRIBUTES sa, DWORD disposition, DWORD flags,
                   HANDLE template_file) {
  WideArg w(path);
  return CreateFileW(w.get(), access, share, sa, disposition, flags, template_file);
}

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD to_read, LPDWORD read, LPOVERLAPPED) {
  if (read) *read = 0;
  FileObject* f = file_of(file);
  if (!f) return FALSE;
  if (!buffer && to_read) return fail(ERROR_INVALID_PARAMETER);
  DWORD total = 0;
  auto* out = static_cast<char*>(buffer);
  while (total < to_read) {
    ssize_t n = ::read(f->fd(), out + total, to_read - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (read) *read = total;
      return fail(errno == EBADF ? ERROR_ACCESS_DENIED : error_from_errno(errno, ""));
    }
    if (n == 0) break;
    total += static_cast<DWORD>(n);
  }
  if (read) *read = total;
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD to_write, LPDWORD written, LPOVERLAPPED) {
  if (written) *written = 0;
  FileObject* f = file_of(file);
  if (!f) return FALSE;
  if (!buffer && to_write) return fail(ERROR_INVALID_PARAMETER);
  DWORD total = 0;
  const auto* in = static_cast<const char*>(buffer);
  while (total < to_write) {
    ssize_t n = ::write(f->fd(), in + total, to_write - total);
    if (n < 0) {
      if (errno == EINTR) continue;
      if (written) *written = total;
      return fail(errno == EBADF ? ERROR_ACCESS_DENIED : error_from_errno(errno, ""));
    }
    total += static_cast<DWORD>(n);
  }
  if (written) *written = total;
  return TRUE;
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* new_position, DWORD method) {
  FileObject* f = file_of(file);
  if (!f) return FALSE;
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) return fail(ERROR_INVALID_PARAMETER);
  off_t base = method == FILE_BEGIN ? 0 : ::lseek(f->fd(), 0, whence);
  if (base + distance.QuadPart < 0) return fail(ERROR_NEGATIVE_SEEK);
  off_t pos = ::lseek(f->fd(), static_cast<off_t>(distance.QuadPart), whence);
  if (pos < 0) return fail(error_from_errno(errno, ""));
  if (new_position) new_position->QuadPart = pos;
  return TRUE;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distance_high, DWORD method) {
  LARGE_INTEGER d;
  // Without a high part the distance is a signed 32-bit number.
  d.QuadPart = distance_high ? static_cast<LONGLONG>((static_cast<ULONGLONG>(static_cast<DWORD>(*distance_high)) << 32) |
                                                      static_cast<DWORD>(distance))
                             : static_cast<LONGLONG>(distance);
  LARGE_INTEGER pos;
  if (!SetFilePointerEx(file, d, &pos, method)) return INVALID_SET_FILE_POINTER;
  if (distance_high) *distance_high = static_cast<LONG>(pos.QuadPart >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(pos.QuadPart & 0xffffffff);
}

BOOL SetEndOfFile(HANDLE file) {
  FileObject* f = file_of(file);
  if (!f) return FALSE;
  off_t pos = ::lseek(f->fd(), 0, SEEK_CUR);
  if (pos < 0 || ::ftruncate(f->fd(), pos) != 0) return fail(errno == EINVAL ? ERROR_ACCESS_DENIED : error_from_errno(errno, ""));
  return TRUE;
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  FileObject* f = file_of(file);
  if (!f) return FALSE;
  if (!size) return fail(ERROR_INVALID_PARAMETER);
  struct stat st{};
  if (::fstat(f->fd(), &st) != 0) return fail(error_from_errno(errno, ""));
  size->QuadPart = S_ISDIR(st.st_mode) ? 0 : st.st_size;
  return TRUE;
}

DWORD GetFileSize(HANDLE file, LPDWORD size_high) {
  LARGE_INTEGER s;
  if (!GetFileSizeEx(file, &s)) return INVALID_FILE_SIZE;
  if (size_high) *size_high = static_cast<DWORD>(s.QuadPart >> 32);
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(s.QuadPart & 0xffffffff);
}

BOOL FlushFileBuffers(HANDLE file) {
  FileObject* f = file_of(file);
  if (!f) return FALSE;
  if (::fsync(f->fd()) != 0 && errno != EINVAL) return fail(error_from_errno(errno, ""));
  return TRUE;
}

DWORD GetFileType(HANDLE file) {
  if (!file_of(file)) return FILE_TYPE_UNKNOWN;
  return FILE_TYPE_DISK;
}

BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME last_access, LPFILETIME last_write) {
  FileObject* f = file_of(file);
  if (!f) return FALSE;
  struct stat st{};
  if (::fstat(f->fd(), &st) != 0) return fail(error_from_errno(errno, ""));
  // The change time stands for the creation time, which Linux does not keep settable.
  if (creation) *creation = filetime_of(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
  if (last_access) *last_access = filetime_of(st.st_atim.tv_sec, st.st_atim.tv_nsec);
  if (last_write) *last_write = filetime_of(st.st_mtim.tv_sec, st.st_mtim.tv_nsec);
  return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME* /*creation*/, const FILETIME* last_access, const FILETIME* last_write) {
  FileObject* f = file_of(file);
  if (!f) return FALSE;
  timespec ts[2];
  ts[0].tv_nsec = UTIME_OMIT;
  ts[1].tv_nsec = UTIME_OMIT;
  auto set = [](const FILETIME* ft, timespec* t) {
    // A FILETIME of 0 or all ones leaves that time as it is.
    if (!ft || (ft->dwLowDateTime == 0 && ft->dwHighDateTime == 0) ||
        (ft->dwLowDateTime == 0xffffffffu && ft->dwHighDateTime == 0xffffffffu))
      return;
    long long s;
    long ns;
    timespec_of(*ft, &s, &ns);
    t->tv_sec = static_cast<time_t>(s);
    t->tv_nsec = ns;
  };
  set(last_access, &ts[0]);
  set(last_write, &ts[1]);
  if (::futimens(f->fd(), ts) != 0) return fail(error_from_errno(errno, ""));
  return TRUE;
}
