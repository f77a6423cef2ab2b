// CKey's downloads: the driver version list, the packages it names (checked
// against its digests before use) and the exchange of packages in drivers\.
#include "Key.h"

#include "Commfunc.h"
#include "KeyShared.h"
#include "KovaLogging.h"
#include "Md5.h"
#include "PackageCheck.h"

using namespace tokensetup;

namespace {

// A package that is still empty after this many seconds is given up.
constexpr int kFillWaitSteps = 10;

}  // namespace

void CKey::PrepareServer() {
  if (m_host.empty() || m_port.empty())
    m_http->LoadCfg();
  else
    m_http->SetServer(m_host, m_port);
}

int CKey::DownLoadDriverCfg(int writeNew) {
  CStringW file = m_programDir + L"update\\driverversion.json";
  if (exists(file)) DeleteFileW(file.GetString());
  m_versionList.reset(new std::vector<VersionInfo>);
  // Without WebLink there is no list to ask for: nothing to record, and the
  // object's list stays empty, so that nothing is downloaded either.
  if (!m_http) {
    LOG(ERROR) << "WebLink.dll is not available";
    return 1;
  }
  CreateDirectoryW((m_programDir + L"update").GetString(), nullptr);
  PrepareServer();
  if (m_http->GetVersionInfo(2, 0, file.GetString()) != 0) {
    LOG(ERROR) << "Failed to pHttp->GetVersionInfo ";
    return 0;
  }
  if (::ParseJSON(file.GetString(), m_versionList.get()) != 0) {
    LOG(ERROR) << "Failed to pHttp->ParseJSON ";
    return 0;
  }
  if (m_versionList->empty()) {
    LOG(INFO) << "Driver get no update ";
    return 0;
  }
  if (writeNew) UpdateNewVersions(m_versionList.get());
  return 1;
}

int CKey::UpdateNewVersions(std::vector<VersionInfo>* list) {
  CStringW file = CfgPath();
  for (const VersionInfo& v : *list) {
    CStringW version = v.verVersion.c_str(), name = v.verName.c_str();
    // Both become parts of file names in update\ and drivers\.
    if (!IsPlainFileName(version) || !IsPlainFileName(name)) {
      LOG(ERROR) << "Refused a version entry with a name that is not a file name: " << narrow(name);
      continue;
    }
    CStringW section = GetDriverCfgSection(v.pidvid.c_str());
    TAG_DRV_CFG_INFO record;
    if (!ReadDriverCfgSection(section, &record)) continue;
    if (version != record.NewVersion)
      WritePrivateProfileStringW(section.GetString(), L"NewVersion", version.GetString(), file.GetString());
    if (record.DriverName == L"Error")
      WritePrivateProfileStringW(section.GetString(), L"DriverName", name.GetString(), file.GetString());
  }
  return 1;
}

bool CKey::PackageDigestMatches(const CStringW& path) {
  if (m_listed) {
    if (m_packageMd5.GetLength() != 32) return false;
    wchar_t digest[33] = {0};
    GetFileMD5(path.GetString(), digest, 33);
    if (m_packageMd5.CompareNoCase(digest) != 0) return false;
  }
  // A driver package installs with the system's rights: the settings' checks
  // too, which need no list (its signature names the package and its version).
  // The version installed bars an older one; the same version again (a second
  // upgrade to it) is no step back, and its signature still names it.
  const CStringW installed = m_record.NewVersion == m_record.CurrentVersion ? CStringW() : m_record.CurrentVersion;
  std::string reason;
  if (PackageVouched(LoadPackagePolicy(m_programDir.GetString()), path.GetString(),
                     {m_packageName.GetString(), m_record.NewVersion.GetString(), installed.GetString()},
                     m_packageSha256.GetString(), &reason)) {
    if (!reason.empty()) LOG(WARNING) << "The driver package was " << reason;
    return true;
  }
  LOG(ERROR) << "The driver package was refused, " << reason;
  return false;
}

bool CKey::WaitWhileEmpty(const CStringW& path) {
  for (int i = 0; file_size(path) == 0; ++i) {
    if (i == kFillWaitSteps) return false;
    g_Commfunc.Delay(1000);
  }
  return true;
}

