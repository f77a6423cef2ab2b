// CKey's installer engine: the vendor's package started and waited for, and
// a driver removed with what its description names (processes, uninstaller,
// registry keys and values, files and its folder).
#include "Key.h"

#include <shellapi.h>

#include "Commfunc.h"
#include "KeyShared.h"
#include "KovaLogging.h"
#include "RegKey.h"

using namespace tokensetup;

namespace {

// The installer gets 30 looks, 500 ms apart, before it is ended.
constexpr int kInstallerPolls = 30;
constexpr DWORD kPollMs = 500;

// Lower case, "/" as "\", no trailing "\": two spellings of one folder compare equal.
CStringW folder_key(CStringW path) {
  path.Replace(L'/', L'\\');
  path.MakeLower();
  while (path.GetLength() > 0 && path[path.GetLength() - 1] == L'\\') path = path.Left(path.GetLength() - 1);
  return path;
}

bool is_same_or_below(const CStringW& path, const CStringW& folder) {
  CStringW p = folder_key(path), f = folder_key(folder);
  return p == f || (p.GetLength() > f.GetLength() && p.Left(f.GetLength()) == f && p[f.GetLength()] == L'\\');
}

// The number of components of a registry path; -1 for "." or "..".
int key_depth(const CStringW& path) {
  int parts = 0;
  CStringW rest = path;
  rest.Replace(L'/', L'\\');
  for (int start = 0; start < rest.GetLength();) {
    int cut = rest.Find(L'\\', start);
    if (cut < 0) cut = rest.GetLength();
    CStringW part = rest.Mid(start, cut - start);
    if (part == L".." || part == L".") return -1;
    if (!part.IsEmpty()) ++parts;
    start = cut + 1;
  }
  return parts;
}

// A key that may go with all its sub-keys: a vendor's own, below a hive's
// first level, and neither one of the branches every program shares nor a key
// above one.
bool is_deletable_key(const CStringW& path) {
  static const wchar_t* const kShared[] = {
      L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Run",
      L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\RunOnce",
      L"SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
      L"SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
      L"SOFTWARE\\Microsoft\\Cryptography\\Defaults\\Provider",
      L"SOFTWARE\\Microsoft\\SystemCertificates",
      L"SOFTWARE\\Classes\\CLSID",
      L"SOFTWARE\\Policies",
      L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Run",
      L"SOFTWARE\\WOW6432Node\\Microsoft\\Windows\\CurrentVersion\\Uninstall",
      L"SOFTWARE\\WOW6432Node\\Microsoft\\Cryptography\\Defaults\\Provider",
      L"SOFTWARE\\WOW6432Node\\Classes\\CLSID",
      L"SYSTEM\\CurrentControlSet\\Services",
      L"SYSTEM\\CurrentControlSet\\Control",
      L"SYSTEM\\CurrentControlSet\\Enum",
  };
  if (key_depth(path) < 2 || folder_key(path) == L"error") return false;
  for (const wchar_t* shared : kShared)
    if (is_same_or_below(shared, path)) return false;
  return true;
}

// Waits for a started program; its exit code, or -1 when it was still running
// after the polls and had to be ended.
long wait_for(HANDLE process, int polls) {
  for (int i = 0; i < polls; ++i) {
    if (WaitForSingleObject(process, kPollMs) == WAIT_OBJECT_0) {
      DWORD code = 1;
      GetExitCodeProcess(process, &code);
      return static_cast<long>(code);
    }
  }
  LOG(INFO) << "g_Commfunc.KillProcess--------";
  TerminateProcess(process, 4);
  WaitForSingleObject(process, 5000);
  return -1;
}

struct ProcessHandle {
  HANDLE h = nullptr;
  ~ProcessHandle() {
    if (h) CloseHandle(h);
  }
};

// Starts a program with the shell's "open" verb; null when it could not be started.
HANDLE start(const CStringW& path, const wchar_t* parameters, int show) {
  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof info;
  info.fMask = SEE_MASK_NOCLOSEPROCESS | SEE_MASK_FLAG_NO_UI;
  info.lpVerb = L"open";
  info.lpFile = path.GetString();
  info.lpParameters = parameters;
  info.nShow = show;
  if (!ShellExecuteExW(&info)) return nullptr;
  return info.hProcess;
}

}  // namespace

