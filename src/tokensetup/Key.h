// The driver classes of TokenSetup: the facade handed to callers, the driver
// base CKey (configuration, installer engine, downloads and package exchange),
// the vendor classes and the all-drivers object.
#pragma once

#include <windows.h>

#include <atlstr.h>

#include <list>
#include <memory>
#include <string>
#include <vector>

#include "DriveKey.h"
#include "IKovaHttp.h"
#include "ITokenSetup.h"
#include "VersionInfo.h"

// The values of one section of conf\driverCfg.ini.
struct TAG_DRV_CFG_INFO {
  int InstallState = 0;
  CStringW DriverName;
  CStringW NewVersion;
  CStringW CurrentVersion;
  CStringW LastVersion;
  CStringW InstallPath;
  CStringW InstallTime;
  CStringW VersionList;
  int VerId = 0;
};

class CKey;

// The object DriverManager hands out: every call goes to a new driver object
// of the model's class.
class CTokenSetup : public ITokenSetup {
 public:
  CTokenSetup() {}
  ~CTokenSetup() override;
  void GetDriverList(std::vector<TAG_KEY_DRV_INFO>* list) override;
  int InstallDriver(CStringW devId) override;
  int UninstallDriver(CStringW devId) override;
  int CheckDriverUpdate() override;
  int RollbackDriver(CStringW devId) override;
  int UpgradeDriver(CStringW devId) override;
  void SetServer(std::wstring host, std::wstring port) final;

 protected:
  std::wstring m_host;
  std::wstring m_port;

 private:
  // Makes the model's driver object the current one of the process.
  CKey* Current(const CStringW& devId);
  std::unique_ptr<CKey> m_driver;
};

class CKeyFactory {
 public:
  virtual ~CKeyFactory() {}
  // A new driver object for the device id, or null when no class knows it.
  CKey* CreateDriver(const CStringW& devId);
};

class CKey : public CTokenSetup {
 public:
  CKey();
  ~CKey() override;

  // Slots no vendor class serves: the facade sends them to the all-drivers object.
  void GetDriverList(std::vector<TAG_KEY_DRV_INFO>*) override {}
  int CheckDriverUpdate() override { return 1; }

  // Configuration (conf\driverCfg.ini, conf\DrvCheckConfig.ini, conf\drivekeyConfig.xml).
  static CStringW GetDriverCfgSection(const CStringW& devId);
  static CStringW GetKeyPropSection(const CStringW& devId);
  int ReadDriverCfgSection(const CStringW& section, TAG_DRV_CFG_INFO* record);
  int WriteDriverCfgSection(const CStringW& section, const TAG_DRV_CFG_INFO& record);
  void ReadDrvCheckConfig(const CStringW& devId);
  static int SplitPipeList(const CStringW& value, std::list<CStringW>* list);
  int LoadDriveKeyList(std::vector<TAG_KEY_DRV_INFO>* list);
  int FindDriveKeyRecord(TAG_KEY_DRV_INFO* record, const CStringW& devId);
  CStringW GetDriverInstallPath(const CStringW& devId);
  int IsDriverInstalled(const CStringW& devId);
  static CStringW GetFileVersionText(const CStringW& path);

  // The installer engine.
  int ExecInstallDriver(const CStringW& devId, TAG_KEY_DRV_INFO& record);
  int RemoveDriver(const CStringW& devId);

  // The server's version list, downloads and the package exchange.
  int DownLoadDriverCfg(int writeNew);
  int UpdateNewVersions(std::vector<VersionInfo>* list);
  int DownloadUpgradePackage(const CStringW& devId, const CStringW& section);
  int CheckDownloadedFile(const CStringW& name);
  int DownLoadDriver(const CStringW& name, const CStringW& devId, const CStringW& url);
  int ReplaceDriverPackage(const CStringW& devId, const CStringW& newName, const TAG_KEY_DRV_INFO& record);
  int RestorePreviousPackage(const CStringW& devId, const CStringW& section);

  const CStringW& ProgramDir() const { return m_programDir; }
  CStringW SystemDir();    // with a trailing backslash
  CStringW SystemDrive();  // "C:\"

 protected:
  std::vector<TAG_KEY_DRV_INFO> m_driverList;
  TAG_DRV_CFG_INFO m_record;
  CStringW m_programDir;
  std::list<CStringW> INSTALLFILE;
  std::list<CStringW> SYSTEMFILE;
  std::list<CStringW> PROCESSNAME;
  CStringW UNISTALLFILE;
  std::list<CStringW> KEYLIST;
  CStringW MSUBKEY;
  std::list<CStringW> MKEYVALUE;
  std::list<CStringW> UNINSTALLFLIE;
  CStringW FILEDIR;
  std::unique_ptr<std::vector<VersionInfo>> m_versionList;
  CStringW m_packageUrl;
  CStringW m_packageMd5;  // the list's "ownerCode" of the chosen package
  CStringW m_packageSha256;  // its "verSha256", where the list gives one
  CStringW m_packageName;    // the package's name in drivers\, which its signature names
  bool m_listed = false;     // the version list named a package for the key model

