// Solvara, the local certificate service: started with the main program,
// watched while it runs, ended with it.
#include <tlhelp32.h>

#include "CaughtText.h"
#include "CUser.h"
#include "Commfunc.h"
#include "HttpClient.h"
#include "KovaLogging.h"
#include "MainWnd.h"
#include "ProgramFolder.h"
#include "SolvaraRestarts.h"

namespace {
constexpr wchar_t kSolvaraName[] = L"Solvara.exe";
constexpr DWORD kProbePeriodMs = kova::kSolvaraProbePeriodMs;
// How long a start takes to show in the process list.
constexpr DWORD kStartSettleMs = 200;

// A handle to wait on the Solvara of this program folder (other folders',
// such as another installation's, may run beside it), else on the first
// one running (its file may be reached by another name), or null when none
// runs.
HANDLE OpenOwnSolvara() {
  const std::wstring own = ProgramFolder() + L"Solvara\\Solvara.exe";
  HANDLE snap = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snap == INVALID_HANDLE_VALUE) return nullptr;
  HANDLE found = nullptr, first = nullptr;
  PROCESSENTRY32W e{};
  e.dwSize = sizeof e;
  for (BOOL ok = Process32FirstW(snap, &e); ok && !found; ok = Process32NextW(snap, &e)) {
    if (lstrcmpiW(e.szExeFile, kSolvaraName) != 0) continue;
    HANDLE h = OpenProcess(SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION, FALSE, e.th32ProcessID);
    if (!h) continue;
    wchar_t path[MAX_PATH * 2] = {0};
    DWORD size = MAX_PATH * 2;
    if (QueryFullProcessImageNameW(h, 0, path, &size) && lstrcmpiW(path, own.c_str()) == 0)
      found = h;
    else if (!first)
      first = h;
    else
      CloseHandle(h);
  }
  CloseHandle(snap);
  if (!found) return first;
  if (first) CloseHandle(first);
  return found;
}
}  // namespace

bool CMainWnd::StartCA() {
  if (g_Commfunc.IsProcessRunning(kSolvaraName)) return true;
  std::wstring exe = ProgramFolder() + L"Solvara\\Solvara.exe";
  if (_waccess(exe.c_str(), 0) != 0) return false;
  LOG(INFO) << "CMainWnd::StartCA"
            << " :restart Solvara";
  ShellExecuteW(nullptr, L"open", exe.c_str(), nullptr, nullptr, SW_HIDE);
  return true;
}

bool CMainWnd::KillSolvara() {
  if (g_Commfunc.IsProcessRunning(kSolvaraName)) g_Commfunc.KillProcess(kSolvaraName);
  return true;
}

void CMainWnd::LoadSolvaraWatchdogCfg() {
  m_isSolvaraLog = false;
  std::wstring file = ProgramFolder() + L"conf\\ExCfg.ini";
  if (_waccess(file.c_str(), 0) != 0) return;
  wchar_t value[256] = {0};
  GetPrivateProfileStringW(L"SolvaraLog", L"ISSOLVARALOG", L"false", value, 256, file.c_str());
  m_isSolvaraLog = std::wstring(value) == L"true";
}

// Run by the late start, behind the main window's first frame: the process
// scan and Solvara's start are the slowest steps of a start. The watchdog's
// setting was read with the rest of the configuration.
bool CMainWnd::StartUpSolvara() {
  StartCA();
  if (!m_thdCheckSolvara && m_isSolvaraLog) {
    LOG(INFO) << "CMainWnd::StartUpSolvara"
              << " :m_isSolvaraLog is true and m_thdCheckSolvara is NULL";
    m_thdCheckSolvara = CreateThread(nullptr, 0, &CMainWnd::SolvaraWatchdogThreadProc, this, 0, nullptr);
  }
  return true;
}

DWORD WINAPI CMainWnd::SolvaraWatchdogThreadProc(LPVOID param) {
  auto* wnd = static_cast<CMainWnd*>(param);
  if (wnd) {
    try {
      wnd->OnCheckSolvara();
    } catch (...) {
      // The watchdog ends quietly; Solvara keeps running unwatched.
      LOG(ERROR) << "Solvara watchdog ended: " << kova::CaughtText();
    }
  }
  return 0;
}

