// Profile strings (INI files) with the semantics of the Win32 functions:
// sections and keys without regard to case, defaults, truncation to the
// caller's buffer, the null forms that list sections and keys, and writes
// that create the file, section and key or delete a key or a whole section.
#include "host/extras.h"
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <time.h>

#include <cerrno>
#include <cstring>
#include <list>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "host/codepage.h"
#include "internal.h"

using namespace host::files;

namespace {
enum class Encoding { Ansi, Utf16, Utf8 };

struct Profile {
  Encoding encoding = Encoding::Ansi;
  std::vector<std::wstring> lines;
};

bool blank(wchar_t c) { return c == L' ' || c == L'\t' || c == L'\r' || c == L'\v' || c == L'\f'; }

std::wstring trim(const std::wstring& s) {
  size_t b = 0, e = s.size();
  while (b < e && blank(s[b])) ++b;
  while (e > b && blank(s[e - 1])) --e;
  return s.substr(b, e - b);
}

Profile parse(const std::string& bytes) {
  Profile p;
  std::wstring text;
  if (bytes.size() >= 2 && static_cast<unsigned char>(bytes[0]) == 0xFF && static_cast<unsigned char>(bytes[1]) == 0xFE) {
    p.encoding = Encoding::Utf16;
    text = host::from_utf16(bytes.data() + 2, bytes.size() - 2);
  } else if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) {
    p.encoding = Encoding::Utf8;
    text = host::from_utf8(bytes.substr(3));
  } else {
    text = host::to_wide(bytes, CP_ACP);
  }
  size_t start = 0;
  while (start < text.size()) {
    size_t nl = text.find(L'\n', start);
    if (nl == std::wstring::npos) nl = text.size();
    std::wstring line = text.substr(start, nl - start);
    if (!line.empty() && line.back() == L'\r') line.pop_back();
    p.lines.push_back(line);
    start = nl + 1;
  }
  return p;
}

std::string serialise(const Profile& p) {
  std::wstring text;
  for (const auto& l : p.lines) text += l + L"\r\n";
  switch (p.encoding) {
    case Encoding::Utf16: {
      std::u16string u = host::to_utf16(text);
      std::string out = "\xFF\xFE";
      for (char16_t c : u) {
        out.push_back(static_cast<char>(c & 0xff));
        out.push_back(static_cast<char>(c >> 8));
      }
      return out;
    }
    case Encoding::Utf8: return "\xEF\xBB\xBF" + host::utf8(text);
    default: return host::to_bytes(text, CP_ACP);
  }
}

// A file name without a folder is looked for in the Windows folder.
std::wstring profile_windows_path(const std::wstring& file) {
  if (file.find_first_of(L"\\/") == std::wstring::npos && !(file.size() >= 2 && file[1] == L':'))
    return L"C:\\Windows\\" + file;
  return file;
}

std::string profile_path(const std::wstring& file) { return host::unix_path(profile_windows_path(file)); }

bool read_all(int fd, std::string* out) {
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return false;
    if (n == 0) return true;
    out->append(buf, static_cast<size_t>(n));
  }
}

// What tells one version of a file from another: a write changes the change
// time (and usually size and modification time), a replacement the inode.
struct Identity {
  dev_t dev = 0;
  ino_t ino = 0;
  off_t size = 0;
  timespec mtime{}, ctime{};
  bool operator==(const Identity& o) const {
    return dev == o.dev && ino == o.ino && size == o.size && mtime.tv_sec == o.mtime.tv_sec &&
           mtime.tv_nsec == o.mtime.tv_nsec && ctime.tv_sec == o.ctime.tv_sec && ctime.tv_nsec == o.ctime.tv_nsec;
  }
};

Identity identity_of(const struct stat& st) {
  Identity id;
  id.dev = st.st_dev;
  id.ino = st.st_ino;
  id.size = st.st_size;
  id.mtime = st.st_mtim;
  id.ctime = st.st_ctim;
  return id;
}

long long ns_of(const timespec& t) { return static_cast<long long>(t.tv_sec) * 1000000000LL + t.tv_nsec; }

// File times are taken from a coarse clock, and some file systems keep them
// coarser still (FAT: two seconds). A version whose change time lies this
// close to the moment it was read may be followed by another write with the
// same size and the same times, so it is not trusted until it is read again
// later on.
constexpr long long kSettleNs = 2100000000LL;

