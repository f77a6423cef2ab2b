// TokenSetup.dll: the facade DriverManager hands out, the device-id factory,
// the vendor classes' four operations and the all-drivers object.
#include <exception>
#include <new>

#include "Commfunc.h"
#include "DriveKeyConfig.h"
#include "Key.h"
#include "KovaLogging.h"

KOVA_LOGGING_OWN

namespace {

// The driver object of the last call, process-wide: the module serves one call at a time.
CKey* g_currentDriver = nullptr;

struct FactoryRow {
  const wchar_t* id;
  CKey* (*make)();
};

template <class T>
CKey* make() {
  return new (std::nothrow) T;
}

const FactoryRow kFactoryRows[] = {
    {L"vid_04b4&pid_1220", make<CYYEXTokenSetup>},   {L"vid_04b4&pid_0822", make<CYYWSTTokenSetup>},
    {L"vid_096e&pid_0702", make<CFTTokenSetup>},     {L"vid_096e&pid_0305", make<CFT2000TokenSetup>},
    {L"vid_0000&pid_0000", make<CFT3003WSTTokenSetup>}, {L"vid_5448&pid_0003", make<CHTTokenSetup>},
    {L"vid_5448&pid_0004", make<CHTTokenSetup>},     {L"vid_5448&pid_0403", make<CHTTokenSetup>},
    {L"vid_5448&pid_0405", make<CHTWSTTokenSetup>},  {L"vid_8829&pid_0013", make<CDMTokenSetup>},
    {L"vid_8829&pid_0010", make<CDMTokenSetup>},     {L"vid_8829&pid_4001", make<CDMSM2TokenSetup>},
    {L"vid_1677&pid_0107", make<CHDTokenSetup>},     {L"vid_d1a1&pid_2291", make<CZCTokenSetup>},
    {L"vid_465a&pid_0600", make<CZFTokenSetup>},     {L"vid_055c&pid_e618", make<LMTokenSetup>},
};

CKeyFactory g_factory;

// Runs a slot of the driver object; an exception from inside becomes `failed`.
template <class F>
int guarded(F&& f, int failed) {
  try {
    return f();
  } catch (const std::exception& e) {
    LOG(ERROR) << "Driver operation failed: " << e.what();
  } catch (...) {
    LOG(ERROR) << "Driver operation failed";
  }
  return failed;
}

}  // namespace

CKey* CKeyFactory::CreateDriver(const CStringW& devId) {
  if (devId.IsEmpty()) return new (std::nothrow) CAllTokenSetup;
  for (const FactoryRow& row : kFactoryRows)
    if (devId.Find(row.id) >= 0) return row.make();
  return nullptr;
}

CTokenSetup::~CTokenSetup() {
  if (g_currentDriver == m_driver.get()) g_currentDriver = nullptr;
}

CKey* CTokenSetup::Current(const CStringW& devId) {
  // The previous object is not used again; it goes before the next binds WebLink.
  if (g_currentDriver == m_driver.get()) g_currentDriver = nullptr;
  m_driver.reset();
  m_driver.reset(g_factory.CreateDriver(devId));
  g_currentDriver = m_driver.get();
  return g_currentDriver;
}

void CTokenSetup::GetDriverList(std::vector<TAG_KEY_DRV_INFO>* list) {
  guarded(
      [&] {
        if (CKey* d = Current(CStringW())) d->GetDriverList(list);
        return 0;
      },
      0);
}

int CTokenSetup::InstallDriver(CStringW devId) {
  return guarded(
      [&] {
        CKey* d = Current(devId);
        return d ? d->InstallDriver(devId) : kTokenSetupUnknownModel;
      },
      kTokenSetupInstallerFailed);
}

int CTokenSetup::UninstallDriver(CStringW devId) {
  return guarded(
      [&] {
        CKey* d = Current(devId);
        if (!d) return kTokenSetupUnknownModel;
        // The removal's own outcome stays in the log and in conf\driverCfg.ini
        // (a driver still there keeps InstallState 1); the callers learn that
        // it ran.
        d->UninstallDriver(devId);
        return kTokenSetupUninstallRan;
      },
      kTokenSetupUninstallStopped);
}

int CTokenSetup::CheckDriverUpdate() {
  return guarded(
      [&] {
        CKey* d = Current(CStringW());
        if (!d) return 0;
        d->SetServer(m_host, m_port);
        return d->CheckDriverUpdate();
      },
      0);
}

