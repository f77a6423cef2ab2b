#include "UpdateDlg.h"

#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdio>
#include <ctime>

#include "ClientReport.h"
#include "Commfunc.h"
#include "CUser.h"
#include "HttpClient.h"
#include "IKovaHttp.h"
#include "InstallJournal.h"
#include "KovaLogging.h"
#include "Md5.h"
#include "PackageCheck.h"
#include "ProgramFolder.h"
#include "UpdateDlgShared.h"
#include "UpdateOps.h"
#include "VersionListFetch.h"

#ifndef DS_SETFONT
#define DS_SETFONT 0x40L
#endif
#ifndef DS_FIXEDSYS
#define DS_FIXEDSYS 0x0008L
#endif
#ifndef DS_SETFOREGROUND
#define DS_SETFOREGROUND 0x200L
#endif

using namespace update_dlg;

void RegisterUpdateTemplates() {
  host::mfc::DialogTemplate t;
  t.style = WS_POPUP | WS_VISIBLE | WS_BORDER | DS_SETFOREGROUND | DS_SETFONT | DS_FIXEDSYS;
  t.ex_style = WS_EX_TOPMOST | WS_EX_TOOLWINDOW | WS_EX_APPWINDOW;
  t.class_name = kClassName;
  host::mfc::register_template(My_Kestrovene_Update_ClassName::IDD, t);
}

BOOL CTrayIcon::ShowBalloon(const wchar_t* text, const wchar_t* title, UINT timeout_ms, DWORD flags) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = hwnd_;
  d.uID = id_;
  d.uFlags = NIF_INFO;
  d.uTimeout = timeout_ms;
  d.dwInfoFlags = flags;
  wcsncpy(d.szInfo, text ? text : L"", 255);
  wcsncpy(d.szInfoTitle, title ? title : L"", 63);
  return Shell_NotifyIconW(NIM_MODIFY, &d);
}

BEGIN_MESSAGE_MAP(My_Kestrovene_Update_ClassName, CDialogEx)
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
ON_MESSAGE(WM_UPDATE_TRAY, &My_Kestrovene_Update_ClassName::OnTrayNotify)
ON_MESSAGE(WM_UPDATE_TIP, &My_Kestrovene_Update_ClassName::OnShowTip)
ON_MESSAGE(WM_UPDATE_DOWNLOAD_NOW, &My_Kestrovene_Update_ClassName::StopWait)
END_MESSAGE_MAP()

My_Kestrovene_Update_ClassName::My_Kestrovene_Update_ClassName(CWnd* parent)
    : CDialogEx(IDD, parent), tray_(kIconId), icon_(LoadIconW(nullptr, MAKEINTRESOURCEW(kIconId))),
      folder_(ProgramFolder()) {}

My_Kestrovene_Update_ClassName::~My_Kestrovene_Update_ClassName() {
  if (worker_) CloseHandle(worker_);
  FreeWebLink();
}

void My_Kestrovene_Update_ClassName::ParseCommandLine(const std::vector<std::wstring>& args) {
  mode_.clear();
  if (args.size() != 2) return;
  std::wstring arg = args[1];
  size_t start = arg.find_first_not_of(L' ');
  arg = start == std::wstring::npos ? L"" : arg.substr(start);
  size_t plus = arg.find(L'+');
  mode_ = arg.substr(0, plus);
  if (plus == std::wstring::npos) return;
  std::wstring rest = arg.substr(plus + 1);
  size_t colon = rest.find(L':');
  if (colon == std::wstring::npos) return;
  CUser user;
  host_ = user.WStrToStr(rest.substr(0, colon));
  port_ = user.WStrToStr(rest.substr(colon + 1));
}

// ---- window ----

namespace {
// Registered once for the program, as the shell broadcasts it to every tray program.
const UINT kTaskbarCreated = RegisterWindowMessageW(L"TaskbarCreated");
}  // namespace

LRESULT My_Kestrovene_Update_ClassName::WindowProc(UINT message, WPARAM w, LPARAM l) {
  if (message == kTaskbarCreated && kTaskbarCreated != 0 && !exited_) ShowTrayIcon(NIM_ADD);
  return CDialogEx::WindowProc(message, w, l);
}

