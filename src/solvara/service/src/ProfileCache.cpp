#include "ProfileCache.h"

#include <vector>

namespace solvara {

ProfileCache::Stamp ProfileCache::StampOf(const std::string& path) {
  Stamp s;
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) return s;
  s.exists = true;
  s.written = data.ftLastWriteTime;
  s.size = (static_cast<ULONGLONG>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
  return s;
}

std::string ProfileCache::Get(const std::string& path, const char* section, const char* key, const char* fallback,
                              DWORD limit) {
  kova::MutexLock g(lock_);
  const DWORD now = GetTickCount();
  if (path != path_) {
    path_ = path;
    values_.clear();
    checked_ = false;
  }
  if (!checked_ || now - checked_at_ >= recheck_ms_) {
    Stamp s = StampOf(path);
    if (!checked_ || !(s == stamp_)) values_.clear();
    stamp_ = s;
    checked_at_ = now;
    checked_ = true;
  }
  for (const Value& v : values_)
    if (v.limit == limit && v.section == section && v.key == key && v.fallback == fallback) return v.text;
  std::vector<char> text(limit ? limit : 1, '\0');
  DWORD n = GetPrivateProfileStringA(section, key, fallback, text.data(), limit, path.c_str());
  values_.push_back({section, key, fallback, limit, std::string(text.data(), n)});
  return values_.back().text;
}

}  // namespace solvara
