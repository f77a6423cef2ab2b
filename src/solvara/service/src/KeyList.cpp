#include "KeyList.h"

#include <setupapi.h>

#include <algorithm>
#include <cstring>
#include <map>

#include "Base64.h"
#include "CertUtil.h"
#include "ServiceLog.h"
#include "annotated_mutex.h"

namespace {
// A list of names as SKF gives them: each NUL-terminated, an empty name ends it.
std::vector<std::string> split_names(const std::vector<char>& buf) {
  std::vector<std::string> out;
  size_t i = 0;
  while (i < buf.size() && buf[i]) {
    std::string name(&buf[i]);
    out.push_back(name);
    i += name.size() + 1;
  }
  return out;
}

std::string lower(std::string s) {
  for (auto& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}
}  // namespace

namespace {
CertFacts parse_facts(const std::vector<BYTE>& der) {
  CertFacts f;
  CertHolder h;
  if (ParseCertificate(der.data(), static_cast<DWORD>(der.size()), &h.context) != 0) return f;
  char text[500] = {};
  DWORD len = sizeof text;
  if (GetCertSerialHex(h, text, &len) == 0) f.serial = text;
  len = sizeof text;
  if (GetCertSubjectString(h, text, &len) == 0) f.subject = text;
  GetCertKeyAlgorithm(h, &f.sm2);
  GetCertSignAlgorithm(h, &f.sign_alg);
  CertFreeCertificateContext(h.context);
  return f;
}

// Keys carry a few certificates each; the bound only stops a stream of
// changing certificates from growing the map.
constexpr size_t kMaxKeptFacts = 64;
kova::Mutex g_facts_lock;
std::map<std::vector<BYTE>, CertFacts> g_facts GUARDED_BY(g_facts_lock);
}  // namespace

CertFacts CertFactsOf(const std::vector<BYTE>& der) {
  {
    kova::MutexLock g(g_facts_lock);
    auto it = g_facts.find(der);
    if (it != g_facts.end()) return it->second;
  }
  CertFacts f = parse_facts(der);
  kova::MutexLock g(g_facts_lock);
  if (g_facts.size() >= kMaxKeptFacts) g_facts.clear();
  g_facts.emplace(der, f);
  return f;
}

std::string SerialTextOf(const std::vector<BYTE>& der) { return CertFactsOf(der).serial; }

bool IsNative64Bit() {
  HMODULE k32 = GetModuleHandleW(L"kernel32.dll");
  if (!k32) return false;
  using Fn = void (*)(void*);
  auto fn = reinterpret_cast<Fn>(GetProcAddress(k32, "GetNativeSystemInfo"));
  if (!fn) return false;
  struct {
    WORD arch;
    BYTE rest[64];
  } info{};
  fn(&info);
  return info.arch == 9 || info.arch == 6;
}

void CKeyList::Refresh() {
  kova::RecursiveMutexLock g(lock_);
  ReleaseKeys();
  EnumUsbDevices();
  LoadKeyCerts();
  built_ = true;
}

bool CKeyList::StillCurrent(const CertEntry& e) {
  if (!built_ || !e.binding) return false;
  // A key pulled, another plugged, a provider pointed at another library.
  UsbScan now;
  if (!ScanUsbDevices(&now, false) || now.instance_ids != instance_ids_ || now.libraries.size() != libraries_.size())
    return false;
  for (size_t i = 0; i < libraries_.size(); ++i) {
    const UkeyDllEntry& lib = libraries_[i];
    if (now.libraries[i].csp_name != lib.csp_name || now.libraries[i].path != lib.path || !lib.bound || !lib.binding ||
        !lib.binding->FileUnchanged())
      return false;
  }
  // The key's handles still reach it (a vendor's handle may die with a key
  // pulled and plugged in again between two requests), and its certificate
  // was not replaced, its container or its token not removed.
  UkeyInterfaces* b = e.binding;
  DEVINFO info{};
  if (b->m_PSKF_GetDevInfo(e.hDev, &info)) return false;
  const BOOL sign = e.sign ? TRUE : FALSE;
  ULONG len = 0;
  if (b->m_PSKF_ExportCertificate(e.hCon, sign, nullptr, &len) || len != e.der.size()) return false;
  std::vector<BYTE> der(len);
  if (b->m_PSKF_ExportCertificate(e.hCon, sign, der.data(), &len) || len != e.der.size() || der != e.der) return false;
  // A refresh opened every application anew, none of them logged in: a PIN
  // verified for one request is not taken for the next.
  std::vector<HAPPLICATION> cleared;
  for (const auto& c : certs_) {
    if (std::find(cleared.begin(), cleared.end(), c.hApp) != cleared.end()) continue;
    cleared.push_back(c.hApp);
    c.binding->m_PSKF_ClearSecureState(c.hApp);
  }
  return true;
}

const RegwinEntry* CKeyList::FindRegwinEntry(const std::string& vid, const std::string& pid) const {
  for (const auto& r : regwin_)
    if (r.vid == vid && r.pid == pid) return &r;
  return nullptr;
}

bool CKeyList::IsUkeyDllListed(const std::string& csp) const {
  return std::any_of(libraries_.begin(), libraries_.end(), [&](const UkeyDllEntry& e) { return e.csp_name == csp; });
}

std::string CKeyList::GetSkfDllPath(const RegwinEntry& row) const {
  std::string key = std::string(IsNative64Bit() ? "SOFTWARE\\Wow6432Node\\Microsoft\\Cryptography\\Defaults\\Provider\\"
                                                : "SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider\\") +
                    row.csp_name;
  HKEY h = nullptr;
  if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, key.c_str(), 0, KEY_READ, &h) != ERROR_SUCCESS) return {};
  auto read = [&](const char* name, std::string* out) {
    char buf[260] = {};
    DWORD size = sizeof buf;
    if (RegQueryValueExA(h, name, nullptr, nullptr, reinterpret_cast<BYTE*>(buf), &size) != ERROR_SUCCESS) return false;
    *out = std::string(buf, strnlen(buf, sizeof buf));
    return true;
  };
  std::string path;
  if (!row.value_name.empty()) {
    if (read(row.value_name.c_str(), &path))
      SvcLogInfo("DevName=%s, %s=%s", row.csp_name.c_str(), row.value_name.c_str(), path.c_str());
  } else if (read("SKFImage Path", &path)) {
    SvcLogInfo("DevName=%s, PID=%s, VID=%s, SKFImage Path=%s", row.csp_name.c_str(), row.pid.c_str(), row.vid.c_str(),
               path.c_str());
  } else if (read("Image Path", &path)) {
    SvcLogInfo("DevName=%s, Image Path=%s", row.csp_name.c_str(), path.c_str());
  } else if (read("realPath", &path)) {
    SvcLogInfo("DevName=%s, realPath=%s", row.csp_name.c_str(), path.c_str());
  }
  RegCloseKey(h);
  return path;
}

