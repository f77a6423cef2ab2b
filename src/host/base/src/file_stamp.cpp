#include "host/file_stamp.h"

#include <algorithm>

namespace host {

bool FileStamp::operator==(const FileStamp& o) const {
  return present == o.present && dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
         mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
}

FileStamp file_stamp(const struct stat& st) {
  FileStamp s;
  s.present = true;
  s.dev = st.st_dev;
  s.ino = st.st_ino;
  s.size = st.st_size;
  s.mtime = st.st_mtim;
  s.ctime = st.st_ctim;
  return s;
}

bool file_stamp(const std::string& path, FileStamp* out) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    *out = FileStamp{};
    return false;
  }
  *out = file_stamp(st);
  return true;
}

bool stamp_settled(const FileStamp& s) {
  if (!s.present) return true;
  timespec now{};
  clock_gettime(CLOCK_REALTIME, &now);
  const long long now_ms = now.tv_sec * 1000LL + now.tv_nsec / 1000000;
  const long long changed_ms = std::max(s.mtime.tv_sec * 1000LL + s.mtime.tv_nsec / 1000000,
                                        s.ctime.tv_sec * 1000LL + s.ctime.tv_nsec / 1000000);
  return now_ms - changed_ms > 100;
}

}  // namespace host