BOOL My_Kestrovene_Update_ClassName::OnInitDialog() {
  CDialogEx::OnInitDialog();
  SetIcon(icon_, TRUE);
  SetIcon(icon_, FALSE);
  tray_.SetWindow(m_hWnd);
  ShowTrayIcon(NIM_ADD);
  LOG(INFO) << "------------Update.exe init-------------.";
  delay_ = 0;
  stop_ = false;
  worker_running_ = false;
  window_ = DownloadWindow();
  SetStatus(L"");
  LoadTimeCfg();
  loadWebLink();
  if (!http_) {
    LOG(ERROR) << "Failed to load WebLink.dll";
    EXIT();
    return FALSE;
  }
  LOG(INFO) << "Load server config ";
  SetServer();
  program_files_.clear();
  downloaded_configs_.clear();
  LoadClientReportCfg();
  try {
    DoUpdate();
  } catch (...) {
    LOG(ERROR) << "a pass ended with an exception; the remaining passes are skipped";
  }
  if (!worker_running_) EXIT();
  return TRUE;
}

void My_Kestrovene_Update_ClassName::ShowTrayIcon(DWORD action) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof d;
  d.hWnd = m_hWnd;
  d.uID = kIconId;
  d.uFlags = NIF_MESSAGE | NIF_ICON | NIF_TIP;
  d.uCallbackMessage = WM_UPDATE_TRAY;
  if (action == NIM_ADD) d.hIcon = icon_;
  wcsncpy(d.szTip, L"柯斯翎升级程序", 127);
  Shell_NotifyIconW(action, &d);
}

void My_Kestrovene_Update_ClassName::EXIT() {
  if (exited_.exchange(true)) return;
  LOG(INFO) << "------------Update.exe exit-------------.\n";
  ShowTrayIcon(NIM_DELETE);
  // The download thread ends the program too; the dialog ends on its own thread.
  ::PostMessageW(m_hWnd, WM_COMMAND, IDCANCEL, 0);
}

void My_Kestrovene_Update_ClassName::OnPaint() {
  if (IsIconic()) {
    CPaintDC dc(this);
    CRect rect;
    GetClientRect(&rect);
    dc.DrawIcon((rect.Width() - GetSystemMetrics(SM_CXICON) + 1) / 2,
                (rect.Height() - GetSystemMetrics(SM_CYICON) + 1) / 2, icon_);
  } else {
    CDialogEx::OnPaint();
  }
}

HCURSOR My_Kestrovene_Update_ClassName::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(icon_); }

void My_Kestrovene_Update_ClassName::Balloon(const wchar_t* text, const wchar_t* title, UINT ms) {
  LOG(INFO) << "balloon: " << Narrow(text);
  tray_.ShowBalloon(text, title, ms, 1);
}

void My_Kestrovene_Update_ClassName::Tip(const wchar_t* text) {
  ::PostMessageW(m_hWnd, WM_UPDATE_TIP, 0, reinterpret_cast<LPARAM>(text));
}

void My_Kestrovene_Update_ClassName::SetStatus(const std::wstring& text) {
  kova::MutexLock lock(status_mu_);
  status_ = text;
}

LRESULT My_Kestrovene_Update_ClassName::OnShowTip(WPARAM, LPARAM text) {
  if (text) Balloon(reinterpret_cast<const wchar_t*>(text), kTipTitle, 3000);
  return 0;
}

LRESULT My_Kestrovene_Update_ClassName::OnTrayNotify(WPARAM id, LPARAM event) {
  if (id != kIconId || event != WM_LBUTTONDBLCLK) return 0;
  std::wstring status;
  {
    kova::MutexLock lock(status_mu_);
    status = status_;
  }
  std::wstring text;
  if (lstrcmpiW(status.c_str(), L"等待下载") == 0)
    text = Hms(delay_ > 0 ? delay_.load() : 0, L"将在 %d小时:%d分钟:%d秒 以后下载新版本...");
  else if (lstrcmpiW(status.c_str(), L"正在下载") == 0)
    text = L"正在下载新版本，请耐心稍候...";
  Balloon(text.c_str(), L"柯斯翎更新提示", 3000);
  Sleep(1000);
  return 0;
}

LRESULT My_Kestrovene_Update_ClassName::StopWait(WPARAM, LPARAM) {
  LOG(INFO) << "get StopWait from Kestrovint, now set m_startDownload = true";
  stop_ = true;
  return 0;
}

HWND My_Kestrovene_Update_ClassName::MainWindow() const { return FindWindowW(nullptr, kMainTitle); }

// ---- WebLink and the server ----

bool My_Kestrovene_Update_ClassName::loadWebLink() {
  // One instance for the whole run, freed at exit.
  if (http_) return true;
  if (!web_lib_) web_lib_ = LoadLibraryW(L"WebLink.dll");
  if (!web_lib_) {
    LOG(ERROR) << "Failed to load WebLink.dll: " << GetLastError();
    return false;
  }
  auto factory = reinterpret_cast<GetKovaHttpFn>(GetProcAddress(web_lib_, "GetKovaHttp"));
  if (!factory) return false;
  http_ = factory();
  return http_ != nullptr;
}

