// The registry database: one SQLite connection per process, shared by every
// thread under one lock. Keys are rows addressed by their folded full path
// ("HKEY_LOCAL_MACHINE\SOFTWARE\X" upper-cased); values are rows of their key.
#pragma once

#include "host/extras.h"
#include "host/file_stamp.h"
#include <sqlite3.h>

#include <sys/stat.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "host/registry.h"

namespace host::reg {

using KeyId = std::int64_t;

struct Value {
  std::wstring name;
  DWORD type = 0;
  std::string data;  // the bytes as Windows stores them
};

struct KeyInfo {
  DWORD sub_keys = 0, max_sub_key_len = 0, values = 0, max_value_name_len = 0, max_value_len = 0, max_class_len = 0;
  std::wstring key_class;
  ULONGLONG written = 0;
};

// The components of a key path ("A\\B" gives A and B; "" gives none).
std::vector<std::wstring> split_path(const std::wstring& p);
// Upper-cases each character as Windows compares names.
std::wstring fold(const std::wstring& s);

// A database file as stat sees it: any commit of any process writes the
// write-ahead log (or, at a checkpoint, the database), which moves the file's
// times.
using FileStamp = host::FileStamp;

class Store {
 public:
  // The store of the current machine root, opened (and laid out) on first use
  // and again when KOVA_ROOT names another root. Null when it cannot be opened;
  // `err` then holds the Win32 code.
  static Store* current(LONG* err);

  // Identity of this store, so that a handle kept across a change of root
  // is recognised as stale.
  std::uint64_t generation() const { return generation_; }
  std::mutex& lock() { return mu_; }
  // Once per store: the system's tables are presented in it.
  std::once_flag& table_once() { return table_once_; }

  // All below are called with lock() held.
  KeyId find(const std::wstring& path);
  bool exists(KeyId id);
  // Creates the key and any missing parent; `created` tells whether the last
  // component is new.
  LONG create(const std::vector<std::wstring>& components, bool volatile_key, const std::wstring& key_class,
              KeyId* id, bool* created);
  LONG get_value(KeyId key, const std::wstring& name, Value* out, bool* found);
  LONG set_value(KeyId key, const std::wstring& name, DWORD type, const std::string& data);
  // ERROR_FILE_NOT_FOUND when there is no such value.
  LONG delete_value(KeyId key, const std::wstring& name);
  LONG sub_keys(KeyId key, std::vector<std::wstring>* names);
  LONG values(KeyId key, std::vector<Value>* out);
  // The key's last write time and class; the counts are left to the caller.
  LONG info(KeyId key, KeyInfo* out);
  ULONGLONG written(KeyId key);
  bool has_children(KeyId key);
  // Deletes the key (with `self`) or only what lies below it and its values.
  LONG delete_tree(KeyId key, bool self);
  // Changes whenever this or another process commits a change; enumeration
  // caches are valid while it stays the same.
  std::uint64_t stamp();

  ~Store();

 private:
  Store() = default;
  LONG open(const std::string& file);
  bool exec(const char* sql);
  sqlite3_stmt* prepare(int slot, const char* sql);
  LONG begin();
  LONG commit();
  void rollback();
  std::string path_of(KeyId key);
  // True when the read cache may answer: no transaction of ours is open and
  // neither this connection nor another process has changed the database
  // since the cache was filled. Empties the cache when something changed.
  bool cache_current();

  // Keys and values read while the stamps stay the same. Every service
  // request reads the same few values; a statement costs more than two stats.
  struct ReadCache {
    FileStamp db, wal;
    sqlite3_int64 total_changes = -1;
    std::uint64_t local_changes = 0;
    bool trusted = false;
    std::unordered_map<std::string, KeyId> keys;                             // folded path to row (0: none)
    std::map<std::pair<KeyId, std::string>, std::pair<bool, Value>> values;  // by folded name: found, value
  };
  ReadCache cache_;

  sqlite3* db_ = nullptr;
  std::string file_;
  std::uint64_t generation_ = 0;
  std::uint64_t local_changes_ = 0;
  std::mutex mu_;
  std::once_flag table_once_;
  std::vector<sqlite3_stmt*> stmts_;
};

}  // namespace host::reg
