// Interface of PlugGuard.dll, the browser-control module: checks the controls
// listed in conf/controlConfig.xml (registration, presence in the system
// folder, version), repairs them from the suite's copies in control\, and
// updates them from the suite's server (version list of type 3).
//
// Binding: LoadLibraryW(L"PlugGuard.dll"), GetProcAddress "GetIControl" (also
// exported as "_GetIControl"). The factory returns a new manager, already
// initialised; the caller deletes it through the virtual destructor. One
// manager per process: the WebLink binding, the lock and the registered
// callback are the library's.
//
// Calls are synchronous and may take as long as the server requests they make
// (run Check on a worker thread). GetCheckedCount, Check and Update hold the
// module's one lock for their whole run; a callback must not call back into
// the module. No exception leaves an operation.
#pragma once

#include <string>
#include <vector>

#include "OcxControlInfo.h"

// Called synchronously on the calling thread, before Check or Update returns.
//   code 0 (Check, once per control in list order): `data` is a new
//          tagOCXControlInfo* that the receiver owns and deletes.
//   code 1 (Update, once per call): `data` is a new tagOCXControlInfo* that
//          the receiver owns, or null when the update failed.
// `user` is the caller's pointer, passed through unchanged.
typedef void(__stdcall* ControlCallback)(int code, void* data, void* user);

namespace Kova {

// tagOCXControlInfo::state after a check. The stateText that goes with it is
// UTF-8: "正常", "未注册", "需要修复", "需要更新", "修复失败", and after the
// repair and update steps "RepairSuccess", "updateSuccess" or "updateFaild".
enum ControlState {
  kControlNeedsRepair = 0,     // not registered ("未注册"), missing, without version or too old ("需要修复")
  kControlNormal = 1,          // "正常"; "RepairSuccess" after a repair
  kControlNeedsUpdate = 3,     // the suite's copy is missing, or the server offers a newer one ("需要更新")
  kControlRegistered = 5,      // registration test passed (the later tests normally overwrite it)
  kControlRepairFailed = 8,    // "修复失败": the installed copy could not be replaced
};

struct ICControlManager {
  // Clears the lists and frees the WebLink binding.
  virtual ~ICControlManager() {}
  // Reloads conf/controlConfig.xml: the number of controls, 0 when it cannot be read.
  virtual int GetCheckedCount() = 0;
  // Checks, repairs and updates every control whose appType qualifies for
  // `type` (empty: every control; else appType "common", or one holding
  // `type` after its first character) and reports each with code 0. A null
  // `cb` keeps the callback registered by an earlier call. Always 0, also
  // when the server cannot be reached (nothing is updated then) or the list
  // is empty (nothing is reported).
  virtual int Check(const std::string& type, ControlCallback cb, void* user) = 0;
  // Updates the control of that file name from the server. 0 after an update
  // (callback: the installed record, state and stateText as the repair left
  // them) or when the control is already current (callback: an empty record,
  // state 1); -1 on failure (callback: null). A null `name` or `cb` gives -1
  // without a callback.
  virtual int Update(wchar_t* name, ControlCallback cb, void* user) = 0;
  // Does nothing; 0.
  virtual int Rollback(wchar_t* name, ControlCallback cb, void* user) = 0;
  // The manager's update list; it stays empty.
  virtual std::vector<tagOCXControlInfo>* GetUpdateList() = 0;
  // Run by the factory: binds WebLink.dll (without it every server request
  // fails and Check still checks and repairs from the local copies).
  virtual void Init() = 0;
  // The server of later version-list requests; empty texts: WebLink's own
  // settings (conf\ServCfg.dll).
  virtual void SetServer(std::wstring host, std::wstring port) = 0;
};

}  // namespace Kova

using GetIControlFn = Kova::ICControlManager*(__stdcall*)();
