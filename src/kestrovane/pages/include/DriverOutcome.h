// What the driver page and the one-key dialog make of TokenSetup's results:
// the texts the person reads, the restart an upgrade asks for, the operation
// the suite's server hears of, and whether an uninstall took the driver away.
// Plain functions of their inputs (no window, no module, no thread), so every
// result is checked in a table.
#pragma once

#include <atlstr.h>

#include <string>
#include <vector>

#include "DriveKey.h"

namespace kova {

// The progress dialog's operations, as its mode.
enum DriverOperation : int {
  kDriverCheckOnArrival = 0,
  kDriverUpgrade = 1,
  kDriverUninstall = 2,
  kDriverOneKeyInstall = 3,
};

// Where a TokenSetup result is told: the driver page's status line after a
// key's arrival or an upgrade, or the reason the one-key install gives.
enum class TokenSetupTextUse { kArrivalState, kUpgradeState, kInstallReason };

// The one reading of TokenSetup's result codes; a code the use has no text
// for gets the use's general text (the reason names the code).
std::wstring TokenSetupResultText(int code, TokenSetupTextUse use);

// What the driver page shows when an operation of its progress dialog ends.
struct DriverPageOutcome {
  std::wstring state;          // the status line ("stateinfo"); empty leaves it as it is
  std::wstring notice;         // a box the person confirms; empty for none
  bool relaunch = false;       // the main window restarts itself
  bool show_findings = false;  // the check tab shows what was found again
};
DriverPageOutcome DecideDriverPageOutcome(int operation, int code);

// The box the one-key dialog shows after its install (kDriverOneKeyInstall)
// or uninstall (kDriverUninstall).
std::wstring OneKeyNotice(int operation, int code);

// The operation the suite's server is told of (WM_KOVA_DRIVER_REPORT's
// wParam: 0 installed, 1 uninstalled, 2 upgraded), or -1 for none.
int DriverReportFor(int operation, int code);

// TokenSetup says only that an uninstall ran (`answer`); whether the driver
// went is what its list says afterwards. kTokenSetupUninstallRan when the
// driver of `device_id` is gone, kTokenSetupUninstallStopped otherwise.
int UninstallVerdict(int answer, const std::vector<TAG_KEY_DRV_INFO>& left, const CString& device_id);

// The driver page's status line across the list's passes: a pass started
// with the page's button ends with "驱动列表检测成功！", except when an
// operation ended while it ran: its outcome is newer than the pass's start
// and stays (the pass may have waited for that very operation's lock).
class DriverStatusLine {
 public:
  void PassBegan();
  // An operation's outcome went into the line.
  void OutcomeShown(const std::wstring& text);
  // The line at the end of the pass.
  std::wstring PassEnded();

 private:
  bool pass_ = false;
  std::wstring outcome_;
};

}  // namespace kova
