#include "ModuleManager.h"

#include "KovaLogging.h"

HMODULE CModuleManager::LoadModule(const std::string& file) {
  HMODULE module = LoadLibraryA(file.c_str());
  if (!module) LOG(INFO) << "Failed to load:" << file;
  return module;
}

FARPROC CModuleManager::GetProc(HMODULE module, const std::string& name) {
  return GetProcAddress(module, name.c_str());
}

FARPROC CModuleManager::Load(Pair& pair, const char* file, const char* factory) {
  if (pair.module) {
    FreeLibrary(pair.module);
    pair.module = nullptr;
  }
  pair.factory = nullptr;
  pair.module = LoadModule(file);
  if (!pair.module) return nullptr;
  pair.factory = GetProc(pair.module, factory);
  return pair.factory;
}

FARPROC CModuleManager::LoadTokenSetupModule() { return Load(m_tokenSetup, "TokenSetup.dll", "DriverManager"); }
FARPROC CModuleManager::LoadSealKeeperModule() { return Load(m_sealKeeper, "SealKeeper.dll", "ManagerCert"); }
FARPROC CModuleManager::LoadHostProbeModule() { return Load(m_hostProbe, "HostProbe.dll", "GetICollect"); }
FARPROC CModuleManager::LoadVersionScoutModule() {
  return Load(m_versionScout, "VersionScout.dll", "GetIVersionScout");
}
FARPROC CModuleManager::LoadWebLinkModule() { return Load(m_webLink, "WebLink.dll", "GetKovaHttp"); }
FARPROC CModuleManager::LoadRenewAgentModule() { return Load(m_renewAgent, "RenewAgent.dll", "ManagerAutoDelay"); }

FARPROC CModuleManager::LoadOcxModule() {
  LOG(INFO) << "Load OCX control module";
  FARPROC factory = Load(m_plugGuard, "PlugGuard.dll", "GetIControl");
  if (!m_plugGuard.module) {
    LOG(ERROR) << "ModuleManager[149] Load OCX control module";
    return nullptr;
  }
  return factory;
}

void CModuleManager::FreeAll() {
  for (Pair* p :
       {&m_tokenSetup, &m_sealKeeper, &m_plugGuard, &m_versionScout, &m_webLink, &m_hostProbe, &m_renewAgent}) {
    if (p->module) FreeLibrary(p->module);
    p->module = nullptr;
    p->factory = nullptr;
  }
}
