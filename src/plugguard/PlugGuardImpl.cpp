// PlugGuard.dll: the browser-control module. Logs into the process's shared
// repository. The WebLink binding, the lock and the registered callback are
// the library's: one manager per process.
#include <io.h>
#include <windows.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "CUser.h"
#include "CheckFile.h"
#include "ICControlManager.h"
#include "IKovaHttp.h"
#include "KovaLogging.h"
#include "Md5.h"
#include "PackageCheck.h"
#include "VersionInfo.h"
#include "VersionListFetch.h"
#include "XmlConfig.h"
#include "entry_guard.h"

KOVA_LOGGING_SHARED

namespace Kova {

namespace {

HMODULE g_weblink = nullptr;
IKovaHttp* g_http = nullptr;
CRITICAL_SECTION g_lock;
bool g_lock_made = false;
ControlCallback g_callback = nullptr;

class Hold {
 public:
  Hold() {
    if (g_lock_made) EnterCriticalSection(&g_lock);
  }
  ~Hold() {
    if (g_lock_made) LeaveCriticalSection(&g_lock);
  }
  Hold(const Hold&) = delete;
  Hold& operator=(const Hold&) = delete;
};

std::string ansi(const std::wstring& w) {
  CUser u;
  return u.WStrToStr(w);
}

std::wstring wide(const std::string& a) {
  CUser u;
  return u.StrToWStr(a);
}

void LoadWebLink() {
  g_weblink = LoadLibraryW(L"WebLink.dll");
  if (!g_weblink) return;
  auto factory = reinterpret_cast<GetKovaHttpFn>(GetProcAddress(g_weblink, "GetKovaHttp"));
  if (factory) g_http = factory();
}

// What an update left behind for its caller.
enum class UpdateResult { kFailed, kCurrent, kUpdated };

}  // namespace

class CControlManagerImpl : public ICControlManager {
 public:
  ~CControlManagerImpl() override {
    controls_.clear();
    update_list_.clear();
    // The WebLink object cannot outlive its library.
    delete g_http;
    g_http = nullptr;
    if (g_weblink) FreeLibrary(g_weblink);
    g_weblink = nullptr;
    g_callback = nullptr;
    if (g_lock_made) DeleteCriticalSection(&g_lock);
    g_lock_made = false;
  }

  int GetCheckedCount() override try {
    Hold hold;
    LoadCfg();
    return static_cast<int>(controls_.size());
  }
  KOVA_ENTRY_END(0)

  int Check(const std::string& type, ControlCallback cb, void* user) override try {
    LOG(INFO) << "Enter "
              << "Kova::CControlManagerImpl::Check";
    Hold hold;
    if (cb) g_callback = cb;
    LoadCfg();
    std::vector<VersionInfo> versions;
    if (GetVersionInfoFromServer(&versions) != 0) LOG(ERROR) << "Failed to GetVersionInfoFromServer ";
    CCheckFile checker;
    for (tagOCXControlInfo& r : controls_) {
      const VersionInfo* entry = nullptr;
      for (const VersionInfo& v : versions) {
        if (v.verName == wide(r.name)) {
          entry = &v;
          break;
        }
      }
      if (Qualifies(type, r.appType)) checker.CheckControl(&r);
      if (r.state == 0) checker.Repair(&r);
      auto* copy = new tagOCXControlInfo(r);
      if (entry && CompareVersion(r.edition, ansi(entry->verVersion)) == 1) {
        copy->state = 3;
        UpdateOpr(copy);
      }
      if (g_callback)
        g_callback(0, copy, user);
      else
        delete copy;
    }
    return 0;
  }
  KOVA_ENTRY_END(0)

