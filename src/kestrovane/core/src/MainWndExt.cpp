// Solvara, the local certificate service: started with the main program,
// watched while it runs, ended with it.
#include "CUser.h"
#include "Commfunc.h"
#include "HttpClient.h"
#include "KovaLogging.h"
#include "MainWnd.h"
#include "ProgramFolder.h"

namespace {
constexpr wchar_t kSolvaraName[] = L"Solvara.exe";
// 12001 ticks of 10 ms from the end of one probe to the start of the next.
constexpr DWORD kProbePeriodMs = 12001 * 10;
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

bool CMainWnd::StartUpSolvara() {
  StartCA();
  LoadSolvaraWatchdogCfg();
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
  while (m_bExit != 1) {
    // The wait ends at once on the stop request.
    if (WaitStop(kProbePeriodMs)) break;
    CString port = ReadSolvaraPort();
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
  }
}
