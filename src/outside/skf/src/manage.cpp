// Devices, access control, applications, files and containers.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <map>
#include <set>
#include <functional>
#include <thread>

#include "internal.h"

namespace skf {
// Function statics: a library file unloaded by FreeLibrary takes them with it.
kova::RecursiveMutex& entry_mutex() {
  static kova::RecursiveMutex m;
  return m;
}
namespace {
std::map<void*, std::unique_ptr<Object>>& objects() REQUIRES(entry_mutex()) {
  static std::map<void*, std::unique_ptr<Object>> m;
  return m;
}
}  // namespace

void* add(std::unique_ptr<Object> o) {
  void* h = o.get();
  objects()[h] = std::move(o);
  return h;
}
template <class T>
T* get(void* h, Kind k) {
  auto it = objects().find(h);
  if (it == objects().end() || it->second->kind != k) return nullptr;
  return static_cast<T*>(it->second.get());
}
template Device* get<Device>(void*, Kind);
template Application* get<Application>(void*, Kind);
template Container* get<Container>(void*, Kind);
template SessionKey* get<SessionKey>(void*, Kind);
template Hash* get<Hash>(void*, Kind);
template Mac* get<Mac>(void*, Kind);

bool drop(void* h) { return objects().erase(h) > 0; }

void drop_children(void* parent) {
  std::vector<void*> gone;
  for (auto& [h, o] : objects()) {
    if (o->kind == Kind::app && static_cast<Application*>(o.get())->dev == parent) gone.push_back(h);
    if (o->kind == Kind::container && static_cast<Container*>(o.get())->app == parent) gone.push_back(h);
  }
  for (void* h : gone) {
    drop_children(h);
    objects().erase(h);
  }
}

bool has_room(size_t need, const void* out, ULONG* out_len, ULONG* rc) {
  if (out && *out_len >= need) return true;
  *rc = out ? SAR_BUFFER_TOO_SMALL : SAR_OK;
  *out_len = static_cast<ULONG>(need);
  return false;
}

ULONG put(const std::string& b, BYTE* out, ULONG* out_len) {
  if (!out_len) return SAR_INVALIDPARAMERR;
  const ULONG need = static_cast<ULONG>(b.size());
  if (ULONG rc; !has_room(need, out, out_len, &rc)) return rc;
  if (need) std::memcpy(out, b.data(), need);
  *out_len = need;
  return SAR_OK;
}

// A name list: each name and its NUL, then one more NUL.
ULONG put_list(const std::vector<std::string>& names, char* out, ULONG* out_len) {
  std::string b;
  for (const auto& n : names) b += n + '\0';
  b += '\0';
  return put(b, reinterpret_cast<BYTE*>(out), out_len);
}
}  // namespace skf

using namespace skf;


