// Interface of TokenSetup.dll, the key-driver module: the installed key
// drivers, and install, uninstall, roll back and upgrade of one key model's
// vendor driver package, plus the check of the suite's server for newer
// packages. Created by the export DriverManager (loaded with LoadLibraryW of
// "TokenSetup.dll" and GetProcAddress of "DriverManager"); the caller owns the
// object and deletes it through the virtual destructor.
//
// A device id is "vid_" + four hexadecimal digits + "&pid_" + four digits, in
// lower case ("vid_055c&pid_e618"); a longer text that contains one (a USB
// interface path) names the same model. The id is searched case-sensitively:
// the same id in upper case names no model.
//
// Every call runs to its end on the caller's thread (an install waits for the
// vendor's installer, up to about 16 s) and the module serves one call at a
// time per process: callers on several threads share one lock around it.
// Nothing leaves the module as an exception; every outcome is a result code.
//
// Files the module keeps, below the folder of the program that loads it:
// conf\driverCfg.ini (per-model bookkeeping: "InstallState", "DriverName",
// "CurrentVersion", "NewVersion", "LastVersion", "InstallPath" ending in a
// backslash, "InstallTime", "VersionList", "VerId"), read-only
// conf\DrvCheckConfig.ini and conf\drivekeyConfig.xml, the packages in
// drivers\ and the downloaded or replaced packages in update\.
#pragma once

#include <atlstr.h>

#include <string>
#include <vector>

#include "DriveKey.h"

// Result codes of InstallDriver, UninstallDriver, RollbackDriver and UpgradeDriver.
// Done.
constexpr int kTokenSetupDone = 0;
// The model's package (drivers\ + its DriverName) is missing.
constexpr int kTokenSetupPackageMissing = static_cast<int>(0xE0010407u);
// The driver is installed already: nothing was run; its resident program was
// started when it was not running.
constexpr int kTokenSetupAlreadyInstalled = static_cast<int>(0xE0010408u);
// conf\drivekeyConfig.xml holds no record for the device id.
constexpr int kTokenSetupNoKeyRecord = static_cast<int>(0xE0010409u);
// The vendor's installer did not do its work: it could not be started, ended
// with a failure code, or was still running after its wait and was ended.
// conf\driverCfg.ini is left as it was.
constexpr int kTokenSetupInstallerFailed = static_cast<int>(0xE0010410u);
// The package could not be downloaded: no server answer, no address in the
// version list, a name in the list that is not a plain file name, or a file
// whose MD5 differs from the list's "ownerCode" (such a file is deleted).
constexpr int kTokenSetupDownloadFailed = static_cast<int>(0xE0010411u);
// The model's section of conf\driverCfg.ini cannot be read, or a package file
// could not be copied, moved or deleted (a package still filling was given up
// after its wait).
constexpr int kTokenSetupConfigOrFileFailed = static_cast<int>(0xE0010412u);
// The driver could not be removed: its uninstaller could not be started,
// failed or was ended after its wait, or the driver still tests as installed
// afterwards.
constexpr int kTokenSetupUninstallFailed = static_cast<int>(0xE0010413u);
// The old package in drivers\ could not be deleted before an upgrade. This
// module reports that as kTokenSetupConfigOrFileFailed; the driver page keeps
// a text of its own for the code.
constexpr int kTokenSetupOldPackageNotDeleted = static_cast<int>(0xE0010414u);
// No driver class knows the device id.
constexpr int kTokenSetupUnknownModel = -1;
// UninstallDriver's own results: the removal ran (whatever it achieved), or
// it was stopped by a failure inside the module.
constexpr int kTokenSetupUninstallRan = 1;
constexpr int kTokenSetupUninstallStopped = 0;

class __attribute__((visibility("default"))) ITokenSetup {
 public:
  ITokenSetup() {}
  ITokenSetup(const ITokenSetup&) {}
  ITokenSetup& operator=(const ITokenSetup&) { return *this; }

  // Slot 0.
  virtual ~ITokenSetup() {}

  // Slot 1. Appends one record per key model whose driver is installed on the
  // machine and whose section of conf\driverCfg.ini reads, in the order of
  // conf\drivekeyConfig.xml: the key configuration's values with DriverName,
  // InstallPath, CurrentVersion, NewVersion, LastVersion, InstallState
  // (decimal text) and InstallTime taken from conf\driverCfg.ini. The vector is
  // not cleared first; a null pointer does nothing.
  virtual void GetDriverList(std::vector<TAG_KEY_DRV_INFO>* list) = 0;

