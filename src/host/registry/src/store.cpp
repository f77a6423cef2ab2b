#include "host/extras.h"
#include "store.h"

#include <fcntl.h>
#include <locale.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cwctype>
#include <fstream>
#include <map>
#include <memory>

#include "host/codepage.h"

namespace host::reg {
namespace {

constexpr int kBusyMs = 30000;

locale_t unicode_locale() {
  static locale_t loc = [] {
    locale_t l = newlocale(LC_CTYPE_MASK, "C.UTF-8", static_cast<locale_t>(0));
    if (!l) l = newlocale(LC_CTYPE_MASK, "C.utf8", static_cast<locale_t>(0));
    return l;
  }();
  return loc;
}

std::string boot_id() {
  static const std::string id = [] {
    std::ifstream f("/proc/sys/kernel/random/boot_id");
    std::string s;
    std::getline(f, s);
    return s;
  }();
  return id;
}

ULONGLONG now_filetime() {
  FILETIME ft;
  GetSystemTimeAsFileTime(&ft);
  return (static_cast<ULONGLONG>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
}

std::string key_of(const std::wstring& path) { return utf8(fold(path)); }

std::wstring text_col(sqlite3_stmt* st, int col) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, col));
  return p ? from_utf8(std::string(p, static_cast<size_t>(sqlite3_column_bytes(st, col)))) : std::wstring();
}

std::string blob_col(sqlite3_stmt* st, int col) {
  const void* p = sqlite3_column_blob(st, col);
  int n = sqlite3_column_bytes(st, col);
  return p && n > 0 ? std::string(static_cast<const char*>(p), static_cast<size_t>(n)) : std::string();
}

void bind_text(sqlite3_stmt* st, int i, const std::string& s) {
  sqlite3_bind_text(st, i, s.data(), static_cast<int>(s.size()), SQLITE_TRANSIENT);
}

// Resets a statement when the caller is done with it, whatever the path.
struct Reset {
  sqlite3_stmt* st;
  ~Reset() {
    if (st) {
      sqlite3_reset(st);
      sqlite3_clear_bindings(st);
    }
  }
};

LONG io_error() { return ERROR_REGISTRY_IO_FAILED; }

// The root keys every machine has.
std::vector<std::wstring> base_keys() {
  const std::wstring user = L"HKEY_USERS\\" + from_utf8(user_name());
  return {L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes",
          L"HKEY_LOCAL_MACHINE\\SOFTWARE\\WOW6432Node",
          L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current",
          user + L"\\Software\\Classes"};
}

}  // namespace

std::vector<std::wstring> split_path(const std::wstring& p) {
  std::vector<std::wstring> out;
  if (p.empty()) return out;
  size_t start = 0;
  for (size_t i = 0; i <= p.size(); ++i) {
    if (i == p.size() || p[i] == L'\\') {
      out.push_back(p.substr(start, i - start));
      start = i + 1;
    }
  }
  return out;
}

std::wstring fold(const std::wstring& s) {
  std::wstring out(s);
  locale_t loc = unicode_locale();
  for (auto& c : out) {
    if (static_cast<std::uint32_t>(c) < 0x80) {
      if (c >= L'a' && c <= L'z') c = static_cast<wchar_t>(c - 32);
    } else if (loc) {
      c = static_cast<wchar_t>(towupper_l(static_cast<wint_t>(c), loc));
    }
  }
  return out;
}

Store* Store::current(LONG* err) {
  static std::mutex m;
  static std::map<std::string, Store*>* stores = new std::map<std::string, Store*>;  // kept for open handles
  static std::uint64_t next_generation = 1;
  const std::string file = machine_root() + "/registry.db";
  std::lock_guard<std::mutex> g(m);
  auto it = stores->find(file);
  if (it != stores->end()) return it->second;
  std::unique_ptr<Store> s(new Store);
  s->generation_ = next_generation++;
  LONG rc = s->open(file);
  if (rc != ERROR_SUCCESS) {
    if (err) *err = rc;
    return nullptr;
  }
  Store* raw = s.release();
  (*stores)[file] = raw;
  return raw;
}

Store::~Store() {
  for (auto* st : stmts_) sqlite3_finalize(st);
  if (db_) sqlite3_close(db_);
}

bool Store::exec(const char* sql) { return sqlite3_exec(db_, sql, nullptr, nullptr, nullptr) == SQLITE_OK; }

