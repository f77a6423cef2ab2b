// Runs WebLink and VersionScout as a program of the suite would: copied into
// a program folder beside the modules, it loads them by file name and runs
// the commands of its argument list, printing one "name=result" line each.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

#include "IKovaHttp.h"
#include "IVersionScout.h"
#include "KovaLogging.h"
#include "VersionInfo.h"
#include "host/extras.h"

KOVA_LOGGING_OWN

static std::wstring w(const char* s) { return host::to_wide(s, CP_UTF8); }

int main(int argc, char** argv) {
  HMODULE weblink = nullptr, scout_lib = nullptr;
  IKovaHttp* http = nullptr;
  IVersionScout* scout = nullptr;
  for (int i = 1; i < argc; ++i) {
    std::string cmd = argv[i];
    auto arg = [&](int k) { return i + k < argc ? w(argv[i + k]) : std::wstring(); };
    if (cmd == "weblink") {
      weblink = LoadLibraryW(L"WebLink.dll");
      auto f = weblink ? reinterpret_cast<GetKovaHttpFn>(GetProcAddress(weblink, "GetKovaHttp")) : nullptr;
      http = f ? f() : nullptr;
      std::printf("weblink=%d\n", http ? 1 : 0);
      if (!http) return 1;
    } else if (cmd == "loadcfg") {
      http->LoadCfg();
    } else if (cmd == "version") {
      std::printf("version=%d\n", http->GetVersionInfo(std::stoi(argv[i + 1]), std::stoi(argv[i + 2]), arg(3).c_str()));
      i += 3;
    } else if (cmd == "scout") {
      scout_lib = LoadLibraryW(L"VersionScout.dll");
      auto f = scout_lib ? reinterpret_cast<GetIVersionScoutFn>(GetProcAddress(scout_lib, "GetIVersionScout")) : nullptr;
      scout = f ? f() : nullptr;
      std::printf("scout=%d\n", scout ? 1 : 0);
      if (!scout) return 1;
    } else if (cmd == "init") {
      scout->Init();
    } else if (cmd == "check") {
      std::printf("check=%d\n", scout->CheckVersion(nullptr));
    } else {
      std::fprintf(stderr, "unknown command %s\n", cmd.c_str());
      return 2;
    }
  }
  delete scout;
  if (scout_lib) FreeLibrary(scout_lib);
  delete http;
  if (weblink) FreeLibrary(weblink);
  return 0;
}
