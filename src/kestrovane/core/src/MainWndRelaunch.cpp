// Two answers of the message table that end in a restart or a notice: the
// program starts again through Relauncher once a driver upgrade asks for it
// (WM_KOVA_RELAUNCH), and the user is told to close Firefox so that a repaired
// add-on takes effect (WM_KOVA_FIREFOX_NOTICE).
#include "CUser.h"
#include "CertDialogs.h"
#include "KovaLogging.h"
#include "MainWnd.h"
#include "ProgramFolder.h"

void CMainWnd::RunRelauncher() {
  const std::wstring exe = ProgramFolder() + L"Relauncher.exe";
  ShellExecuteW(nullptr, L"open", exe.c_str(), L" Relauncher", nullptr, SW_SHOWNORMAL);
  RequestExit();
  m_PaintManager.GetTrayObject().DeleteTrayIcon();
  Close(8);
}

void CMainWnd::ShowFirefoxNotice() { kova::ShowNotice(m_hWnd, L"请关闭火狐浏览器，然后重新检测，完成修复！"); }
