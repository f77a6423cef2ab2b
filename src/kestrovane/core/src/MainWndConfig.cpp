// The main program's configuration: the server list and the current server,
// the service URL maps, the user-interface texts.
#include <shlwapi.h>

#include <cstdlib>
#include <ctime>

#include "CUser.h"
#include "KovaLogging.h"
#include "MainWnd.h"
#include "ProgramFolder.h"

#ifndef KOVA_SERVER_HOST
#define KOVA_SERVER_HOST "server.kova.local"
#endif

namespace {
std::string ProgramDirAnsi() {
  CUser user;
  return user.WStrToStr(ProgramFolder());
}

std::wstring ReadProfile(const std::wstring& section, const wchar_t* key, const wchar_t* fallback,
                         const std::wstring& file) {
  wchar_t buf[256] = {0};
  GetPrivateProfileStringW(section.c_str(), key, fallback, buf, 256, file.c_str());
  return buf;
}
}  // namespace

int CMainWnd::RandomIndex(int lo, int hi) {
  srand(static_cast<unsigned>(time(nullptr)));
  // In 64 bits: the product of the range and rand() may not fit 32 bits.
  long long r = lo + (static_cast<long long>(hi - lo) * rand()) % (hi + 1);
  return r <= hi ? static_cast<int>(r) : 0;
}

void CMainWnd::ApplyLocalServerCfg() {
  const wchar_t* drop_in = L"C:\\ZRPLocalServerCfg.ini";
  if (!PathFileExistsW(drop_in)) return;
  // Copied beside the server list first and then renamed over it, so that a
  // failure at any point leaves the old list whole; the drop-in goes only
  // once the new list is in place.
  std::wstring target = ProgramFolder() + L"conf\\ServCfg.dll";
  std::wstring temp = target + L".new";
  bool replaced =
      CopyFileW(drop_in, temp.c_str(), FALSE) && MoveFileExW(temp.c_str(), target.c_str(), MOVEFILE_REPLACE_EXISTING);
  if (replaced) {
    DeleteFileW(drop_in);
    LOG(INFO) << "server list replaced from C:\\ZRPLocalServerCfg.ini";
  } else {
    DeleteFileW(temp.c_str());
    LOG(ERROR) << "C:\\ZRPLocalServerCfg.ini could not replace conf\\ServCfg.dll; the old server list stays";
  }
}

void CMainWnd::LoadCfg() {
  ApplyLocalServerCfg();
  const std::wstring dir = ProgramFolder();
  const std::wstring servers = dir + L"conf\\ServCfg.dll";
  CUser user;
  const std::wstring default_host = user.StrToWStr(KOVA_SERVER_HOST);
  if (_waccess(servers.c_str(), 0) == 0) {
    std::vector<wchar_t> names(4096, 0);
    DWORD n = GetPrivateProfileStringW(nullptr, nullptr, L"", names.data(), 4096, servers.c_str());
    std::vector<std::wstring> sections;
    for (DWORD i = 0; i < n && names[i];) {
      std::wstring s(&names[i]);
      sections.push_back(s);
      i += static_cast<DWORD>(s.size()) + 1;
    }
    std::wstring current = L"ServInfo1";
    if (!sections.empty()) {
      m_curServerIndex = RandomIndex(0, static_cast<int>(sections.size()) - 1);
      current = sections[static_cast<size_t>(m_curServerIndex)];
    }
    auto read = [&](const std::wstring& section) {
      std::wstring address = ReadProfile(section, L"ADDRESS", default_host.c_str(), servers);
      if (!address.empty() && address.back() == L'/') address.pop_back();
      return ServerEntry{user.WStrToStr(address), user.WStrToStr(ReadProfile(section, L"PORT", L"8181", servers)),
                         user.WStrToStr(ReadProfile(section, L"NAME", L"8181", servers))};
    };
    for (auto& s : sections) m_servers.push_back(read(s));
    ServerEntry cur = read(current);
    m_startServerAddr = cur.address;
    m_startServerPort = cur.port;
    {
      // Not held over the log line: a log line that reads the server takes the two the other way round.
      kova::MutexLock lock(m_serverMutex);
      m_curServerAddr = cur.address;
      m_curServerPort = cur.port;
      m_curServerName = cur.name;
    }
    LOG(INFO) << "server:" << cur.address << ":" << cur.port << ",Name:" << cur.name;
  }
  if (!HasServer())
    LOG(ERROR) << "no server configured in conf\\ServCfg.dll: the features that need the server stay off";
  const std::string ansi_dir = user.WStrToStr(dir);
  if (LoadUiStrings(ansi_dir + "Languages\\zh-cn\\strings.xml", m_uiStrings) != 0)
    LOG(ERROR) << "Languages\\zh-cn\\strings.xml cannot be read";
  if (LoadUrlServiceScrambled(ansi_dir + "conf\\data\\urlConfig.dax", m_services) != 0)
    LOG(ERROR) << "conf\\data\\urlConfig.dax cannot be read";
  LoadTaxBureauOuList();
  if (LoadUrlService(ansi_dir + "conf\\urlService.xml", m_pageServices) != 0)
    LOG(ERROR) << "conf\\urlService.xml cannot be read";
  LoadOnlineServiceCfg();
  LoadPopMsgConfig();
  // Solvara itself is started by the late start (StartLateWork).
  LoadSolvaraWatchdogCfg();
}