// Solvara's published port, or empty while none can be read: the value may
// be missing for a moment while Solvara restarts, and a guess would only
// make the watchdog kill a healthy service.
CString CMainWnd::ReadSolvaraPort() {
  HKEY key = nullptr;
  if (RegOpenKeyExW(HKEY_CURRENT_USER, L"SOFTWARE\\KOVA\\Solvara", 0, KEY_READ, &key) != ERROR_SUCCESS &&
      RegOpenKeyExW(HKEY_CURRENT_USER, L"Software\\KOVA\\Solvara", 0, KEY_READ, &key) != ERROR_SUCCESS)
    return CString();
  DWORD port = 0, size = sizeof port, type = 0;
  LONG rc = RegQueryValueExW(key, L"HTTP Port", nullptr, &type, reinterpret_cast<BYTE*>(&port), &size);
  RegCloseKey(key);
  if (rc != ERROR_SUCCESS || type != REG_DWORD || size != sizeof port || port == 0 || port > 65535) return CString();
  CString text;
  text.Format(L"%d", static_cast<int>(port));
  return text;
}

void CMainWnd::OnCheckSolvara() {
  CUser user;
  // Between probes the watchdog waits on Solvara's process as well: one that
  // ended (killed, crashed) is started again at once, before another
  // program could take its port, rather than at the next probe. One that
  // ends soon after the watchdog started it (or cannot be started) waits
  // longer each time before the next start.
  DWORD probe_due = GetTickCount() + kProbePeriodMs;
  // The main program's own start of it is listed by now (ShellExecuteW
  // returns once the program runs): only the watchdog's starts are judged.
  kova::SolvaraRestarts restarts;
  auto start_again = [&] {
    if (WaitStop(restarts.WaitBeforeStart(GetTickCount()))) return false;
    LOG(INFO) << "CMainWnd::OnCheckSolvara"
              << " :Solvara ended, StartUpSolvara（）";
    StartCA();
    restarts.Started(GetTickCount());
    // Its process shows in the list a moment after the start.
    return !WaitStop(kStartSettleMs);
  };
  while (m_bExit != 1) {
    const DWORD left = kova::TicksLeft(probe_due, GetTickCount());
    HANDLE solvara = OpenOwnSolvara();
    if (!solvara) {
      if (!start_again()) break;
      continue;
    }
    HANDLE waits[2] = {solvara, m_hStop};
    const DWORD r = WaitForMultipleObjects(m_hStop ? 2 : 1, waits, FALSE, left);
    CloseHandle(solvara);
    if (m_bExit == 1 || r == WAIT_OBJECT_0 + 1) break;
    if (r == WAIT_OBJECT_0) {
      if (!start_again()) break;
      continue;
    }
    if (r != WAIT_TIMEOUT && WaitStop(left)) break;
    CString port = ReadSolvaraPort();
    probe_due = GetTickCount() + kProbePeriodMs;
    if (port.IsEmpty()) {
      LOG(INFO) << "CMainWnd::OnCheckSolvara"
                << " :no HTTP Port yet, asked again next round";
      continue;
    }
    std::string url = "http://127.0.0.1:" + user.WStrToStr(port.GetString()) + "/caclient";
    std::string answer;
    HttpClient http;
    int code = http.Post(url, "{\"url\":\"SOF_GetVersion\"}", "", &answer);
    LOG(INFO) << code;
    // The next probe comes a whole period after this one has finished.
    probe_due = GetTickCount() + kProbePeriodMs;
    if (code == 0 || m_bExit) continue;
    LOG(INFO) << "CMainWnd::OnCheckSolvara"
              << " :Solvara  zombie ";
    LOG(INFO) << "CMainWnd::OnCheckSolvara"
              << " :Kill Solvara.exe";
    g_Commfunc.KillProcess(kSolvaraName);
    // The killed process leaves the process list a moment later; starting
    // while it is still listed would start nothing.
    for (int i = 0; i < 100 && g_Commfunc.IsProcessRunning(kSolvaraName); ++i)
      if (WaitStop(50)) return;
    LOG(INFO) << "CMainWnd::OnCheckSolvara"
              << " :StartUpSolvara（）";
    StartCA();
    restarts.Started(GetTickCount(), true);
    if (WaitStop(kStartSettleMs)) break;
  }
}
