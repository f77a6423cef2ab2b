// Operation reports of driver operations and of RenewAgent's notices, the
// driver configuration sections and key-model names, and the replacement of
// one key family's cryptographic library after its driver install.
#include <atltime.h>

#include <cstdio>
#include <memory>

#include "CUser.h"
#include "CaughtText.h"
#include "Commfunc.h"
#include "IRenewAgent.h"
#include "KovaLogging.h"
#include "MainWnd.h"
#include "Md5.h"
#include "OperationReports.h"
#include "ProgramFolder.h"

namespace {
std::wstring DriverCfg(const CString& section, const wchar_t* key) {
  const std::wstring file = ProgramFolder() + L"conf\\driverCfg.ini";
  wchar_t value[1000] = {0};
  GetPrivateProfileStringW(section.GetString(), key, L"Error", value, 1000, file.c_str());
  return value;
}

std::wstring Md5Of(const std::wstring& path) {
  wchar_t out[64] = {0};
  GetFileMD5(path.c_str(), out, 64);
  return out;
}

}  // namespace

DWORD WINAPI CMainWnd::DriverReportThreadProc(LPVOID param) {
  std::unique_ptr<DriverReportArg> rec(static_cast<DriverReportArg*>(param));
  if (!rec) return 1;
  try {
    CMainWnd* wnd = rec->owner;
    const CString id = rec->device_id;
    const std::wstring code = kova::DriverOperationCode(rec->operation);
    if (wnd && !code.empty()) {
      wnd->ReportDriverOperation(id, code);
      if (rec->operation == 0 && kova::ReplacesDmCspLibrary(id)) wnd->UpdateDmCspLibrary(id);
    }
  } catch (...) {
    LOG(ERROR) << "driver operation report " << rec->operation << " failed";
  }
  return 1;
}

CString CMainWnd::GetDriverCfgSection(const CString& device_id) {
  static const struct {
    const wchar_t* id;
    const wchar_t* section;
  } kSections[] = {
      {L"vid_04b4&pid_2011", L"YYDriverConfig"},     {L"vid_04b4&pid_0822", L"YYWSTDriverConfig"},
      {L"vid_04b4&pid_1220", L"YYSM2DriverConfig"},  {L"vid_096e&pid_0702", L"FT3003DriverConfig"},
      {L"vid_096e&pid_0305", L"FT2000DriverConfig"}, {L"vid_0000&pid_0000", L"FTWSTDriverConfig"},
      {L"vid_8829&pid_0013", L"DMDriverConfig"},     {L"vid_8829&pid_4001", L"DMSM2DriverConfig"},
      {L"vid_8829&pid_0010", L"DMDriverConfig"},     {L"vid_5448&pid_0003", L"HTEXDriverConfig"},
      {L"vid_5448&pid_0004", L"HTEXDriverConfig"},   {L"vid_5448&pid_0405", L"HTWSTDriverConfig"},
      {L"vid_d1a1&pid_2291", L"ZCDriverConfig"},     {L"vid_1ea8&pid_c001", L"WDCDriverConfig"},
      {L"vid_465a&pid_0600", L"ZFDriverConfig"},     {L"vid_2734&pid_2306", L"XADriverConfig"},
      {L"vid_1677&pid_0107", L"HDDriverConfig"},     {L"vid_055c&pid_e618", L"LMDriverConfig"},
  };
  for (const auto& s : kSections)
    if (device_id.Find(s.id) >= 0) return s.section;
  return L"KOVA_NULL_KEY_PROP";
}

CString CMainWnd::GetKeyTypeName(const CString& device_id) {
  static const struct {
    const wchar_t* id;
    const wchar_t* name;
  } kNames[] = {
      {L"vid_04b4&pid_1220", L"意源RSA&SM2"}, {L"vid_096e&pid_0702", L"飞天3003"},   {L"vid_096e&pid_0305", L"飞天2000"},
      {L"vid_5448&pid_0003", L"海泰大容量"},  {L"vid_5448&pid_0405", L"海泰卫生厅"}, {L"vid_8829&pid_0010", L"大明P10"},
      {L"vid_1ea8&pid_c001", L"文鼎创"},      {L"vid_1677&pid_0107", L"华大"},       {L"vid_163c&pid_0620", L"握奇卫生厅"},
      {L"vid_0000&pid_0000", L"飞天卫生厅"},  {L"vid_04b4&pid_2011", L"意源"},       {L"vid_04b4&pid_0822", L"意源卫生厅"},
      {L"vid_465a&pid_0600", L"中孚RSA"},     {L"vid_2734&pid_2306", L"信安"},       {L"vid_8829&pid_4001", L"大明国密"},
      {L"vid_d1a1&pid_2291", L"中钞新"},      {L"vid_8829&pid_0013", L"大明"},       {L"vid_055c&pid_e618", L"龙脉"},
  };
  for (const auto& n : kNames)
    if (device_id == n.id) return n.name;
  return L"未知类型";
}

std::wstring CMainWnd::GetNoticeOprCode(int code) {
  if (code < 0 || code > 29 || (code >= 15 && code <= 17)) return std::wstring();
  switch (code) {
    case 1:
    case 3:
    case 4:
    case 13:
    case 28: return L"10";
    default: return L"09";
  }
}