sqlite3_stmt* Store::prepare(int slot, const char* sql) {
  if (stmts_.size() <= static_cast<size_t>(slot)) stmts_.resize(static_cast<size_t>(slot) + 1, nullptr);
  sqlite3_stmt*& st = stmts_[static_cast<size_t>(slot)];
  if (!st && sqlite3_prepare_v3(db_, sql, -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr) != SQLITE_OK) st = nullptr;
  return st;
}

LONG Store::begin() { return exec("BEGIN IMMEDIATE") ? ERROR_SUCCESS : io_error(); }
LONG Store::commit() {
  if (exec("COMMIT")) {
    ++local_changes_;
    return ERROR_SUCCESS;
  }
  rollback();
  return io_error();
}
void Store::rollback() { exec("ROLLBACK"); }

namespace {
// The registry holds the user's settings and certificates: its file is the
// user's alone, and so are the journal files SQLite makes beside it, which
// take the database's permissions. One left readable by an older version is
// closed up.
void keep_private(const std::string& file) {
  const int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd >= 0) ::close(fd);
  for (const char* suffix : {"", "-wal", "-shm"}) {
    const std::string path = file + suffix;
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) && st.st_uid == ::geteuid())
      ::chmod(path.c_str(), st.st_mode & 0700);
  }
}
}  // namespace

LONG Store::open(const std::string& file) {
  // The root may not be laid out yet; the database is its first inhabitant.
  // The base area makes the root as it must be (the user's alone).
  std::string dir = file.substr(0, file.rfind('/'));
  if (dir == machine_root())
    run_dir();
  else
    for (size_t i = 1; i <= dir.size(); ++i)
      if (i == dir.size() || dir[i] == '/') ::mkdir(dir.substr(0, i).c_str(), 0700);
  file_ = file;
  keep_private(file);
  if (sqlite3_open_v2(file.c_str(), &db_, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX,
                      nullptr) != SQLITE_OK)
    return ERROR_CANTOPEN;
  sqlite3_busy_timeout(db_, kBusyMs);
  // WAL lets readers go on while another process writes; NORMAL sync is safe
  // against a writer that dies, which is the failure that matters here.
  if (!exec("PRAGMA journal_mode=WAL") || !exec("PRAGMA synchronous=NORMAL")) return ERROR_CANTOPEN;
  if (begin() != ERROR_SUCCESS) return ERROR_CANTOPEN;
  bool ok = exec(
      "CREATE TABLE IF NOT EXISTS keys("
      " id INTEGER PRIMARY KEY AUTOINCREMENT, parent INTEGER NOT NULL, name TEXT NOT NULL,"
      " path TEXT NOT NULL UNIQUE, volatile INTEGER NOT NULL DEFAULT 0, boot TEXT, class TEXT,"
      " written INTEGER NOT NULL);"
      "CREATE INDEX IF NOT EXISTS keys_parent ON keys(parent, path);"
      "CREATE TABLE IF NOT EXISTS vals("
      " seq INTEGER PRIMARY KEY AUTOINCREMENT, key INTEGER NOT NULL, name TEXT NOT NULL,"
      " fold TEXT NOT NULL, type INTEGER NOT NULL, data BLOB, UNIQUE(key, fold));");
  if (ok) {
    // Volatile keys of an earlier boot are gone, as when Windows restarts.
    sqlite3_stmt* st = nullptr;
    ok = sqlite3_prepare_v2(db_,
                            "DELETE FROM vals WHERE key IN (SELECT id FROM keys WHERE volatile=1 AND boot IS NOT ?1);"
                            "",
                            -1, &st, nullptr) == SQLITE_OK;
    if (ok) {
      bind_text(st, 1, boot_id());
      ok = sqlite3_step(st) == SQLITE_DONE;
    }
    sqlite3_finalize(st);
    st = nullptr;
    if (ok && sqlite3_prepare_v2(db_, "DELETE FROM keys WHERE volatile=1 AND boot IS NOT ?1", -1, &st, nullptr) ==
                  SQLITE_OK) {
      bind_text(st, 1, boot_id());
      ok = sqlite3_step(st) == SQLITE_DONE;
    }
    sqlite3_finalize(st);
  }
  if (!ok) {
    rollback();
    return ERROR_CANTOPEN;
  }
  if (commit() != ERROR_SUCCESS) return ERROR_CANTOPEN;
  for (const auto& k : base_keys()) {
    KeyId id;
    bool created;
    if (create(split_path(k), false, L"", &id, &created) != ERROR_SUCCESS) return ERROR_CANTOPEN;
  }
  return ERROR_SUCCESS;
}

