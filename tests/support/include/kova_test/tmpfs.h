// A small file system of a test's own (tmpfs, mounted as root), to fill up and
// see what a full disk does to the code that writes there. Tests skip where
// the mount is not permitted.
#pragma once

#include <fcntl.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <string>

namespace kova_test {
class Tmpfs {
 public:
  Tmpfs(const std::string& dir, size_t bytes) : dir_(dir) {
    std::filesystem::create_directories(dir);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0700";
    mounted_ = ::mount("tmpfs", dir.c_str(), "tmpfs", 0, options.c_str()) == 0;
  }
  ~Tmpfs() {
    if (mounted_) ::umount2(dir_.c_str(), MNT_DETACH);
  }
  Tmpfs(const Tmpfs&) = delete;
  Tmpfs& operator=(const Tmpfs&) = delete;
  bool mounted() const { return mounted_; }
  const std::string& dir() const { return dir_; }
  // Takes every free byte with a file of its own; true when the disk is full.
  bool fill() {
    const int fd = ::open(filler().c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return errno == ENOSPC;
    char block[4096] = {};
    for (size_t size = sizeof block; size > 0; size /= 2)
      while (::write(fd, block, size) == static_cast<ssize_t>(size)) {
      }
    ::close(fd);
    return true;
  }
  void free() { ::unlink(filler().c_str()); }

 private:
  std::string filler() const { return dir_ + "/.filler"; }
  std::string dir_;
  bool mounted_ = false;
};
}  // namespace kova_test
