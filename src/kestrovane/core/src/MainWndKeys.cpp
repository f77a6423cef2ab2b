// The keys already plugged in at start, the list of 404 users, the upgrade
// program's notices and the browser repair script.
#include <cstdio>

#include "CaughtText.h"
#include "CUser.h"
#include "KovaLogging.h"
#include "MainWnd.h"
#include "ProgramFolder.h"
#include "UsbKeyTable.h"
#include "Users404.h"

namespace {
constexpr DWORD kScriptWait = 60000;
}  // namespace

DWORD WINAPI CMainWnd::UsbKeyScanThreadProc(LPVOID param) {
  const std::unique_ptr<CheckThreadArg> arg(static_cast<CheckThreadArg*>(param));
  if (!arg || !arg->owner) return 0;
  try {
    arg->owner->ScanPluggedKeys();
  } catch (...) {
    LOG(ERROR) << "plugged key scan ended: " << kova::CaughtText();
  }
  return 0;
}

void CMainWnd::ScanPluggedKeys() {
  std::vector<std::wstring> paths;
  EnumUsbDevicePaths(paths);
  for (const auto& path : paths)
    for (const auto& row : UsbKeyTable)
      if (row.deviceId && path.find(row.deviceId) != std::wstring::npos)
        m_driverPage.RunDriverOperation(CString(row.deviceId), 0);
}

DWORD WINAPI CMainWnd::Load404UserListThreadProc(LPVOID param) {
  const std::unique_ptr<CheckThreadArg> arg(static_cast<CheckThreadArg*>(param));
  if (!arg || !arg->owner) return 0;
  try {
    arg->owner->Load404UserList();
  } catch (...) {
    LOG(ERROR) << "404 user list could not be loaded: " << kova::CaughtText();
  }
  return 0;
}

void CMainWnd::Load404UserList() {
  std::vector<std::string> users;
  const std::wstring path = ProgramFolder() + L"conf\\404user.dat";
  if (FILE* f = _wfopen(path.c_str(), L"rb")) {
    std::string all;
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, f)) > 0) all.append(buf, n);
    fclose(f);
    users = kova::Parse404Users(all);
  }
  kova::MutexLock lock(m_listMutex);
  m_404Users = users;
}

// The holder of the certificate just renewed goes to the alternative update
// server from now on; RenewAgent's own text is not what is recorded.
void CMainWnd::Add404User(CString*) {
  try {
    CUser user;
    const std::string cn = user.WStrToStr(m_renewal.Get().cn.GetString());
    kova::MutexLock lock(m_listMutex);
    if (!kova::Add404User(m_404Users, cn)) return;
    const std::wstring path = ProgramFolder() + L"conf\\404user.dat";
    if (_waccess(path.c_str(), 0) != 0) return;
    FILE* f = _wfopen(path.c_str(), L"wb+");
    if (!f) return;
    const std::string text = kova::Users404Text(m_404Users);
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
  } catch (...) {
    LOG(ERROR) << "the renewed holder could not be recorded: " << kova::CaughtText();
  }
}

void CMainWnd::FindNewVersionByUpdateMod() {
  LOG(INFO) << "FindNewVersionByUpdateMod()";
  if (m_pVersion) m_pVersion->SetAttribute(L"textcolor", L"0xFFFF0000");
  if (DuiLib::CControlUI* c = m_PaintManager.FindControl(L"updateVersion")) c->SetVisible(true);
}

void CMainWnd::NewVersionDownloadOk() {
  LOG(INFO) << "NewVersionDownloadOk()";
  if (m_pVersion) {
    m_pVersion->SetAttribute(L"textcolor", L"0xFF535353");
    m_pVersion->SetText(L"新版本下载完成！");
  }
  if (DuiLib::CControlUI* c = m_PaintManager.FindControl(L"updateVersion")) c->SetVisible(false);
}

int CMainWnd::RunRepairScript() {
  const std::wstring script = ProgramFolder() + L"conf\\fix_lumoxi_gjin.bat";
  if (_waccess(script.c_str(), 0) != 0) {
    ShowMessageBox(L"修复失败，文件丢失，请重装柯斯翎!", false);
    return -1;
  }
  // The script itself is the program: no command interpreter reads a line we built.
  std::wstring command = L"\"" + script + L"\"";
  STARTUPINFOW si{};
  si.cb = sizeof si;
  si.dwFlags = STARTF_USESHOWWINDOW;
  si.wShowWindow = SW_HIDE;
  PROCESS_INFORMATION pi{};
  DWORD code = 1;
  if (CreateProcessW(script.c_str(), &command[0], nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) {
    if (WaitForSingleObject(pi.hProcess, kScriptWait) != WAIT_OBJECT_0 || !GetExitCodeProcess(pi.hProcess, &code))
      code = 1;
    CloseHandle(pi.hThread);
    CloseHandle(pi.hProcess);
  }
  ShowMessageBox(code == 0 ? L"修复完成，请重新打开浏览器!" : L"修复失败，请重新打开柯斯翎后再试!", false);
  return code == 0 ? 0 : -1;
}