  // Slot 2. Installs the model's package from drivers\ (" /VERYSILENT /SP-",
  // hidden; the vid_5448&pid_0405 package with no switches) and records it in
  // conf\driverCfg.ini (InstallState 1, versions, folder, time). Results:
  // kTokenSetupDone, kTokenSetupAlreadyInstalled, kTokenSetupPackageMissing,
  // kTokenSetupNoKeyRecord, kTokenSetupInstallerFailed, kTokenSetupUnknownModel.
  // An empty device id answers kTokenSetupDone and does nothing.
  virtual int InstallDriver(CStringW devId) = 0;

  // Slot 3. Ends the vendor's programs, runs its uninstaller and waits for it,
  // deletes the registry keys, values and files that conf\DrvCheckConfig.ini
  // lists for the model (never the system folder, a drive root, the program
  // folder or a registry branch other programs share) and records
  // InstallState 0 once the driver is gone (an uninstaller that fails stops
  // the removal there, and the bookkeeping stays). Results:
  // kTokenSetupUninstallRan (1) whenever a driver class knows the device id,
  // whatever the removal achieved (conf\driverCfg.ini and the log tell);
  // kTokenSetupUnknownModel; kTokenSetupUninstallStopped (0) when a failure
  // inside the module ended it. An empty device id answers 1 (nothing done).
  virtual int UninstallDriver(CStringW devId) = 0;

  // Slot 4. Fetches the server's driver version list (server from SetServer,
  // else conf\ServCfg.dll) and records each model's announced version as
  // "NewVersion" in conf\driverCfg.ini. 1, whether or not WebLink.dll is
  // there and the server answered with a list that reads (a failure shows in
  // the log only); 0 only when no driver object could be made.
  virtual int CheckDriverUpdate() = 0;

  // Slot 5. Puts the package kept in update\ under LastVersion + DriverName
  // back into drivers\ (when there is one), then uninstalls and installs.
  // Results: kTokenSetupDone, the removal's kTokenSetupUninstallFailed, those
  // of InstallDriver, and kTokenSetupConfigOrFileFailed. An empty device id
  // answers 1.
  virtual int RollbackDriver(CStringW devId) = 0;

  // Slot 6. Downloads the model's newest package into update\ (checked
  // against its MD5 "ownerCode"), exchanges it for the one in drivers\ (the
  // replaced one is kept in update\), then uninstalls and installs, and
  // records the new version as CurrentVersion. The package in drivers\ is
  // replaced only by a complete, checked download. Results: as
  // RollbackDriver, plus kTokenSetupDownloadFailed. An empty device id
  // answers 1.
  virtual int UpgradeDriver(CStringW devId) = 0;

  // Slot 7. The server (host and port) of the later CheckDriverUpdate calls.
  virtual void SetServer(std::wstring host, std::wstring port) = 0;
};

using DriverManagerFn = ITokenSetup*(__stdcall*)();

// Orders two driver version texts ("3.1.0.12") by their dot-separated fields
// as numbers, so "10.0" is newer than "2.0"; a missing field counts as 0 and a
// field's non-digit tail is compared as text. -1, 0 or 1 as a is older than,
// equal to or newer than b.
inline int CompareDriverVersions(const CStringW& a, const CStringW& b) {
  const wchar_t* p = a.GetString();
  const wchar_t* q = b.GetString();
  while (*p || *q) {
    unsigned long long x = 0, y = 0;
    while (*p >= L'0' && *p <= L'9') x = x * 10 + static_cast<unsigned>(*p++ - L'0');
    while (*q >= L'0' && *q <= L'9') y = y * 10 + static_cast<unsigned>(*q++ - L'0');
    if (x != y) return x < y ? -1 : 1;
    std::wstring tp, tq;
    while (*p && *p != L'.') tp += *p++;
    while (*q && *q != L'.') tq += *q++;
    if (tp != tq) return tp < tq ? -1 : 1;
    if (*p == L'.') ++p;
    if (*q == L'.') ++q;
  }
  return 0;
}