void My_Kestrovene_Update_ClassName::FreeWebLink() {
  delete http_;
  http_ = nullptr;
  if (web_lib_) FreeLibrary(web_lib_);
  web_lib_ = nullptr;
}

void My_Kestrovene_Update_ClassName::SetServer() {
  if (!http_) return;
  if (host_.empty() || port_.empty()) {
    http_->LoadCfg();
  } else {
    CUser user;
    http_->SetServer(user.StrToWStr(host_), user.StrToWStr(port_));
  }
}

void My_Kestrovene_Update_ClassName::LoadTimeCfg() {
  ::LoadTimeCfg(folder_, &window_);
  LOG(INFO) << "Start=" << window_.StartHour << ":" << window_.StarMin << ",End=" << window_.EndHour << ":"
            << window_.EndMin;
}

void My_Kestrovene_Update_ClassName::LoadClientReportCfg() {
  FILE* f = nullptr;
  if (fopen_s(&f, Narrow(folder_ + L"uuid.config").c_str(), "rb") != 0 || !f) return;
  char line[100] = {0};
  if (fgets(line, sizeof line, f)) {
    std::string id(line);
    while (!id.empty() && (id.back() == '\n' || id.back() == '\r')) id.pop_back();
    client_id_ = id;
  }
  fclose(f);
  report_url_ = host_ + ":" + port_ + "/Vaen_New/ClientReport.asp";
}

void My_Kestrovene_Update_ClassName::GetLocalVersion() {
  tagVersionIni v;
  g_Commfunc.ReadVersionIni(v);
  local_version_ = CUser().StrToWStr(VersionText(v));
}

int My_Kestrovene_Update_ClassName::GetVersionInfoFromServer(std::vector<VersionInfo>* list, int kind, int id) {
  if (!http_) {
    LOG(ERROR) << "no HTTP module is loaded";
    return -1;
  }
  const std::wstring folder = folder_ + L"update";
  CreateDirectoryW(folder.c_str(), nullptr);
  SetServer();
  return FetchVersionList(http_, kind, id, folder + L"\\clientversion.json", list);
}

bool My_Kestrovene_Update_ClassName::CheckMD5(const std::wstring& path, const std::wstring& md5) {
  Balloon(L"比较MD5...", kUpdateTitle, 2000);
  wchar_t digest[33] = {0};
  GetFileMD5(path.c_str(), digest, 33);
  return digest[0] && md5 == digest;
}

bool My_Kestrovene_Update_ClassName::Vouched(const std::wstring& path, const VersionInfo& entry,
                                             const std::wstring& name, const std::wstring& installed) {
  std::string reason;
  if (PackageVouched(LoadPackagePolicy(folder_), path, {name, entry.verVersion, installed}, entry.verSha256, &reason)) {
    if (!reason.empty()) LOG(WARNING) << "package " << reason;
    return true;
  }
  LOG(ERROR) << "package refused, " << reason;
  return false;
}

bool My_Kestrovene_Update_ClassName::Backup(const std::wstring& from, const std::wstring& to,
                                            const std::wstring& name) {
  LOG(INFO) << "Enter My_Kestrovene_Update_ClassName::Backup Source file name:" << Narrow(from)
            << ". Dest file name:" << Narrow(to) << ". filename:" << Narrow(name);
  return ReplaceWhole(from, to, name, L"");
}

bool My_Kestrovene_Update_ClassName::UpdateSelf(const std::wstring& from, const std::wstring& to,
                                                const std::wstring& name) {
  LOG(INFO) << "Enter My_Kestrovene_Update_ClassName::UpdateSelf Source file name:" << Narrow(from)
            << ". Dest file name:" << Narrow(to) << ". filename:" << Narrow(name);
  // The running program's file can be renamed, not overwritten: it moves to Update_bak.exe.
  return ReplaceWhole(from, to, name, folder_ + L"Update_bak.exe");
}

bool My_Kestrovene_Update_ClassName::ReplaceWhole(const std::wstring& from, const std::wstring& to,
                                                  const std::wstring& name, const std::wstring& aside) {
  // The old file goes to backup\ and the new one is written beside it, then
  // renamed over it: a kill or a full disk leaves the old file or the new
  // one whole, and the journal lets the next start finish the rename.
  InstallJournal journal(folder_);
  if (!journal.Stage(from, to, name, aside) || !journal.Commit()) {
    LOG(ERROR) << "Failed to write " << Narrow(to) << " beside its place: " << GetLastError();
    journal.Abandon();
    return false;
  }
  const bool placed = journal.Place(to);
  if (!placed) LOG(ERROR) << "Failed to put " << Narrow(to) << " in place: " << GetLastError();
  journal.Finish();
  return placed;
}

