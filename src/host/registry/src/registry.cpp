#include "host/extras.h"
#include "host/registry.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "host/codepage.h"
#include "registry_internal.h"
#include "store.h"

#include "host/process.h"

namespace host::reg {
namespace {

constexpr size_t kMaxKeyNameLen = 255;
constexpr size_t kMaxValueNameLen = 16383;

bool wow64() {
  return host::is_wow64();
}

const std::wstring& user_root() {
  static const std::wstring r = L"HKEY_USERS\\" + from_utf8(user_name());
  return r;
}

std::wstring join(const std::wstring& a, const std::wstring& b) {
  if (a.empty()) return b;
  if (b.empty()) return a;
  return a + L"\\" + b;
}

// The key a handle names. A plain key has one physical row; a key of
// HKEY_CLASSES_ROOT is the merge of the user's and the machine's Classes key
// of the same relative path, either of which may be missing.
struct View {
  bool classes = false;
  bool wow32 = false;
  std::wstring logical;  // full path for a plain key, path below Classes for HKCR
  KeyId id[2] = {0, 0};  // plain: id[0]; classes: user, machine
  REGSAM sam = 0;
  std::uint64_t generation = 0;
};

class KeyObject : public KernelObject {
 public:
  const char* kind() const override { return "registry key"; }
  View view;
  // Enumeration snapshots, refreshed when the registry changed.
  std::uint64_t keys_stamp = ~0ull, values_stamp = ~0ull;
  std::vector<std::wstring> key_names;
  std::vector<Value> value_list;
};

bool is_predefined(HKEY h) {
  auto v = reinterpret_cast<ULONG_PTR>(h);
  return v >= static_cast<ULONG_PTR>(static_cast<LONG>(0x80000000)) &&
         v <= static_cast<ULONG_PTR>(static_cast<LONG>(0x80000005));
}

// A 32-bit program on 64-bit Windows sees HKLM\SOFTWARE\WOW6432Node in place
// of HKLM\SOFTWARE, except for the keys both views share.
std::wstring redirect(const std::wstring& logical) {
  std::vector<std::wstring> c = split_path(logical);
  if (c.size() < 2 || fold(c[0]) != L"HKEY_LOCAL_MACHINE" || fold(c[1]) != L"SOFTWARE") return logical;
  if (c.size() >= 3) {
    const std::wstring c2 = fold(c[2]);
    if (c2 == L"WOW6432NODE" || c2 == L"CLASSES" || c2 == L"POLICIES") return logical;
    if (c2 == L"MICROSOFT" && c.size() >= 4) {
      const std::wstring c3 = fold(c[3]);
      if (c3 == L"SYSTEMCERTIFICATES" || c3 == L"ENTERPRISECERTIFICATES") return logical;
    }
  }
  std::wstring out = c[0] + L"\\" + c[1] + L"\\WOW6432Node";
  for (size_t i = 2; i < c.size(); ++i) out += L"\\" + c[i];
  return out;
}

// The physical paths of a view: one for a plain key, user then machine for HKCR.
std::vector<std::wstring> physical(const View& v) {
  if (v.classes)
    return {join(user_root() + L"\\Software\\Classes", v.logical),
            join(L"HKEY_LOCAL_MACHINE\\SOFTWARE\\Classes", v.logical)};
  return {v.wow32 ? redirect(v.logical) : v.logical};
}

bool view_flag(REGSAM sam) { return wow64() && !(sam & KEY_WOW64_64KEY); }

// Finds the rows of a view's physical keys (0 where one is missing).
void resolve(Store* s, View* v) {
  const std::vector<std::wstring> p = physical(*v);
  for (size_t i = 0; i < 2; ++i) v->id[i] = i < p.size() ? s->find(p[i]) : 0;
}

// The view of a handle; predefined roots are resolved on each call.
LONG view_of(Store* s, HKEY h, REGSAM sam, View* v) {
  if (is_predefined(h)) {
    v->sam = sam;
    v->wow32 = view_flag(sam);
    v->generation = s->generation();
    switch (static_cast<DWORD>(reinterpret_cast<ULONG_PTR>(h))) {
      case 0x80000000u:
        v->classes = true;
        break;
      case 0x80000001u:
        v->logical = user_root();
        break;
      case 0x80000002u:
        v->logical = L"HKEY_LOCAL_MACHINE";
        break;
      case 0x80000003u:
        v->logical = L"HKEY_USERS";
        break;
      case 0x80000005u:
        v->logical = L"HKEY_LOCAL_MACHINE\\SYSTEM\\CurrentControlSet\\Hardware Profiles\\Current";
        break;
      default:
        return ERROR_INVALID_HANDLE;
    }
    resolve(s, v);
    return ERROR_SUCCESS;
  }
  if (!h) return ERROR_INVALID_HANDLE;
  auto* k = handle_cast<KeyObject>(reinterpret_cast<HANDLE>(h));
  if (!k) return ERROR_INVALID_HANDLE;
  if (k->view.generation != s->generation()) return ERROR_KEY_DELETED;
  *v = k->view;
  return ERROR_SUCCESS;
}

KeyObject* object_of(HKEY h) {
  if (is_predefined(h) || !h || !is_live_handle(reinterpret_cast<HANDLE>(h))) return nullptr;
  return dynamic_cast<KeyObject*>(static_cast<KernelObject*>(reinterpret_cast<HANDLE>(h)));
}

// A sub-key path as Windows accepts it: one trailing backslash is allowed,
// an empty component or an over-long name is not.
LONG check_sub_key(const std::wstring& sub, std::wstring* out) {
  std::wstring s = sub;
  if (!s.empty() && s.back() == L'\\') s.pop_back();
  if (!s.empty()) {
    for (const auto& c : split_path(s)) {
      if (c.empty()) return ERROR_BAD_PATHNAME;
      if (c.size() > kMaxKeyNameLen) return ERROR_INVALID_PARAMETER;
    }
  }
  *out = s;
  return ERROR_SUCCESS;
}

// The thread that presents the vendor table reaches the store through the
// registry functions itself.
thread_local bool t_presenting_table = false;

LONG with_store(Store** s) {
  LONG err = ERROR_CANTOPEN;
  *s = Store::current(&err);
  if (*s && !t_presenting_table) {
    std::call_once((*s)->table_once(), [] {
      t_presenting_table = true;
      sync_vendor_table();
      t_presenting_table = false;
    });
  }
  return *s ? ERROR_SUCCESS : err;
}

// The store, held locked, and the view of a handle: the start of every call.
struct Session {
  Store* s = nullptr;
  std::unique_lock<std::mutex> lock;
  View view;
  LONG rc = ERROR_SUCCESS;
  Session(HKEY key, REGSAM sam) {
    if ((rc = with_store(&s)) != ERROR_SUCCESS) return;
    lock = std::unique_lock<std::mutex>(s->lock());
    rc = view_of(s, key, sam, &view);
  }
};

bool present(const View& v) { return v.id[0] || v.id[1]; }

LONG check_alive(Store* s, const View& v) {
  for (KeyId id : v.id)
    if (id && !s->exists(id)) return ERROR_KEY_DELETED;
  return present(v) ? ERROR_SUCCESS : ERROR_FILE_NOT_FOUND;
}

HKEY make_key(const View& v) {
  auto* k = new KeyObject;
  k->view = v;
  return reinterpret_cast<HKEY>(make_handle(k));
}

// Text data comes from the caller as wchar_t and is stored as UTF-16LE.
// `size` counts the caller's bytes, sizeof(wchar_t) per unit, as Windows code
// computes it ((wcslen(s) + 1) * sizeof(wchar_t), sizeof(buffer)); reading
// stops at the terminator (two for REG_MULTI_SZ) so that a size larger than
// the text never reads past it.
std::string text_from_caller(const wchar_t* w, DWORD size, DWORD type) {
  const size_t limit = size / sizeof(wchar_t);
  std::wstring text;
  for (size_t i = 0; i < limit; ++i) {
    text += w[i];
    if (w[i] != 0) continue;
    if (type != REG_MULTI_SZ || i == 0 || w[i - 1] == 0) break;
  }
  return utf16_bytes(text);
}

}  // namespace

bool is_text(DWORD type) { return type == REG_SZ || type == REG_EXPAND_SZ || type == REG_MULTI_SZ; }

std::string utf16_bytes(const std::wstring& w) {
  std::u16string u = to_utf16(w);
  std::string bytes(u.size() * 2, '\0');
  for (size_t i = 0; i < u.size(); ++i) {
    bytes[2 * i] = static_cast<char>(u[i] & 0xff);
    bytes[2 * i + 1] = static_cast<char>(u[i] >> 8);
  }
  return bytes;
}

DWORD size_w(DWORD type, const std::string& stored) {
  if (!is_text(type)) return static_cast<DWORD>(stored.size());
  return static_cast<DWORD>(from_utf16(stored.data(), stored.size()).size() * sizeof(wchar_t));
}

LONG copy_out_w(DWORD type, const std::string& stored, LPBYTE data, LPDWORD size) {
  if (!is_text(type)) {
    const DWORD need = static_cast<DWORD>(stored.size());
    if (!data) {
      if (size) *size = need;
      return ERROR_SUCCESS;
    }
    if (!size) return ERROR_INVALID_PARAMETER;
    if (*size < need) {
      *size = need;
      return ERROR_MORE_DATA;
    }
    std::memcpy(data, stored.data(), stored.size());
    *size = need;
    return ERROR_SUCCESS;
  }
  // The caller's buffer is an array of *size / sizeof(wchar_t) units; a pair
  // of UTF-16 surrogates takes one of them.
  const std::wstring w = from_utf16(stored.data(), stored.size());
  const DWORD need = static_cast<DWORD>(w.size() * sizeof(wchar_t));
  if (!data) {
    if (size) *size = need;
    return ERROR_SUCCESS;
  }
  if (!size) return ERROR_INVALID_PARAMETER;
  if (*size < need) {
    *size = need;
    return ERROR_MORE_DATA;
  }
  std::memcpy(data, w.data(), need);
  *size = need;
  return ERROR_SUCCESS;
}

LONG copy_out_a(DWORD type, const std::string& stored, LPBYTE data, LPDWORD size) {
  if (!is_text(type)) return copy_out_w(type, stored, data, size);
  const std::string ansi = to_bytes(from_utf16(stored.data(), stored.size()), CP_ACP);
  const DWORD need = static_cast<DWORD>(ansi.size());
  if (!data) {
    if (size) *size = need;
    return ERROR_SUCCESS;
  }
  if (!size) return ERROR_INVALID_PARAMETER;
  if (*size < need) {
    *size = need;
    return ERROR_MORE_DATA;
  }
  std::memcpy(data, ansi.data(), ansi.size());
  *size = need;
  return ERROR_SUCCESS;
}

LONG open_key(HKEY key, const std::wstring& sub_key, REGSAM sam, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  std::wstring sub;
  if (LONG rc = check_sub_key(sub_key, &sub)) return rc;
  Session se(key, sam);
  if (se.rc) return se.rc;
  Store* s = se.s;
  const View& parent = se.view;
  View child = parent;
  child.sam = sam;
  child.wow32 = view_flag(sam);
  child.logical = join(parent.logical, sub);
  if (sub.empty() && !is_predefined(key)) {
    // Reopening a key keeps its own view.
    child.wow32 = parent.wow32;
  } else {
    resolve(s, &child);
  }
  if (!present(child)) return check_alive(s, parent) == ERROR_KEY_DELETED ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
  *result = make_key(child);
  return ERROR_SUCCESS;
}

LONG create_key(HKEY key, const std::wstring& sub_key, const std::wstring& key_class, DWORD options, REGSAM sam,
                PHKEY result, LPDWORD disposition) {
  if (!result) return ERROR_INVALID_PARAMETER;
  *result = nullptr;
  if (!sub_key.empty() && sub_key.front() == L'\\') return ERROR_BAD_PATHNAME;
  std::wstring sub;
  if (LONG rc = check_sub_key(sub_key, &sub)) return rc;
  Session se(key, sam);
  if (se.rc) return se.rc;
  Store* s = se.s;
  const View& parent = se.view;
  if (LONG rc = check_alive(s, parent)) return rc == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DELETED : rc;
  View child = parent;
  child.sam = sam;
  child.wow32 = sub.empty() && !is_predefined(key) ? parent.wow32 : view_flag(sam);
  child.logical = join(parent.logical, sub);
  bool created = false;
  resolve(s, &child);
  if (!present(child)) {
    const std::vector<std::wstring> p = physical(child);
    // A new key of HKEY_CLASSES_ROOT goes to the machine's Classes unless its
    // parent exists for this user only.
    size_t target = 0;
    if (child.classes && !(parent.id[0] && !parent.id[1])) target = 1;
    KeyId id = 0;
    if (LONG rc = s->create(split_path(p[target]), (options & REG_OPTION_VOLATILE) != 0, key_class, &id, &created))
      return rc;
    child.id[target] = id;
  }
  if (disposition) *disposition = created ? REG_CREATED_NEW_KEY : REG_OPENED_EXISTING_KEY;
  *result = make_key(child);
  return ERROR_SUCCESS;
}

// The desktop's copy of the file types follows the Classes keys, whichever
// root they were written through.
void reflect_classes_change(const View& view) {
  reflect_classes_key(view.classes ? view.logical : below_classes(physical(view)[0]));
}

LONG query_value(HKEY key, const std::wstring& name, LPDWORD type, LPBYTE data, LPDWORD size, bool ansi) {
  if (data && !size) return ERROR_INVALID_PARAMETER;
  Value v;
  {
    Session se(key, KEY_READ);
    if (se.rc) return se.rc;
    Store* s = se.s;
    const View& view = se.view;
    bool found = false;
    for (KeyId id : view.id) {
      if (!id) continue;
      if (LONG rc = s->get_value(id, name, &v, &found)) return rc;
      if (found) break;
    }
    if (!found) return check_alive(s, view) == ERROR_KEY_DELETED ? ERROR_KEY_DELETED : ERROR_FILE_NOT_FOUND;
  }
  if (type) *type = v.type;
  return ansi ? copy_out_a(v.type, v.data, data, size) : copy_out_w(v.type, v.data, data, size);
}

LONG set_value(HKEY key, const std::wstring& name, DWORD type, const std::string& bytes) {
  if (name.size() > kMaxValueNameLen) return ERROR_INVALID_PARAMETER;
  Session se(key, KEY_WRITE);
  if (se.rc) return se.rc;
  Store* s = se.s;
  View& view = se.view;
  KeyId id = view.id[0] ? view.id[0] : view.id[1];
  if (!id) return ERROR_FILE_NOT_FOUND;
  LONG rc = s->set_value(id, name, type, bytes);
  if (rc == ERROR_SUCCESS) {
    se.lock.unlock();
    const Value v{name, type, bytes};
    if (!view.classes) reflect_run_value(physical(view)[0], name, &v);
    reflect_classes_change(view);
  }
  return rc;
}

LONG delete_value(HKEY key, const std::wstring& name) {
  Session se(key, KEY_WRITE);
  if (se.rc) return se.rc;
  Store* s = se.s;
  View& view = se.view;
  LONG rc = ERROR_FILE_NOT_FOUND;
  for (KeyId id : view.id) {
    if (!id) continue;
    rc = s->delete_value(id, name);
    if (rc == ERROR_SUCCESS) {
      se.lock.unlock();
      if (!view.classes) reflect_run_value(physical(view)[0], name, nullptr);
      reflect_classes_change(view);
    }
    if (rc != ERROR_FILE_NOT_FOUND) return rc;
  }
  if (rc == ERROR_FILE_NOT_FOUND && check_alive(s, view) == ERROR_KEY_DELETED) return ERROR_KEY_DELETED;
  return rc;
}

namespace {

// Sub-key names of a view, merged and in name order for HKEY_CLASSES_ROOT.
LONG list_keys(Store* s, const View& v, std::vector<std::wstring>* out) {
  out->clear();
  std::vector<std::wstring> part;
  for (KeyId id : v.id) {
    if (!id) continue;
    if (LONG rc = s->sub_keys(id, &part)) return rc;
    out->insert(out->end(), part.begin(), part.end());
  }
  if (v.id[0] && v.id[1]) {
    std::stable_sort(out->begin(), out->end(),
                     [](const std::wstring& a, const std::wstring& b) { return fold(a) < fold(b); });
    out->erase(std::unique(out->begin(), out->end(),
                           [](const std::wstring& a, const std::wstring& b) { return fold(a) == fold(b); }),
               out->end());
  }
  return ERROR_SUCCESS;
}

// Values of a view; for HKEY_CLASSES_ROOT the user's shadow the machine's.
LONG list_values(Store* s, const View& v, std::vector<Value>* out) {
  out->clear();
  std::vector<Value> part;
  for (KeyId id : v.id) {
    if (!id) continue;
    if (LONG rc = s->values(id, &part)) return rc;
    for (auto& p : part) {
      const std::wstring f = fold(p.name);
      bool shadowed = std::any_of(out->begin(), out->end(), [&](const Value& o) { return fold(o.name) == f; });
      if (!shadowed) out->push_back(std::move(p));
    }
  }
  return ERROR_SUCCESS;
}

LONG copy_name(const std::wstring& name, LPWSTR buf, LPDWORD cch) {
  if (!buf || !cch) return ERROR_INVALID_PARAMETER;
  if (*cch < name.size() + 1) return ERROR_MORE_DATA;
  std::copy(name.begin(), name.end(), buf);
  buf[name.size()] = 0;
  *cch = static_cast<DWORD>(name.size());
  return ERROR_SUCCESS;
}

void put_filetime(ULONGLONG t, LPFILETIME ft) {
  if (!ft) return;
  ft->dwLowDateTime = static_cast<DWORD>(t & 0xffffffffu);
  ft->dwHighDateTime = static_cast<DWORD>(t >> 32);
}

}  // namespace

LONG raw_values(HKEY key, std::vector<Value>* out) {
  Session se(key, KEY_READ);
  if (se.rc) return se.rc;
  Store* s = se.s;
  View& view = se.view;
  if (LONG rc = check_alive(s, view)) return rc;
  return list_values(s, view, out);
}

LONG raw_sub_keys(HKEY key, std::vector<std::wstring>* out) {
  Session se(key, KEY_READ);
  if (se.rc) return se.rc;
  Store* s = se.s;
  View& view = se.view;
  if (LONG rc = check_alive(s, view)) return rc;
  return list_keys(s, view, out);
}

namespace {
// Entry `index` of a handle's sub-keys or values. An opened key keeps the
// list between calls while the registry stays unchanged, so a walk over n
// entries reads the database once rather than n times.
template <class T>
LONG nth(Store* s, HKEY key, const View& view, DWORD index, std::vector<T> KeyObject::*cache,
         std::uint64_t KeyObject::*cache_stamp, LONG (*list)(Store*, const View&, std::vector<T>*), T* out) {
  if (LONG rc = check_alive(s, view)) return rc == ERROR_FILE_NOT_FOUND ? ERROR_NO_MORE_ITEMS : rc;
  KeyObject* obj = object_of(key);
  std::vector<T> local;
  std::vector<T>* items = obj ? &(obj->*cache) : &local;
  const std::uint64_t stamp = s->stamp();
  if (!obj || obj->*cache_stamp != stamp) {
    if (LONG rc = list(s, view, items)) return rc;
    if (obj) obj->*cache_stamp = stamp;
  }
  if (index >= items->size()) return ERROR_NO_MORE_ITEMS;
  *out = (*items)[index];
  return ERROR_SUCCESS;
}
}  // namespace

LONG enum_key(HKEY key, DWORD index, LPWSTR name, LPDWORD cch, LPFILETIME last_write) {
  std::wstring found;
  {
    Session se(key, KEY_READ);
    if (se.rc) return se.rc;
    if (LONG rc = nth(se.s, key, se.view, index, &KeyObject::key_names, &KeyObject::keys_stamp, list_keys, &found))
      return rc;
    if (last_write) {
      View child = se.view;
      child.logical = join(child.logical, found);
      ULONGLONG t = 0;
      for (const auto& path : physical(child))
        if (KeyId id = se.s->find(path)) t = std::max(t, se.s->written(id));
      put_filetime(t, last_write);
    }
  }
  return copy_name(found, name, cch);
}

LONG enum_value(HKEY key, DWORD index, LPWSTR name, LPDWORD cch, LPDWORD type, LPBYTE data, LPDWORD size) {
  Value v;
  {
    Session se(key, KEY_READ);
    if (se.rc) return se.rc;
    if (LONG rc = nth(se.s, key, se.view, index, &KeyObject::value_list, &KeyObject::values_stamp, list_values, &v))
      return rc;
  }
  if (LONG rc = copy_name(v.name, name, cch)) return rc;
  if (type) *type = v.type;
  if (!data && !size) return ERROR_SUCCESS;
  return copy_out_w(v.type, v.data, data, size);
}

LONG query_info(HKEY key, KeyInfo* out) {
  Session se(key, KEY_READ);
  if (se.rc) return se.rc;
  Store* s = se.s;
  View& view = se.view;
  if (LONG rc = check_alive(s, view)) return rc == ERROR_FILE_NOT_FOUND ? ERROR_KEY_DELETED : rc;
  std::vector<std::wstring> names;
  std::vector<Value> vals;
  if (LONG rc = list_keys(s, view, &names)) return rc;
  if (LONG rc = list_values(s, view, &vals)) return rc;
  for (KeyId id : view.id) {
    KeyInfo part;
    if (id && s->info(id, &part) == ERROR_SUCCESS) {
      out->written = std::max(out->written, part.written);
      if (out->key_class.empty()) out->key_class = part.key_class;
    }
  }
  out->max_class_len = static_cast<DWORD>(out->key_class.size());
  out->sub_keys = static_cast<DWORD>(names.size());
  for (const auto& n : names) out->max_sub_key_len = std::max(out->max_sub_key_len, static_cast<DWORD>(n.size()));
  out->values = static_cast<DWORD>(vals.size());
  for (const auto& v : vals) {
    out->max_value_name_len = std::max(out->max_value_name_len, static_cast<DWORD>(v.name.size()));
    out->max_value_len = std::max(out->max_value_len, size_w(v.type, v.data));
  }
  return ERROR_SUCCESS;
}

LONG delete_key(HKEY key, const std::wstring& sub_key, REGSAM sam, bool tree, bool self) {
  std::wstring sub;
  if (LONG rc = check_sub_key(sub_key, &sub)) return rc;
  Session se(key, sam);
  if (se.rc) return se.rc;
  Store* s = se.s;
  View& view = se.view;
  if (!sub.empty()) {
    view.logical = join(view.logical, sub);
    view.wow32 = view_flag(sam);
    resolve(s, &view);
  }
  if (LONG rc = check_alive(s, view)) return rc;
  // The hive roots and the user's own key are not the caller's to remove.
  if (self) {
    if (view.classes && view.logical.empty()) return ERROR_ACCESS_DENIED;
    for (const auto& p : physical(view)) {
      const std::wstring f = fold(p);
      if (split_path(f).size() < 2 || f == fold(user_root()) || f == L"HKEY_LOCAL_MACHINE\\SOFTWARE") return ERROR_ACCESS_DENIED;
    }
  }
  if (!tree) {
    KeyId id = view.id[0] ? view.id[0] : view.id[1];
    if (s->has_children(id)) return ERROR_ACCESS_DENIED;
    LONG rc = s->delete_tree(id, true);
    if (rc == ERROR_SUCCESS) {
      se.lock.unlock();
      reflect_classes_change(view);
    }
    return rc;
  }
  for (KeyId id : view.id) {
    if (!id) continue;
    if (LONG rc = s->delete_tree(id, self)) return rc;
  }
  se.lock.unlock();
  reflect_classes_change(view);
  return ERROR_SUCCESS;
}

}  // namespace host::reg

