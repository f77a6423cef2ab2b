// Two answers of the message table that end in a restart or a notice: the
// program starts again through Relauncher once a driver upgrade asks for it
// (WM_KOVA_RELAUNCH), and the user is told to close Firefox so that a repaired
// add-on takes effect (WM_KOVA_FIREFOX_NOTICE).
#include "CUser.h"
#include "KovaLogging.h"
#include "MainWnd.h"
#include "MessageBox.h"
#include "ProgramFolder.h"

namespace {
constexpr DWORD kDialogStyle = WS_POPUP | WS_VISIBLE | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | WS_CAPTION | WS_SYSMENU;
}  // namespace

void CMainWnd::RunRelauncher() {
  const std::wstring exe = ProgramFolder() + L"Relauncher.exe";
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