// Parsed profiles, so that a program reading its settings on every request
// does not read and parse the file each time: one stat tells whether the copy
// is still the file's content. Keyed by the profile's Windows path (an
// absolute one only: a relative one depends on the current folder), which
// also keeps the case-insensitive lookup of its folders; a file that is gone
// or changed is looked up and read again.
struct Index;

// A profile's Windows path under the machine root, which may change between
// tests of one process.
struct CacheKey {
  std::string root;
  std::wstring path;
  bool empty() const { return path.empty(); }
  bool operator==(const CacheKey& o) const { return path == o.path && root == o.root; }
  bool operator!=(const CacheKey& o) const { return !(*this == o); }
};

struct CachedProfile {
  CacheKey key;
  std::string unix_path;
  Identity id;
  std::shared_ptr<const Index> profile;
};

class ProfileCache {
 public:
  static ProfileCache& get() {
    static auto* c = new ProfileCache;  // used until the process ends
    return *c;
  }
  // The copy read under this key while the file is still that version; a
  // copy of an older version is dropped.
  std::shared_ptr<const Index> fresh(const CacheKey& key) {
    std::lock_guard<std::mutex> g(m_);
    for (auto it = entries_.begin(); it != entries_.end(); ++it) {
      if (it->key != key) continue;
      struct stat st{};
      if (::stat(it->unix_path.c_str(), &st) != 0 || !(identity_of(st) == it->id)) {
        entries_.erase(it);
        return nullptr;
      }
      entries_.splice(entries_.begin(), entries_, it);  // most recently used first
      return entries_.front().profile;
    }
    return nullptr;
  }
  void put(CachedProfile e) {
    std::lock_guard<std::mutex> g(m_);
    entries_.remove_if([&](const CachedProfile& c) { return c.key == e.key; });
    entries_.push_front(std::move(e));
    if (entries_.size() > kEntries) entries_.pop_back();
  }
  // Every copy of one file, under whatever name it was read.
  void drop_file(const std::string& unix_path) {
    std::lock_guard<std::mutex> g(m_);
    entries_.remove_if([&](const CachedProfile& e) { return e.unix_path == unix_path; });
  }
  void clear() {
    std::lock_guard<std::mutex> g(m_);
    entries_.clear();
  }

 private:
  static constexpr size_t kEntries = 16;
  std::mutex m_;
  std::list<CachedProfile> entries_;
};

// The key of a profile name; empty when the name is not absolute.
CacheKey cache_key(const std::wstring& windows) {
  bool absolute = windows.size() >= 3 && windows[1] == L':' && (windows[2] == L'\\' || windows[2] == L'/');
  if (!absolute) return {};
  return {host::machine_root(), windows};
}

bool is_comment(const std::wstring& t) { return !t.empty() && t[0] == L';'; }

// Name of the section a trimmed line opens, or nullopt when it opens none.
std::optional<std::wstring> header_of(const std::wstring& t) {
  if (t.empty() || t[0] != L'[') return std::nullopt;
  size_t close = t.find(L']');
  return trim(t.substr(1, close == std::wstring::npos ? std::wstring::npos : close - 1));
}

struct Entry {
  std::wstring key, value;
  bool has_value = false;  // the line holds a "="
};

bool entry_of(const std::wstring& t, Entry* e) {
  if (t.empty() || is_comment(t) || header_of(t)) return false;
  size_t eq = t.find(L'=');
  e->key = trim(t.substr(0, eq));
  e->value = eq == std::wstring::npos ? L"" : trim(t.substr(eq + 1));
  e->has_value = eq != std::wstring::npos;
  return true;
}

// Line range [begin, end) of the body of the first section of that name; nullopt when absent.
// `name` comes trimmed, as the names in the file are.
std::optional<std::pair<size_t, size_t>> find_section(const Profile& p, const std::wstring& name, size_t* header) {
  for (size_t i = 0; i < p.lines.size(); ++i) {
    auto h = header_of(trim(p.lines[i]));
    if (!h || !same_name(*h, name)) continue;
    size_t end = i + 1;
    while (end < p.lines.size() && !header_of(trim(p.lines[end]))) ++end;
    if (header) *header = i;
    return std::make_pair(i + 1, end);
  }
  return std::nullopt;
}