bool CKeyList::ScanUsbDevices(UsbScan* out, bool beside_list) {
  HDEVINFO set = SetupDiGetClassDevsA(nullptr, nullptr, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
  if (set == INVALID_HANDLE_VALUE) {
    MessageBoxW(nullptr, L"获取系统设备列表失败", L"Solvara", MB_OK);
    return false;
  }
  SP_DEVINFO_DATA info{};
  info.cbSize = sizeof info;
  for (DWORD i = 0; SetupDiEnumDeviceInfo(set, i, &info); ++i) {
    char id[260] = {};
    if (!SetupDiGetDeviceInstanceIdA(set, &info, id, sizeof id, nullptr)) {
      MessageBoxW(nullptr, L"获取设备识别字符串失败", L"Solvara", MB_OK);
      break;
    }
    std::string text = lower(id);
    if (text.compare(0, 3, "usb") != 0) continue;
    size_t v = text.find("vid_");
    if (v == std::string::npos) continue;
    size_t amp = text.find('&', v);
    std::string vid = text.substr(v, amp == std::string::npos ? std::string::npos : amp - v);
    std::string pid;
    if (amp != std::string::npos) {
      size_t p = text.find("pid_", amp);
      if (p != std::string::npos) {
        size_t slash = text.find('\\', p);
        size_t next_amp = text.find('&', p);
        if (slash != std::string::npos) pid = text.substr(p, std::min(slash, next_amp) - p);
      }
    }
    if (vid.empty() || pid.empty() || amp == std::string::npos) continue;
    out->devices.push_back({vid, pid});
    // As written: a serial's case is its own.
    out->instance_ids.push_back(id);
    SvcLogInfo("VID=%s,PID=%s", vid.c_str(), pid.c_str());
    const RegwinEntry* row = FindRegwinEntry(vid, pid);
    if (!row || (beside_list && IsUkeyDllListed(row->csp_name)) ||
        std::any_of(out->libraries.begin(), out->libraries.end(),
                    [&](const UkeyDllEntry& e) { return e.csp_name == row->csp_name; }))
      continue;
    SvcLogInfo("DevName=%s", row->csp_name.c_str());
    std::string path = GetSkfDllPath(*row);
    if (path.empty()) {
      SvcLogError("UKey name=%s,dll path is empty", row->csp_name.c_str());
      continue;
    }
    UkeyDllEntry e;
    e.csp_name = row->csp_name;
    e.path = path;
    out->libraries.push_back(std::move(e));
  }
  SetupDiDestroyDeviceInfoList(set);
  return true;
}

void CKeyList::EnumUsbDevices() {
  kova::RecursiveMutexLock g(lock_);
  UsbScan scan;
  if (!ScanUsbDevices(&scan, true)) return;
  devices_.insert(devices_.end(), scan.devices.begin(), scan.devices.end());
  instance_ids_ = std::move(scan.instance_ids);
  for (auto& e : scan.libraries) libraries_.push_back(std::move(e));
}

void CKeyList::LoadKeyCerts() {
  kova::RecursiveMutexLock g(lock_);
  for (auto& lib : libraries_) {
    lib.binding = std::make_unique<UkeyInterfaces>(lib.csp_name, lib.path);
    g_readUKey = lib.binding.get();
    lib.bound = lib.binding->ImportUkeyInterfaces(lib.path);
    if (lib.bound) ReadLibrary(lib.binding.get());
  }
  // A library no present key needs any more is not kept loaded: its vendor
  // may update it while no key of theirs is plugged.
  ReleaseUnusedSkfLibraries();
}

void CKeyList::ReadLibrary(UkeyInterfaces* b) {
  std::vector<char> devs;
  ULONG size = 0;
  ULONG rv = b->m_PSKF_EnumDev(TRUE, nullptr, &size);
  if (rv) return;
  if (size <= 1) {
    SvcLogError("No Device!\n");
    return;
  }
  devs.assign(size + 1, 0);
  if (b->m_PSKF_EnumDev(TRUE, devs.data(), &size)) return;
  for (const auto& dev_name : split_names(devs)) {
    SvcLogInfo("find Device %s\n", dev_name.c_str());
    DEVHANDLE dev = nullptr;
    if (b->m_PSKF_ConnectDev(dev_name.c_str(), &dev)) continue;
    b->connected.push_back(dev);
    SvcLogInfo("Connect Device %s\n", dev_name.c_str());
    b->hDev = dev;
    std::vector<char> apps;
    size = 0;
    if (b->m_PSKF_EnumApplication(dev, nullptr, &size)) continue;
    if (size < 2) {
      SvcLogError("No Application!\n");
      continue;
    }
    apps.assign(size + 1, 0);
    if (b->m_PSKF_EnumApplication(dev, apps.data(), &size)) continue;
    for (const auto& app_name : split_names(apps)) {
      HAPPLICATION app = nullptr;
      if (ULONG r = b->m_PSKF_OpenApplication(dev, app_name.c_str(), &app)) {
        SvcLogInfo("Application name=%s", app_name.c_str());
        SkfFailed("SKF_OpenApplication", r);
        continue;
      }
      SvcLogInfo("find Application %s\n", app_name.c_str());
      std::vector<char> cons;
      size = 0;
      if (b->m_PSKF_EnumContainer(app, nullptr, &size)) continue;
      if (size < 2) {
        SvcLogError("No Container!\n");
        continue;
      }
      cons.assign(size + 1, 0);
      if (b->m_PSKF_EnumContainer(app, cons.data(), &size)) continue;
      for (const auto& con_name : split_names(cons)) {
        SvcLogInfo("Find Container %s \n", con_name.c_str());
        HCONTAINER con = nullptr;
        if (ULONG r = b->m_PSKF_OpenContainer(app, con_name.c_str(), &con)) {
          SvcLogError("m_PSKF_OpenContainer return %d", static_cast<int>(r));
          continue;
        }
        std::string location = (app_name + dev_name + "||" + app_name + "||" + con_name).substr(0, 500);
        bool any = false;
        for (int sign : {1, 0}) {
          ULONG len = 0;
          if (b->m_PSKF_ExportCertificate(con, sign ? TRUE : FALSE, nullptr, &len) || len == 0) continue;
          CertEntry e;
          e.der.assign(len, 0);
          if (b->m_PSKF_ExportCertificate(con, sign ? TRUE : FALSE, e.der.data(), &len)) continue;
          e.der.resize(len);
          e.hDev = dev;
          e.hApp = app;
          e.hCon = con;
          e.sign = sign;
          e.binding = b;
          e.location = location;
          certs_.push_back(std::move(e));
          any = true;
          SvcLogInfo(sign ? "Get signed cert: DevName=%s,AppName=%s,ContainerName=%s,CertLen=%d"
                          : "Get encrypt cert: DevName=%s,AppName=%s,ContainerName=%s,CertLen=%d",
                     dev_name.c_str(), app_name.c_str(), con_name.c_str(), static_cast<int>(len));
        }
        if (!any) b->m_PSKF_CloseContainer(con);
      }
    }
  }
}

void CKeyList::ReleaseKeys() {
  kova::RecursiveMutexLock g(lock_);
  for (auto& e : certs_) {
    if (e.con_closed) continue;
    e.binding->m_PSKF_CloseContainer(e.hCon);
    for (auto& o : certs_)
      if (o.hCon == e.hCon) o.con_closed = true;
  }
  for (auto& e : certs_) {
    if (e.app_closed) continue;
    e.binding->m_PSKF_CloseApplication(e.hApp);
    for (auto& o : certs_)
      if (o.hApp == e.hApp) o.app_closed = true;
  }
  certs_.clear();
  built_ = false;
  g_readUKey = nullptr;
  libraries_.clear();  // frees every library with its binding
  devices_.clear();
}

CertEntry* CKeyList::FindCertBySerial(const std::string& serial, int first) {
  kova::RecursiveMutexLock g(lock_);
  // Reading every key again for each request cost more than the signature's
  // own work besides the PIN's hash; the entry asked for is checked instead.
  if (!first) {
    for (auto& e : certs_)
      if (SerialTextOf(e.der) == serial) {
        if (StillCurrent(e)) return &e;
        break;
      }
  }
  Refresh();
  for (auto& e : certs_) {
    if (first || SerialTextOf(e.der) == serial) return &e;
  }
  return nullptr;
}

CertEntry* CKeyList::FindCertByBase64(const std::string& base64) {
  kova::RecursiveMutexLock g(lock_);
  Refresh();
  for (auto& e : certs_) {
    if (Base64Encode(e.der.data(), e.der.size()) == base64) return &e;
  }
  return nullptr;
}