 private:
  void LoadWebLink();
  void PrepareServer();
  bool PackageDigestMatches(const CStringW& path);
  bool WaitWhileEmpty(const CStringW& path);
  CStringW CfgPath() const { return m_programDir + L"conf\\driverCfg.ini"; }
  CStringW CheckPath() const { return m_programDir + L"conf\\DrvCheckConfig.ini"; }

  HMODULE m_webLink = nullptr;
  IKovaHttp* m_http = nullptr;
};

// How an uninstall rewrites the versions of the section.
enum class UninstallRule { kClearLast, kLastFromCurrent, kCurrentFromLast };

class CVendorKey : public CKey {
 public:
  CVendorKey(const wchar_t* section, UninstallRule rule) : m_section(section), m_rule(rule) {}
  int InstallDriver(CStringW devId) override;
  int UninstallDriver(CStringW devId) override;
  int RollbackDriver(CStringW devId) override;
  int UpgradeDriver(CStringW devId) override;

 protected:
  // The device id an install works with.
  virtual CStringW InstallId(const CStringW& devId) { return devId; }
  virtual DWORD PauseAfterUpgradeInstall() { return 0; }
  virtual bool RollbackSetsCurrent() { return true; }

 private:
  CStringW m_section;
  UninstallRule m_rule;
};

#define KOVA_VENDOR_CLASS(name, section, rule) \
  class name : public CVendorKey {             \
   public:                                     \
    name() : CVendorKey(section, rule) {}      \
  };

KOVA_VENDOR_CLASS(CDMTokenSetup, L"DMDriverConfig", UninstallRule::kClearLast)
KOVA_VENDOR_CLASS(CDMP10TokenSetup, L"DMP10DriverConfig", UninstallRule::kLastFromCurrent)
KOVA_VENDOR_CLASS(CFT2000TokenSetup, L"FT2000DriverConfig", UninstallRule::kLastFromCurrent)
KOVA_VENDOR_CLASS(CFT3003WSTTokenSetup, L"FTWSTDriverConfig", UninstallRule::kLastFromCurrent)
KOVA_VENDOR_CLASS(CHDTokenSetup, L"HDDriverConfig", UninstallRule::kLastFromCurrent)
KOVA_VENDOR_CLASS(CHTWSTTokenSetup, L"HTWSTDriverConfig", UninstallRule::kLastFromCurrent)
KOVA_VENDOR_CLASS(LMTokenSetup, L"LMDriverConfig", UninstallRule::kLastFromCurrent)
KOVA_VENDOR_CLASS(CYYEXTokenSetup, L"YYSM2DriverConfig", UninstallRule::kLastFromCurrent)
KOVA_VENDOR_CLASS(CYYWSTTokenSetup, L"YYWSTDriverConfig", UninstallRule::kLastFromCurrent)
KOVA_VENDOR_CLASS(CZCTokenSetup, L"ZCDriverConfig", UninstallRule::kLastFromCurrent)
KOVA_VENDOR_CLASS(CZFTokenSetup, L"ZFDriverConfig", UninstallRule::kLastFromCurrent)
#undef KOVA_VENDOR_CLASS

class CDMSM2TokenSetup : public CVendorKey {
 public:
  CDMSM2TokenSetup() : CVendorKey(L"DMSM2DriverConfig", UninstallRule::kCurrentFromLast) {}

 protected:
  bool RollbackSetsCurrent() override { return false; }
};

class CFTTokenSetup : public CVendorKey {
 public:
  CFTTokenSetup() : CVendorKey(L"FT3003DriverConfig", UninstallRule::kLastFromCurrent) {}

 protected:
  DWORD PauseAfterUpgradeInstall() override { return 1000; }
};

class CHTTokenSetup : public CVendorKey {
 public:
  CHTTokenSetup() : CVendorKey(L"HTEXDriverConfig", UninstallRule::kLastFromCurrent) {}

 protected:
  // The 0403 key is served by the 0003 key's package and description.
  CStringW InstallId(const CStringW& devId) override {
    return devId.Find(L"vid_5448&pid_0403") >= 0 ? CStringW(L"vid_5448&pid_0003") : devId;
  }
};

// The driver list of conf\drivekeyConfig.xml.
class CDriverCommon {
 public:
  virtual ~CDriverCommon() {}
  int ParseDriverInfo(const CStringW& programDir);
  int BuildDriverList(CKey& key, std::vector<TAG_KEY_DRV_INFO>* list);
  int GetDriverIniConfig(const CStringW& programDir, const CStringW& section, TAG_KEY_DRV_INFO& record);

 private:
  std::vector<TAG_KEY_DRV_INFO> m_keys;
};

class CAllTokenSetup : public CKey {
 public:
  void GetDriverList(std::vector<TAG_KEY_DRV_INFO>* list) override;
  int InstallDriver(CStringW) override { return 0; }
  int UninstallDriver(CStringW) override { return 1; }
  int CheckDriverUpdate() override;
  int RollbackDriver(CStringW) override { return 1; }
  int UpgradeDriver(CStringW) override { return 1; }

 private:
  CDriverCommon m_common;
};

// A name from outside that may become a file name in our folders: no folder
// part, no "..", no drive, nothing empty.
bool IsPlainFileName(const CStringW& name);
