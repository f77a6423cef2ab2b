// Files replaced whole: written beside their place and renamed over it.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <string>

#include "internal.h"

namespace host::files {

AsideFile::AsideFile(const std::string& path, const struct stat* like) {
  // A link is followed, as a write in place would: the file it names is replaced.
  target_ = path;
  struct stat st {};
  if (::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    char real[PATH_MAX];
    if (::realpath(path.c_str(), real)) target_ = real;
  }
  // A name of its own per writer (one a crashed writer left is passed over);
  // a file made new gets the permissions a new file gets.
  static std::atomic<unsigned> next{0};
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    tmp_ = target_ + ".~" + std::to_string(::getpid()) + "-" + std::to_string(next++);
    fd_ = ::open(tmp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, like ? 0600 : inherited_mode(target_, 0666));
    if (fd_ < 0 && errno != EEXIST) break;
  }
  if (fd_ < 0) {
    error_ = errno;
    tmp_.clear();
    return;
  }
  if (like) {
    ::fchmod(fd_, like->st_mode & 07777);
    if (like->st_uid != ::geteuid() || like->st_gid != ::getegid())
      if (::fchown(fd_, like->st_uid, like->st_gid) != 0) {
        // Not ours to give away: the file stays the writer's.
      }
  }
}

AsideFile::~AsideFile() {
  if (fd_ >= 0) ::close(fd_);
  if (!tmp_.empty()) ::unlink(tmp_.c_str());
}

bool AsideFile::write(const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (fd_ >= 0 && !error_ && size > 0) {
    const ssize_t n = ::write(fd_, p, size);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error_ = n < 0 ? errno : ENOSPC;
      break;
    }
    p += n;
    size -= static_cast<size_t>(n);
  }
  return fd_ >= 0 && !error_;
}

bool AsideFile::commit() {
  if (fd_ < 0 || error_) return false;
  // Flushed before the rename: after a crash the name holds the old bytes
  // or the new ones, never an empty file.
  if (::fsync(fd_) != 0 || ::close(fd_) != 0) {
    error_ = errno;
    fd_ = -1;
    return false;
  }
  fd_ = -1;
  if (::rename(tmp_.c_str(), target_.c_str()) != 0) {
    error_ = errno;
    return false;
  }
  tmp_.clear();
  return true;
}

}  // namespace host::files