// A profile as its readers see it: the sections in file order (a name may
// come twice; the first counts) with their entries, trimmed once.
struct Index {
  struct Section {
    std::wstring name;
    std::vector<Entry> entries;
  };
  std::vector<Section> sections;
  // The entries of the first section of that name; null when there is none.
  // The caller's name is trimmed as the names in the file are.
  const std::vector<Entry>* entries(const std::wstring& name) const {
    const std::wstring wanted = trim(name);
    for (const auto& s : sections)
      if (same_name(s.name, wanted)) return &s.entries;
    return nullptr;
  }
};

Index index_of(const Profile& p) {
  Index index;
  for (const auto& line : p.lines) {
    std::wstring t = trim(line);
    if (auto h = header_of(t)) {
      index.sections.push_back({*h, {}});
      continue;
    }
    Entry e;
    // Lines before the first section belong to none.
    if (!index.sections.empty() && entry_of(t, &e)) index.sections.back().entries.push_back(std::move(e));
  }
  return index;
}

// Reads and parses the file under a shared lock; nullopt (and the last error) when it cannot be read.
std::optional<std::shared_ptr<const Index>> load(const std::wstring& file) {
  std::wstring windows = profile_windows_path(file);
  CacheKey key = cache_key(windows);
  if (!key.empty()) {
    if (auto hit = ProfileCache::get().fresh(key)) return hit;
  }
  std::string p = host::unix_path(windows);
  timespec started{};
  ::clock_gettime(CLOCK_REALTIME_COARSE, &started);
  int fd = p.empty() ? -1 : ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    SetLastError(p.empty() ? ERROR_PATH_NOT_FOUND : error_from_errno(errno, p));
    return std::nullopt;
  }
  ::flock(fd, LOCK_SH);
  struct stat before{}, after{};
  bool known = ::fstat(fd, &before) == 0 && S_ISREG(before.st_mode);
  std::string bytes;
  bool ok = read_all(fd, &bytes);
  known = known && ::fstat(fd, &after) == 0;
  ::close(fd);
  if (!ok) {
    SetLastError(ERROR_CANTREAD);
    return std::nullopt;
  }
  auto profile = std::make_shared<const Index>(index_of(parse(bytes)));
  // Kept only when the content read is one known, settled version: writers
  // that do not lock may change the file while it is read.
  Identity id = identity_of(before);
  if (!key.empty() && known && identity_of(after) == id && ns_of(id.ctime) + kSettleNs < ns_of(started) &&
      ns_of(id.mtime) + kSettleNs < ns_of(started))
    ProfileCache::get().put({key, p, id, profile});
  return profile;
}

std::wstring unquote(const std::wstring& v) {
  if (v.size() >= 2 && (v[0] == L'"' || v[0] == L'\'') && v.back() == v[0]) return v.substr(1, v.size() - 2);
  return v;
}

// The result of one read: a value, or a list of texts for the null forms.
struct Answer {
  bool is_list = false;
  std::wstring value;
  std::vector<std::wstring> list;
};

Answer lookup(LPCWSTR section, LPCWSTR key, LPCWSTR default_value, LPCWSTR file) {
  Answer a;
  std::optional<std::shared_ptr<const Index>> loaded = file && *file ? load(file) : std::nullopt;
  const Index* p = loaded ? loaded->get() : nullptr;
  if (!file || !*file) SetLastError(ERROR_FILE_NOT_FOUND);
  if (!section) {
    a.is_list = true;
    if (p)
      for (const auto& s : p->sections) a.list.push_back(s.name);
    return a;
  }
  const std::vector<Entry>* entries = p ? p->entries(section) : nullptr;
  if (!key) {
    a.is_list = true;
    if (entries)
      for (const auto& e : *entries) a.list.push_back(e.key);
    return a;
  }
  if (p) {
    if (entries) {
      const std::wstring wanted = trim(key);
      for (const auto& e : *entries) {
        if (same_name(e.key, wanted)) {
          SetLastError(ERROR_SUCCESS);
          a.value = unquote(e.value);
          return a;
        }
      }
    }
    SetLastError(ERROR_FILE_NOT_FOUND);
  }
  // The default loses its trailing blanks, as on Windows.
  a.value = default_value ? std::wstring(default_value) : L"";
  while (!a.value.empty() && a.value.back() == L' ') a.value.pop_back();
  return a;
}

template <class Ch>
DWORD put_value(const std::basic_string<Ch>& v, Ch* buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  DWORD n = static_cast<DWORD>(v.size()) < size ? static_cast<DWORD>(v.size()) : size - 1;
  std::copy(v.begin(), v.begin() + n, buffer);
  buffer[n] = 0;
  return n;
}