using namespace host::reg;

namespace {
std::wstring wide(LPCWSTR s) { return s ? std::wstring(s) : std::wstring(); }
std::wstring ansi(LPCSTR s) { return s ? host::to_wide(s, CP_ACP) : std::wstring(); }

LSTATUS check_open_args(DWORD options, PHKEY result) {
  if (!result) return ERROR_INVALID_PARAMETER;
  (void)options;
  return ERROR_SUCCESS;
}
}  // namespace

LSTATUS RegOpenKeyExW(HKEY key, LPCWSTR sub_key, DWORD options, REGSAM sam, PHKEY result) {
  if (LSTATUS rc = check_open_args(options, result)) return rc;
  return open_key(key, wide(sub_key), sam, result);
}
LSTATUS RegOpenKeyExA(HKEY key, LPCSTR sub_key, DWORD options, REGSAM sam, PHKEY result) {
  if (LSTATUS rc = check_open_args(options, result)) return rc;
  return open_key(key, ansi(sub_key), sam, result);
}
LSTATUS RegOpenKeyW(HKEY key, LPCWSTR sub_key, PHKEY result) {
  return open_key(key, wide(sub_key), MAXIMUM_ALLOWED, result);
}
LSTATUS RegOpenKeyA(HKEY key, LPCSTR sub_key, PHKEY result) {
  return open_key(key, ansi(sub_key), MAXIMUM_ALLOWED, result);
}

