// The server thread: finds a configured server that answers, starts the
// helper programs on every pass, reports the servers that failed and starts
// the upgrade program once one answered. Also the internet test of the
// one-click check.
#include <atltime.h>

#include <memory>

#include "CUser.h"
#include "CaughtText.h"
#include "Commfunc.h"
#include "HttpClient.h"
#include "InetStatus.h"
#include "KovaLogging.h"
#include "MainWnd.h"
#include "ProgramFolder.h"
#include "ServerSearch.h"

namespace {
constexpr DWORD kPassInterval = 20000;
// The public site whose home page tells whether the machine is online.
constexpr wchar_t kInternetProbeUrl[] = L"http://www.baidu.com/";

void Start(const wchar_t* program, const wchar_t* parameters, int show) {
  const std::wstring path = ProgramFolder() + program;
  ShellExecuteW(nullptr, L"open", path.c_str(), parameters, nullptr, show);
}
}  // namespace

DWORD WINAPI CMainWnd::ServerThreadProc(LPVOID param) {
  const std::unique_ptr<CheckThreadArg> arg(static_cast<CheckThreadArg*>(param));
  if (!arg || !arg->owner) return 0;
  CMainWnd* wnd = arg->owner;
  try {
    while (wnd->m_serverState != 3 && !wnd->IsExiting()) {
      wnd->ServerCheck();
      if (wnd->WaitStop(kPassInterval)) break;
    }
    if (wnd->m_serverState == 3) LOG(INFO) << "server thread: a server answered, no more passes";
  } catch (...) {
    LOG(ERROR) << "server thread ended by " << kova::CaughtText();
  }
  return 0;
}

bool CMainWnd::ProbeCurrentServer() {
  const std::string base = GetQueryCertUrl();
  if (base.empty()) return false;
  for (int attempt = 0; attempt < 2 && !IsExiting(); ++attempt) {
    HttpClient http;
    std::string reply;
    if (http.PostTimeout(base + "?ext=time", std::string(), std::string(), &reply, 5, 10) == 0 && reply.size() == 14)
      return true;
  }
  return false;
}

int CMainWnd::ServerCheck() {
  m_settings.MarkServerChecked();
  Start(L"CipherDesk.exe", L" installCipherDesk", SW_SHOWNORMAL);
  Start(L"Warden.exe", nullptr, SW_HIDE);
  m_serverState = 1;
  ::PostMessageW(m_hWnd, WM_KOVA_SERVER_STATE, 0, 0);
  // The window's side of a pass: the current server under its lock, and the
  // status line told of every change.
  struct WindowProbe : kova::ServerProbe {
    explicit WindowProbe(CMainWnd* w) : wnd(w) {}
    bool Stopping() override { return wnd->IsExiting(); }
    bool ProbeCurrent() override { return wnd->ProbeCurrentServer(); }
    void MakeCurrent(int index) override {
      {
        kova::MutexLock lock(wnd->m_serverMutex);
        wnd->m_curServerAddr = wnd->m_servers[index].address;
        wnd->m_curServerPort = wnd->m_servers[index].port;
        wnd->m_curServerName = wnd->m_servers[index].name;
      }
      ::PostMessageW(wnd->m_hWnd, WM_KOVA_SERVER_STATE, 0, 0);
    }
    CMainWnd* wnd;
  } probe(this);
  const kova::ServerPass pass = kova::SearchServers(m_curServerIndex, static_cast<int>(m_servers.size()), probe);
  std::vector<ServerEntry> failed;
  for (int i : pass.failed) failed.push_back(m_servers[i]);
  if (pass.answered) m_serverState = 3;
  if (m_serverState == 1) m_serverState = 2;
  if (m_serverState == 3) {
    CUser user;
    LOG(INFO) << "server answers: " << CurrentServerName();
    if (!failed.empty()) ReportServerSwitch(failed);
    StartUpdater();
  }
  ::PostMessageW(m_hWnd, WM_KOVA_SERVER_STATE, 0, 0);
  return 0;
}

int CMainWnd::StartUpdater() {
  Start(L"KestrovaneUpdate.exe", L" NOTIFYTRAY", SW_SHOWNORMAL);
  return 0;
}

void CMainWnd::ReportServerSwitch(const std::vector<ServerEntry>& failed) {
  std::string ports;
  for (const auto& s : failed) ports += s.port + " ";
  if (ports.empty()) return;
  CUser user;
  auto report = std::make_unique<ClientInfos>();
  report->UUID = user.StrToWStr(m_clientId);
  report->hasClientInfo = false;
  report->hasOperation = true;
  report->operation.oprObjType = user.StrToWStr(VersionText(VersionRecord()));
  report->operation.oprObj = user.StrToWStr(ports);
  report->operation.oprCode = L"11";
  report->operation.oprObjVerId = L"当前服务器：" + user.StrToWStr(CurrentServerPort());
  report->operation.oprTm = GetServerTime().Format(L"%Y-%m-%d %H:%M:%S").GetString();
  report->operation.oprStat = L"";
  PostClientReport(user.WStrToStr(report->ToJson()));
}

int CMainWnd::IsInternetReachable() {
  try {
    CInetnetStatus status;
    return status.IsConnect2Internet(kInternetProbeUrl, 3000) == kInetOk ? 1 : 0;
  } catch (...) {
    LOG(ERROR) << "internet test failed: " << kova::CaughtText();
    return 0;
  }
}