namespace {
FileStamp stamp_file(const std::string& path) {
  FileStamp s;
  host::file_stamp(path, &s);
  return s;
}

constexpr size_t kMaxCached = 4096;
}  // namespace

bool Store::cache_current() {
  // Inside a transaction the rows read may yet be rolled back.
  if (!sqlite3_get_autocommit(db_)) return false;
  // Stamped before the database is read: a commit after this moment leaves
  // other stamps, which the next call sees.
  const FileStamp db = stamp_file(file_), wal = stamp_file(file_ + "-wal");
  const sqlite3_int64 total = sqlite3_total_changes64(db_);
  if (!cache_.trusted || !(db == cache_.db) || !(wal == cache_.wal) || total != cache_.total_changes ||
      local_changes_ != cache_.local_changes || cache_.keys.size() + cache_.values.size() > kMaxCached) {
    cache_.keys.clear();
    cache_.values.clear();
    cache_.db = db;
    cache_.wal = wal;
    cache_.total_changes = total;
    cache_.local_changes = local_changes_;
    cache_.trusted = db.present && host::stamp_settled(db) && host::stamp_settled(wal);
  }
  return cache_.trusted;
}

KeyId Store::find(const std::wstring& path) {
  const std::string folded = key_of(path);
  const bool cached = cache_current();
  if (cached) {
    auto it = cache_.keys.find(folded);
    if (it != cache_.keys.end()) return it->second;
  }
  sqlite3_stmt* st = prepare(0, "SELECT id FROM keys WHERE path=?1");
  if (!st) return 0;
  Reset r{st};
  bind_text(st, 1, folded);
  const int rc = sqlite3_step(st);
  const KeyId id = rc == SQLITE_ROW ? sqlite3_column_int64(st, 0) : 0;
  if (cached && (rc == SQLITE_ROW || rc == SQLITE_DONE)) cache_.keys.emplace(folded, id);
  return id;
}

bool Store::exists(KeyId id) {
  sqlite3_stmt* st = prepare(1, "SELECT 1 FROM keys WHERE id=?1");
  if (!st) return false;
  Reset r{st};
  sqlite3_bind_int64(st, 1, id);
  return sqlite3_step(st) == SQLITE_ROW;
}

LONG Store::create(const std::vector<std::wstring>& components, bool volatile_key, const std::wstring& key_class,
                   KeyId* id, bool* created) {
  *created = false;
  if (begin() != ERROR_SUCCESS) return io_error();
  sqlite3_stmt* sel = prepare(2, "SELECT id, volatile FROM keys WHERE path=?1");
  sqlite3_stmt* ins =
      prepare(3, "INSERT INTO keys(parent, name, path, volatile, boot, class, written) VALUES(?1,?2,?3,?4,?5,?6,?7)");
  if (!sel || !ins) {
    rollback();
    return io_error();
  }
  std::wstring path;
  KeyId parent = 0;
  bool parent_volatile = false;
  const ULONGLONG now = now_filetime();
  for (size_t i = 0; i < components.size(); ++i) {
    path += (i ? L"\\" : L"") + components[i];
    const std::string folded = key_of(path);
    {
      Reset r{sel};
      bind_text(sel, 1, folded);
      int rc = sqlite3_step(sel);
      if (rc == SQLITE_ROW) {
        parent = sqlite3_column_int64(sel, 0);
        parent_volatile = sqlite3_column_int(sel, 1) != 0;
        continue;
      }
      if (rc != SQLITE_DONE) {
        rollback();
        return io_error();
      }
    }
    // Keys made on the way are as lasting as their parent; only the key
    // asked for takes the caller's choice. Windows keeps no stable key below
    // one that vanishes at restart.
    const bool last = i + 1 == components.size();
    const bool make_volatile = last ? volatile_key : parent_volatile;
    if (parent_volatile && !make_volatile) {
      rollback();
      return ERROR_CHILD_MUST_BE_VOLATILE;
    }
    Reset r{ins};
    sqlite3_bind_int64(ins, 1, parent);
    bind_text(ins, 2, utf8(components[i]));
    bind_text(ins, 3, folded);
    sqlite3_bind_int(ins, 4, make_volatile ? 1 : 0);
    if (make_volatile)
      bind_text(ins, 5, boot_id());
    else
      sqlite3_bind_null(ins, 5);
    if (i + 1 == components.size() && !key_class.empty())
      bind_text(ins, 6, utf8(key_class));
    else
      sqlite3_bind_null(ins, 6);
    sqlite3_bind_int64(ins, 7, static_cast<sqlite3_int64>(now));
    if (sqlite3_step(ins) != SQLITE_DONE) {
      rollback();
      return io_error();
    }
    parent = sqlite3_last_insert_rowid(db_);
    parent_volatile = make_volatile;
    if (last) *created = true;
  }
  LONG rc = commit();
  if (rc == ERROR_SUCCESS) *id = parent;
  return rc;
}

