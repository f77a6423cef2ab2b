// Worker threads and message handlers whose flows are built in units of
// their own (certificate check, renewal, server thread, client report,
// bridge, message push, plugged-key scan). Until then each worker waits for
// the stop request and each handler logs and frees what it was given.
#include "CUser.h"
#include "KovaLogging.h"
#include "MainWnd.h"
#include "MessageBox.h"

namespace {
constexpr DWORD kDialogStyle = WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU;

DWORD WaitForExit(CMainWnd* wnd) {
  if (wnd) wnd->WaitStop(INFINITE);
  return 0;
}
}  // namespace

DWORD WINAPI CMainWnd::MsgPushThreadProc(LPVOID param) { return WaitForExit(static_cast<CMainWnd*>(param)); }
DWORD WINAPI CMainWnd::UsbKeyScanThreadProc(LPVOID) { return 0; }
DWORD WINAPI CMainWnd::Load404UserListThreadProc(LPVOID) { return 0; }

DWORD WINAPI CMainWnd::CopyDataThreadProc(LPVOID param) {
  auto* task = static_cast<TongheTask*>(param);
  LOG(INFO) << "outside program request of " << (task ? task->text.size() : 0) << " bytes";
  delete task;
  return 0;
}

DWORD WINAPI CMainWnd::DriverReportThreadProc(LPVOID param) {
  auto* rec = static_cast<DriverReportArg*>(param);
  if (rec) delete rec->device_id;
  delete rec;
  return 0;
}

DWORD WINAPI CMainWnd::MsgStatisticsThreadProc(LPVOID param) {
  delete static_cast<MsgStatisticsArg*>(param);
  return 0;
}

void CMainWnd::ShowCheckTime() {}
void CMainWnd::RefreshNoticeLabels() {}
void CMainWnd::SetMsgPushMode(int mode) { LOG(INFO) << "message push mode " << mode; }
bool CMainWnd::IsChangeCertReady() { return false; }
void CMainWnd::LoadOnlineServiceCfg() {}

// The stored pop-up messages come with the message push; the log switch is read now.
void CMainWnd::LoadPopMsgConfig() {
  wchar_t path[MAX_PATH + 1] = {0};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring file(path);
  file = file.substr(0, file.find_last_of(L'\\') + 1) + L"conf\\ExCfg.ini";
  if (_waccess(file.c_str(), 0) != 0) return;
  wchar_t value[256] = {0};
  GetPrivateProfileStringW(L"ShowLog", L"ISSHOWLOG", L"false", value, 256, file.c_str());
  m_isShowLog = std::wstring(value) == L"true";
}

void CMainWnd::ReportRenewNotice(WPARAM code, CString*) { LOG(INFO) << "renewal notice " << code; }
void CMainWnd::Add404User(CString* serial) {
  if (!serial) return;
  CUser user;
  m_404Users.push_back(user.WStrToStr(serial->GetString()));
}
void CMainWnd::ShowWaitDialog() {}
void CMainWnd::CloseWaitDialog() {}
void CMainWnd::ScanPluggedKeys() {}
void CMainWnd::ImportRootCerts() {}
void CMainWnd::FindNewVersionByUpdateMod() { LOG(INFO) << "Update reports a waiting installer"; }
void CMainWnd::NewVersionDownloadOk() { LOG(INFO) << "Update reports the installer downloaded"; }

void CMainWnd::RunRelauncher() {
  wchar_t path[MAX_PATH + 1] = {0};
  GetModuleFileNameW(nullptr, path, MAX_PATH);
  std::wstring exe(path);
  exe = exe.substr(0, exe.find_last_of(L'\\') + 1) + L"Relauncher.exe";
  ShellExecuteW(nullptr, L"open", exe.c_str(), L" Relauncher", nullptr, SW_SHOWNORMAL);
  RequestExit();
  m_PaintManager.GetTrayObject().DeleteTrayIcon();
  Close(8);
}

void CMainWnd::ShowFirefoxNotice() {
  auto* box = new CMessageBox;
  box->SetMsgText(L"请关闭火狐浏览器，然后重新检测，完成修复！");
  box->SetShowCancel(false);
  if (box->Create(m_hWnd, L"", kDialogStyle, WS_EX_WINDOWEDGE)) box->ShowModal();
  delete box;
}