int CTokenSetup::RollbackDriver(CStringW devId) {
  return guarded(
      [&] {
        CKey* d = Current(devId);
        return d ? d->RollbackDriver(devId) : kTokenSetupUnknownModel;
      },
      kTokenSetupConfigOrFileFailed);
}

int CTokenSetup::UpgradeDriver(CStringW devId) {
  return guarded(
      [&] {
        CKey* d = Current(devId);
        return d ? d->UpgradeDriver(devId) : kTokenSetupUnknownModel;
      },
      kTokenSetupConfigOrFileFailed);
}

void CTokenSetup::SetServer(std::wstring host, std::wstring port) {
  m_host = host;
  m_port = port;
}

int CVendorKey::InstallDriver(CStringW devId) {
  CStringW id = InstallId(devId);
  TAG_KEY_DRV_INFO record;
  int rc = ExecInstallDriver(id, record);
  if (rc != kTokenSetupDone) return rc;
  CStringW version = GetFileVersionText(ProgramDir() + L"drivers\\" + record.DriverName);
  CStringW folder = GetDriverInstallPath(id);
  bool read = ReadDriverCfgSection(m_section, &m_record) != 0;
  m_record.InstallTime = g_Commfunc.GetNowText();
  m_record.InstallState = 1;
  m_record.LastVersion = m_record.CurrentVersion = m_record.VersionList = version;
  if (!read) m_record.NewVersion = version;
  m_record.InstallPath = folder;
  WriteDriverCfgSection(m_section, m_record);
  return kTokenSetupDone;
}

int CVendorKey::UninstallDriver(CStringW devId) {
  int rc = RemoveDriver(devId);
  TAG_DRV_CFG_INFO record;
  if (ReadDriverCfgSection(m_section, &record)) {
    // The bookkeeping follows what is on the machine: a driver that is still
    // there keeps its state.
    if (rc == kTokenSetupDone) {
      record.InstallState = 0;
      switch (m_rule) {
        case UninstallRule::kClearLast:
          record.LastVersion = L"";
          break;
        case UninstallRule::kLastFromCurrent:
          record.LastVersion = record.CurrentVersion;
          break;
        case UninstallRule::kCurrentFromLast:
          record.CurrentVersion = record.LastVersion;
          break;
      }
      WriteDriverCfgSection(m_section, record);
    }
  }
  return rc;
}

int CVendorKey::RollbackDriver(CStringW devId) {
  int rc = RestorePreviousPackage(devId, m_section);
  if (rc != kTokenSetupDone) return rc;
  if ((rc = UninstallDriver(devId)) != kTokenSetupDone) return rc;
  if ((rc = InstallDriver(devId)) != kTokenSetupDone) return rc;
  TAG_DRV_CFG_INFO record;
  if (ReadDriverCfgSection(m_section, &record)) {
    if (RollbackSetsCurrent()) record.CurrentVersion = m_record.LastVersion;
    record.LastVersion = m_record.LastVersion;
    WriteDriverCfgSection(m_section, record);
  }
  return kTokenSetupDone;
}

int CVendorKey::UpgradeDriver(CStringW devId) {
  int rc = DownloadUpgradePackage(devId, m_section);
  TAG_DRV_CFG_INFO before = m_record;
  if (rc != kTokenSetupDone) return rc;
  if ((rc = UninstallDriver(devId)) != kTokenSetupDone) return rc;
  g_Commfunc.Delay(1000);
  if ((rc = InstallDriver(devId)) != kTokenSetupDone) return rc;
  if (DWORD pause = PauseAfterUpgradeInstall()) g_Commfunc.Delay(pause);
  before.LastVersion = before.CurrentVersion;
  before.CurrentVersion = before.NewVersion;
  WriteDriverCfgSection(m_section, before);
  return kTokenSetupDone;
}

int CDriverCommon::ParseDriverInfo(const CStringW& programDir) {
  m_keys.clear();
  if (ReadDriveKeyConfig(&m_keys, programDir + L"conf\\drivekeyConfig.xml") == 0) {
    LOG(ERROR) << "Parses Driver Config File Error.";
    return 0;
  }
  return 1;
}

