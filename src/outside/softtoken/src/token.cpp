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
    make_private_dir(tokens_dir());
    fd_ = open((tokens_dir() + "/." + serial + ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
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

// The token as its file holds it now; `text` gets the file's bytes.
bool read_current(const std::string& serial, Token* out, std::string* text) {
  return with_current(serial, [&](const Cached& c) {
    *out = c.token;
    if (text) *text = c.text;
  });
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
  return true;
}

// A second name of the token's file while a PIN is checked (see verify_pin).
std::string keep_path(const std::string& serial) { return tokens_dir() + "/." + serial + ".keep"; }

bool same_pin(const Pin& p, const std::string& pin) {
  const std::string want = from_hex(p.hash), got = pin_hash(from_hex(p.salt), pin);
  return want.size() == got.size() && CRYPTO_memcmp(want.data(), got.data(), got.size()) == 0;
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
  std::string before;
  if (!lock.ok() || !read_current(serial, &t, &before)) return PinResult::missing;
  Pin* p = select(t);
  if (!p) return PinResult::missing;
  auto tell = [&](PinResult r) {
    if (left) *left = std::max(0, p->retries_left);
    return r;
  };
  if (p->retries_left <= 0) return tell(PinResult::locked);
  const bool was_full = p->retries_left >= p->max_retries;
  // The file as it was keeps a second name, so that a right PIN can put it
  // back by a rename instead of a second flushed write. One left by a check
  // that was cut off is stale.
  const std::string path = path_of(serial), keep = keep_path(serial);
  unlink(keep.c_str());
  const bool kept = link(path.c_str(), keep.c_str()) == 0;
  auto drop_keep = [&] {
    if (kept) unlink(keep.c_str());
  };
  const int tries = p->retries_left;
  --p->retries_left;
  if (!write_unlocked(t, serialize(t))) {
    drop_keep();
    p->retries_left = tries;
    return tell(PinResult::unsaved);
  }
  if (!same_pin(*p, pin)) {
    drop_keep();
    return tell(p->retries_left <= 0 ? PinResult::locked : PinResult::incorrect);
  }
  p->retries_left = p->max_retries;
  if (on_ok) on_ok(t);
  // Unchanged by the check: the kept file holds exactly this token.
  if (!on_ok && was_full && kept && std::rename(keep.c_str(), path.c_str()) == 0) {
    remember(path, t, before);
    return tell(PinResult::ok);
  }
  drop_keep();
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
  std::string before;
  if (!lock.ok() || !read_current(serial, &t, &before)) return false;
  if (!fn(t)) return false;
  // A verified PIN whose counter was full already changes nothing: the file
  // (and its fsync) is left alone.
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
