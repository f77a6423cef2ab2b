// The configuration pass of the update dialog: newer configuration files
// from the server's list replace the ones in the program folder.
#include "UpdateDlg.h"

#include <ctime>

#include "IKovaHttp.h"
#include "KovaLogging.h"
#include "PackageCheck.h"
#include "UpdateDlgShared.h"
#include "UpdateOps.h"

using namespace update_dlg;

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
    wchar_t recorded[1001] = {0};
    GetPrivateProfileStringW(e.verName.c_str(), L"CurrentVersion", L"", recorded, 1000, ini.c_str());
    if (!Vouched(download, e, e.verUpdOpr.empty() ? e.verName : e.verUpdOpr, recorded)) continue;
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
