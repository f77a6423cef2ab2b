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
#include "KovaLogging.h"
#include "Md5.h"
#include "PackageCheck.h"
#include "ProgramFolder.h"
#include "UpdateOps.h"

#ifndef DS_SETFONT
#define DS_SETFONT 0x40L
#endif
#ifndef DS_FIXEDSYS
#define DS_FIXEDSYS 0x0008L
#endif
#ifndef DS_SETFOREGROUND
#define DS_SETFOREGROUND 0x200L
#endif

namespace {
constexpr wchar_t kClassName[] = L"My_Kestrovene_Update_ClassName";
constexpr wchar_t kMainTitle[] = L"柯斯翎";
constexpr wchar_t kMainProgram[] = L"Kestrovane.exe";
constexpr wchar_t kTipTitle[] = L"柯斯翎提示";
constexpr wchar_t kUpdateTitle[] = L"柯斯翎更新提示";
constexpr wchar_t kBoxCaption[] = L"柯斯翎更新提示框";

bool Exists(const std::wstring& p) { return GetFileAttributesW(p.c_str()) != INVALID_FILE_ATTRIBUTES; }

std::string Narrow(const std::wstring& w) { return CUser().WStrToStr(w); }

std::wstring Hms(int seconds, const wchar_t* format) {
  wchar_t text[128] = {0};
  swprintf(text, 128, format, seconds / 3600, seconds % 3600 / 60, seconds % 60);
  return text;
}
}  // namespace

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
  std::lock_guard<std::mutex> lock(status_mu_);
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
    std::lock_guard<std::mutex> lock(status_mu_);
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
  const std::wstring file = folder + L"\\clientversion.json";
  if (Exists(file)) DeleteFileW(file.c_str());
  SetServer();
  if (http_->GetVersionInfo(kind, id, file.c_str()) != 0) {
    LOG(ERROR) << "Failed to pHttp->GetVersionInfo ";
    return -1;
  }
  if (::ParseJSON(file.c_str(), list) != 0) {
    LOG(ERROR) << "Failed to pHttp->ParseJSON ";
    return -1;
  }
  if (list->empty()) {
    LOG(ERROR) << "Failed to get version ";
    return -1;
  }
  return 0;
}

bool My_Kestrovene_Update_ClassName::CheckMD5(const std::wstring& path, const std::wstring& md5) {
  Balloon(L"比较MD5...", kUpdateTitle, 2000);
  wchar_t digest[33] = {0};
  GetFileMD5(path.c_str(), digest, 33);
  return digest[0] && md5 == digest;
}

bool My_Kestrovene_Update_ClassName::Vouched(const std::wstring& path, const VersionInfo& entry) {
  std::string reason;
  if (PackageVouched(LoadPackagePolicy(folder_), path, entry.verSha256, &reason)) return true;
  LOG(ERROR) << "package refused, " << reason;
  return false;
}

bool My_Kestrovene_Update_ClassName::Backup(const std::wstring& from, const std::wstring& to,
                                            const std::wstring& name) {
  LOG(INFO) << "Enter My_Kestrovene_Update_ClassName::Backup Source file name:" << Narrow(from)
            << ". Dest file name:" << Narrow(to) << ". filename:" << Narrow(name);
  if (Exists(to)) {
    const std::wstring backup = folder_ + L"backup";
    CreateDirectoryW(backup.c_str(), nullptr);
    CopyFileW(to.c_str(), (backup + L"\\" + name).c_str(), FALSE);
    if (!DeleteFileW(to.c_str())) LOG(ERROR) << "Failed to DeleteFile:" << Narrow(name) << " " << GetLastError();
  }
  return CopyFileW(from.c_str(), to.c_str(), FALSE) != FALSE;
}

