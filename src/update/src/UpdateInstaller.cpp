// The installer pass of the update dialog: a newer setup package of the whole
// client is downloaded, checked and started.
#include "UpdateDlg.h"

#include <shellapi.h>

#include "Commfunc.h"
#include "KovaLogging.h"
#include "Md5.h"
#include "UpdateDlgShared.h"
#include "UpdateOps.h"
#include "VersionListFetch.h"

using namespace update_dlg;

namespace {
// The name the installer is kept and started under.
std::wstring InstallerName(const VersionInfo& entry) { return RedecodeName(GetFileNameFromUrl(entry.verUrl)); }
}  // namespace

std::wstring My_Kestrovene_Update_ClassName::InstallerPath(const VersionInfo& entry) {
  const std::wstring name = InstallerName(entry);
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
    } else if (!CheckMD5(path, entry.ownerCode) || !Vouched(path, entry, InstallerName(entry), local_version_)) {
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
    LOG(INFO) << "安装包 MD5 校验失败: downFileMd5 = " << Narrow(digest)
              << ", serverMd5= " << Narrow(installer_.ownerCode);
    Balloon(L"MD5校验失败...", kUpdateTitle, 2000);
    return -1;
  }
  Balloon(L"MD5校验成功", kUpdateTitle, 2000);
  if (!Vouched(path, installer_, InstallerName(installer_), local_version_)) return -1;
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
