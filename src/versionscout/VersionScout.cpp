// VersionScout.dll: asks the suite's server, through WebLink, whether it
// lists any client version. Logs into the process's shared repository.
#include <windows.h>
#include <io.h>

#include <memory>
#include <new>
#include <vector>

#include "CUser.h"
#include "IKovaHttp.h"
#include "IVersionScout.h"
#include "KovaLogging.h"
#include "VersionInfo.h"
#include "entry_guard.h"

KOVA_LOGGING_SHARED

namespace {

// Shared by every object of the library; one thread at a time uses it.
HMODULE g_weblink = nullptr;
IKovaHttp* g_http = nullptr;

class CVersionScout : public IVersionScout {
 public:
  ~CVersionScout() override {
    // The WebLink object cannot outlive its library.
    if (g_weblink) {
      delete g_http;
      g_http = nullptr;
      FreeLibrary(g_weblink);
      g_weblink = nullptr;
    }
  }

  void Init() override try {
    if (g_weblink) {
      delete g_http;
      g_http = nullptr;
      FreeLibrary(g_weblink);
    }
    g_weblink = LoadLibraryW(L"WebLink.dll");
    if (!g_weblink) return;
    auto factory = reinterpret_cast<GetKovaHttpFn>(GetProcAddress(g_weblink, "GetKovaHttp"));
    if (factory) g_http = factory();
  } KOVA_ENTRY_END_VOID

  int CheckVersion(void*) override try {
    OutputDebugStringA("Enter CVersionScout::CheckVersion\n");
    LOG(INFO) << "Load local config file";
    std::unique_ptr<std::vector<VersionInfo>> list(GetJSONVersionFile(1, -1, "version.json"));
    if (!list) {
      LOG(INFO) << "Can not find version info";
      return -1;
    }
    LOG(INFO) << "Check config file with server";
    return 2;
  } KOVA_ENTRY_END(-1)

 private:
  std::vector<VersionInfo>* GetJSONVersionFile(int kind, int verId, const char* name) {
    char module[260] = {0};
    GetModuleFileNameA(nullptr, module, 260);
    std::string folder = module;
    size_t cut = folder.rfind('\\');
    folder = cut == std::string::npos ? std::string() : folder.substr(0, cut + 1);
    CUser u;
    std::wstring path = u.StrToWStr(folder + name);
    if (!g_http) return nullptr;
    // Only a freshly downloaded list counts.
    if (_waccess(path.c_str(), 0) == 0) DeleteFileW(path.c_str());
    g_http->LoadCfg();
    if (g_http->GetVersionInfo(kind, verId, path.c_str()) != 0) {
      LOG(INFO) << "Failed to get control VersionInfo ";
      return nullptr;
    }
    auto* list = new std::vector<VersionInfo>;
    if (::ParseJSON(path.c_str(), list) != 0 || list->empty()) {
      LOG(INFO) << "Failed to get control VersionInfo ";
      delete list;
      return nullptr;
    }
    return list;
  }
};

}  // namespace

KOVA_EXPORT IVersionScout* __stdcall GetIVersionScout() try {
  return new CVersionScout;
} KOVA_ENTRY_END(nullptr)

// The __stdcall-decorated name a caller may bind (an ELF name carries no "@0").
extern "C" __attribute__((visibility("default"))) IVersionScout* GetIVersionScoutDecorated() __asm__(
    "_GetIVersionScout");
IVersionScout* GetIVersionScoutDecorated() { return GetIVersionScout(); }