LSTATUS RegCreateKeyExW(HKEY key, LPCWSTR sub_key, DWORD reserved, LPWSTR key_class, DWORD options, REGSAM sam,
                        const void*, PHKEY result, LPDWORD disposition) {
  if (reserved || !sub_key) return ERROR_INVALID_PARAMETER;
  return create_key(key, sub_key, wide(key_class), options, sam, result, disposition);
}
LSTATUS RegCreateKeyExA(HKEY key, LPCSTR sub_key, DWORD reserved, LPSTR key_class, DWORD options, REGSAM sam,
                        const void*, PHKEY result, LPDWORD disposition) {
  if (reserved || !sub_key) return ERROR_INVALID_PARAMETER;
  return create_key(key, ansi(sub_key), ansi(key_class), options, sam, result, disposition);
}
LSTATUS RegCreateKeyW(HKEY key, LPCWSTR sub_key, PHKEY result) {
  return create_key(key, wide(sub_key), L"", REG_OPTION_NON_VOLATILE, MAXIMUM_ALLOWED, result, nullptr);
}
LSTATUS RegCreateKeyA(HKEY key, LPCSTR sub_key, PHKEY result) {
  return create_key(key, ansi(sub_key), L"", REG_OPTION_NON_VOLATILE, MAXIMUM_ALLOWED, result, nullptr);
}