namespace {
// The tokens this library serves, in the order of their serials; with a
// name, only those of that name. Every token it gives is read as its file
// holds it now; the others are passed over by the names the folder's list
// has for them, so that a connect reads one token, not all of them.
std::vector<softtoken::Identity> served_tokens(bool present_only, const char* name = nullptr) {
  std::vector<softtoken::Identity> out;
  bool list_stale = false;
  for (const auto& listed : softtoken::list_identities()) {
    if (name && listed.readable && listed.name != name) continue;
    softtoken::Identity t;
    if (!softtoken::load_identity(listed.serial, &t)) {
      list_stale = list_stale || listed.readable;
      continue;
    }
    list_stale = list_stale || !listed.readable || t.name != listed.name || t.vid != listed.vid || t.pid != listed.pid;
    if ((name && t.name != name) || !serves(t.vid, t.pid)) continue;
    if (present_only && !softtoken::is_present(t)) continue;
    out.push_back(std::move(t));
  }
  // A file changed in place: the next call reads the whole list again.
  if (list_stale) softtoken::forget_identities();
  return out;
}

bool name_ok(LPCSTR s, size_t max) { return s && *s && std::strlen(s) <= max; }

// Runs `fn` on the device's token under the store's lock and saves what it changed.
ULONG with_token(Device* d, const std::function<ULONG(softtoken::Token&)>& fn) {
  ULONG rc = SAR_OK;
  bool found = softtoken::update(d->serial, [&](softtoken::Token& t) {
    rc = fn(t);
    return rc == SAR_OK;
  });
  if (!found && rc == SAR_OK) return SAR_DEVICE_REMOVED;
  return rc;
}
// `counted`: with each PIN's tries as its record holds them; the calls that
// tell no count read the token alone.
ULONG read_token(Device* d, softtoken::Token* t, bool counted = false) {
  return (counted ? softtoken::load(d->serial, t) : softtoken::load_uncounted(d->serial, t)) ? SAR_OK
                                                                                             : SAR_DEVICE_REMOVED;
}

ULONG with_app(Application* a, const std::function<ULONG(softtoken::Token&, softtoken::App&)>& fn) {
  return with_token(a->dev, [&](softtoken::Token& t) {
    softtoken::App* app = t.app(a->name);
    return app ? fn(t, *app) : SAR_APPLICATION_NOT_EXISTS;
  });
}

// Reads the application's record into `t` for a call that changes nothing.
ULONG read_app(Application* a, softtoken::Token* t, softtoken::App** app, bool counted = false) {
  if (ULONG rc = read_token(a->dev, t, counted)) return rc;
  *app = t->app(a->name);
  return *app ? SAR_OK : SAR_APPLICATION_NOT_EXISTS;
}

// The application's file `name`, read for a call that changes nothing.
ULONG read_file(Application* a, LPCSTR name, softtoken::Token* t, softtoken::File** f) {
  if (ULONG rc = read_token(a->dev, t)) return rc;
  softtoken::App* app = t->app(a->name);
  *f = app ? app->file(name) : nullptr;
  return *f ? SAR_OK : SAR_FILE_NOT_EXIST;
}

// The container's stored record, read for a call that changes nothing.
ULONG read_container(Container* c, softtoken::Token* t, softtoken::Container** sc) {
  if (ULONG rc = read_token(c->app->dev, t)) return rc;
  softtoken::App* app = t->app(c->app->name);
  *sc = app ? app->container(c->name) : nullptr;
  return *sc ? SAR_OK : SAR_KEYNOTFOUNTERR;
}

// Names of stored records, as an SKF name list.
template <class T>
ULONG put_names(const std::vector<T>& records, char* out, ULONG* out_len) {
  std::vector<std::string> names;
  for (const auto& r : records) names.push_back(r.name);
  return put_list(names, out, out_len);
}

// The stored record named `name` in its list.
template <class T>
typename std::vector<T>::iterator find_named(std::vector<T>& records, LPCSTR name) {
  return std::find_if(records.begin(), records.end(), [&](const T& r) { return r.name == name; });
}

// A new handle on the application `name` of the device, or on the container
// `name` of the application.
Application* open_app(Device* d, LPCSTR name) REQUIRES(entry_mutex()) {
  auto a = std::make_unique<Application>();
  a->dev = d;
  a->name = name;
  Application* h = a.get();
  add(std::move(a));
  return h;
}
Container* open_container(Application* a, LPCSTR name) REQUIRES(entry_mutex()) {
  auto c = std::make_unique<Container>();
  c->app = a;
  c->name = name;
  Container* h = c.get();
  add(std::move(c));
  return h;
}

bool rights_ok(const Application* a, ULONG rights) {
  if (rights == SECURE_ANYONE_ACCOUNT) return true;
  if ((rights & SECURE_USER_ACCOUNT) && a->user_verified) return true;
  if ((rights & SECURE_ADM_ACCOUNT) && a->admin_verified) return true;
  return false;
}

// Checks a PIN of the application on its key (the key counts the try before
// it compares; see softtoken::verify_pin); `on_ok` changes the application
// further when the PIN is right. A try the key could not count is refused as a
// failed write, with no count: none was taken.
ULONG verify_app_pin(Application* a, ULONG type, LPCSTR pin, ULONG* retries,
                     const std::function<void(softtoken::App&)>& on_ok = nullptr) {
  ULONG missing = SAR_DEVICE_REMOVED;
  int left = 0;
  const softtoken::PinResult r = softtoken::verify_pin(
      a->dev->serial,
      [&](softtoken::Token& t) -> softtoken::Pin* {
        softtoken::App* app = t.app(a->name);
        if (!app) missing = SAR_APPLICATION_NOT_EXISTS;
        return !app ? nullptr : type == USER_TYPE ? &app->user_pin : &app->so_pin;
      },
      pin,
      on_ok ? std::function<void(softtoken::Token&)>([&](softtoken::Token& t) { on_ok(*t.app(a->name)); }) : nullptr,
      &left);
  switch (r) {
    case softtoken::PinResult::missing: return missing;
    case softtoken::PinResult::unsaved: return SAR_WRITEFILEERR;
    default: break;
  }
  if (retries) *retries = static_cast<ULONG>(left);
  switch (r) {
    case softtoken::PinResult::ok: return SAR_OK;
    case softtoken::PinResult::locked: return SAR_PIN_LOCKED;
    default: return SAR_PIN_INCORRECT;
  }
}

bool pin_len_ok(LPCSTR pin) { return pin && std::strlen(pin) >= 6 && std::strlen(pin) <= 16; }

std::atomic<bool> g_cancel_wait{false};
}  // namespace

