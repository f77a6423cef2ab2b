// The per-file work of PlugGuard for one control record: registration,
// presence and version tests, the repair from the suite's copy in control\,
// and the staging of a downloaded copy. Outcomes go into the record's state
// and stateText (ICControlManager.h).
//
// A control's name is a file name relative to the system folder: one plain
// name, or two joined by '#' for a file in a sub-folder ("plugin#plugin.ini"
// is plugin\plugin.ini). Separators, drives, "." and ".." are refused: such a
// control is never looked for, copied or registered.
#pragma once

#include <atlstr.h>
#include <windows.h>

#include <string>

#include "CUser.h"
#include "ProgramFolder.h"
#include "XmlConfig.h"

namespace Kova {

// The relative path a control name stands for; empty when the name is refused.
std::wstring ControlPath(const std::wstring& name);

class CCheckFile {
 public:
  CCheckFile();

  int CheckControl(tagOCXControlInfo* rec);
  int IsRegistered(const std::wstring& progID);
  int IsFilePresent(const std::wstring& name, const std::wstring& folder);
  int CheckVersion(tagOCXControlInfo* rec);
  std::wstring GetFileVersion(const std::wstring& path);
  int CompareVersionStrings(CStringW required, CStringW actual);
  // Starts regsvr32.exe on the installed file; `wait` waits for it to end.
  void RegOcx(const std::wstring& name, bool do_register, bool wait = false);
  bool NeedsRegistration(const std::string& registerFlag, const std::string& progID);
  int Repair(tagOCXControlInfo* rec);
  void InstallNewCopy(const std::wstring& download, const std::wstring& controlCopy, const std::wstring& name);

  const std::wstring& system_folder() const { return system_folder_; }
  const std::wstring& control_folder() const { return control_folder_; }

 private:
  std::wstring system_folder_;
  std::wstring control_folder_;
  CUser user_;
};

}  // namespace Kova
