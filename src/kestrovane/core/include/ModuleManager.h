// Loads the module libraries by their plain file names (the program folder
// first) and resolves their factories. The libraries stay loaded until the
// manager ends, after the objects made by the factories have been deleted.
#pragma once

#include <windows.h>

#include <string>

class CModuleManager {
 public:
  CModuleManager() = default;
  ~CModuleManager() { FreeAll(); }
  CModuleManager(const CModuleManager&) = delete;
  CModuleManager& operator=(const CModuleManager&) = delete;

  // LoadLibraryA by plain name; null (and a log line) when it cannot be loaded.
  HMODULE LoadModule(const std::string& file);
  FARPROC GetProc(HMODULE module, const std::string& name);

  // Each (re)loads its library and returns its factory, or null.
  FARPROC LoadTokenSetupModule();
  FARPROC LoadSealKeeperModule();
  FARPROC LoadOcxModule();
  FARPROC LoadHostProbeModule();
  FARPROC LoadVersionScoutModule();
  FARPROC LoadWebLinkModule();
  FARPROC LoadRenewAgentModule();

  void FreeAll();

 private:
  struct Pair {
    HMODULE module = nullptr;
    FARPROC factory = nullptr;
  };
  FARPROC Load(Pair& pair, const char* file, const char* factory);

  Pair m_tokenSetup, m_sealKeeper, m_plugGuard, m_hostProbe, m_versionScout, m_webLink, m_renewAgent;
};