void CMainWnd::ReloadUrlService() { LoadUrlService(ProgramDirAnsi() + "conf\\urlService.xml", m_pageServices); }

std::string CMainWnd::ServiceUrl(const std::string& service) {
  auto it = m_services.find(service);
  if (it == m_services.end()) return std::string();
  if (it->second.type == "local") return it->second.url;
  // The server thread replaces the current server while others build URLs.
  kova::MutexLock lock(m_serverMutex);
  // No server, no URL: ":80/..." reaches nothing and only hides the gap.
  if (m_curServerAddr.empty()) return std::string();
  return m_curServerAddr + ":" + m_curServerPort + it->second.url;
}

std::wstring CMainWnd::GetNewsUrl(const std::string& client_id) {
  CUser user;
  auto it = m_services.find("News");
  if (it == m_services.end()) return std::wstring();
  std::string url = ServiceUrl("News");
  if (it->second.type != "local" && !url.empty()) {
    std::string serial;
    for (const auto& c : m_certPage.CopyCertList()) {
      if (!c.strSerialNum.IsEmpty()) {
        serial = user.WStrToStr(c.strSerialNum.GetString());
        break;
      }
    }
    url += "?clientId=" + client_id + "&certId=" + serial;
  }
  return user.StrToWStr(url);
}

std::wstring CMainWnd::GetOnlineHelpUrl() {
  CUser user;
  return user.StrToWStr(ServiceUrl("OnlineHelp"));
}

std::wstring CMainWnd::GetNetworkPageUrl() {
  CUser user;
  auto it = m_services.find("netWork");
  if (it == m_services.end()) return std::wstring();
  if (it->second.type == "local") return user.StrToWStr(ProgramDirAnsi() + it->second.url);
  if (it->second.type == "web") return user.StrToWStr(it->second.url);
  return user.StrToWStr(ServiceUrl("netWork"));
}

std::string CMainWnd::GetQueryCertUrl() { return ServiceUrl("QueryCert"); }

std::wstring CMainWnd::GetOnlineDelayUrl() {
  CUser user;
  auto it = m_services.find("OnlineDelay");
  return it == m_services.end() ? std::wstring() : user.StrToWStr(it->second.url);
}

std::string CMainWnd::GetMessageReportUrl() { return ServiceUrl("MessageReport"); }
std::string CMainWnd::GetClientReportUrl() { return ServiceUrl("ClientReport"); }

std::string CMainWnd::GetNoCheckCertUrl() {
  auto it = m_services.find("NoCheckCertUrl");
  return it == m_services.end() ? std::string() : it->second.url;
}

std::string CMainWnd::GetQueryGetPopMsgUrl() { return ServiceUrl("QueryGetPopMsg"); }
std::string CMainWnd::GetQueryPopMsgUrl() { return ServiceUrl("QueryPopMsg"); }
