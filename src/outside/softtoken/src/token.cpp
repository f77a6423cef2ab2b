#include "softtoken/token.h"

#include <fcntl.h>
#include <json/json.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <map>

#include "host/base.h"
#include "host/codepage.h"
#include "host/extras.h"
#include "host/file_stamp.h"
#include "host/setupapi.h"
#include "annotated_mutex.h"

namespace fs = std::filesystem;

namespace softtoken {
namespace {
constexpr int kPinIterations = 4096;

// A key whose PINs cannot be hashed cannot tell a right PIN from a wrong one
// (and a made PIN would match anything): as without random bytes, it stops.
std::string pin_hash(const std::string& salt, const std::string& pin) {
  unsigned char out[32];
  if (PKCS5_PBKDF2_HMAC(pin.data(), static_cast<int>(pin.size()), reinterpret_cast<const unsigned char*>(salt.data()),
                        static_cast<int>(salt.size()), kPinIterations, EVP_sha256(), sizeof out, out) != 1)
    std::abort();
  return std::string(reinterpret_cast<char*>(out), sizeof out);
}

std::string path_of(const std::string& serial) { return tokens_dir() + "/" + serial + ".json"; }

// Made for the user alone when it is new: it holds the keys.
void make_private_dir(const std::string& dir) {
  std::error_code ec;
  fs::create_directories(fs::path(dir).parent_path(), ec);
  mkdir(dir.c_str(), 0700);
}

// One lock file per token; flock is dropped by the kernel when a process dies.
class Lock {
 public:
  explicit Lock(const std::string& serial) {
    const std::string path = tokens_dir() + "/." + serial + ".lock";
    fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    // The folder is made at the first lock only: every PIN try takes one.
    if (fd_ < 0 && errno == ENOENT) {
      make_private_dir(tokens_dir());
      fd_ = open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    }
    if (fd_ >= 0) flock(fd_, LOCK_EX);
  }
  ~Lock() {
    if (fd_ >= 0) close(fd_);
  }
  bool ok() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

Json::Value pin_json(const Pin& p) {
  Json::Value v;
  v["salt"] = p.salt;
  v["hash"] = p.hash;
  v["max"] = p.max_retries;
  v["left"] = p.retries_left;
  v["default"] = p.is_default;
  return v;
}
// A token file edited by hand, cut short or written by another version must
// not take the libraries that read it down: every member is checked for its
// type, and a file with a member of the wrong type is unreadable as a whole
// (a missing member keeps its default, as before).
class Fields {
 public:
  explicit Fields(const Json::Value& v, bool* ok) : v_(v), ok_(ok) {
    if (!v.isObject()) *ok_ = false;
  }
  std::string str(const char* key) const {
    const Json::Value* m = typed(key, &Json::Value::isString);
    return m ? m->asString() : std::string();
  }
  int integer(const char* key) const {
    const Json::Value* m = typed(key, &Json::Value::isInt);
    return m ? m->asInt() : 0;
  }
  std::uint32_t uint(const char* key, std::uint32_t max = 0xFFFFFFFFu) const {
    const Json::Value* m = typed(key, &Json::Value::isUInt);
    if (!m) return 0;
    if (m->asUInt() <= max) return m->asUInt();
    *ok_ = false;
    return 0;
  }
  bool boolean(const char* key) const {
    const Json::Value* m = typed(key, &Json::Value::isBool);
    return m ? m->asBool() : false;
  }
  // The elements of an array member (none when it is missing).
  const Json::Value& array(const char* key) const {
    static const Json::Value empty(Json::arrayValue);
    const Json::Value* m = typed(key, &Json::Value::isArray);
    return m ? *m : empty;
  }
  const Json::Value& object(const char* key) const {
    static const Json::Value empty(Json::objectValue);
    const Json::Value* m = typed(key, &Json::Value::isObject);
    return m ? *m : empty;
  }

