#include "Commfunc.h"

#include <cstdio>
#include <fstream>
#include <sstream>
#include <vector>

#include <shellapi.h>
#include <tlhelp32.h>

#include "RegKey.h"
#include "host/winstr.h"

CCommfunc g_Commfunc;

namespace {
// How long KillProcess waits for the ended process to go.
constexpr DWORD kKillWaitMs = 5000;

// Walks a process snapshot and returns the id of the first entry `match`
// accepts, 0 when none does or no snapshot can be taken.
template <class Match>
DWORD find_process(bool skip_first, Match match) {
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return 0;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof entry;
  DWORD found = 0;
  BOOL more = Process32FirstW(snap, &entry);
  if (more && skip_first) more = Process32NextW(snap, &entry);
  for (; more; more = Process32NextW(snap, &entry)) {
    if (match(entry.szExeFile)) {
      found = entry.th32ProcessID;
      break;
    }
  }
  CloseHandle(snap);
  return found;
}

// The idle process (id 0) can match no name, so "found" is told apart from
// "none" by a flag rather than by the id.
template <class Match>
bool any_process(bool skip_first, Match match) {
  bool found = false;
  find_process(skip_first, [&](const wchar_t* name) { return found = match(name); });
  return found;
}

bool same_ignoring_case(const wchar_t* a, const CStringW& b) { return lstrcmpiW(a, b.GetString()) == 0; }
}  // namespace

int CCommfunc::IsProcessRunning(const CStringW& exe_name) {
  if (exe_name.IsEmpty()) return 1;
  return any_process(true, [&](const wchar_t* n) { return same_ignoring_case(n, exe_name); }) ? 1 : 0;
}

DWORD CCommfunc::GetProcessIdByName(const CStringW& exe_name) {
  return find_process(false, [&](const wchar_t* n) { return exe_name.Compare(n) == 0; });
}

int CCommfunc::KillProcess(const CStringW& exe_name) {
  if (exe_name.IsEmpty()) return 1;
  DWORD pid = GetProcessIdByName(exe_name);
  HANDLE process = OpenProcess(
      PROCESS_TERMINATE | PROCESS_CREATE_THREAD | PROCESS_VM_OPERATION | PROCESS_VM_WRITE | SYNCHRONIZE, FALSE, pid);
  if (!process) return 0;
  BOOL ended = TerminateProcess(process, 4);
  // Termination completes after the call returns: callers go on to start the
  // program again or replace its files, which needs it gone.
  if (ended) WaitForSingleObject(process, kKillWaitMs);
  CloseHandle(process);
  return ended;
}

bool CCommfunc::StartProcess(const CStringW& program_path) {
  if (program_path.IsEmpty()) return true;
  if (IsProcessRunning(program_path)) return true;
  HINSTANCE r = ShellExecuteW(nullptr, L"open", program_path.GetString(), nullptr, nullptr, SW_HIDE);
  return reinterpret_cast<INT_PTR>(r) != SE_ERR_FNF;
}

void CCommfunc::SignalIfNotRunning(const CStringW& exe_name, HANDLE event) {
  if (!any_process(false, [&](const wchar_t* n) { return same_ignoring_case(n, exe_name); })) SetEvent(event);
}

void CCommfunc::Delay(DWORD milliseconds) {
  HANDLE never = CreateEventW(nullptr, FALSE, FALSE, nullptr);
  if (!never) return;
  WaitForSingleObject(never, milliseconds);
  CloseHandle(never);
}

bool CCommfunc::IsWow64() {
  using IsWow64ProcessFn = BOOL(WINAPI*)(HANDLE, PBOOL);
  auto fn = reinterpret_cast<IsWow64ProcessFn>(GetProcAddress(GetModuleHandleW(L"kernel32"), "IsWow64Process"));
  if (!fn) return false;
  BOOL wow64 = FALSE;
  if (!fn(GetCurrentProcess(), &wow64)) return false;
  return wow64 != FALSE;
}

CStringW CCommfunc::GetSystemDir() {
  WCHAR buffer[MAX_PATH] = {0};
  if (IsWow64())
    GetSystemWow64DirectoryW(buffer, MAX_PATH);
  else
    GetSystemDirectoryW(buffer, MAX_PATH);
  return CStringW(buffer);
}