int CDriverCommon::GetDriverIniConfig(const CStringW& programDir, const CStringW& section, TAG_KEY_DRV_INFO& r) {
  CStringW file = programDir + L"conf\\driverCfg.ini";
  auto text = [&](const wchar_t* key, CString* out) {
    wchar_t buffer[1000] = {0};
    GetPrivateProfileStringW(section.GetString(), key, L"Error", buffer, 1000, file.GetString());
    *out = buffer;
    return !out->IsEmpty();
  };
  if (!text(L"CurrentVersion", &r.CurrentVersion)) {
    LOG(ERROR) << "Get Current Version Failed.";
    return 0;
  }
  if (!text(L"NewVersion", &r.NewVersion)) {
    LOG(ERROR) << "Get New Version Failed.";
    return 0;
  }
  if (!text(L"LastVersion", &r.LastVersion) || !text(L"InstallPath", &r.InstallPath) ||
      !text(L"InstallTime", &r.InstallTime))
    return 0;
  int state = static_cast<int>(GetPrivateProfileIntW(section.GetString(), L"InstallState", 1000, file.GetString()));
  if (state == 1000) return 0;
  r.InstallState.Format(L"%d", state);
  return text(L"DriverName", &r.DriverName) ? 1 : 0;
}

int CDriverCommon::BuildDriverList(CKey& key, std::vector<TAG_KEY_DRV_INFO>* list) {
  struct Row {
    const wchar_t* id;
    const wchar_t* test_id;
    const wchar_t* section;
  };
  static const Row rows[] = {
      {L"vid_04b4&pid_1220", L"vid_04b4&pid_1220", L"YYSM2DriverConfig"},
      {L"vid_04b4&pid_0822", L"vid_04b4&pid_0822", L"YYWSTDriverConfig"},
      {L"vid_5448&pid_0003", L"vid_5448&pid_0003", L"HTEXDriverConfig"},
      {L"vid_5448&pid_0004", L"vid_5448&pid_0003", L"HTEXDriverConfig"},
      {L"vid_096e&pid_0702", L"vid_096e&pid_0702", L"FT3003DriverConfig"},
      {L"vid_0000&pid_0000", L"vid_0000&pid_0000", L"FTWSTDriverConfig"},
      {L"vid_096e&pid_0305", L"vid_096e&pid_0305", L"FT2000DriverConfig"},
      {L"vid_8829&pid_0013", L"vid_8829&pid_0013", L"DMDriverConfig"},
      {L"vid_8829&pid_0010", L"vid_8829&pid_0010", L"DMP10DriverConfig"},
      {L"vid_5448&pid_0405", L"vid_5448&pid_0405", L"HTWSTDriverConfig"},
      {L"vid_1677&pid_0107", L"vid_1677&pid_0107", L"HDDriverConfig"},
      {L"vid_465a&pid_0600", L"vid_465a&pid_0600", L"ZFDriverConfig"},
      {L"vid_d1a1&pid_2291", L"vid_d1a1&pid_2291", L"ZCDriverConfig"},
      {L"vid_8829&pid_4001", L"vid_8829&pid_4001", L"DMSM2DriverConfig"},
      {L"vid_055c&pid_e618", L"vid_055c&pid_e618", L"LMDriverConfig"},
  };
  if (!ParseDriverInfo(key.ProgramDir())) return 0;
  for (TAG_KEY_DRV_INFO record : m_keys) {
    for (const Row& row : rows) {
      if (record.PidVid != row.id) continue;
      if (key.IsDriverInstalled(row.test_id) && GetDriverIniConfig(key.ProgramDir(), row.section, record))
        list->push_back(record);
      break;
    }
  }
  return 1;
}

void CAllTokenSetup::GetDriverList(std::vector<TAG_KEY_DRV_INFO>* list) {
  m_driverList.clear();
  m_common.BuildDriverList(*this, &m_driverList);
  if (list) list->insert(list->end(), m_driverList.begin(), m_driverList.end());
}

int CAllTokenSetup::CheckDriverUpdate() {
  // What the check found shows in the log and in conf\driverCfg.ini only.
  DownLoadDriverCfg(1);
  return 1;
}

KOVA_EXPORT ITokenSetup* __stdcall DriverManager() { return new (std::nothrow) CTokenSetup; }
// The same factory under the name a C++ caller's declaration of it links to.
extern "C" __attribute__((visibility("default"), alias("DriverManager"), nothrow)) ITokenSetup* _Z13DriverManagerv();