namespace skf {
void reload_keys(Container* c) {
  c->sign_key.reset();
  c->enc_key.reset();
  c->keys_read = false;
}

EVP_PKEY* key_of(Container* c, bool sign) {
  if (!c->keys_read) {
    softtoken::Token t;
    softtoken::Container* sc = nullptr;
    if (read_container(c, &t, &sc)) return nullptr;
    c->sign_key = softtoken::key_from_pem(sc->sign_key);
    c->enc_key = softtoken::key_from_pem(sc->enc_key);
    c->keys_read = true;
  }
  return sign ? c->sign_key.get() : c->enc_key.get();
}
ULONG container_op(Container* c, const std::function<ULONG(softtoken::Container&)>& fn) {
  return with_app(c->app, [&](softtoken::Token&, softtoken::App& a) {
    softtoken::Container* sc = a.container(c->name);
    return sc ? fn(*sc) : SAR_KEYNOTFOUNTERR;
  });
}
}  // namespace skf

// ---- Device management ----

ULONG SKF_WaitForDevEvent(LPSTR szDevName, ULONG* pulDevNameLen, ULONG* pulEvent) try {
  if (!szDevName || !pulDevNameLen || !pulEvent) return SAR_INVALIDPARAMERR;
  g_cancel_wait = false;
  std::set<std::string> before;
  for (const auto& t : served_tokens(true)) before.insert(t.name);
  while (!g_cancel_wait) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    std::set<std::string> now;
    for (const auto& t : served_tokens(true)) now.insert(t.name);
    for (int pass = 0; pass < 2; ++pass) {
      const auto& a = pass == 0 ? now : before;
      const auto& b = pass == 0 ? before : now;
      for (const auto& n : a) {
        if (b.count(n)) continue;
        if (ULONG rc; !has_room(n.size() + 1, szDevName, pulDevNameLen, &rc)) return rc;
        std::memcpy(szDevName, n.c_str(), n.size() + 1);
        *pulDevNameLen = static_cast<ULONG>(n.size() + 1);
        *pulEvent = pass == 0 ? 1 : 2;
        return SAR_OK;
      }
    }
  }
  return SAR_FAIL;
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_CancelWaitForDevEvent() try {
  g_cancel_wait = true;
  return SAR_OK;
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_EnumDev(BOOL bPresent, LPSTR szNameList, ULONG* pulSize) try {
  SKF_LOCK;
  std::vector<std::string> names;
  for (const auto& t : served_tokens(bPresent != FALSE))
    if (std::find(names.begin(), names.end(), t.name) == names.end()) names.push_back(t.name);
  return put_list(names, szNameList, pulSize);
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_ConnectDev(LPCSTR szName, DEVHANDLE* phDev) try {
  SKF_LOCK;
  if (!szName || !phDev) return SAR_INVALIDPARAMERR;
  for (const auto& t : served_tokens(true, szName)) {
    auto d = std::make_unique<Device>();
    d->serial = t.serial;
    d->name = t.name;
    *phDev = add(std::move(d));
    return SAR_OK;
  }
  return SAR_DEVICE_REMOVED;
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_DisConnectDev(DEVHANDLE hDev) try {
  SKF_LOCK;
  if (!get<Device>(hDev, Kind::device)) return SAR_INVALIDHANDLEERR;
  drop_children(hDev);
  drop(hDev);
  return SAR_OK;
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_GetDevState(LPCSTR szDevName, ULONG* pulDevState) try {
  SKF_LOCK;
  if (!szDevName || !pulDevState) return SAR_INVALIDPARAMERR;
  *pulDevState = DEV_ABSENT_STATE;
  if (!served_tokens(true, szDevName).empty()) *pulDevState = DEV_PRESENT_STATE;
  return SAR_OK;
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_SetLabel(DEVHANDLE hDev, LPCSTR szLabel) try {
  SKF_LOCK;
  Device* d = get<Device>(hDev, Kind::device);
  if (!d) return SAR_INVALIDHANDLEERR;
  if (!szLabel || std::strlen(szLabel) > 31) return SAR_INVALIDPARAMERR;
  return with_token(d, [&](softtoken::Token& t) {
    t.label = szLabel;
    return SAR_OK;
  });
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_GetDevInfo(DEVHANDLE hDev, DEVINFO* pDevInfo) try {
  SKF_LOCK;
  Device* d = get<Device>(hDev, Kind::device);
  if (!d) return SAR_INVALIDHANDLEERR;
  if (!pDevInfo) return SAR_INVALIDPARAMERR;
  softtoken::Token t;
  if (ULONG rc = read_token(d, &t)) return rc;
  DEVINFO i{};
  i.Version = {1, 0};
  std::strncpy(i.Manufacturer, t.manufacturer.c_str(), sizeof i.Manufacturer - 1);
  std::strncpy(i.Issuer, t.issuer.c_str(), sizeof i.Issuer - 1);
  std::strncpy(i.Label, t.label.c_str(), sizeof i.Label - 1);
  std::strncpy(i.SerialNumber, t.serial.c_str(), sizeof i.SerialNumber - 1);
  i.HWVersion = {1, 0};
  i.FirmwareVersion = {1, 0};
  i.AlgSymCap = SGD_SM1_ECB | SGD_SM1_CBC | SGD_SSF33_ECB | SGD_SSF33_CBC | SGD_SM4_ECB | SGD_SM4_CBC | SGD_SM4_MAC;
  i.AlgAsymCap = SGD_RSA | SGD_SM2_1 | SGD_SM2_2 | SGD_SM2_3;
  i.AlgHashCap = SGD_SM3 | SGD_SHA1 | SGD_SHA256;
  i.DevAuthAlgId = SGD_SM4_ECB;
  i.TotalSpace = t.total_space;
  i.FreeSpace = t.total_space - t.used_space();
  i.MaxECCBufferSize = 1024;
  i.MaxBufferSize = 4096;
  *pDevInfo = i;
  return SAR_OK;
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_LockDev(DEVHANDLE hDev, ULONG) try {
  SKF_LOCK;
  return get<Device>(hDev, Kind::device) ? SAR_OK : SAR_INVALIDHANDLEERR;
} KOVA_ENTRY_END(SAR_FAIL)
ULONG SKF_UnlockDev(DEVHANDLE hDev) try {
  SKF_LOCK;
  return get<Device>(hDev, Kind::device) ? SAR_OK : SAR_INVALIDHANDLEERR;
} KOVA_ENTRY_END(SAR_FAIL)
// A software key has no card to send commands to.
ULONG SKF_Transmit(DEVHANDLE, BYTE*, ULONG, BYTE*, ULONG*) { return SAR_NOTSUPPORTYETERR; }

// ---- Access control ----

ULONG SKF_DevAuth(DEVHANDLE hDev, BYTE* pbAuthData, ULONG ulLen) try {
  SKF_LOCK;
  Device* d = get<Device>(hDev, Kind::device);
  if (!d) return SAR_INVALIDHANDLEERR;
  if (!pbAuthData || ulLen != 16) return SAR_INVALIDPARAMERR;
  softtoken::Token t;
  if (ULONG rc = read_token(d, &t)) return rc;
  // The authentication value is the device's last random (8 bytes, zero
  // padded to a block) enciphered with the device key.
  if (d->challenge.size() < 8) return SAR_FAIL;
  std::string block = d->challenge.substr(0, 8) + std::string(8, '\0');
  const std::string key = softtoken::from_hex(t.dev_auth_key);
  d->challenge.clear();
  if (key.size() != 16) return SAR_FAIL;
  std::string expected;
  if (!kova::ossl::EcbPass(EVP_sm4_ecb(), key, reinterpret_cast<const BYTE*>(block.data()), 16, true, &expected) ||
      CRYPTO_memcmp(expected.data(), pbAuthData, 16) != 0)
    return SAR_FAIL;
  d->authenticated = true;
  return SAR_OK;
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_ChangeDevAuthKey(DEVHANDLE hDev, BYTE* pbKeyValue, ULONG ulKeyLen) try {
  SKF_LOCK;
  Device* d = get<Device>(hDev, Kind::device);
  if (!d) return SAR_INVALIDHANDLEERR;
  if (!pbKeyValue || ulKeyLen != 16) return SAR_INVALIDPARAMERR;
  if (!d->authenticated) return SAR_FAIL;
  return with_token(d, [&](softtoken::Token& t) {
    t.dev_auth_key = softtoken::to_hex(bytes(pbKeyValue, 16));
    return SAR_OK;
  });
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_VerifyPIN(HAPPLICATION hApplication, ULONG ulPINType, LPCSTR szPIN, ULONG* pulRetryCount) try {
  SKF_LOCK;
  Application* a = get<Application>(hApplication, Kind::app);
  if (!a) return SAR_INVALIDHANDLEERR;
  if (!szPIN || (ulPINType != USER_TYPE && ulPINType != ADMIN_TYPE)) return SAR_INVALIDPARAMERR;
  const ULONG result = verify_app_pin(a, ulPINType, szPIN, pulRetryCount);
  (ulPINType == USER_TYPE ? a->user_verified : a->admin_verified) = result == SAR_OK;
  return result;
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_ChangePIN(HAPPLICATION hApplication, ULONG ulPINType, LPCSTR szOldPin, LPCSTR szNewPin, ULONG* pulRetryCount) try {
  SKF_LOCK;
  Application* a = get<Application>(hApplication, Kind::app);
  if (!a) return SAR_INVALIDHANDLEERR;
  if (!szOldPin || !szNewPin || (ulPINType != USER_TYPE && ulPINType != ADMIN_TYPE)) return SAR_INVALIDPARAMERR;
  if (!pin_len_ok(szNewPin)) return SAR_PIN_LEN_RANGE;
  return verify_app_pin(a, ulPINType, szOldPin, pulRetryCount, [&](softtoken::App& app) {
    softtoken::Pin& p = ulPINType == USER_TYPE ? app.user_pin : app.so_pin;
    p = softtoken::make_pin(szNewPin, p.max_retries);
  });
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_GetPINInfo(HAPPLICATION hApplication, ULONG ulPINType, ULONG* pulMaxRetryCount, ULONG* pulRemainRetryCount,
                     BOOL* pbDefaultPin) try {
  SKF_LOCK;
  Application* a = get<Application>(hApplication, Kind::app);
  if (!a) return SAR_INVALIDHANDLEERR;
  if (!pulMaxRetryCount || !pulRemainRetryCount || !pbDefaultPin) return SAR_INVALIDPARAMERR;
  softtoken::Token t;
  softtoken::App* app = nullptr;
  if (ULONG rc = read_app(a, &t, &app, true)) return rc;
  const softtoken::Pin& p = ulPINType == USER_TYPE ? app->user_pin : app->so_pin;
  *pulMaxRetryCount = static_cast<ULONG>(p.max_retries);
  *pulRemainRetryCount = static_cast<ULONG>(std::max(0, p.retries_left));
  *pbDefaultPin = p.is_default ? TRUE : FALSE;
  return SAR_OK;
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_UnblockPIN(HAPPLICATION hApplication, LPCSTR szAdminPIN, LPCSTR szNewUserPIN, ULONG* pulRetryCount) try {
  SKF_LOCK;
  Application* a = get<Application>(hApplication, Kind::app);
  if (!a) return SAR_INVALIDHANDLEERR;
  if (!szAdminPIN || !szNewUserPIN) return SAR_INVALIDPARAMERR;
  if (!pin_len_ok(szNewUserPIN)) return SAR_PIN_LEN_RANGE;
  return verify_app_pin(a, ADMIN_TYPE, szAdminPIN, pulRetryCount, [&](softtoken::App& app) {
    app.user_pin = softtoken::make_pin(szNewUserPIN, app.user_pin.max_retries);
  });
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_ClearSecureState(HAPPLICATION hApplication) try {
  SKF_LOCK;
  Application* a = get<Application>(hApplication, Kind::app);
  if (!a) return SAR_INVALIDHANDLEERR;
  a->user_verified = a->admin_verified = false;
  return SAR_OK;
} KOVA_ENTRY_END(SAR_FAIL)

// ---- Applications ----

ULONG SKF_CreateApplication(DEVHANDLE hDev, LPCSTR szAppName, LPCSTR szAdminPin, DWORD dwAdminPinRetryCount,
                            LPCSTR szUserPin, DWORD dwUserPinRetryCount, DWORD dwCreateFileRights,
                            HAPPLICATION* phApplication) try {
  SKF_LOCK;
  Device* d = get<Device>(hDev, Kind::device);
  if (!d) return SAR_INVALIDHANDLEERR;
  if (!phApplication || !name_ok(szAppName, 32) || !szAdminPin || !szUserPin) return SAR_INVALIDPARAMERR;
  if (!pin_len_ok(szAdminPin) || !pin_len_ok(szUserPin)) return SAR_PIN_LEN_RANGE;
  if (dwAdminPinRetryCount < 1 || dwAdminPinRetryCount > 15 || dwUserPinRetryCount < 1 || dwUserPinRetryCount > 15)
    return SAR_INVALIDPARAMERR;
  if (!d->authenticated) return SAR_FAIL;
  ULONG rc = with_token(d, [&](softtoken::Token& t) {
    if (t.app(szAppName)) return static_cast<ULONG>(SAR_APPLICATION_EXISTS);
    softtoken::App app;
    app.name = szAppName;
    app.so_pin = softtoken::make_pin(szAdminPin, static_cast<int>(dwAdminPinRetryCount));
    app.user_pin = softtoken::make_pin(szUserPin, static_cast<int>(dwUserPinRetryCount));
    app.create_file_rights = dwCreateFileRights;
    t.apps.push_back(std::move(app));
    return static_cast<ULONG>(SAR_OK);
  });
  if (rc) return rc;
  *phApplication = open_app(d, szAppName);
  return SAR_OK;
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_EnumApplication(DEVHANDLE hDev, LPSTR szAppName, ULONG* pulSize) try {
  SKF_LOCK;
  Device* d = get<Device>(hDev, Kind::device);
  if (!d) return SAR_INVALIDHANDLEERR;
  softtoken::Token t;
  if (ULONG rc = read_token(d, &t)) return rc;
  return put_names(t.apps, szAppName, pulSize);
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_DeleteApplication(DEVHANDLE hDev, LPCSTR szAppName) try {
  SKF_LOCK;
  Device* d = get<Device>(hDev, Kind::device);
  if (!d) return SAR_INVALIDHANDLEERR;
  if (!szAppName) return SAR_INVALIDPARAMERR;
  if (!d->authenticated) return SAR_FAIL;
  return with_token(d, [&](softtoken::Token& t) {
    auto it = find_named(t.apps, szAppName);
    if (it == t.apps.end()) return static_cast<ULONG>(SAR_APPLICATION_NOT_EXISTS);
    t.apps.erase(it);
    return static_cast<ULONG>(SAR_OK);
  });
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_OpenApplication(DEVHANDLE hDev, LPCSTR szAppName, HAPPLICATION* phApplication) try {
  SKF_LOCK;
  Device* d = get<Device>(hDev, Kind::device);
  if (!d) return SAR_INVALIDHANDLEERR;
  if (!szAppName || !phApplication) return SAR_INVALIDPARAMERR;
  softtoken::Token t;
  if (ULONG rc = read_token(d, &t)) return rc;
  if (!t.app(szAppName)) return SAR_APPLICATION_NOT_EXISTS;
  *phApplication = open_app(d, szAppName);
  return SAR_OK;
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_CloseApplication(HAPPLICATION hApplication) try {
  SKF_LOCK;
  if (!get<Application>(hApplication, Kind::app)) return SAR_INVALIDHANDLEERR;
  drop_children(hApplication);
  drop(hApplication);
  return SAR_OK;
} KOVA_ENTRY_END(SAR_FAIL)

// ---- Files ----

ULONG SKF_CreateFile(HAPPLICATION hApplication, LPCSTR szFileName, ULONG ulFileSize, ULONG ulReadRights,
                     ULONG ulWriteRights) try {
  SKF_LOCK;
  Application* a = get<Application>(hApplication, Kind::app);
  if (!a) return SAR_INVALIDHANDLEERR;
  if (!name_ok(szFileName, 32)) return SAR_NAMELENERR;
  return with_app(a, [&](softtoken::Token& t, softtoken::App& app) {
    if (!rights_ok(a, app.create_file_rights)) return static_cast<ULONG>(SAR_USER_NOT_LOGGED_IN);
    if (app.file(szFileName)) return static_cast<ULONG>(SAR_FILE_ALREADY_EXIST);
    if (t.used_space() + ulFileSize + 64 > t.total_space) return static_cast<ULONG>(SAR_NO_ROOM);
    softtoken::File f;
    f.name = szFileName;
    f.read_rights = ulReadRights;
    f.write_rights = ulWriteRights;
    f.data.assign(ulFileSize, '\0');
    app.files.push_back(std::move(f));
    return static_cast<ULONG>(SAR_OK);
  });
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_DeleteFile(HAPPLICATION hApplication, LPCSTR szFileName) try {
  SKF_LOCK;
  Application* a = get<Application>(hApplication, Kind::app);
  if (!a) return SAR_INVALIDHANDLEERR;
  if (!szFileName) return SAR_INVALIDPARAMERR;
  return with_app(a, [&](softtoken::Token&, softtoken::App& app) {
    auto it = find_named(app.files, szFileName);
    if (it == app.files.end()) return static_cast<ULONG>(SAR_FILE_NOT_EXIST);
    if (!rights_ok(a, it->write_rights)) return static_cast<ULONG>(SAR_USER_NOT_LOGGED_IN);
    app.files.erase(it);
    return static_cast<ULONG>(SAR_OK);
  });
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_EnumFiles(HAPPLICATION hApplication, LPSTR szFileList, ULONG* pulSize) try {
  SKF_LOCK;
  Application* a = get<Application>(hApplication, Kind::app);
  if (!a) return SAR_INVALIDHANDLEERR;
  softtoken::Token t;
  softtoken::App* app = nullptr;
  if (ULONG rc = read_app(a, &t, &app)) return rc;
  return put_names(app->files, szFileList, pulSize);
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_GetFileInfo(HAPPLICATION hApplication, LPCSTR szFileName, FILEATTRIBUTE* pFileInfo) try {
  SKF_LOCK;
  Application* a = get<Application>(hApplication, Kind::app);
  if (!a) return SAR_INVALIDHANDLEERR;
  if (!szFileName || !pFileInfo) return SAR_INVALIDPARAMERR;
  softtoken::Token t;
  softtoken::File* f = nullptr;
  if (ULONG rc = read_file(a, szFileName, &t, &f)) return rc;
  FILEATTRIBUTE i{};
  std::strncpy(i.FileName, f->name.c_str(), sizeof i.FileName - 1);
  i.FileSize = static_cast<ULONG>(f->data.size());
  i.ReadRights = f->read_rights;
  i.WriteRights = f->write_rights;
  *pFileInfo = i;
  return SAR_OK;
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_ReadFile(HAPPLICATION hApplication, LPCSTR szFileName, ULONG ulOffset, ULONG ulSize, BYTE* pbOutData,
                   ULONG* pulOutLen) try {
  SKF_LOCK;
  Application* a = get<Application>(hApplication, Kind::app);
  if (!a) return SAR_INVALIDHANDLEERR;
  if (!szFileName || !pulOutLen) return SAR_INVALIDPARAMERR;
  softtoken::Token t;
  softtoken::File* f = nullptr;
  if (ULONG rc = read_file(a, szFileName, &t, &f)) return rc;
  if (!rights_ok(a, f->read_rights)) return SAR_USER_NOT_LOGGED_IN;
  if (ulOffset > f->data.size()) return SAR_INDATAERR;
  const std::string part = f->data.substr(ulOffset, ulSize);
  return put(part, pbOutData, pulOutLen);
} KOVA_ENTRY_END(SAR_FAIL)

// A file grows with what is written to it, so that a file made with size 0
// can take its content later.
ULONG SKF_WriteFile(HAPPLICATION hApplication, LPCSTR szFileName, ULONG ulOffset, BYTE* pbData, ULONG ulSize) try {
  SKF_LOCK;
  Application* a = get<Application>(hApplication, Kind::app);
  if (!a) return SAR_INVALIDHANDLEERR;
  if (!szFileName || (!pbData && ulSize)) return SAR_INVALIDPARAMERR;
  return with_app(a, [&](softtoken::Token& t, softtoken::App& app) {
    softtoken::File* f = app.file(szFileName);
    if (!f) return static_cast<ULONG>(SAR_FILE_NOT_EXIST);
    if (!rights_ok(a, f->write_rights)) return static_cast<ULONG>(SAR_USER_NOT_LOGGED_IN);
    if (ulOffset > f->data.size()) return static_cast<ULONG>(SAR_INDATAERR);
    const size_t end = static_cast<size_t>(ulOffset) + ulSize;
    if (end > f->data.size() && t.used_space() + (end - f->data.size()) > t.total_space) return static_cast<ULONG>(SAR_NO_ROOM);
    if (end > f->data.size()) f->data.resize(end);
    if (ulSize) std::memcpy(&f->data[ulOffset], pbData, ulSize);
    return static_cast<ULONG>(SAR_OK);
  });
} KOVA_ENTRY_END(SAR_FAIL)

// ---- Containers ----

ULONG SKF_CreateContainer(HAPPLICATION hApplication, LPCSTR szContainerName, HCONTAINER* phContainer) try {
  SKF_LOCK;
  Application* a = get<Application>(hApplication, Kind::app);
  if (!a) return SAR_INVALIDHANDLEERR;
  if (!phContainer || !name_ok(szContainerName, MAX_CONTAINER_NAME_SIZE)) return SAR_INVALIDPARAMERR;
  if (!a->user_verified) return SAR_USER_NOT_LOGGED_IN;
  ULONG rc = with_app(a, [&](softtoken::Token&, softtoken::App& app) {
    if (app.container(szContainerName)) return static_cast<ULONG>(SAR_FAIL);
    if (app.containers.size() >= 8) return static_cast<ULONG>(SAR_REACH_MAX_CONTAINER_COUNT);
    softtoken::Container c;
    c.name = szContainerName;
    app.containers.push_back(std::move(c));
    return static_cast<ULONG>(SAR_OK);
  });
  if (rc) return rc;
  *phContainer = open_container(a, szContainerName);
  return SAR_OK;
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_DeleteContainer(HAPPLICATION hApplication, LPCSTR szContainerName) try {
  SKF_LOCK;
  Application* a = get<Application>(hApplication, Kind::app);
  if (!a) return SAR_INVALIDHANDLEERR;
  if (!szContainerName) return SAR_INVALIDPARAMERR;
  if (!a->user_verified) return SAR_USER_NOT_LOGGED_IN;
  return with_app(a, [&](softtoken::Token&, softtoken::App& app) {
    auto it = find_named(app.containers, szContainerName);
    if (it == app.containers.end()) return static_cast<ULONG>(SAR_FAIL);
    app.containers.erase(it);
    return static_cast<ULONG>(SAR_OK);
  });
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_OpenContainer(HAPPLICATION hApplication, LPCSTR szContainerName, HCONTAINER* phContainer) try {
  SKF_LOCK;
  Application* a = get<Application>(hApplication, Kind::app);
  if (!a) return SAR_INVALIDHANDLEERR;
  if (!szContainerName || !phContainer) return SAR_INVALIDPARAMERR;
  softtoken::Token t;
  softtoken::App* app = nullptr;
  if (ULONG rc = read_app(a, &t, &app)) return rc;
  if (!app->container(szContainerName)) return SAR_FAIL;
  Container* c = open_container(a, szContainerName);
  reload_keys(c);
  *phContainer = c;
  return SAR_OK;
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_CloseContainer(HCONTAINER hContainer) try {
  SKF_LOCK;
  return drop(get<Container>(hContainer, Kind::container)) ? SAR_OK : SAR_INVALIDHANDLEERR;
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_EnumContainer(HAPPLICATION hApplication, LPSTR szContainerName, ULONG* pulSize) try {
  SKF_LOCK;
  Application* a = get<Application>(hApplication, Kind::app);
  if (!a) return SAR_INVALIDHANDLEERR;
  softtoken::Token t;
  softtoken::App* app = nullptr;
  if (ULONG rc = read_app(a, &t, &app)) return rc;
  return put_names(app->containers, szContainerName, pulSize);
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_GetContainerType(HCONTAINER hContainer, ULONG* pulContainerType) try {
  SKF_LOCK;
  Container* c = get<Container>(hContainer, Kind::container);
  if (!c) return SAR_INVALIDHANDLEERR;
  if (!pulContainerType) return SAR_INVALIDPARAMERR;
  EVP_PKEY* k = key_of(c, true);
  if (!k) k = key_of(c, false);
  *pulContainerType = !k ? CONTAINER_EMPTY : EVP_PKEY_is_a(k, "RSA") ? CONTAINER_RSA : CONTAINER_ECC;
  return SAR_OK;
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_ImportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG ulCertLen) try {
  SKF_LOCK;
  Container* c = get<Container>(hContainer, Kind::container);
  if (!c) return SAR_INVALIDHANDLEERR;
  if (!pbCert || ulCertLen == 0 || ulCertLen > 8192) return SAR_INVALIDPARAMERR;
  if (!c->app->user_verified) return SAR_USER_NOT_LOGGED_IN;
  const unsigned char* p = pbCert;
  if (!kova::ossl::Cert(d2i_X509(nullptr, &p, static_cast<long>(ulCertLen)))) return SAR_INDATAERR;
  return container_op(c, [&](softtoken::Container& sc) {
    (bSignFlag ? sc.sign_cert : sc.enc_cert) = bytes(pbCert, ulCertLen);
    return static_cast<ULONG>(SAR_OK);
  });
} KOVA_ENTRY_END(SAR_FAIL)

ULONG SKF_ExportCertificate(HCONTAINER hContainer, BOOL bSignFlag, BYTE* pbCert, ULONG* pulCertLen) try {
  SKF_LOCK;
  Container* c = get<Container>(hContainer, Kind::container);
  if (!c) return SAR_INVALIDHANDLEERR;
  if (!pulCertLen) return SAR_INVALIDPARAMERR;
  softtoken::Token t;
  softtoken::Container* sc = nullptr;
  if (ULONG rc = read_container(c, &t, &sc)) return rc;
  const std::string& der = bSignFlag ? sc->sign_cert : sc->enc_cert;
  if (der.empty()) return SAR_CERTNOTFOUNTERR;
  return put(der, pbCert, pulCertLen);
} KOVA_ENTRY_END(SAR_FAIL)

// Key agreement is not offered by the software key.
ULONG SKF_GenerateAgreementDataWithECC(HCONTAINER, ULONG, ECCPUBLICKEYBLOB*, BYTE*, ULONG, HANDLE*) try {
  return SAR_NOTSUPPORTYETERR;
} KOVA_ENTRY_END(SAR_FAIL)
ULONG SKF_GenerateAgreementDataAndKeyWithECC(HANDLE, ULONG, ECCPUBLICKEYBLOB*, ECCPUBLICKEYBLOB*, ECCPUBLICKEYBLOB*, BYTE*,
                                             ULONG, BYTE*, ULONG, HANDLE*) try {
  return SAR_NOTSUPPORTYETERR;
} KOVA_ENTRY_END(SAR_FAIL)
ULONG SKF_GenerateKeyWithECC(HANDLE, ECCPUBLICKEYBLOB*, ECCPUBLICKEYBLOB*, BYTE*, ULONG, HANDLE*) try {
  return SAR_NOTSUPPORTYETERR;
} KOVA_ENTRY_END(SAR_FAIL)