LSTATUS RegCloseKey(HKEY key) {
  if (is_predefined(key)) return ERROR_SUCCESS;
  if (!key || !host::handle_cast<KeyObject>(reinterpret_cast<HANDLE>(key))) return ERROR_INVALID_HANDLE;
  static_cast<host::KernelObject*>(reinterpret_cast<HANDLE>(key))->release();
  return ERROR_SUCCESS;
}

LSTATUS RegQueryValueExW(HKEY key, LPCWSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD data_size) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  return query_value(key, wide(value_name), type, data, data_size, false);
}
LSTATUS RegQueryValueExA(HKEY key, LPCSTR value_name, LPDWORD reserved, LPDWORD type, LPBYTE data,
                         LPDWORD data_size) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  return query_value(key, ansi(value_name), type, data, data_size, true);
}

LSTATUS RegSetValueExW(HKEY key, LPCWSTR value_name, DWORD reserved, DWORD type, const BYTE* data, DWORD data_size) {
  if (reserved || (!data && data_size)) return ERROR_INVALID_PARAMETER;
  std::string bytes;
  if (data && is_text(type))
    bytes = text_from_caller(reinterpret_cast<const wchar_t*>(data), data_size, type);
  else if (data)
    bytes.assign(reinterpret_cast<const char*>(data), data_size);
  return set_value(key, wide(value_name), type, bytes);
}
LSTATUS RegSetValueExA(HKEY key, LPCSTR value_name, DWORD reserved, DWORD type, const BYTE* data, DWORD data_size) {
  if (reserved || (!data && data_size)) return ERROR_INVALID_PARAMETER;
  std::string bytes;
  if (data && is_text(type)) {
    std::string a(reinterpret_cast<const char*>(data), data_size);
    // A REG_SZ ends at its terminator whatever size the caller gave.
    if (type != REG_MULTI_SZ && a.find('\0') != std::string::npos) a.resize(a.find('\0') + 1);
    bytes = utf16_bytes(host::to_wide(a, CP_ACP));
  } else if (data) {
    bytes.assign(reinterpret_cast<const char*>(data), data_size);
  }
  return set_value(key, ansi(value_name), type, bytes);
}