int CKey::ExecInstallDriver(const CStringW& devId, TAG_KEY_DRV_INFO& record) {
  if (!FindDriveKeyRecord(&record, devId)) return kTokenSetupNoKeyRecord;
  // The folder is looked up when the program starts: before a first install
  // the registry does not name it yet.
  auto start_monitor = [&] {
    if (IsPlainFileName(record.ProcessName) && !g_Commfunc.IsProcessRunning(record.ProcessName))
      g_Commfunc.StartProcess(GetDriverInstallPath(devId) + record.ProcessName);
  };
  if (IsDriverInstalled(devId)) {
    start_monitor();
    return kTokenSetupAlreadyInstalled;
  }
  if (!IsPlainFileName(record.DriverName)) return kTokenSetupPackageMissing;
  CStringW package = m_programDir + L"drivers\\" + record.DriverName;
  if (!exists(package)) return kTokenSetupPackageMissing;

  g_Commfunc.Delay(devId.CompareNoCase(L"vid_5448&pid_0003") == 0 ? 5000 : 1000);
  bool plain = devId.CompareNoCase(L"vid_5448&pid_0405") == 0;
  ProcessHandle installer;
  installer.h = start(package, plain ? nullptr : L" /VERYSILENT /SP-", plain ? SW_SHOWNORMAL : SW_HIDE);
  if (!installer.h) {
    LOG(ERROR) << "Failed to start the driver package " << narrow(package);
    return kTokenSetupInstallerFailed;
  }
  long code = wait_for(installer.h, kInstallerPolls);
  if (code != 0) {
    LOG(ERROR) << "Driver package " << narrow(record.DriverName) << " failed: " << code;
    return kTokenSetupInstallerFailed;
  }
  start_monitor();
  return kTokenSetupDone;
}

int CKey::RemoveDriver(const CStringW& devId) {
  bool was_installed = IsDriverInstalled(devId) != 0;
  CStringW folder = GetDriverInstallPath(devId);
  ReadDrvCheckConfig(devId);
  CStringW system = SystemDir(), drive = SystemDrive();

  for (const CStringW& name : PROCESSNAME)
    if (IsPlainFileName(name) && name != L"Error") g_Commfunc.KillProcess(name);

  // The uninstaller runs to its end (or is ended after the installer's wait):
  // the clean-up below must not race with it.
  bool uninstaller_found = false, uninstaller_ok = false;
  if (IsPlainFileName(UNISTALLFILE)) {
    CStringW path = (folder.IsEmpty() ? drive + FILEDIR : folder) + UNISTALLFILE;
    if (exists(path)) {
      uninstaller_found = true;
      bool lm = !folder.IsEmpty() && devId.Find(L"vid_055c&pid_e618") >= 0;
      ProcessHandle uninstaller;
      uninstaller.h = start(path, lm ? L" / VERYSILENT / NORESTART" : nullptr, SW_HIDE);
      if (uninstaller.h) {
        long code = wait_for(uninstaller.h, kInstallerPolls);
        uninstaller_ok = code == 0;
        if (!uninstaller_ok) LOG(ERROR) << "Uninstaller " << narrow(path) << " failed: " << code;
      } else {
        LOG(ERROR) << "Failed to start the uninstaller " << narrow(path);
      }
      // What a failed uninstaller left is the vendor's to repair: removing
      // the rest under it would leave a driver that is neither there nor gone.
      if (!uninstaller_ok) return kTokenSetupUninstallFailed;
    }
  }

  for (const CStringW& key : KEYLIST)
    if (is_deletable_key(key)) g_Commfunc.DeleteRegTree(HKEY_LOCAL_MACHINE, key);
  // Only the values named go from this key, so it may be a shared one.
  if (key_depth(MSUBKEY) >= 2 && folder_key(MSUBKEY) != L"error") {
    RegKey key;
    if (key.OpenLocalMachine(MSUBKEY.GetString()) == ERROR_SUCCESS)
      for (const CStringW& value : MKEYVALUE)
        if (!value.IsEmpty()) key.DeleteValue(value.GetString());
  }
  for (const CStringW& name : UNINSTALLFLIE) {
    if (!IsPlainFileName(name) || name == L"Error") continue;
    CStringW path = system + name;
    if (!exists(path) || DeleteFileW(path.GetString())) continue;
    SYSTEMTIME now{};
    GetLocalTime(&now);
    CStringW stamped;
    stamped.Format(L"%s%04d-%02d-%02d %02d-%02d-%02d", path.GetString(), now.wYear, now.wMonth, now.wDay, now.wHour,
                   now.wMinute, now.wSecond);
    MoveFileW(path.GetString(), stamped.GetString());
  }

  // Only the vendor's folder that the description names goes, and never a
  // folder that holds the system, a drive or this program.
  if (!FILEDIR.IsEmpty() && FILEDIR != L"Error" && !folder.IsEmpty() && exists(folder)) {
    CStringW listed = drive + FILEDIR;
    CStringW windows;
    {
      wchar_t buffer[MAX_PATH] = {0};
      GetWindowsDirectoryW(buffer, MAX_PATH);
      windows = buffer;
    }
    bool protected_folder = folder_key(folder).GetLength() <= 3 || is_same_or_below(system, folder) ||
                            is_same_or_below(m_programDir, folder) || is_same_or_below(windows, folder) ||
                            folder_key(listed).GetLength() <= 3;
    if (!protected_folder && is_same_or_below(folder, listed)) {
      CStringW target = folder;
      while (target.GetLength() > 0 && target[target.GetLength() - 1] == L'\\')
        target = target.Left(target.GetLength() - 1);
      g_Commfunc.DeleteDirectory(target);
    }
  }

  if (IsDriverInstalled(devId)) return kTokenSetupUninstallFailed;
  if (!was_installed) return uninstaller_found && !uninstaller_ok ? kTokenSetupUninstallFailed : kTokenSetupDone;
  return uninstaller_ok ? kTokenSetupDone : kTokenSetupUninstallFailed;
}
