// What stat tells of a file or folder, to see whether it changed since it
// was read: every change of its content or its entries moves its times.
#pragma once

#include <sys/stat.h>

#include <ctime>
#include <string>

namespace host {

struct FileStamp {
  bool present = false;
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};
  bool operator==(const FileStamp& o) const;
  bool operator!=(const FileStamp& o) const { return !(*this == o); }
};

FileStamp file_stamp(const struct stat& st);
// False, with `out` not present, when the path cannot be stat'ed.
bool file_stamp(const std::string& path, FileStamp* out);

// File times tick with the kernel's coarse clock: two changes within one
// tick (the second on the first one's recycled inode with the same size)
// can leave one stamp. A stamp is trusted only once its times lie well in
// the past; until then what it stands for is read again each time. A path
// that is not there is settled.
bool stamp_settled(const FileStamp& s);

}  // namespace host
