// RepairKit: the clean-up of the suite's uninstaller, run from the program
// folder. It ends the suite's programs, has TokenSetup remove the known keys'
// drivers, lets CipherDesk remove its Explorer verbs, reports the
// uninstallation, and removes autostart values, old uninstall entries, old
// browser controls and token middleware files from the system folder,
// Warden's Run value and the authority's own CA and root certificates.
//
// It runs with the invoking user's rights. No step depends on another and
// nothing is shown or logged; what is already gone is skipped, so a second run
// does no harm beyond a second report.
//
// A file of the system folder is deleted only when it can be told to be the
// suite's or a key vendor's: the names other software uses too (libeay32.dll,
// gkey.dll, ...) only when their version information names the suite or one
// of the vendors. A control is unregistered, and its unregistration waited
// for, before its file is deleted.
#pragma once

#include <afxwin.h>

#include <string>

#include "ITokenSetup.h"

class CRepairKitApp : public CWinApp {
 public:
  BOOL InitInstance() override;

  void LoadTokenSetup();
  void ReportUninstall(const std::wstring& program_folder);
  int PostReport(const std::wstring& program_folder, const std::string& json);
  std::string LoadReportServer(const std::wstring& program_folder);
  std::wstring GetLocalAppDataPath();
  // The folder below the local application data; created only when `create`.
  std::wstring GetAppDataFolder(const std::wstring& name, bool create);

  // Whether the version information of the file names the suite or one of the
  // key vendors whose files RepairKit removes.
  static bool IsOwnFile(const std::wstring& path);
  // Whether RepairKit may delete system-folder file `name` found at `path`.
  static bool MayDelete(const std::wstring& name, const std::wstring& path);

 private:
  void FreeTokenSetup();

  HMODULE m_tokenSetup = nullptr;
  ITokenSetup* (*m_factory)() = nullptr;
  ITokenSetup* m_drivers = nullptr;
};