std::wstring CMainWnd::GetNoticeObjType(int code) {
  static const wchar_t* const kTypes[30] = {
      L"0601", L"0602", L"0603", L"0604", L"0605", L"0606", L"0607", L"0608", L"0609", L"0610",
      L"0611", L"0612", L"0613", L"0614", L"0615", L"",     L"",     L"",     L"0617", L"0619",
      L"0620", L"0618", L"0616", L"0621", L"0622", L"0623", L"0624", L"0625", L"0626", L"0627",
  };
  return code >= 0 && code < 30 ? kTypes[code] : std::wstring();
}

void CMainWnd::ReportDriverOperation(const CString& device_id, const std::wstring& operation) {
  if (m_serverState != 3) return;
  const CString section = GetDriverCfgSection(device_id);
  const ClientInfos report =
      kova::DriverOperationReport(m_clientId, DriverCfg(section, L"DriverName"), DriverCfg(section, L"CurrentVersion"),
                                  operation, ATL::CTime::GetCurrentTime());
  CUser user;
  PostClientReport(user.WStrToStr(report.ToJson()));
}

void CMainWnd::UpdateDmCspLibrary(const CString& device_id) {
  try {
    if (WaitStop(1500)) return;
    const CString section = GetDriverCfgSection(device_id);
    if (CString(DriverCfg(section, L"CurrentVersion").c_str()).CompareNoCase(L"2.0.16.909") != 0) return;
    // The suite's own copy in control\ came with a package that passed the
    // package check when it was installed or updated.
    const std::wstring source =
        ProgramFolder() + L"control\\" + (g_Commfunc.IsWow64() ? L"X64" : L"X86") + L"\\ESFCSPCAPI.dll";
    g_Commfunc.KillProcess(L"eSafe_monitor.exe");
    g_Commfunc.KillProcess(L"CertMgr.exe");
    const std::wstring target = std::wstring(g_Commfunc.GetSystemDir().GetString()) + L"\\ESFCSPCAPI.dll";
    const std::wstring staged = target + L".new";
    const std::wstring backup =
        target + ATL::CTime::GetCurrentTime().Format(L"%Y-%m-%d %H-%M-%S").GetString();
    // Copied under a name of its own and compared there, then moved in: the
    // old library goes aside only when the new one is complete (a full disk
    // leaves the system's copy as it was).
    DeleteFileW(staged.c_str());
    const std::wstring expected = Md5Of(source);
    bool ready = !expected.empty() && CopyFileW(source.c_str(), staged.c_str(), FALSE) && Md5Of(staged) == expected;
    if (ready && MoveFileW(target.c_str(), backup.c_str())) {
      if (!MoveFileW(staged.c_str(), target.c_str())) MoveFileW(backup.c_str(), target.c_str());
    } else {
      ready = false;
    }
    if (!ready) DeleteFileW(staged.c_str());
    // The vendor's programs are started again whatever became of the copy:
    // stopped, they would leave the key without its middleware.
    const std::wstring install = DriverCfg(section, L"InstallPath");
    g_Commfunc.StartProcess((install + L"eSafe_monitor.exe").c_str());
    g_Commfunc.StartProcess((install + L"CertMgr.exe").c_str());
  } catch (...) {
    LOG(ERROR) << "the key library's replacement failed: " << kova::CaughtText();
  }
}

void CMainWnd::ReportRenewNotice(WPARAM code, CString* text) {
  // Two requests of up to a minute each: they run on a worker, not in the window procedure.
  auto* rec = new RenewNoticeArg{this, static_cast<int>(code), text ? new CString(*text) : nullptr};
  HANDLE worker = nullptr;
  StartWorker(worker, &CMainWnd::RenewNoticeThreadProc, rec);
  if (worker) {
    m_retiredWorkers.push_back(worker);
  } else {
    delete rec->text;
    delete rec;
  }
}

DWORD WINAPI CMainWnd::RenewNoticeThreadProc(LPVOID param) {
  auto* rec = static_cast<RenewNoticeArg*>(param);
  if (!rec) return 0;
  try {
    CMainWnd* wnd = rec->owner;
    kova::RenewNoticeFacts facts;
    facts.cert = wnd->m_renewal.Get();
    facts.key_type_name = GetKeyTypeName(facts.cert.device_id).GetString();
    facts.version = VersionText(wnd->VersionRecord());
    facts.server_port = wnd->CurrentServerPort();
    facts.text = rec->text;
    const ClientInfos report = kova::RenewNoticeReport(wnd->m_clientId, GetNoticeOprCode(rec->code),
                                                       GetNoticeObjType(rec->code), facts, wnd->GetServerTime());
    CUser user;
    const std::wstring json = report.ToJson();
    wnd->LogEx(L"上报更新的操作：" + json);
    wnd->PostClientReport(user.WStrToStr(json));
  } catch (...) {
    LOG(ERROR) << "renewal notice report failed: " << kova::CaughtText();
  }
  delete rec->text;
  delete rec;
  return 0;
}