bool My_Kestrovene_Update_ClassName::UpdateSelf(const std::wstring& from, const std::wstring& to,
                                                const std::wstring& name) {
  LOG(INFO) << "Enter My_Kestrovene_Update_ClassName::UpdateSelf Source file name:" << Narrow(from)
            << ". Dest file name:" << Narrow(to) << ". filename:" << Narrow(name);
  const std::wstring bak = folder_ + L"Update_bak.exe";
  if (Exists(bak)) DeleteFileW(bak.c_str());
  if (Exists(to)) {
    const std::wstring backup = folder_ + L"backup";
    CreateDirectoryW(backup.c_str(), nullptr);
    CopyFileW(to.c_str(), (backup + L"\\" + name).c_str(), FALSE);
    // The running program's file can be renamed, not overwritten.
    if (!MoveFileW(to.c_str(), bak.c_str())) {
      LOG(ERROR) << "Failed to rename " << Narrow(to) << " " << GetLastError();
      return false;
    }
  }
  return CopyFileW(from.c_str(), to.c_str(), FALSE) != FALSE;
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

std::wstring My_Kestrovene_Update_ClassName::InstallerPath(const VersionInfo& entry) {
  const std::wstring name = RedecodeName(GetFileNameFromUrl(entry.verUrl));
  if (!IsPlainFileName(entry.verVersion) || !IsPlainFileName(name)) return L"";
  const std::wstring folder = folder_ + L"update\\" + entry.verVersion;
  CreateDirectoryW((folder_ + L"update").c_str(), nullptr);
  CreateDirectoryW(folder.c_str(), nullptr);
  return folder + L"\\" + name;
}

bool My_Kestrovene_Update_ClassName::HasNewerSetupPackage(const std::vector<VersionInfo>& list) {
  tagVersionIni v;
  g_Commfunc.ReadVersionIni(v);
  const std::wstring local = CUser().StrToWStr(VersionText(v));
  for (const auto& e : list)
    if (CompareVersion(e.verVersion, local) == 1) return true;
  return false;
}

int My_Kestrovene_Update_ClassName::CheckSetupPackage() {
  LOG(INFO) << "------柯斯翎安装包升级--------";
  Balloon(L"检测是否有新版本安装包发布...", kTipTitle, 3000);
  Sleep(2000);
  SetStatus(L"检测是否有新版本安装包发布...");
  std::vector<VersionInfo> list;
  if (GetVersionInfoFromServer(&list, 1, 0) < 0) {
    LOG(INFO) << "服务器没有发现新版本的安装包.";
    Balloon(L"没有获取到更新内容", kTipTitle, 3000);
    return -1;
  }
  if (!HasNewerSetupPackage(list)) {
    Tip(L"当前版本已经是最新版本，不需要更新");
    LOG(INFO) << "当前版本已经是最新版本，不需要更新";
    Balloon(L"当前版本已经是最新版本，不需要更新", kTipTitle, 3000);
    return -1;
  }
  bool found = false;
  std::wstring path;
  for (const auto& entry : list) {
    installer_ = entry;
    path = InstallerPath(entry);
    if (path.empty()) {
      LOG(ERROR) << "the installer's version or file name is no plain name: " << Narrow(entry.verUrl);
      found = false;
      continue;
    }
    found = false;
    if (!Exists(path)) {
      if (Exists(path + L"_tmp")) DeleteOrRenameOld(path + L"_tmp");
    } else if (!CheckMD5(path, entry.ownerCode) || !Vouched(path, entry)) {
      LOG(INFO) << "安装包 MD5 校验失败";
      Balloon(L"安装包 MD5 校验失败...", kUpdateTitle, 2000);
      DeleteOrRenameOld(path);
    } else {
      LOG(INFO) << "已经下载了安装包!";
      found = true;
    }
  }
  if (path.empty()) return -1;
  if (found) {
    DoSetupNewVersion(installer_, path);
    return 2;
  }
  Balloon(L"柯斯翎检测到有新版本发布!", kTipTitle, 3000);
  Sleep(2000);
  SetStatus(L"柯斯翎检测到有新版本发布!");
  delay_ = GetRandomDownloadDelay(window_, host_, port_);
  LOG(INFO) << "随机选取的等待下载的秒数为:" << delay_.load();
  if (delay_ < 1) {
    Balloon(L"正在下载新版本...", kUpdateTitle, 5000);
    Sleep(2000);
  } else {
    const std::wstring text = Hms(delay_, L"将在 %d小时:%d分:%d秒 以后下载新版本...");
    Balloon(text.c_str(), kUpdateTitle, 5000);
    Sleep(2000);
    LOG(INFO) << Narrow(text);
  }
  if (HWND main = MainWindow())
    if (delay_ > 60) ::PostMessageW(main, WM_KOVA_INSTALLER_WAITS, 0, 0);
  go_on_ = false;
  restart_ = false;
  worker_running_ = true;
  worker_ = CreateThread(nullptr, 0, DownloadThreadProc, this, 0, nullptr);
  return 2;
}

DWORD WINAPI My_Kestrovene_Update_ClassName::DownloadThreadProc(LPVOID arg) {
  auto* self = static_cast<My_Kestrovene_Update_ClassName*>(arg);
  if (!self) return 0;
  try {
    self->OnDownloadNewVersion();
  } catch (...) {
    LOG(ERROR) << "the installer download ended with an exception";
  }
  self->EXIT();
  return 0;
}

int My_Kestrovene_Update_ClassName::OnDownloadNewVersion() {
  const int d = delay_;
  LOG(INFO) << "开始下载等待线程..等待时间: " << d / 3600 << "时:" << d % 3600 / 60 << "分:" << d % 60 << "秒";
  SetStatus(L"等待下载");
  while (!stop_) {
    if (delay_ < 0) break;
    --delay_;
    Sleep(1000);
  }
  LOG(INFO) << "停止等待，开始下载...";
  Balloon(L"正在下载新版本，请稍候...", kTipTitle, 10000);
  SetStatus(L"正在下载");
  const std::wstring path = InstallerPath(installer_);
  if (path.empty()) return -1;
  static const char* const kErrors[] = {"下载失败:1 ", "下载失败: 2", "下载失败:3 "};
  static const wchar_t* const kRetries[] = {L"下载新版本失败...正在重试...1", L"下载新版本失败...正在重试...2",
                                            L"下载新版本失败...正在重试...3"};
  bool fetched = false;
  for (int i = 0; i < 3 && !fetched; ++i) {
    if (http_ && http_->GetSetUpPackageByUrl(installer_.verUrl.c_str(), path.c_str()) == 0) {
      fetched = true;
    } else {
      LOG(ERROR) << kErrors[i] << Narrow(installer_.verUrl);
      Balloon(kRetries[i], kUpdateTitle, 2000);
    }
  }
  if (!fetched) return -1;
  if (!Exists(path)) {
    LOG(ERROR) << "下载失败: " << Narrow(installer_.verUrl);
    Balloon(L"下载失败:...", kUpdateTitle, 2000);
    return -1;
  }
  if (!CheckMD5(path, installer_.ownerCode)) {
    wchar_t digest[33] = {0};
    GetFileMD5(path.c_str(), digest, 33);
    LOG(INFO) << "安装包 MD5 校验失败: downFileMd5 = " << Narrow(digest) << ", serverMd5= " << Narrow(installer_.ownerCode);
    Balloon(L"MD5校验失败...", kUpdateTitle, 2000);
    return -1;
  }
  Balloon(L"MD5校验成功", kUpdateTitle, 2000);
  if (!Vouched(path, installer_)) return -1;
  DoSetupNewVersion(installer_, path);
  EXIT();
  return 0;
}

void My_Kestrovene_Update_ClassName::DoSetupNewVersion(const VersionInfo& entry, const std::wstring& path) {
  Balloon(L"新版本已经下载完成！", kUpdateTitle, 5000);
  SetStatus(L"新版本已经下载完成！ 请安装！");
  Sleep(2000);
  if (HWND main = MainWindow()) ::PostMessageW(main, WM_KOVA_INSTALLER_READY, 0, 0);
  ::MessageBoxW(m_hWnd, L"柯斯翎新版本已经下载完成，请点击\"确定\"安装！", kBoxCaption, MB_OK);
  Balloon(L"柯斯翎有新版本更新，请先拔出所有CA证书，关闭所有浏览器，若已完成，请点击\"确定\"", kUpdateTitle, 5000);
  ::MessageBoxW(m_hWnd, L"安装新版本前请先拔出所有CA证书，关闭所有浏览器，若已完成，请点击\"确定\"", kBoxCaption,
                MB_OK);
  restart_ = false;
  LOG(INFO) << "执行安装包...";
  Balloon(L"执行安装...", kUpdateTitle, 3000);
  ReportOperation(entry.verName, L"00", entry.verVersion);
  ShellExecuteW(nullptr, L"open", path.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  go_on_ = false;
  restart_ = false;
}

bool My_Kestrovene_Update_ClassName::HasNewerComponent(const std::vector<VersionInfo>& list) {
  for (const auto& e : list) {
    const std::wstring name = GetFileNameFromUrl(e.verUrl);
    const std::wstring installed = IsPlainFileName(name) ? GetFileVersion(folder_ + name) : L"";
    if (CompareVersion(e.verVersion, installed) == 1) return true;
  }
  return false;
}

int My_Kestrovene_Update_ClassName::CheckAndUpdate() {
  LOG(INFO) << "------柯斯翎内部组件升级--------";
  if (!loadWebLink()) {
    LOG(INFO) << "the HTTP module failed to load";
    return -1;
  }
  Balloon(L"获取版本信息", kTipTitle, 3000);
  std::vector<VersionInfo> list;
  if (GetVersionInfoFromServer(&list, 7, 1) < 0) {
    LOG(ERROR) << "Failed to GetVersionInfoFromServer ";
    Balloon(L"主程序组件没有更新内容", kTipTitle, 3000);
    return -1;
  }
  Balloon(L"检测主程序组件是否需要更新", kTipTitle, 3000);
  if (!HasNewerComponent(list)) {
    Tip(L"没有更新内容。");
    Balloon(L"没有更新内容", kTipTitle, 3000);
    return -1;
  }
  if (::MessageBoxW(m_hWnd, L"柯斯翎检测到控件有更新，请问是否需要下载更新的文件？", kBoxCaption, MB_OKCANCEL) !=
      IDOK) {
    go_on_ = false;
    return -1;
  }
  int fetched = 0;
  for (const auto& e : list) {
    const std::wstring name = RedecodeName(GetFileNameFromUrl(e.verUrl));
    if (!IsPlainFileName(name)) {
      LOG(ERROR) << "Failed to get " << Narrow(e.verUrl);
      continue;
    }
    Tip(L"下载模块。。。");
    if (http_->GetPackageByUrl(e.verUrl.c_str(), (folder_ + L"update\\" + name).c_str()) == 0) {
      ++fetched;
    } else {
      LOG(ERROR) << "Failed to get " << Narrow(e.verUrl);
      Balloon(L"下载模块失败...", kUpdateTitle, 2000);
    }
  }
  if (fetched == 0) {
    LOG(ERROR) << "控件升级失败，文件下载失败 ";
    Balloon(L"控件升级失败，文件下载失败 ", kUpdateTitle, 2000);
    return -1;
  }
  if (HWND main = MainWindow()) {
    if (::MessageBoxW(m_hWnd, L"更新文件已经下载完成，请问是否现在更新？", kBoxCaption, MB_OKCANCEL) != IDOK) {
      go_on_ = false;
      return -1;
    }
    Balloon(L"需要关闭正在运行的柯斯翎来完成升级,给您带来的不便我们表示抱歉.", kUpdateTitle, 5000);
    ::PostMessageW(main, WM_QUIT, 0, 0);
    Balloon(L"正在升级柯斯翎,请耐心等待...", kTipTitle, 15000);
    Sleep(15000);
  }
  restart_ = true;
  if (g_Commfunc.IsProcessRunning(kMainProgram) && g_Commfunc.GetProcessIdByName(kMainProgram) != 0) {
    Balloon(L"正在关闭柯斯翎...请稍后...", kTipTitle, 3000);
    if (!g_Commfunc.KillProcess(kMainProgram)) {
      LOG(INFO) << "killProcess(Kestrovane.exe)失败,停止升级.";
      Balloon(L"关闭柯斯翎失败，停止升级.", kTipTitle, 2000);
      return -1;
    }
    LOG(INFO) << "killProcess(Kestrovane.exe)成功，继续升级.";
    Sleep(3000);
  }
  for (const auto& e : list) {
    const std::wstring name = RedecodeName(GetFileNameFromUrl(e.verUrl));
    if (!IsPlainFileName(name)) continue;
    const std::wstring download = folder_ + L"update\\" + name;
    if (!Exists(download)) continue;
    if (!CheckMD5(download, e.ownerCode)) {
      LOG(INFO) << "Failed to check MD5";
      Balloon(L"MD5校验失败...", kUpdateTitle, 2000);
      continue;
    }
    if (!Vouched(download, e)) continue;
    Balloon(L"更新模块...", kUpdateTitle, 2000);
    if (name == L"Update.exe")
      UpdateSelf(download, folder_ + name, name);
    else
      Backup(download, folder_ + name, name);
    ReportOperation(GetFileNameFromUrl(e.verUrl), L"02", e.verVersion);
  }
  return 0;
}

bool My_Kestrovene_Update_ClassName::IsConfigEntryNewer(const std::wstring& section, const std::wstring& ini,
                                                        const VersionInfo& entry) {
  wchar_t recorded[1001] = {0};
  GetPrivateProfileStringW(section.c_str(), L"CurrentVersion", L"", recorded, 1000, ini.c_str());
  if (!recorded[0]) return true;
  return CompareVersion(entry.verVersion, recorded) == 1;
}

bool My_Kestrovene_Update_ClassName::HasNewerConfigFile(const std::vector<VersionInfo>& list) {
  bool newer_than_suite = false;
  for (const auto& e : list)
    if (CompareVersion(e.verVersion, local_version_) == 1) newer_than_suite = true;
  if (!newer_than_suite) return false;
  const std::wstring ini = folder_ + L"conf\\updateList.ini";
  for (const auto& e : list)
    if (IsConfigEntryNewer(e.verName, ini, e)) return true;
  return false;
}

void My_Kestrovene_Update_ClassName::WriteUpdateList(const std::wstring& section, const std::wstring& target,
                                                     const VersionInfo& entry, const std::wstring& ini) {
  WritePrivateProfileStringW(section.c_str(), L"FilePath", target.c_str(), ini.c_str());
  WritePrivateProfileStringW(section.c_str(), L"PublishTm", entry.verPublishTm.c_str(), ini.c_str());
  WritePrivateProfileStringW(section.c_str(), L"UpdateTm", FormatLocalTime(std::time(nullptr)).c_str(), ini.c_str());
  WritePrivateProfileStringW(section.c_str(), L"CurrentVersion", entry.verVersion.c_str(), ini.c_str());
}

void My_Kestrovene_Update_ClassName::CollectProgramFiles(const std::wstring& folder, std::vector<std::wstring>* files,
                                                         int depth) {
  if (depth > 32) return;
  WIN32_FIND_DATAW data{};
  HANDLE find = FindFirstFileW((folder + L"\\*").c_str(), &data);
  if (find == INVALID_HANDLE_VALUE) return;
  do {
    const std::wstring name = data.cFileName;
    if (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) {
      if (name != L"." && name != L".." && name != L"update" && name != L"backup")
        CollectProgramFiles(folder + L"\\" + name, files, depth + 1);
    } else {
      files->push_back(folder + L"\\" + name);
    }
  } while (FindNextFileW(find, &data));
  FindClose(find);
}

std::wstring My_Kestrovene_Update_ClassName::FindProgramFile(const std::wstring& name) {
  std::wstring found;
  int matches = 0;
  for (const auto& p : program_files_) {
    size_t cut = p.rfind(L'\\');
    if ((cut == std::wstring::npos ? L"" : p.substr(cut + 1)) == name) {
      found = p;
      ++matches;
    }
  }
  return matches == 1 ? found : L"";
}

int My_Kestrovene_Update_ClassName::CheckAndUpdateCfg() {
  LOG(INFO) << "------柯斯翎配置文件升级--------";
  if (!loadWebLink()) {
    LOG(INFO) << "the HTTP module failed to load";
    return -1;
  }
  Balloon(L"从服务器获取是否有配置文件更新", kTipTitle, 3000);
  std::vector<VersionInfo> list;
  if (GetVersionInfoFromServer(&list, 4, 1) < 0) {
    LOG(INFO) << "配置文件没有更新内容";
    Balloon(L"配置文件没有更新内容", kTipTitle, 3000);
    return -1;
  }
  Balloon(L"检测配置文件是否需要更新", kTipTitle, 3000);
  if (!HasNewerConfigFile(list)) {
    Tip(L"没有更新内容。");
    Balloon(L"没有更新内容", kTipTitle, 3000);
    return -1;
  }
  program_files_.clear();
  CollectProgramFiles(folder_.substr(0, folder_.size() - 1), &program_files_);
  const std::wstring ini = folder_ + L"conf\\updateList.ini";
  for (const auto& e : list) {
    if (!IsConfigEntryNewer(e.verName, ini, e)) continue;
    const std::wstring name = RedecodeName(e.verName);
    if (!IsPlainFileName(name)) {
      LOG(ERROR) << "Failed to get " << Narrow(e.verUrl);
      continue;
    }
    const std::wstring download = folder_ + L"update\\" + name;
    if (downloaded_configs_.count(download)) continue;
    if (http_->GetPackageByUrl(e.verUrl.c_str(), download.c_str()) == 0) {
      downloaded_configs_[download] = e;
    } else {
      LOG(ERROR) << "Failed to get " << Narrow(e.verUrl);
      Balloon(L"下载模块失败...", kUpdateTitle, 2000);
    }
  }
  if (downloaded_configs_.empty()) {
    LOG(INFO) << "配置文件，下载失败，结束升级。";
    Balloon(L"配置文件，下载失败，结束升级。", kUpdateTitle, 2000);
    return -1;
  }
  for (const auto& [download, e] : downloaded_configs_) {
    if (!Exists(download)) continue;
    if (!CheckMD5(download, e.ownerCode)) {
      LOG(INFO) << "Failed to check MD5: fileName = " << Narrow(download);
      Balloon(L"MD5校验失败...", kUpdateTitle, 2000);
      continue;
    }
    if (!Vouched(download, e)) continue;
    std::wstring target;
    if (!e.verUpdOpr.empty()) {
      if (IsRelativeInside(e.verUpdOpr)) target = folder_ + e.verUpdOpr;
    } else {
      target = FindProgramFile(e.verName);
    }
    if (target.empty()) continue;
    // A configuration pass brings configuration files only, never programs,
    // and never the settings that decide which packages are trusted.
    if (!IsReplaceableConfig(folder_, target) || IsPackageTrustFile(folder_, LoadPackagePolicy(folder_), target)) {
      LOG(ERROR) << "not a configuration file, left as it is: " << Narrow(target);
      continue;
    }
    if (!Exists(target)) continue;
    Balloon(L"更新配置文件...", kUpdateTitle, 2000);
    Backup(download, target, e.verName);
    WriteUpdateList(e.verName, target, e, ini);
    ReportOperation(e.verName, L"03", e.verVersion);
    if (HWND main = MainWindow()) {
      ::PostMessageW(main, WM_KOVA_CONFIG_REPLACED, 0, 0);
      Balloon(L"正在升级柯斯翎,请耐心等待...", kTipTitle, 10000);
      Sleep(10000);
    }
  }
  return 0;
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
