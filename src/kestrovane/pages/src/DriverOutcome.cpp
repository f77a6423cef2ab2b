#include "DriverOutcome.h"

#include <cwchar>

#include "ITokenSetup.h"

namespace kova {
namespace {

// Each code once, with what each place that tells it says; null: that
// place's general text.
struct TokenSetupResultEntry {
  int code;
  const wchar_t* arrival_state;
  const wchar_t* upgrade_state;
  const wchar_t* install_reason;
};

constexpr TokenSetupResultEntry kTokenSetupResults[] = {
    {kTokenSetupDone, L"驱动安装成功！", L"驱动升级成功！", nullptr},
    {kTokenSetupPackageMissing, L"驱动安装文件不存在！", nullptr,
     L"驱动安装文件不存在（drivers目录下没有该驱动的安装包）"},
    {kTokenSetupAlreadyInstalled, nullptr, nullptr, nullptr},
    {kTokenSetupNoKeyRecord, nullptr, nullptr, L"驱动配置中没有该型号KEY的记录"},
    {kTokenSetupInstallerFailed, nullptr, nullptr, L"驱动安装程序未能完成安装"},
    {kTokenSetupDownloadFailed, nullptr, L"下载驱动升级文件失败！", L"驱动安装文件下载失败"},
    {kTokenSetupConfigOrFileFailed, nullptr, L"驱动升级文件COPY至dirvers目录失败，导致升级失败！",
     L"驱动配置或安装文件无法读写"},
    {kTokenSetupUninstallFailed, nullptr, nullptr, nullptr},
    {kTokenSetupOldPackageNotDeleted, nullptr, L"删除旧驱动安装文件失败，导致驱动升级失败！", nullptr},
    {kTokenSetupUnknownModel, nullptr, nullptr, L"不支持该型号的KEY"},
};

constexpr wchar_t kListChecked[] = L"驱动列表检测成功！";

}  // namespace

std::wstring TokenSetupResultText(int code, TokenSetupTextUse use) {
  const wchar_t* text = nullptr;
  for (const TokenSetupResultEntry& e : kTokenSetupResults) {
    if (e.code != code) continue;
    text = use == TokenSetupTextUse::kArrivalState   ? e.arrival_state
           : use == TokenSetupTextUse::kUpgradeState ? e.upgrade_state
                                                     : e.install_reason;
    break;
  }
  if (text) return text;
  switch (use) {
    case TokenSetupTextUse::kArrivalState: return L"驱动检测完成！";
    case TokenSetupTextUse::kUpgradeState: return L"未知错误，导致驱动升级失败！";
    case TokenSetupTextUse::kInstallReason: break;
  }
  wchar_t named[32];
  swprintf(named, 32, L"错误码 0x%08X", static_cast<unsigned int>(code));
  return named;
}

DriverPageOutcome DecideDriverPageOutcome(int operation, int code) {
  DriverPageOutcome out;
  switch (operation) {
    case kDriverCheckOnArrival:
      out.state = TokenSetupResultText(code, TokenSetupTextUse::kArrivalState);
      out.show_findings = true;
      break;
    case kDriverUpgrade:
      out.state = TokenSetupResultText(code, TokenSetupTextUse::kUpgradeState);
      if (code == kTokenSetupDone) {
        out.notice = L"驱动升级成功！ 请重新启动柯斯翎！";
        out.relaunch = true;
      }
      break;
    case kDriverUninstall:
      // Only an uninstall that took the driver away; no module at all is no success.
      out.state = code == kTokenSetupUninstallRan ? L"驱动卸载成功！" : L"驱动卸载失败！";
      break;
    default: break;  // the one-key dialog tells its own outcome
  }
  return out;
}

std::wstring OneKeyNotice(int operation, int code) {
  if (operation == kDriverOneKeyInstall) {
    // A driver found installed already counts as installed.
    if (code == kTokenSetupDone || code == kTokenSetupAlreadyInstalled) return L"驱动安装成功！";
    return L"驱动安装失败！ 原因：" + TokenSetupResultText(code, TokenSetupTextUse::kInstallReason);
  }
  return code == kTokenSetupUninstallRan ? L"驱动卸载成功！" : L"驱动卸载失败！";
}

int DriverReportFor(int operation, int code) {
  switch (operation) {
    case kDriverCheckOnArrival:
    case kDriverOneKeyInstall: return code == kTokenSetupDone ? 0 : -1;
    case kDriverUpgrade: return 2;
    case kDriverUninstall: return 1;
    default: return -1;
  }
}

int UninstallVerdict(int answer, const std::vector<TAG_KEY_DRV_INFO>& left, const CString& device_id) {
  if (device_id.IsEmpty() || answer != kTokenSetupUninstallRan) return kTokenSetupUninstallStopped;
  for (const TAG_KEY_DRV_INFO& d : left)
    if (d.PidVid.CompareNoCase(device_id) == 0) return kTokenSetupUninstallStopped;
  return kTokenSetupUninstallRan;
}

void DriverStatusLine::PassBegan() {
  pass_ = true;
  outcome_.clear();
}

void DriverStatusLine::OutcomeShown(const std::wstring& text) {
  if (pass_) outcome_ = text;
}

std::wstring DriverStatusLine::PassEnded() {
  pass_ = false;
  std::wstring line = outcome_.empty() ? std::wstring(kListChecked) : outcome_;
  outcome_.clear();
  return line;
}

}  // namespace kova