// Texts each followed by a terminator, and one more at the end; when they do
// not fit, the last text is cut and two terminators end the buffer (size-2).
template <class Ch>
DWORD put_list(const std::vector<std::basic_string<Ch>>& items, Ch* buffer, DWORD size) {
  if (!buffer || size == 0) return 0;
  std::basic_string<Ch> all;
  for (const auto& i : items) {
    all += i;
    all.push_back(0);
  }
  if (all.size() + 1 <= size) {
    std::copy(all.begin(), all.end(), buffer);
    buffer[all.size()] = 0;
    if (all.empty() && size > 1) buffer[1] = 0;
    return static_cast<DWORD>(all.size());
  }
  if (size < 2) {
    buffer[0] = 0;
    return 0;
  }
  std::copy(all.begin(), all.begin() + (size - 2), buffer);
  buffer[size - 2] = 0;
  buffer[size - 1] = 0;
  return size - 2;
}

// ASCII is the same in every ANSI code page: such texts skip the conversion.
bool ascii(const char* s) {
  for (; *s; ++s)
    if (static_cast<unsigned char>(*s) >= 0x80) return false;
  return true;
}

bool ascii(const std::wstring& s) {
  for (wchar_t c : s)
    if (static_cast<unsigned long>(c) >= 0x80) return false;
  return true;
}

std::string narrow(const std::wstring& s) {
  return ascii(s) ? std::string(s.begin(), s.end()) : host::to_bytes(s, CP_ACP);
}

// A narrow argument as wide text; null stays null.
struct NarrowArg {
  explicit NarrowArg(const char* s) : null_(!s) {
    if (!s) return;
    if (ascii(s))
      text_.assign(s, s + std::strlen(s));
    else
      text_ = WideArg(s).text_;
  }
  const wchar_t* get() const { return null_ ? nullptr : text_.c_str(); }
  std::wstring text_;
  bool null_;
};

std::vector<std::string> narrow_all(const std::vector<std::wstring>& in) {
  std::vector<std::string> out;
  for (const auto& s : in) out.push_back(narrow(s));
  return out;
}

BOOL write_profile(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file) {
  if (!file || !*file) return fail(ERROR_INVALID_PARAMETER);
  if (!section) {
    // All-null flushes the profile cache.
    if (key || value) return fail(ERROR_INVALID_PARAMETER);
    ProfileCache::get().clear();
    return TRUE;
  }
  std::string path = profile_path(file);
  if (path.empty()) return fail(ERROR_PATH_NOT_FOUND);
  bool deleting = !key || !value;
  // Writers of one file in several processes take turns on its lock. A
  // writer replaces the file (below), so one that waited holds the lock of
  // a file that is gone: it takes the new one's.
  int fd = -1;
  bool created = false;
  struct stat st {};
  for (;;) {
    fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC, 0666);
    if (fd < 0 && errno == ENOENT && !deleting) {
      fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC | O_CREAT | O_EXCL, inherited_mode(path, 0666));
      created = fd >= 0;
      if (fd < 0 && errno == EEXIST) continue;
    }
    if (fd < 0) {
      if (deleting && errno == ENOENT) return TRUE;
      return fail_errno(path);
    }
    ::flock(fd, LOCK_EX);
    struct stat now {};
    if (::fstat(fd, &st) == 0 && ::stat(path.c_str(), &now) == 0 && now.st_dev == st.st_dev && now.st_ino == st.st_ino)
      break;
    ::close(fd);
    created = false;
  }
  std::string bytes;
  if (!read_all(fd, &bytes)) {
    ::close(fd);
    return fail(ERROR_CANTREAD);
  }
  Profile p = parse(bytes);
  // Names are written as the readers find them: trimmed, like the names in the file.
  const std::wstring section_name = trim(section);
  size_t header = 0;
  auto range = find_section(p, section_name, &header);
  bool changed = true;
  if (!key) {
    if (range)
      p.lines.erase(p.lines.begin() + static_cast<long>(header), p.lines.begin() + static_cast<long>(range->second));
    else
      changed = false;
  } else {
    std::optional<size_t> at;
    std::wstring spelled = trim(key);  // a key that is there keeps its spelling
    const std::wstring key_name = spelled;
    if (range) {
      for (size_t i = range->first; i < range->second && !at; ++i) {
        Entry e;
        if (entry_of(trim(p.lines[i]), &e) && same_name(e.key, key_name)) {
          at = i;
          spelled = e.key;
        }
      }
    }
    if (!value) {
      if (at)
        p.lines.erase(p.lines.begin() + static_cast<long>(*at));
      else
        changed = false;
    } else {
      if (at) {
        p.lines[*at] = spelled + L"=" + value;
      } else if (range) {
        // After the last line with text, so that blank lines between sections stay.
        size_t pos = range->second;
        while (pos > range->first && trim(p.lines[pos - 1]).empty()) --pos;
        p.lines.insert(p.lines.begin() + static_cast<long>(pos), spelled + L"=" + value);
      } else {
        p.lines.push_back(L"[" + section_name + L"]");
        p.lines.push_back(spelled + L"=" + value);
      }
    }
  }
  BOOL ok = TRUE;
  if (changed) {
    // Written beside the file and renamed over it: a write that fails (a full
    // disk) keeps the file as it was, and says so.
    std::string out = serialise(p);
    AsideFile aside(path, &st);
    if (!aside.write(out.data(), out.size()) || !aside.commit()) {
      ok = fail(error_from_errno(aside.error(), path));
      // A file this call made holds nothing of anyone's.
      if (created) ::unlink(path.c_str());
    }
    ProfileCache::get().drop_file(path);
  }
  ::close(fd);
  return ok;
}
}  // namespace

