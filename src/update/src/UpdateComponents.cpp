// The component pass of the update dialog: newer program files and libraries
// from the server's list replace the installed ones.
#include "UpdateDlg.h"

#include "Commfunc.h"
#include "IKovaHttp.h"
#include "KovaLogging.h"
#include "UpdateDlgShared.h"
#include "UpdateOps.h"

using namespace update_dlg;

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
    if (!Vouched(download, e, name, GetFileVersion(folder_ + name))) continue;
    Balloon(L"更新模块...", kUpdateTitle, 2000);
    if (name == L"Update.exe")
      UpdateSelf(download, folder_ + name, name);
    else
      Backup(download, folder_ + name, name);
    ReportOperation(GetFileNameFromUrl(e.verUrl), L"02", e.verVersion);
  }
  return 0;
}