int CKey::DownloadUpgradePackage(const CStringW& devId, const CStringW& section) {
  if (!ReadDriverCfgSection(section, &m_record)) return kTokenSetupConfigOrFileFailed;
  TAG_KEY_DRV_INFO record;
  if (!FindDriveKeyRecord(&record, devId)) return kTokenSetupNoKeyRecord;
  CStringW newName = m_record.NewVersion + record.DriverName;
  m_packageName = record.DriverName;
  if (!m_versionList && DownLoadDriverCfg(0) == 1) {
    for (const VersionInfo& v : *m_versionList) {
      CStringW id = v.pidvid.c_str();
      if (id == devId || (devId == L"vid_5448&pid_0003" && id == L"vid_5448&pid_0004")) {
        m_record.VerId = v.verId;
        m_packageUrl = v.verUrl.c_str();
        m_packageMd5 = v.ownerCode.c_str();
        m_packageSha256 = v.verSha256.c_str();
        m_listed = true;
      }
    }
  }
  if (!IsPlainFileName(newName) || !IsPlainFileName(record.DriverName)) {
    LOG(ERROR) << "Refused the package name " << narrow(newName);
    return kTokenSetupDownloadFailed;
  }
  if (!CheckDownloadedFile(newName) && !DownLoadDriver(newName, devId, m_packageUrl)) return kTokenSetupDownloadFailed;
  return ReplaceDriverPackage(devId, newName, record);
}

int CKey::CheckDownloadedFile(const CStringW& name) {
  CStringW path = m_programDir + L"update\\" + name;
  LONGLONG size = file_size(path);
  if (size < 0) return 0;
  // A kept package is used when no list is at hand to compare it with; one
  // whose digest differs from the list that names it is fetched again.
  if (size == 0 || !PackageDigestMatches(path)) {
    if (size > 0) LOG(ERROR) << "The kept package " << narrow(name) << " differs from the version list or was refused";
    DeleteFileW(path.GetString());
    return 0;
  }
  return 1;
}

int CKey::DownLoadDriver(const CStringW& name, const CStringW&, const CStringW& url) {
  if (!m_http) return 0;
  PrepareServer();
  if (url.IsEmpty()) {
    LOG(ERROR) << "DownLoad Driver URL strUrl is NULL";
    return 0;
  }
  CStringW path = m_programDir + L"update\\" + name;
  if (m_http->GetPackageByUrl(url.GetString(), path.GetString()) != 0) {
    LOG(ERROR) << "Failed to DownLoad Driver File From : " << narrow(url);
    return 0;
  }
  if (!PackageDigestMatches(path)) {
    LOG(ERROR) << "The downloaded package's digest differs from the version list: " << narrow(url);
    DeleteFileW(path.GetString());
    return 0;
  }
  return 1;
}

int CKey::ReplaceDriverPackage(const CStringW&, const CStringW& newName, const TAG_KEY_DRV_INFO& record) {
  CStringW update = m_programDir + L"update\\", drivers = m_programDir + L"drivers\\";
  CStringW name = record.DriverName, oldName = m_record.CurrentVersion + name;
  if (!IsPlainFileName(oldName)) return kTokenSetupConfigOrFileFailed;
  if (exists(update + newName)) {
    if (!WaitWhileEmpty(update + newName)) return kTokenSetupConfigOrFileFailed;
    if (!CopyFileW((update + newName).GetString(), (drivers + newName).GetString(), TRUE))
      return kTokenSetupConfigOrFileFailed;
  }
  if (exists(update + oldName)) {
    if (!DeleteFileW((drivers + name).GetString())) return kTokenSetupConfigOrFileFailed;
  } else if (!MoveFileW((drivers + name).GetString(), (update + oldName).GetString())) {
    return kTokenSetupConfigOrFileFailed;
  }
  if (exists(drivers + newName) && !exists(drivers + name) &&
      !MoveFileW((drivers + newName).GetString(), (drivers + name).GetString()))
    return kTokenSetupConfigOrFileFailed;
  return kTokenSetupDone;
}

int CKey::RestorePreviousPackage(const CStringW& devId, const CStringW& section) {
  if (!ReadDriverCfgSection(section, &m_record)) return kTokenSetupConfigOrFileFailed;
  TAG_KEY_DRV_INFO record;
  if (!FindDriveKeyRecord(&record, devId)) return kTokenSetupNoKeyRecord;
  CStringW update = m_programDir + L"update\\", drivers = m_programDir + L"drivers\\";
  CStringW name = record.DriverName, previous = m_record.LastVersion + name;
  if (!IsPlainFileName(previous) || !IsPlainFileName(name)) return kTokenSetupConfigOrFileFailed;
  if (exists(update + previous)) {
    if (!WaitWhileEmpty(update + previous)) return kTokenSetupConfigOrFileFailed;
    if (!CopyFileW((update + previous).GetString(), (drivers + previous).GetString(), TRUE))
      return kTokenSetupConfigOrFileFailed;
  }
  if (exists(drivers + previous)) {
    if (exists(drivers + name) && !DeleteFileW((drivers + name).GetString())) return kTokenSetupConfigOrFileFailed;
    if (!MoveFileW((drivers + previous).GetString(), (drivers + name).GetString()))
      return kTokenSetupConfigOrFileFailed;
  }
  return kTokenSetupDone;
}