DWORD GetPrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR default_value, LPWSTR buffer, DWORD size,
                               LPCWSTR file) {
  Answer a = lookup(section, key, default_value, file);
  return a.is_list ? put_list(a.list, buffer, size) : put_value(a.value, buffer, size);
}

DWORD GetPrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR default_value, LPSTR buffer, DWORD size,
                               LPCSTR file) {
  NarrowArg s(section), k(key), d(default_value), f(file);
  Answer a = lookup(s.get(), k.get(), d.get(), f.get());
  return a.is_list ? put_list(narrow_all(a.list), buffer, size) : put_value(narrow(a.value), buffer, size);
}

UINT GetPrivateProfileIntW(LPCWSTR section, LPCWSTR key, INT default_value, LPCWSTR file) {
  if (!section || !key) return static_cast<UINT>(default_value);
  Answer a = lookup(section, key, nullptr, file);
  if (GetLastError() != ERROR_SUCCESS) return static_cast<UINT>(default_value);
  // Leading decimal digits after an optional sign; none give 0.
  const std::wstring& v = a.value;
  size_t i = 0;
  while (i < v.size() && blank(v[i])) ++i;
  bool neg = i < v.size() && v[i] == L'-';
  if (i < v.size() && (v[i] == L'-' || v[i] == L'+')) ++i;
  UINT n = 0;
  for (; i < v.size() && v[i] >= L'0' && v[i] <= L'9'; ++i) n = n * 10 + static_cast<UINT>(v[i] - L'0');
  return neg ? 0u - n : n;
}

UINT GetPrivateProfileIntA(LPCSTR section, LPCSTR key, INT default_value, LPCSTR file) {
  NarrowArg s(section), k(key), f(file);
  return GetPrivateProfileIntW(s.get(), k.get(), default_value, f.get());
}

DWORD GetPrivateProfileSectionW(LPCWSTR section, LPWSTR buffer, DWORD size, LPCWSTR file) {
  std::vector<std::wstring> lines;
  if (section && file && *file) {
    if (auto p = load(file)) {
      if (const auto* entries = (*p)->entries(section))
        for (const auto& e : *entries) lines.push_back(e.has_value ? e.key + L"=" + e.value : e.key);
    }
  }
  return put_list(lines, buffer, size);
}

DWORD GetPrivateProfileSectionNamesW(LPWSTR buffer, DWORD size, LPCWSTR file) {
  return GetPrivateProfileStringW(nullptr, nullptr, nullptr, buffer, size, file);
}

BOOL WritePrivateProfileStringW(LPCWSTR section, LPCWSTR key, LPCWSTR value, LPCWSTR file) {
  return write_profile(section, key, value, file);
}

BOOL WritePrivateProfileStringA(LPCSTR section, LPCSTR key, LPCSTR value, LPCSTR file) {
  WideArg s(section), k(key), v(value), f(file);
  return write_profile(s.get(), k.get(), v.get(), f.get());
}