LONG Store::get_value(KeyId key, const std::wstring& name, Value* out, bool* found) {
  *found = false;
  const std::string folded = key_of(name);
  const bool cached = cache_current();
  if (cached) {
    auto it = cache_.values.find({key, folded});
    if (it != cache_.values.end()) {
      if (it->second.first) *out = it->second.second;
      *found = it->second.first;
      return ERROR_SUCCESS;
    }
  }
  sqlite3_stmt* st = prepare(4, "SELECT name, type, data FROM vals WHERE key=?1 AND fold=?2");
  if (!st) return io_error();
  Reset r{st};
  sqlite3_bind_int64(st, 1, key);
  bind_text(st, 2, folded);
  int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) {
    out->name = text_col(st, 0);
    out->type = static_cast<DWORD>(sqlite3_column_int64(st, 1));
    out->data = blob_col(st, 2);
    *found = true;
    if (cached) cache_.values.emplace(std::make_pair(key, folded), std::make_pair(true, *out));
    return ERROR_SUCCESS;
  }
  if (rc != SQLITE_DONE) return io_error();
  if (cached) cache_.values.emplace(std::make_pair(key, folded), std::make_pair(false, Value{}));
  return ERROR_SUCCESS;
}

LONG Store::set_value(KeyId key, const std::wstring& name, DWORD type, const std::string& data) {
  sqlite3_stmt* st = prepare(5,
                             "INSERT INTO vals(key, name, fold, type, data) VALUES(?1,?2,?3,?4,?5)"
                             " ON CONFLICT(key, fold) DO UPDATE SET type=excluded.type, data=excluded.data");
  sqlite3_stmt* touch = prepare(6, "UPDATE keys SET written=?2 WHERE id=?1");
  if (!st || !touch) return io_error();
  if (begin() != ERROR_SUCCESS) return io_error();
  if (!exists(key)) {
    rollback();
    return ERROR_KEY_DELETED;
  }
  {
    Reset r{st};
    sqlite3_bind_int64(st, 1, key);
    bind_text(st, 2, utf8(name));
    bind_text(st, 3, key_of(name));
    sqlite3_bind_int64(st, 4, type);
    sqlite3_bind_blob(st, 5, data.data(), static_cast<int>(data.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(st) != SQLITE_DONE) {
      rollback();
      return io_error();
    }
  }
  {
    Reset r{touch};
    sqlite3_bind_int64(touch, 1, key);
    sqlite3_bind_int64(touch, 2, static_cast<sqlite3_int64>(now_filetime()));
    if (sqlite3_step(touch) != SQLITE_DONE) {
      rollback();
      return io_error();
    }
  }
  return commit();
}

LONG Store::delete_value(KeyId key, const std::wstring& name) {
  sqlite3_stmt* st = prepare(7, "DELETE FROM vals WHERE key=?1 AND fold=?2");
  if (!st) return io_error();
  Reset r{st};
  sqlite3_bind_int64(st, 1, key);
  bind_text(st, 2, key_of(name));
  if (sqlite3_step(st) != SQLITE_DONE) return io_error();
  if (sqlite3_changes(db_) == 0) return ERROR_FILE_NOT_FOUND;
  ++local_changes_;
  return ERROR_SUCCESS;
}

LONG Store::sub_keys(KeyId key, std::vector<std::wstring>* names) {
  names->clear();
  sqlite3_stmt* st = prepare(8, "SELECT name FROM keys WHERE parent=?1 ORDER BY path");
  if (!st) return io_error();
  Reset r{st};
  sqlite3_bind_int64(st, 1, key);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) names->push_back(text_col(st, 0));
  return rc == SQLITE_DONE ? ERROR_SUCCESS : io_error();
}