  int Update(wchar_t* name, ControlCallback cb, void* user) override try {
    LOG(INFO) << "Enter "
              << "Kova::CControlManagerImpl::Update";
    if (!name || !cb) {
      LOG(ERROR) << "Control name is null or callback is null ";
      return -1;
    }
    Hold hold;
    g_callback = cb;
    tagOCXControlInfo record;
    tagOCXControlInfo installed;
    UpdateResult result = UpdateResult::kFailed;
    XmlConfig xml;
    if (!xml.GetControl(ConfigPath(), ansi(name), &record)) {
      LOG(ERROR) << "Failed to parse control config file: " << ConfigPath();
    } else {
      result = UpdateFromServer(&record, &installed);
    }
    if (result == UpdateResult::kFailed) {
      g_callback(1, nullptr, user);
      LOG(INFO) << "Leave "
                << "Kova::CControlManagerImpl::Update"
                << " Failed";
      return -1;
    }
    g_callback(1, result == UpdateResult::kCurrent ? new tagOCXControlInfo : new tagOCXControlInfo(installed), user);
    LOG(INFO) << "Leave "
              << "Kova::CControlManagerImpl::Update";
    return 0;
  }
  KOVA_ENTRY_END(-1)

  int Rollback(wchar_t*, ControlCallback, void*) override {
    LOG(INFO) << "Enter "
              << "Kova::CControlManagerImpl::Rollback";
    return 0;
  }

  std::vector<tagOCXControlInfo>* GetUpdateList() override { return &update_list_; }

  void Init() override {
    host_.clear();
    port_.clear();
    // Run by the factory; a second call keeps what the first set up.
    if (!g_weblink) LoadWebLink();
    if (!g_lock_made) g_lock_made = InitializeCriticalSectionAndSpinCount(&g_lock, 0x80000400) != FALSE;
  }

  void SetServer(std::wstring host, std::wstring port) override {
    host_ = host;
    port_ = port;
  }

  int LoadCfg() {
    LOG(INFO) << "Enter "
              << "Kova::CControlManagerImpl::LoadCfg";
    config_path_ = ConfigPath();
    controls_.clear();
    XmlConfig xml;
    if (xml.LoadControls(config_path_)) controls_ = xml.GetControlList();
    return 1;
  }

  int GetVersionInfoFromServer(std::vector<VersionInfo>* list) {
    if (!g_http) {
      LOG(ERROR) << "Failed to load http model ";
      return -1;
    }
    const std::wstring folder = ProgramFolder() + L"update\\";
    CreateDirectoryW(folder.c_str(), nullptr);
    if (host_.empty() || port_.empty())
      g_http->LoadCfg();
    else
      g_http->SetServer(host_, port_);
    return FetchVersionList(g_http, 3, -1, folder + L"controlversion.json", list);
  }

  int UpdateOpr(tagOCXControlInfo* rec) {
    if (!rec) {
      LOG(ERROR) << "Control name is null or callback is null ";
      return -1;
    }
    XmlConfig xml;
    tagOCXControlInfo installed;
    UpdateResult result = UpdateResult::kFailed;
    if (!xml.GetControl(ConfigPath(), rec->name, rec)) {
      LOG(ERROR) << "Failed to parse control config file: " << ConfigPath();
    } else {
      result = UpdateFromServer(rec, &installed);
    }
    if (result == UpdateResult::kFailed) {
      rec->stateText = "updateFaild";
      return -1;
    }
    rec->stateText = "updateSuccess";
    return 0;
  }

  int CompareVersion(const std::string& local, const std::string& server) {
    if (local.empty() && server.empty()) return 0;
    int l[4], s[4];
    ParseVersionString(local, l[0], l[1], l[2], l[3]);
    ParseVersionString(server, s[0], s[1], s[2], s[3]);
    for (int i = 0; i < 4; ++i) {
      if (s[i] != l[i]) return s[i] > l[i] ? 1 : 0;
    }
    return 0;
  }

  void ParseVersionString(const std::string& text, int& a, int& b, int& c, int& d) {
    LOG(INFO) << "Enter "
              << "Kova::CControlManagerImpl::ParseVersionString";
    int* parts[4] = {&a, &b, &c, &d};
    for (int* p : parts) *p = 0;
    std::string rest = text;
    for (int i = 0; i < 4 && !rest.empty(); ++i) {
      const size_t dot = rest.find('.');
      *parts[i] = std::atoi(rest.substr(0, dot).c_str());
      rest = dot == std::string::npos ? std::string() : rest.substr(dot + 1);
    }
  }

 private:
  static std::string ConfigPath() { return ansi(ProgramFolder()) + "conf/controlConfig.xml"; }

