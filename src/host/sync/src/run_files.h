// Files in run/ that stand for objects shared between processes: a lock held
// on an open file is dropped by the kernel when its process dies.
#pragma once

#include "host/extras.h"
#include <string>

namespace host::run_files {
// A file name for an object's name: the name's bytes in hex while short,
// else a 64-bit FNV-1a digest and the length (names stay case-sensitive).
std::string encode_name(const std::string& utf8_name);
// Opens (creating) run/<file>, close-on-exec so child processes do not
// inherit the locks; -1 on failure.
int open_file(const std::string& path);
// flock with EINTR retried. `how` is LOCK_SH, LOCK_EX or LOCK_UN, with
// LOCK_NB or not. True when the lock was had.
bool lock(int fd, int how);
// The 32-bit little-endian value at the start of the file (0 when shorter).
int read_value(int fd);
void write_value(int fd, int value);

// An exclusive lock held for one scope.
class Guard {
 public:
  explicit Guard(const std::string& path);
  ~Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_;
};
}  // namespace host::run_files