int CCommfunc::WinExecHidden(const CStringW& command_line) {
  // The whole command runs: cutting it at a fixed length would start another
  // command than the one asked for.
  int needed = WideCharToMultiByte(CP_OEMCP, 0, command_line.GetString(), -1, nullptr, 0, nullptr, nullptr);
  if (needed <= 0) return -1;
  std::vector<char> oem;
  try {
    oem.resize(static_cast<size_t>(needed));
  } catch (const std::bad_alloc&) {
    return -1;
  }
  WideCharToMultiByte(CP_OEMCP, 0, command_line.GetString(), -1, oem.data(), needed, nullptr, nullptr);
  return static_cast<int>(WinExec(oem.data(), SW_HIDE));
}

LONG CCommfunc::DeleteRegTree(HKEY root, const CStringW& sub_key) {
  HKEY key = nullptr;
  LONG rc = RegOpenKeyExW(root, sub_key.GetString(), 0, KEY_ALL_ACCESS, &key);
  if (rc != ERROR_SUCCESS) return rc;
  for (;;) {
    WCHAR name[512];
    DWORD size = 512;
    if (RegEnumKeyExW(key, 0, name, &size, nullptr, nullptr, nullptr, nullptr) != ERROR_SUCCESS) break;
    if (DeleteRegTree(key, name) != ERROR_SUCCESS) break;
  }
  RegCloseKey(key);
  return RegDeleteKeyW(root, sub_key.GetString());
}

int CCommfunc::DeleteDirectory(const CStringW& folder) {
  CStringW pattern;
  pattern.Format(L"%s\\*.*", folder.GetString());
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW(pattern.GetString(), &data);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      if (lstrcmpW(data.cFileName, L".") == 0 || lstrcmpW(data.cFileName, L"..") == 0) continue;
      CStringW path;
      path.Format(L"%s\\%s", folder.GetString(), data.cFileName);
      if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        DeleteDirectory(path);
      else
        DeleteFileW(path.GetString());
    } while (FindNextFileW(find, &data));
    FindClose(find);
  }
  return RemoveDirectoryW(folder.GetString()) ? 1 : 0;
}

CStringW CCommfunc::GetNowText() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  CStringW text;
  text.Format(L"%d-%d-%d %d:%d:%d", now.wYear, now.wMonth, now.wDay, now.wHour, now.wMinute, now.wSecond);
  return text;
}

void CCommfunc::ImportRegFile(const CStringW& reg_path) {
  CStringW parameters;
  parameters.Format(L" /s \"%s\"", reg_path.GetString());
  ShellExecuteW(nullptr, L"open", L"regedit.exe", parameters.GetString(), nullptr, SW_HIDE);
}

void CCommfunc::ReadKeyValueFile(const std::wstring& path, std::map<std::string, std::string>* pairs) {
  if (!pairs || GetFileAttributesW(path.c_str()) == INVALID_FILE_ATTRIBUTES) return;
  FILE* f = nullptr;
  if (_wfopen_s(&f, path.c_str(), L"rb") != 0 || !f) return;
  std::string text;
  char block[4096];
  for (size_t n; (n = std::fread(block, 1, sizeof block, f)) > 0;) text.append(block, n);
  std::fclose(f);
  std::istringstream file(text);
  std::string line;
  while (std::getline(file, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();  // text mode reads CR LF as one end
    size_t comma = line.find(',');
    if (comma == std::string::npos || comma == 0 || comma + 1 >= line.size()) continue;
    pairs->emplace(line.substr(0, comma), line.substr(comma + 1));
  }
}

bool CCommfunc::DeleteRunValue(const CStringW& value_name) {
  if (value_name.IsEmpty()) return true;
  RegKey run;
  if (run.Open(HKEY_LOCAL_MACHINE, L"Software\\Microsoft\\Windows\\CurrentVersion\\Run\\") != ERROR_SUCCESS)
    return false;
  if (run.QueryString(value_name.GetString()).empty()) return true;
  return run.DeleteValue(value_name.GetString());
}
