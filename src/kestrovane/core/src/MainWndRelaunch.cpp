// Worker threads and message handlers whose flows are built in units of
// their own (certificate check, renewal, server thread, client report,
// bridge, message push, plugged-key scan). Until then each worker waits for
// the stop request and each handler logs and frees what it was given.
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
