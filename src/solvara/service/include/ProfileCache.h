// Values of a profile file (config\config.ini) as the service reads them per
// request: kept until the file changes, and the file looked at no more than
// once a second, so a value read "at each request" is the file's value of at
// most a second ago without a stat of the file on every call.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "annotated_mutex.h"

namespace solvara {

class ProfileCache {
 public:
  // Tests shorten the look to see a change at once.
  explicit ProfileCache(DWORD recheck_ms = 1000) : recheck_ms_(recheck_ms) {}
  // GetPrivateProfileStringA's text for `section`/`key` of `path` (at most
  // `limit` - 1 bytes of it), or `fallback` when the key is missing.
  std::string Get(const std::string& path, const char* section, const char* key, const char* fallback,
                  DWORD limit = 100);

 private:
  struct Stamp {
    bool exists = false;
    FILETIME written{};
    ULONGLONG size = 0;
    bool operator==(const Stamp& o) const {
      return exists == o.exists && written.dwLowDateTime == o.written.dwLowDateTime &&
             written.dwHighDateTime == o.written.dwHighDateTime && size == o.size;
    }
  };
  static Stamp StampOf(const std::string& path);

  const DWORD recheck_ms_;
  kova::Mutex lock_;
  std::string path_ GUARDED_BY(lock_);
  Stamp stamp_ GUARDED_BY(lock_);
  DWORD checked_at_ GUARDED_BY(lock_) = 0;
  bool checked_ GUARDED_BY(lock_) = false;
  // The values read since the file last changed: a service reads a handful.
  struct Value {
    std::string section, key, fallback;
    DWORD limit;
    std::string text;
  };
  std::vector<Value> values_ GUARDED_BY(lock_);
};

}  // namespace solvara