 private:
  const Json::Value* member(const char* key) const {
    if (!v_.isObject()) return nullptr;
    const Json::Value* m = v_.find(key, key + std::strlen(key));
    return m && !m->isNull() ? m : nullptr;
  }
  // The member when it has the type `is` asks for; null when it is missing,
  // or, with the file marked unreadable, when it has another type.
  const Json::Value* typed(const char* key, bool (Json::Value::*is)() const) const {
    const Json::Value* m = member(key);
    if (!m || (m->*is)()) return m;
    *ok_ = false;
    return nullptr;
  }
  const Json::Value& v_;
  bool* ok_;
};

Pin pin_from(const Json::Value& v, bool* ok) {
  Fields f(v, ok);
  Pin p;
  p.salt = f.str("salt");
  p.hash = f.str("hash");
  p.max_retries = f.integer("max");
  p.retries_left = f.integer("left");
  p.is_default = f.boolean("default");
  return p;
}

Json::Value to_json(const Token& t) {
  Json::Value v;
  v["serial"] = t.serial;
  v["name"] = t.name;
  v["label"] = t.label;
  v["manufacturer"] = t.manufacturer;
  v["issuer"] = t.issuer;
  v["vid"] = t.vid;
  v["pid"] = t.pid;
  v["hid"] = t.hid;
  v["total_space"] = t.total_space;
  v["dev_auth_key"] = t.dev_auth_key;
  Json::Value apps(Json::arrayValue);
  for (const auto& a : t.apps) {
    Json::Value av;
    av["name"] = a.name;
    av["so_pin"] = pin_json(a.so_pin);
    av["user_pin"] = pin_json(a.user_pin);
    av["create_file_rights"] = a.create_file_rights;
    Json::Value cs(Json::arrayValue);
    for (const auto& c : a.containers) {
      Json::Value cv;
      cv["name"] = c.name;
      cv["type"] = c.type;
      cv["sign_key"] = c.sign_key;
      cv["enc_key"] = c.enc_key;
      cv["sign_cert"] = to_hex(c.sign_cert);
      cv["enc_cert"] = to_hex(c.enc_cert);
      cs.append(cv);
    }
    av["containers"] = cs;
    Json::Value fsv(Json::arrayValue);
    for (const auto& f : a.files) {
      Json::Value fv;
      fv["name"] = f.name;
      fv["read"] = f.read_rights;
      fv["write"] = f.write_rights;
      fv["data"] = to_hex(f.data);
      fsv.append(fv);
    }
    av["files"] = fsv;
    apps.append(av);
  }
  v["apps"] = apps;
  return v;
}

bool from_json(const Json::Value& v, Token* out) {
  bool ok = true;
  Fields tf(v, &ok);
  Token t;
  t.serial = tf.str("serial");
  t.name = tf.str("name");
  t.label = tf.str("label");
  t.manufacturer = tf.str("manufacturer");
  t.issuer = tf.str("issuer");
  t.vid = static_cast<std::uint16_t>(tf.uint("vid", 0xFFFF));
  t.pid = static_cast<std::uint16_t>(tf.uint("pid", 0xFFFF));
  t.hid = tf.boolean("hid");
  t.total_space = tf.uint("total_space");
  t.dev_auth_key = tf.str("dev_auth_key");
  for (const auto& av : tf.array("apps")) {
    Fields af(av, &ok);
    App a;
    a.name = af.str("name");
    a.so_pin = pin_from(af.object("so_pin"), &ok);
    a.user_pin = pin_from(af.object("user_pin"), &ok);
    a.create_file_rights = af.uint("create_file_rights");
    for (const auto& cv : af.array("containers")) {
      Fields cf(cv, &ok);
      Container c;
      c.name = cf.str("name");
      c.type = cf.integer("type");
      c.sign_key = cf.str("sign_key");
      c.enc_key = cf.str("enc_key");
      c.sign_cert = from_hex(cf.str("sign_cert"));
      c.enc_cert = from_hex(cf.str("enc_cert"));
      a.containers.push_back(std::move(c));
    }
    for (const auto& fv : af.array("files")) {
      Fields ff(fv, &ok);
      File f;
      f.name = ff.str("name");
      f.read_rights = ff.uint("read");
      f.write_rights = ff.uint("write");
      f.data = from_hex(ff.str("data"));
      a.files.push_back(std::move(f));
    }
    t.apps.push_back(std::move(a));
  }
  if (ok) *out = std::move(t);
  return ok;
}

// Which version of a file a path names. Token files are never changed in
// place (a write goes to a new file renamed over the old one), so an equal
// stamp means equal bytes: the cache below hands out what it parsed before.
using Stamp = host::FileStamp;

// The tokens this process has read, by file path: every SKF call reads its
// token, and parsing the file each time was most of the key's work.
struct Cached {
  Stamp stamp;
  bool trusted = false;
  Token token;
  std::string text;  // the file's bytes, to tell whether a change changes anything
};
kova::Mutex& cache_mutex() {
  static kova::Mutex m;
  return m;
}
std::map<std::string, Cached>& cache() REQUIRES(cache_mutex()) {
  static std::map<std::string, Cached> m;
  return m;
}
void forget(const std::string& path) {
  kova::MutexLock g(cache_mutex());
  cache().erase(path);
}

bool parse_text(const std::string& text, Token* out) {
  Json::Value v;
  Json::CharReaderBuilder b;
  std::unique_ptr<Json::CharReader> reader(b.newCharReader());
  std::string errs;
  // The reader throws past its nesting limit.
  try {
    if (!reader->parse(text.data(), text.data() + text.size(), &v, &errs)) return false;
  } catch (const std::exception&) {
    return false;
  }
  return from_json(v, out);
}

// Hands the token as its file holds it now, with the file's bytes, to
// `take` (under the cache's lock): from the cache when the file is the
// version read before.
bool with_current(const std::string& serial, const std::function<void(const Cached&)>& take) {
  const std::string path = path_of(serial);
  Stamp now;
  if (!host::file_stamp(path, &now)) {
    forget(path);
    return false;
  }
  {
    kova::MutexLock g(cache_mutex());
    auto it = cache().find(path);
    if (it != cache().end() && it->second.trusted && it->second.stamp == now) {
      take(it->second);
      return true;
    }
  }
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  struct stat st;
  std::string bytes;
  bool ok = fstat(fd, &st) == 0;
  if (ok) {
    bytes.resize(static_cast<size_t>(st.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      ssize_t n = ::read(fd, &bytes[got], bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    ok = got == bytes.size();
  }
  close(fd);
  Token t;
  if (!ok || !parse_text(bytes, &t)) {
    forget(path);
    return false;
  }
  // The stamp of the open file: a newer version renamed in meanwhile has
  // another one, so it cannot be mistaken for these bytes.
  const Stamp read_stamp = host::file_stamp(st);
  {
    kova::MutexLock g(cache_mutex());
    Cached& c = cache()[path];
    c.stamp = read_stamp;
    c.trusted = host::stamp_settled(read_stamp);
    c.token = std::move(t);
    c.text = std::move(bytes);
    take(c);
  }
  return true;
}

void apply_counters(Token* t);

// The token as its file holds it now, its PINs counted as their records
// hold them; `text` gets the file's bytes.
bool read_current(const std::string& serial, Token* out, std::string* text) {
  if (!with_current(serial, [&](const Cached& c) {
        *out = c.token;
        if (text) *text = c.text;
      }))
    return false;
  apply_counters(out);
  return true;
}

std::string serialize(const Token& t) {
  Json::StreamWriterBuilder w;
  w["indentation"] = " ";
  // Texts are kept as the bytes they were given (SKF names and labels come
  // in the ANSI code page): without this the writer decodes every byte above
  // 0x7F as UTF-8 and stores its guess as a \u escape. The reader takes
  // such bytes as they stand, and files written before with escapes read as
  // they always did.
  w["emitUTF8"] = true;
  return Json::writeString(w, to_json(t));
}

// The cache's entry for `path`: `t` and its bytes under the path's stamp now.
void remember(const std::string& path, const Token& t, const std::string& text) {
  Stamp s;
  kova::MutexLock g(cache_mutex());
  if (!host::file_stamp(path, &s)) {
    cache().erase(path);
    return;
  }
  Cached& c = cache()[path];
  c.stamp = s;
  c.trusted = host::stamp_settled(s);
  c.token = t;
  c.text = text;
}

bool write_all(int fd, const std::string& text) {
  for (size_t done = 0; done < text.size();) {
    const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

bool sync_dir(const std::string& dir);
void follow_counters(const Token& t);

// Writes the token beside its file, flushes it and renames it over the file:
// the path names the old bytes or the new ones, never a part. A write that
// fails (a full disk) leaves the old file and no part behind.
bool write_unlocked(const Token& t, const std::string& text) {
  const std::string path = path_of(t.serial), tmp = path + ".tmp";
  // Key material lives here: the file is the user's alone.
  int fd = open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  bool ok = fd >= 0 && write_all(fd, text);
  ok = fd >= 0 && fsync(fd) == 0 && ok;
  if (fd >= 0) ok = close(fd) == 0 && ok;
  ok = ok && std::rename(tmp.c_str(), path.c_str()) == 0;
  if (!ok) {
    if (fd >= 0) unlink(tmp.c_str());
    forget(path);
    return false;
  }
  // Written under the token's lock, so the path names these bytes until the
  // next writer, who takes the lock too.
  remember(path, t, text);
  // The PINs' records count against the PIN the file names: the file must
  // be on the disk before a record counts for a PIN it made.
  sync_dir(tokens_dir());
  follow_counters(t);
  return true;
}

// A second name of the token's file that an earlier version kept while a
// PIN was checked; removed with the token.
std::string keep_path(const std::string& serial) { return tokens_dir() + "/." + serial + ".keep"; }

bool same_pin(const Pin& p, const std::string& pin) {
  const std::string want = from_hex(p.hash), got = pin_hash(from_hex(p.salt), pin);
  return want.size() == got.size() && CRYPTO_memcmp(want.data(), got.data(), got.size()) == 0;
}

// Each PIN's retry counter lives in a small file of its own beside the
// token, written in place: a try costs one short write and one fdatasync
// instead of the whole token written aside, flushed and renamed. The file
// holds two slots written in turn, each with a sequence number and a check
// sum, so a write cut short (a power cut inside the sector) leaves the slot
// before it, which holds the count as it stood before a try that was never
// compared. A slot names the PIN it counts for by the PIN's salt: a PIN
// made anew (changed, unblocked, a token written by the tool) has a new salt,
// and its count is the token file's until a try writes a slot for it. Token
// files written before these records existed carry their counter in the file;
// the first try takes it from there.
constexpr std::uint32_t kSlotMagic = 0x3143504bu;  // "KPC1"
constexpr size_t kSlotSize = 32, kFingerprintSize = 16;
struct Slot {
  std::uint32_t seq = 0;
  std::int32_t left = 0;
  unsigned char fingerprint[kFingerprintSize] = {};
};

std::uint32_t slot_check(const unsigned char* bytes, size_t n) {
  std::uint32_t h = 2166136261u;  // FNV-1a
  for (size_t i = 0; i < n; ++i) h = (h ^ bytes[i]) * 16777619u;
  return h;
}

void put32(unsigned char* at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) at[i] = static_cast<unsigned char>(v >> (8 * i));
}
std::uint32_t get32(const unsigned char* at) {
  std::uint32_t v = 0;
  for (int i = 0; i < 4; ++i) v |= static_cast<std::uint32_t>(at[i]) << (8 * i);
  return v;
}

void encode_slot(const Slot& s, unsigned char* out) {
  put32(out, kSlotMagic);
  put32(out + 4, s.seq);
  put32(out + 8, static_cast<std::uint32_t>(s.left));
  std::memcpy(out + 12, s.fingerprint, kFingerprintSize);
  put32(out + 28, slot_check(out, 28));
}
bool decode_slot(const unsigned char* in, Slot* s) {
  if (get32(in) != kSlotMagic || get32(in + 28) != slot_check(in, 28)) return false;
  s->seq = get32(in + 4);
  s->left = static_cast<std::int32_t>(get32(in + 8));
  std::memcpy(s->fingerprint, in + 12, kFingerprintSize);
  return true;
}

void fingerprint_of(const Pin& p, unsigned char* out) {
  const std::string salt = from_hex(p.salt);
  std::memset(out, 0, kFingerprintSize);
  std::memcpy(out, salt.data(), std::min(salt.size(), kFingerprintSize));
}

// `a` was written after `b` (sequence numbers wrap).
bool newer(std::uint32_t a, std::uint32_t b) { return static_cast<std::int32_t>(a - b) > 0; }

// What a counter file holds: its newest slot for the PIN with `fingerprint`
// (counted), and where the next write goes.
struct CounterState {
  bool counted = false;
  int left = 0;
  int next_slot = 0;
  std::uint32_t next_seq = 1;
};
CounterState parse_counter(const unsigned char* bytes, size_t n, const unsigned char* fingerprint) {
  CounterState st;
  bool any = false;
  std::uint32_t newest_seq = 0, counted_seq = 0;
  int newest = -1;
  for (int i = 0; i < 2 && (i + 1) * kSlotSize <= n; ++i) {
    Slot s;
    if (!decode_slot(bytes + i * kSlotSize, &s)) continue;
    if (!any || newer(s.seq, newest_seq)) {
      newest = i;
      newest_seq = s.seq;
    }
    any = true;
    if (std::memcmp(s.fingerprint, fingerprint, kFingerprintSize) == 0 && (!st.counted || newer(s.seq, counted_seq))) {
      st.counted = true;
      st.left = s.left;
      counted_seq = s.seq;
    }
  }
  // The newest slot stays until the next write is whole.
  st.next_slot = newest < 0 ? 0 : 1 - newest;
  st.next_seq = any ? newest_seq + 1 : 1;
  return st;
}

std::string counter_path(const std::string& serial, const std::string& app, bool so) {
  // '~' is no character of a serial, so one token's records never match
  // another's name.
  return tokens_dir() + "/." + serial + "~" + to_hex(app) + (so ? "~so" : "~user") + ".pin";
}
std::string counter_prefix(const std::string& serial) { return "." + serial + "~"; }

bool read_counter(const std::string& path, const Pin& p, CounterState* st) {
  unsigned char bytes[2 * kSlotSize];
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return false;
  const ssize_t n = pread(fd, bytes, sizeof bytes, 0);
  close(fd);
  unsigned char fp[kFingerprintSize];
  fingerprint_of(p, fp);
  *st = parse_counter(bytes, n > 0 ? static_cast<size_t>(n) : 0, fp);
  return true;
}

// Every PIN of `t` with the count its record holds.
void apply_counters(Token* t) {
  for (auto& a : t->apps) {
    for (bool so : {false, true}) {
      Pin& p = so ? a.so_pin : a.user_pin;
      CounterState st;
      if (read_counter(counter_path(t->serial, a.name, so), p, &st) && st.counted) p.retries_left = st.left;
    }
  }
}

bool pwrite_all(int fd, const unsigned char* bytes, size_t n, off_t at) {
  for (size_t done = 0; done < n;) {
    const ssize_t w = ::pwrite(fd, bytes + done, n - done, at + static_cast<off_t>(done));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return false;
    done += static_cast<size_t>(w);
  }
  return true;
}

bool sync_dir(const std::string& dir) {
  int fd = open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = fsync(fd) == 0;
  close(fd);
  return ok;
}

// One PIN's counter file, open for a change under the token's lock.
class Counter {
 public:
  Counter(const std::string& path, const Pin& p) : path_(path) {
    fingerprint_of(p, fingerprint_);
    fd_ = open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) return;
    unsigned char bytes[2 * kSlotSize];
    const ssize_t n = pread(fd_, bytes, sizeof bytes, 0);
    // Shorter than both slots: a file whose making was cut off, made again.
    if (n < static_cast<ssize_t>(sizeof bytes)) {
      close(fd_);
      fd_ = -1;
      return;
    }
    st_ = parse_counter(bytes, sizeof bytes, fingerprint_);
  }
  ~Counter() {
    if (fd_ >= 0) close(fd_);
  }
  Counter(const Counter&) = delete;
  Counter& operator=(const Counter&) = delete;

  // The count the record holds for this PIN, if it holds one.
  bool counted(int* left) const {
    if (fd_ < 0 || !st_.counted) return false;
    *left = st_.left;
    return true;
  }
  // Writes `left` as the PIN's count; `durable`: on the disk before this
  // returns. A file that does not exist yet is made whole first (both slots)
  // so that later writes never need room on the disk.
  bool write(int left, bool durable) {
    Slot s;
    s.seq = st_.next_seq;
    s.left = left;
    std::memcpy(s.fingerprint, fingerprint_, kFingerprintSize);
    unsigned char bytes[2 * kSlotSize] = {};
    if (fd_ < 0) return make(s, bytes);
    encode_slot(s, bytes);
    const off_t at = static_cast<off_t>(st_.next_slot * kSlotSize);
    if (!pwrite_all(fd_, bytes, kSlotSize, at) || (durable && fdatasync(fd_) != 0)) return false;
    st_.counted = true;
    st_.left = left;
    st_.next_slot = 1 - st_.next_slot;
    st_.next_seq = s.seq + 1;
    return true;
  }

 private:
  bool make(const Slot& s, unsigned char* bytes) {
    encode_slot(s, bytes);
    // The second slot stays invalid until the next write.
    const std::string tmp = path_ + ".tmp";
    int fd = open(tmp.c_str(), O_RDWR | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    bool ok = fd >= 0 && pwrite_all(fd, bytes, 2 * kSlotSize, 0) && fdatasync(fd) == 0;
    ok = ok && std::rename(tmp.c_str(), path_.c_str()) == 0 && sync_dir(tokens_dir());
    if (!ok) {
      if (fd >= 0) close(fd);
      unlink(tmp.c_str());
      return false;
    }
    fd_ = fd;
    st_.counted = true;
    st_.left = s.left;
    st_.next_slot = 1;
    st_.next_seq = s.seq + 1;
    return true;
  }

  std::string path_;
  unsigned char fingerprint_[kFingerprintSize];
  int fd_ = -1;
  CounterState st_;
};

// The token file now holds `t`: where a PIN's record counts differently for
// the same PIN (a writer set the count), the record follows. A lowered count
// is made durable; a raised one need not be.
void follow_counters(const Token& t) {
  for (const auto& a : t.apps) {
    for (bool so : {false, true}) {
      const Pin& p = so ? a.so_pin : a.user_pin;
      const std::string path = counter_path(t.serial, a.name, so);
      if (access(path.c_str(), F_OK) != 0) continue;
      Counter c(path, p);
      int left = 0;
      if (c.counted(&left) && left != p.retries_left) c.write(p.retries_left, p.retries_left < left);
    }
  }
}

// Which application's PIN `p` points into, and whether it is the SO PIN.
bool locate_pin(Token& t, const Pin* p, std::string* app, bool* so) {
  for (auto& a : t.apps) {
    if (&a.user_pin == p || &a.so_pin == p) {
      *app = a.name;
      *so = &a.so_pin == p;
      return true;
    }
  }
  return false;
}
}  // namespace

Container* App::container(const std::string& n) {
  for (auto& c : containers)
    if (c.name == n) return &c;
  return nullptr;
}
File* App::file(const std::string& n) {
  for (auto& f : files)
    if (f.name == n) return &f;
  return nullptr;
}
App* Token::app(const std::string& n) {
  for (auto& a : apps)
    if (a.name == n) return &a;
  return nullptr;
}
std::uint32_t Token::used_space() const {
  size_t used = 0;
  for (const auto& a : apps) {
    for (const auto& c : a.containers) used += c.sign_key.size() + c.enc_key.size() + c.sign_cert.size() + c.enc_cert.size();
    for (const auto& f : a.files) used += f.data.size() + 64;
  }
  return static_cast<std::uint32_t>(std::min<size_t>(used, total_space));
}

Pin make_pin(const std::string& pin, int max_retries, bool is_default) {
  Pin p;
  const std::string salt = random_bytes(16);
  p.salt = to_hex(salt);
  p.hash = to_hex(pin_hash(salt, pin));
  p.max_retries = p.retries_left = max_retries;
  p.is_default = is_default;
  return p;
}

PinResult check_pin(Pin* p, const std::string& pin) {
  if (p->retries_left <= 0) return PinResult::locked;
  if (same_pin(*p, pin)) {
    p->retries_left = p->max_retries;
    return PinResult::ok;
  }
  --p->retries_left;
  return p->retries_left <= 0 ? PinResult::locked : PinResult::incorrect;
}

PinResult verify_pin(const std::string& serial, const std::function<Pin*(Token&)>& select, const std::string& pin,
                     const std::function<void(Token&)>& on_ok, int* left) {
  if (!valid_serial(serial)) return PinResult::missing;
  Lock lock(serial);
  Token t;
  // The token alone: the PIN's count is read with its record below, which
  // the try writes anyway; the other PINs' only when the token is written.
  if (!lock.ok() || !with_current(serial, [&](const Cached& c) { t = c.token; })) return PinResult::missing;
  Pin* p = select(t);
  std::string app;
  bool so = false;
  if (!p || !locate_pin(t, p, &app, &so)) return PinResult::missing;
  auto tell = [&](PinResult r) {
    if (left) *left = std::max(0, p->retries_left);
    return r;
  };
  const std::string path = counter_path(serial, app, so);
  Counter counter(path, *p);
  int recorded = 0;
  if (counter.counted(&recorded)) {
    p->retries_left = recorded;
  } else if (CounterState st; read_counter(path, *p, &st) && st.counted) {
    // A record cut short, which the try makes anew: its count still holds.
    p->retries_left = st.left;
  }
  if (p->retries_left <= 0) return tell(PinResult::locked);
  // The try is counted on the disk before the PIN is compared: a process
  // killed (or a machine stopped) after the comparison never gets it back.
  const int tries = p->retries_left;
  if (!counter.write(tries - 1, true)) {
    // Not counted for certain: what may have reached the file goes back,
    // for this try was never compared.
    counter.write(tries, false);
    return tell(PinResult::unsaved);
  }
  p->retries_left = tries - 1;
  if (!same_pin(*p, pin)) return tell(p->retries_left <= 0 ? PinResult::locked : PinResult::incorrect);
  // A power cut before this reaches the disk costs the key a try, never
  // gives it one: it need not wait for the disk.
  p->retries_left = p->max_retries;
  counter.write(p->max_retries, false);
  if (!on_ok) return tell(PinResult::ok);
  // The token is written whole: each PIN goes with the count its record holds.
  apply_counters(&t);
  on_ok(t);
  if (!write_unlocked(t, serialize(t))) return tell(PinResult::unsaved);
  return tell(PinResult::ok);
}

bool valid_serial(const std::string& s) {
  if (s.empty() || s.size() > 32) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '-' || c == '.';
  }) && s[0] != '.';
}

std::string tokens_dir() { return host::machine_root() + "/tokens"; }

namespace {
std::vector<std::string> read_serials(const std::string& dir) {
  std::vector<std::string> out;
  std::error_code ec;
  for (auto& e : fs::directory_iterator(dir, ec)) {
    const std::string n = e.path().filename().string();
    if (n.size() > 5 && n.compare(n.size() - 5, 5, ".json") == 0 && valid_serial(n.substr(0, n.size() - 5)))
      out.push_back(n.substr(0, n.size() - 5));
  }
  std::sort(out.begin(), out.end());
  return out;
}

// Device enumeration and every connect ask for the names; they change only
// with a file added to, removed from or replaced in the folder (a token is
// never written in place), which changes its stamp. A young stamp is not
// trusted (see settled).
struct SerialCache {
  kova::Mutex mu;
  std::string dir GUARDED_BY(mu);
  Stamp stamp GUARDED_BY(mu);
  bool trusted GUARDED_BY(mu) = false;
  std::vector<std::string> serials GUARDED_BY(mu);
  // Read when first asked for after the folder changed.
  bool identities_read GUARDED_BY(mu) = false;
  std::vector<Identity> identities GUARDED_BY(mu);
};
SerialCache& serial_cache() {
  static SerialCache c;
  return c;
}

// The cache as the folder stands now; false when there is no folder.
bool refresh(SerialCache& c) REQUIRES(c.mu) {
  const std::string dir = tokens_dir();
  Stamp now;
  if (!host::file_stamp(dir, &now)) return false;
  if (!c.trusted || dir != c.dir || !(now == c.stamp)) {
    // Stamped before the read: a change during it leaves another stamp.
    c.serials = read_serials(dir);
    c.dir = dir;
    c.stamp = now;
    c.trusted = host::stamp_settled(now);
    c.identities_read = false;
  }
  return true;
}
}  // namespace

std::vector<std::string> list_serials() {
  SerialCache& c = serial_cache();
  kova::MutexLock g(c.mu);
  if (!refresh(c)) return {};
  return c.serials;
}

void forget_identities() {
  SerialCache& c = serial_cache();
  kova::MutexLock g(c.mu);
  c.identities_read = false;
}

std::vector<Identity> list_identities() {
  SerialCache& c = serial_cache();
  kova::MutexLock g(c.mu);
  if (!refresh(c)) return {};
  if (!c.identities_read) {
    c.identities.clear();
    for (const auto& s : c.serials) {
      Identity id;
      if (!load_identity(s, &id)) id = Identity{s, "", 0, 0, false};
      c.identities.push_back(std::move(id));
    }
    c.identities_read = c.trusted;
  }
  return c.identities;
}

bool load(const std::string& serial, Token* out) {
  if (!valid_serial(serial)) return false;
  // Files are replaced whole, never written in place: a reader needs no lock.
  return read_current(serial, out, nullptr);
}

bool load_uncounted(const std::string& serial, Token* out) {
  if (!valid_serial(serial)) return false;
  return with_current(serial, [&](const Cached& c) { *out = c.token; });
}

bool load_identity(const std::string& serial, Identity* out) {
  if (!valid_serial(serial)) return false;
  return with_current(serial, [&](const Cached& c) {
    *out = Identity{c.token.serial, c.token.name, c.token.vid, c.token.pid};
  });
}

bool save(const Token& t) {
  if (!valid_serial(t.serial)) return false;
  Lock lock(t.serial);
  return lock.ok() && write_unlocked(t, serialize(t));
}

bool update(const std::string& serial, const std::function<bool(Token&)>& fn) {
  if (!valid_serial(serial)) return false;
  Lock lock(serial);
  Token t;
  if (!lock.ok() || !read_current(serial, &t, nullptr)) return false;
  // Compared with the token as read, its counters included: a change that
  // changes nothing leaves the file (and its fsync) alone.
  const std::string before = serialize(t);
  if (!fn(t)) return false;
  const std::string after = serialize(t);
  if (after == before) return true;
  return write_unlocked(t, after);
}

bool remove_token(const std::string& serial) {
  if (!valid_serial(serial)) return false;
  Lock lock(serial);
  std::error_code ec;
  forget(path_of(serial));
  fs::remove(keep_path(serial), ec);
  const std::string records = counter_prefix(serial);
  std::vector<fs::path> gone;
  for (auto& e : fs::directory_iterator(tokens_dir(), ec))
    if (e.path().filename().string().compare(0, records.size(), records) == 0) gone.push_back(e.path());
  for (const auto& g : gone) fs::remove(g, ec);
  return fs::remove(path_of(serial), ec);
}

bool is_present(const Token& t) { return is_present(Identity{t.serial, t.name, t.vid, t.pid}); }

bool is_present(const Identity& t) {
  // Every device call asks. The machine's virtual devices are read again
  // only when their folder changed (a plug or an unplug renames a file into
  // it or out of it); a token found there is plugged.
  static kova::Mutex mu;
  static std::string dir;
  static Stamp seen;
  static bool trusted = false;
  static std::vector<host::UsbDevice> devices;
  const std::wstring serial = host::from_utf8(t.serial);
  auto match = [&](const host::UsbDevice& d) { return d.vid == t.vid && d.pid == t.pid && d.serial == serial; };
  const std::string now_dir = host::machine_root() + "/usb";
  Stamp now;
  if (host::file_stamp(now_dir, &now)) {
    kova::MutexLock g(mu);
    if (!trusted || now_dir != dir || !(now == seen)) {
      devices.clear();
      for (auto& d : host::usb_devices())
        if (d.is_virtual) devices.push_back(std::move(d));
      dir = now_dir;
      seen = now;
      trusted = host::stamp_settled(now);
    }
    for (const auto& d : devices)
      if (match(d)) return true;
  }
  // Not among them: a device of the bus may carry the token.
  for (const auto& d : host::usb_devices())
    if (!d.is_virtual && match(d)) return true;
  return false;
}

std::string to_hex(const std::string& bytes) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += digits[c >> 4];
    out += digits[c & 15];
  }
  return out;
}

std::string from_hex(const std::string& hex) {
  auto val = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  };
  std::string out;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    int h = val(hex[i]), l = val(hex[i + 1]);
    if (h < 0 || l < 0) return {};
    out += static_cast<char>(h * 16 + l);
  }
  return out;
}

std::string random_bytes(size_t n) {
  std::string out(n, '\0');
  if (RAND_bytes(reinterpret_cast<unsigned char*>(&out[0]), static_cast<int>(n)) != 1) std::abort();
  return out;
}
}  // namespace softtoken