LONG Store::values(KeyId key, std::vector<Value>* out) {
  out->clear();
  sqlite3_stmt* st = prepare(9, "SELECT name, type, data FROM vals WHERE key=?1 ORDER BY seq");
  if (!st) return io_error();
  Reset r{st};
  sqlite3_bind_int64(st, 1, key);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) {
    Value v;
    v.name = text_col(st, 0);
    v.type = static_cast<DWORD>(sqlite3_column_int64(st, 1));
    v.data = blob_col(st, 2);
    out->push_back(std::move(v));
  }
  return rc == SQLITE_DONE ? ERROR_SUCCESS : io_error();
}

ULONGLONG Store::written(KeyId key) {
  sqlite3_stmt* st = prepare(10, "SELECT written, class FROM keys WHERE id=?1");
  if (!st) return 0;
  Reset r{st};
  sqlite3_bind_int64(st, 1, key);
  return sqlite3_step(st) == SQLITE_ROW ? static_cast<ULONGLONG>(sqlite3_column_int64(st, 0)) : 0;
}

LONG Store::info(KeyId key, KeyInfo* out) {
  sqlite3_stmt* st = prepare(10, "SELECT written, class FROM keys WHERE id=?1");
  if (!st) return io_error();
  Reset r{st};
  sqlite3_bind_int64(st, 1, key);
  if (sqlite3_step(st) != SQLITE_ROW) return ERROR_KEY_DELETED;
  out->written = static_cast<ULONGLONG>(sqlite3_column_int64(st, 0));
  out->key_class = text_col(st, 1);
  return ERROR_SUCCESS;
}

bool Store::has_children(KeyId key) {
  sqlite3_stmt* st = prepare(11, "SELECT 1 FROM keys WHERE parent=?1 LIMIT 1");
  if (!st) return false;
  Reset r{st};
  sqlite3_bind_int64(st, 1, key);
  return sqlite3_step(st) == SQLITE_ROW;
}

std::string Store::path_of(KeyId key) {
  sqlite3_stmt* st = prepare(12, "SELECT path FROM keys WHERE id=?1");
  if (!st) return {};
  Reset r{st};
  sqlite3_bind_int64(st, 1, key);
  if (sqlite3_step(st) != SQLITE_ROW) return {};
  const auto* p = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  return p ? std::string(p) : std::string();
}

LONG Store::delete_tree(KeyId key, bool self) {
  if (begin() != ERROR_SUCCESS) return io_error();
  const std::string path = path_of(key);
  if (path.empty()) {
    rollback();
    return ERROR_KEY_DELETED;
  }
  // Everything below a key sorts between "path\" and "path]".
  const std::string lo = path + "\\", hi = path + "]";
  sqlite3_stmt* dv = prepare(13,
                             "DELETE FROM vals WHERE key IN (SELECT id FROM keys WHERE path>?1 AND path<?2)"
                             " OR (?3 AND key=?4)");
  sqlite3_stmt* dk = prepare(14, "DELETE FROM keys WHERE (path>?1 AND path<?2) OR (?3 AND id=?4)");
  if (!dv || !dk) {
    rollback();
    return io_error();
  }
  for (sqlite3_stmt* st : {dv, dk}) {
    Reset r{st};
    bind_text(st, 1, lo);
    bind_text(st, 2, hi);
    sqlite3_bind_int(st, 3, 1);
    sqlite3_bind_int64(st, 4, key);
    if (st == dk) sqlite3_bind_int(st, 3, self ? 1 : 0);
    if (sqlite3_step(st) != SQLITE_DONE) {
      rollback();
      return io_error();
    }
  }
  return commit();
}

std::uint64_t Store::stamp() {
  sqlite3_stmt* st = prepare(15, "PRAGMA data_version");
  std::uint64_t v = 0;
  if (st) {
    Reset r{st};
    if (sqlite3_step(st) == SQLITE_ROW) v = static_cast<std::uint64_t>(sqlite3_column_int64(st, 0));
  }
  return (v << 32) ^ local_changes_;
}

}  // namespace host::reg
