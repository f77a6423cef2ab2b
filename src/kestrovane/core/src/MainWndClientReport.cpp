// The client report: once per start the machine, its key drivers and its
// certificates go to the server, but only the parts that changed since the
// last report that the server took (kept in three files of the working folder).
#include <atltime.h>

#include <cstdio>

#include "CaughtText.h"
#include "CUser.h"
#include "ClientReportContent.h"
#include "HttpClient.h"
#include "ICollectManager.h"
#include "KestrovaneNet.h"
#include "KovaLogging.h"
#include "MainWnd.h"

namespace {
constexpr wchar_t kClientFile[] = L"user_client.dat";
constexpr wchar_t kKeysFile[] = L"user_keys.dat";
constexpr wchar_t kCertsFile[] = L"user_certs.dat";

std::wstring ReadState(const wchar_t* name) {
  FILE* f = _wfopen(name, L"rb");
  if (!f) return std::wstring();
  std::string bytes;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, f)) > 0) bytes.append(buf, n);
  const bool complete = feof(f) != 0 && ferror(f) == 0;
  fclose(f);
  if (!complete) return std::wstring();
  bytes.resize(strnlen(bytes.c_str(), bytes.size()));
  CUser user;
  return user.StrToWStr(bytes);
}

void WriteState(const wchar_t* name, const std::wstring& text) {
  CUser user;
  const std::string bytes = user.WStrToStr(text);
  FILE* f = _wfopen(name, L"wb");
  if (!f) return;
  fwrite(bytes.data(), 1, bytes.size(), f);
  fclose(f);
}

}  // namespace

DWORD WINAPI CMainWnd::ClientReportThreadProc(LPVOID param) {
  const std::unique_ptr<CheckThreadArg> arg(static_cast<CheckThreadArg*>(param));
  if (!arg || !arg->owner) return 0;
  try {
    return static_cast<DWORD>(arg->owner->SendClientReport());
  } catch (...) {
    LOG(ERROR) << "client report failed: " << kova::CaughtText();
    return 0;
  }
}

int CMainWnd::SendClientReport() {
  if (!g_modules.hostProbe) return 0;
  auto* report = new ClientInfos;
  std::unique_ptr<ClientInfos> owned(report);
  const int rc = g_modules.hostProbe->CollectClientInfo(report);
  if (rc != 0) return rc;
  CUser user;
  {
    kova::MutexLock lock(m_reportMutex);
    m_ieText = user.WStrToStr(report->systemInfo.IE);
    m_osText = user.WStrToStr(report->systemInfo.SYSTEM);
  }
  report->systemInfo.VER = user.StrToWStr(VersionText(VersionRecord()));
  if (WaitStop(5000)) return 0;
  if (m_settings.NewClientId()) SendInstallReport();
  FillReportCerts(report);
  FillReportKeys(report);
  if (IsExiting()) return 0;
  kova::ReportChanges changed;
  CompareWithLastReport(*report, &changed.client, &changed.certs, &changed.keys);
  if (!changed.Any()) {
    // Unchanged: the files already hold this state; nothing goes out.
    SaveLastReport(*report);
    return 0;
  }
  const ClientInfos sent = kova::ReportToSend(*report, changed);
  // The state is kept only once the server took it, so a lost report goes
  // out again at the next start.
  if (PostClientReport(user.WStrToStr(sent.ToJson())) == 0) SaveLastReport(*report);
  return 0;
}

int CMainWnd::FillReportCerts(ClientInfos* report) {
  if (!report) return -1;
  try {
    CUser user;
    bool is_new = false;
    if (g_modules.hostProbe) report->UUID = user.StrToWStr(g_modules.hostProbe->GetUUID(&is_new));
    const std::vector<tagCertInfo> certs = m_certPage.CopyCertList();
    for (const auto& c : certs) report->certs.push_back(kova::ReportCertItem(c));
  } catch (...) {
    LOG(ERROR) << "the report's certificates are incomplete: " << kova::CaughtText();
  }
  return 0;
}

int CMainWnd::FillReportKeys(ClientInfos* report) {
  if (!report) return -1;
  ::PostMessageW(m_hWnd, WM_KOVA_DRIVER_CHECK, 0, 0);
  WaitStop(5000);
  CUser user;
  bool is_new = false;
  if (g_modules.hostProbe) report->UUID = user.StrToWStr(g_modules.hostProbe->GetUUID(&is_new));
  const std::vector<TAG_KEY_DRV_INFO> drivers = m_driverPage.CopyDriverList();
  if (drivers.empty()) return -1;
  for (const auto& d : drivers) report->keys.push_back(kova::ReportKeyItem(d));
  return 0;
}

void CMainWnd::CompareWithLastReport(const ClientInfos& report, bool* client_changed, bool* certs_changed,
                                     bool* keys_changed) {
  *client_changed = *certs_changed = *keys_changed = false;
  try {
    const kova::ReportChanges changed = kova::ChangesSince(
        kova::ReportState{ReadState(kClientFile), ReadState(kKeysFile), ReadState(kCertsFile)}, report);
    *client_changed = changed.client;
    *keys_changed = changed.keys;
    *certs_changed = changed.certs;
  } catch (...) {
    LOG(ERROR) << "the last report could not be compared: " << kova::CaughtText();
  }
}

void CMainWnd::SaveLastReport(const ClientInfos& report) {
  const kova::ReportState state = kova::ReportStateOf(report);
  WriteState(kClientFile, state.client);
  WriteState(kKeysFile, state.keys);
  WriteState(kCertsFile, state.certs);
}

int CMainWnd::PostClientReport(const std::string& text) {
  const std::string url = GetClientReportUrl();
  if (url.empty()) return -1;
  CUser user;
  // The report's JSON goes as one escaped form value, byte for byte in UTF-8.
  std::wstring wide = user.StrToWStr(text);
  std::string utf8;
  {
    int n = WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), nullptr, 0, nullptr, nullptr);
    utf8.resize(static_cast<size_t>(n > 0 ? n : 0));
    if (n > 0)
      WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), static_cast<int>(wide.size()), &utf8[0], n, nullptr, nullptr);
  }
  const std::string body = "clientInfo=" + kova::UrlEscape(utf8);
  HttpClient http;
  std::string reply;
  long status = 0;
  const int rc = http.PostStatus(url, body, std::string(), &reply, &status);
  if (rc != 0) return -1;
  return status == 200 ? 0 : -1;
}
