// QueryFullProcessImageNameW: what /proc/<pid>/exe names, in Windows form.
#include "host/extras.h"
#include <limits.h>
#include <unistd.h>

#include <cwchar>
#include <string>

#include "host/files.h"
#if __has_include("host/files_extras.h")
#include "host/files_extras.h"
#endif
#include "host/process.h"

BOOL QueryFullProcessImageNameW(HANDLE process, DWORD, LPWSTR name, PDWORD size) {
  if (!name || !size) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  DWORD pid = process == GetCurrentProcess() ? static_cast<DWORD>(::getpid()) : GetProcessId(process);
  if (pid == 0) {
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  char buf[PATH_MAX];
  ssize_t n = ::readlink(("/proc/" + std::to_string(pid) + "/exe").c_str(), buf, sizeof buf - 1);
  if (n <= 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  std::string path(buf, static_cast<size_t>(n));
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0)
    path.resize(path.size() - deleted.size());
  const std::wstring windows = host::windows_path(path);
  if (windows.size() + 1 > *size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return FALSE;
  }
  std::wmemcpy(name, windows.c_str(), windows.size() + 1);
  *size = static_cast<DWORD>(windows.size());
  return TRUE;
}