void My_Kestrovene_Update_ClassName::DeleteOrRenameOld(const std::wstring& path) {
  if (DeleteFileW(path.c_str())) return;
  wchar_t stamp[64] = {0};
  std::tm now = LocalTm(std::time(nullptr));
  wcsftime(stamp, 64, L"%Y-%m-%d %H-%M-%S", &now);
  size_t cut = path.find_last_of(L'\\');
  const std::wstring aside = path.substr(0, cut + 1) + stamp + L"_bak.exe";
  if (!MoveFileW(path.c_str(), aside.c_str()))
    LOG(ERROR) << "Failed to delete or rename " << Narrow(path) << " " << GetLastError();
}

// ---- report ----

void My_Kestrovene_Update_ClassName::ReportOperation(const std::wstring& name, const std::wstring& type,
                                                     const std::wstring& version) {
  CUser user;
  ClientInfos report;
  report.UUID = user.StrToWStr(client_id_);
  report.hasOperation = true;
  report.operation.oprObjType = type;
  report.operation.oprObj = name;
  report.operation.oprCode = L"05";
  report.operation.oprObjVerId = version;
  report.operation.oprTm = FormatLocalTime(std::time(nullptr));
  std::wstring json;
  report.ToJson(json);
  PostClientReport(user.WStrToStr(json));
}

int My_Kestrovene_Update_ClassName::PostClientReport(const std::string& json) {
  if (report_url_.empty()) return -1;
  std::string body = "clientInfo=" + json, clean;
  for (char c : body) {
    if (c == '&') continue;
    clean += c == '\\' ? '/' : c;
  }
  std::string answer;
  HttpClient http;
  return http.Post(report_url_, CUser().AnsiToUtf8(clean), "", &answer) == 0 ? 0 : -1;
}

// ---- passes ----

void My_Kestrovene_Update_ClassName::DoUpdate() {
  if (mode_.empty()) return;
  if (lstrcmpiW(mode_.c_str(), L"Client") == 0 || lstrcmpiW(mode_.c_str(), L"ClientRemind") == 0) {
    LOG(INFO) << "------------DoUpdate()-------------.\n";
    GetLocalVersion();
    if (go_on_) CheckSetupPackage();
    if (go_on_) CheckAndUpdate();
    if (go_on_) CheckAndUpdateCfg();
    if (restart_) StartKestrovane();
  } else if (lstrcmpiW(mode_.c_str(), L"Relauncher") == 0) {
    LOG(INFO) << "------------Restart Kestrovane()-------------.\n";
    RestartKestrovane();
  }
}

// ---- restart ----

void My_Kestrovene_Update_ClassName::RestartKestrovane() {
  bool gone = false;
  for (int i = 0; i < 20; ++i) {
    if (!g_Commfunc.IsProcessRunning(kMainProgram)) {
      gone = true;
      break;
    }
    Sleep(500);
  }
  if (!gone && !g_Commfunc.KillProcess(kMainProgram)) {
    Balloon(L"关闭柯斯翎失败，请手动重启柯斯翎.", kTipTitle, 5000);
    return;
  }
  StartKestrovane();
}

void My_Kestrovene_Update_ClassName::StartKestrovane() {
  LOG(INFO) << "-----------启动柯斯翎--------";
  OpenKeyProcess(folder_ + kMainProgram);
}

bool My_Kestrovene_Update_ClassName::OpenKeyProcess(const std::wstring& path) {
  if (path.empty()) return true;
  HINSTANCE rc = ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_HIDE);
  if (reinterpret_cast<INT_PTR>(rc) > 32) return true;
  LOG(ERROR) << "Failed to ShellExecute " << Narrow(path);
  return false;
}

// ---- program ----

CUpdateApp::CUpdateApp() { m_dwRestartManagerSupportFlags = AFX_RESTART_MANAGER_SUPPORT_RESTART; }

BOOL CUpdateApp::InitInstance() {
  if (host::InstanceCounter::of_program().Increment() > 1) return FALSE;
  CWinApp::InitInstance();
  kova::logging::ConfigureFromFile(Narrow(ProgramFolder() + L"conf\\kova-logger.conf"));
  // A replacement a kill or a full disk cut off is finished, or undone, first.
  InstallJournal::Recover(ProgramFolder());
  RegisterUpdateTemplates();
  My_Kestrovene_Update_ClassName dlg;
  m_pMainWnd = &dlg;
  int count = 0;
  std::vector<std::wstring> args;
  if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
    for (int i = 0; i < count; ++i) args.push_back(argv[i]);
    LocalFree(argv);
  }
  dlg.ParseCommandLine(args);
  if (dlg.DoModal() == -1) LOG(TRACE) << "the dialog could not be created";
  m_pMainWnd = nullptr;
  return FALSE;
}