  // appType "common", or one holding `type` after its first character.
  static bool Qualifies(const std::string& type, const std::string& app_type) {
    if (type.empty() || app_type == "common") return true;
    const size_t at = app_type.find(type);
    return at != std::string::npos && at > 0;
  }

  // Steps 3 to 9 of an update of `rec` (read from the list already): the
  // server's entry, the download checked against its digest, the staged
  // copy, the installation and the list's new edition and id.
  UpdateResult UpdateFromServer(tagOCXControlInfo* rec, tagOCXControlInfo* installed) {
    std::vector<VersionInfo> versions;
    if (GetVersionInfoFromServer(&versions) != 0) {
      LOG(ERROR) << "Failed to GetVersionInfoFromServer ";
      return UpdateResult::kFailed;
    }
    VersionInfo entry;
    const std::wstring name = wide(rec->name);
    for (const VersionInfo& v : versions) {
      if (v.verName == name) {
        entry = v;
        break;
      }
    }
    if (CompareVersion(rec->edition, ansi(entry.verVersion)) == 0) {
      LOG(INFO) << "It is last version now";
      return UpdateResult::kCurrent;
    }
    // The server's file name becomes a path here: only a name of the list's form.
    const std::wstring rel = ControlPath(entry.verName);
    if (rel.empty()) {
      LOG(ERROR) << "Refused the control file name " << ansi(entry.verName);
      return UpdateResult::kFailed;
    }
    const std::wstring program = ProgramFolder();
    const std::wstring target = program + L"update\\" + entry.verName;
    if (_waccess(target.c_str(), 0) == 0) DeleteFileW(target.c_str());
    if (g_http->GetPackageByUrl(entry.verUrl.c_str(), target.c_str()) != 0) {
      LOG(ERROR) << "Failed to get " << ansi(entry.verUrl);
      return UpdateResult::kFailed;
    }
    // Registering a control runs its code: only the file the list vouches for.
    wchar_t digest[33] = {0};
    GetFileMD5(target.c_str(), digest, 33);
    if (entry.ownerCode.size() != 32 || _wcsicmp(digest, entry.ownerCode.c_str()) != 0) {
      LOG(ERROR) << "The digest of " << ansi(entry.verName) << " differs from the version list";
      DeleteFileW(target.c_str());
      return UpdateResult::kFailed;
    }
    std::string reason;
    if (!PackageVouched(LoadPackagePolicy(program), target, {entry.verName, entry.verVersion, wide(rec->edition)},
                        entry.verSha256, &reason)) {
      LOG(ERROR) << "The control file was refused, " << reason;
      DeleteFileW(target.c_str());
      return UpdateResult::kFailed;
    }
    if (!reason.empty()) LOG(WARNING) << "The control file was " << reason;
    CCheckFile checker;
    checker.InstallNewCopy(target, checker.control_folder() + rel, entry.verName);
    *installed = *rec;
    installed->edition = ansi(entry.verVersion);
    installed->id = std::to_string(entry.verId);
    if (checker.Repair(installed) != 0) {
      LOG(ERROR) << "Failed to repair control: " << ansi(entry.verName);
      return UpdateResult::kFailed;
    }
    XmlConfig xml;
    const std::string path = ConfigPath();
    xml.UpdateControl(path.c_str(), installed, "edition");
    xml.UpdateControl(path.c_str(), installed, "id");
    return UpdateResult::kUpdated;
  }

  std::string config_path_;
  std::vector<tagOCXControlInfo> controls_;
  std::vector<tagOCXControlInfo> update_list_;
  std::wstring host_;
  std::wstring port_;
};

}  // namespace Kova

KOVA_EXPORT Kova::ICControlManager* __stdcall GetIControl() {
  auto* m = new (std::nothrow) Kova::CControlManagerImpl;
  if (m) m->Init();
  return m;
}
// The __stdcall-decorated name (an ELF name carries no "@0").
extern "C" __attribute__((visibility("default"))) Kova::ICControlManager* GetIControlDecorated() __asm__(
    "_GetIControl");
Kova::ICControlManager* GetIControlDecorated() { return GetIControl(); }
