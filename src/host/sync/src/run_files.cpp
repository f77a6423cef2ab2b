#include "host/extras.h"
#include "run_files.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>

namespace host::run_files {

std::string encode_name(const std::string& name) {
  static const char kHex[] = "0123456789abcdef";
  std::string out;
  if (name.size() <= 100) {
    for (unsigned char c : name) {
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
    return out;
  }
  std::uint64_t h = 1469598103934665603ULL;
  for (unsigned char c : name) {
    h ^= c;
    h *= 1099511628211ULL;
  }
  char buf[48];
  std::snprintf(buf, sizeof buf, "h%016llx-%zu", static_cast<unsigned long long>(h), name.size());
  return buf;
}

int open_file(const std::string& path) {
  int fd;
  do {
    fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

bool lock(int fd, int how) {
  int rc;
  do {
    rc = ::flock(fd, how);
  } while (rc != 0 && errno == EINTR);
  return rc == 0;
}

int read_value(int fd) {
  unsigned char b[4] = {0, 0, 0, 0};
  if (::pread(fd, b, 4, 0) != 4) return 0;
  return static_cast<int>(static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
                          static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24);
}

void write_value(int fd, int value) {
  auto v = static_cast<std::uint32_t>(value);
  unsigned char b[4] = {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8),
                        static_cast<unsigned char>(v >> 16), static_cast<unsigned char>(v >> 24)};
  if (::pwrite(fd, b, 4, 0) != 4) {
    // A full disk leaves the old value; the lock still tells who holds what.
  }
}

Guard::Guard(const std::string& path) : fd_(open_file(path)) {
  if (fd_ >= 0 && !lock(fd_, LOCK_EX)) {
    ::close(fd_);
    fd_ = -1;
  }
}

Guard::~Guard() {
  if (fd_ >= 0) ::close(fd_);  // closing drops the lock
}

}  // namespace host::run_files