LSTATUS RegDeleteValueW(HKEY key, LPCWSTR value_name) { return delete_value(key, wide(value_name)); }
LSTATUS RegDeleteValueA(HKEY key, LPCSTR value_name) { return delete_value(key, ansi(value_name)); }

LSTATUS RegEnumKeyExW(HKEY key, DWORD index, LPWSTR name, LPDWORD name_size, LPDWORD reserved, LPWSTR key_class,
                      LPDWORD class_size, LPFILETIME last_write) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  if (key_class && class_size && *class_size) key_class[0] = 0;
  if (class_size) *class_size = 0;
  return enum_key(key, index, name, name_size, last_write);
}

LSTATUS RegEnumValueW(HKEY key, DWORD index, LPWSTR value_name, LPDWORD value_name_size, LPDWORD reserved,
                      LPDWORD type, LPBYTE data, LPDWORD data_size) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  if (data && !data_size) return ERROR_INVALID_PARAMETER;
  return enum_value(key, index, value_name, value_name_size, type, data, data_size);
}

LSTATUS RegQueryInfoKeyW(HKEY key, LPWSTR key_class, LPDWORD class_size, LPDWORD reserved, LPDWORD sub_keys,
                         LPDWORD max_sub_key_len, LPDWORD max_class_len, LPDWORD values, LPDWORD max_value_name_len,
                         LPDWORD max_value_len, LPDWORD security_descriptor_size, LPFILETIME last_write) {
  if (reserved) return ERROR_INVALID_PARAMETER;
  KeyInfo info;
  if (LSTATUS rc = query_info(key, &info)) return rc;
  if (key_class && class_size) {
    if (*class_size < info.key_class.size() + 1) {
      *class_size = static_cast<DWORD>(info.key_class.size());
      return ERROR_MORE_DATA;
    }
    std::copy(info.key_class.begin(), info.key_class.end(), key_class);
    key_class[info.key_class.size()] = 0;
  }
  if (class_size) *class_size = static_cast<DWORD>(info.key_class.size());
  if (sub_keys) *sub_keys = info.sub_keys;
  if (max_sub_key_len) *max_sub_key_len = info.max_sub_key_len;
  if (max_class_len) *max_class_len = info.max_class_len;
  if (values) *values = info.values;
  if (max_value_name_len) *max_value_name_len = info.max_value_name_len;
  if (max_value_len) *max_value_len = info.max_value_len;
  if (security_descriptor_size) *security_descriptor_size = 0;
  if (last_write) {
    last_write->dwLowDateTime = static_cast<DWORD>(info.written & 0xffffffffu);
    last_write->dwHighDateTime = static_cast<DWORD>(info.written >> 32);
  }
  return ERROR_SUCCESS;
}

LSTATUS RegDeleteKeyW(HKEY key, LPCWSTR sub_key) {
  if (!sub_key) return ERROR_INVALID_PARAMETER;
  return delete_key(key, sub_key, 0, false, true);
}
LSTATUS RegDeleteKeyA(HKEY key, LPCSTR sub_key) {
  if (!sub_key) return ERROR_INVALID_PARAMETER;
  return delete_key(key, ansi(sub_key), 0, false, true);
}
LSTATUS RegDeleteKeyExW(HKEY key, LPCWSTR sub_key, REGSAM sam, DWORD reserved) {
  if (!sub_key || reserved) return ERROR_INVALID_PARAMETER;
  return delete_key(key, sub_key, sam, false, true);
}
LSTATUS RegDeleteTreeW(HKEY key, LPCWSTR sub_key) {
  const bool named = sub_key && *sub_key;
  return delete_key(key, wide(sub_key), 0, true, named);
}
LSTATUS SHDeleteKeyW(HKEY key, LPCWSTR sub_key) { return delete_key(key, wide(sub_key), 0, true, true); }
