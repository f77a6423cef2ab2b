#include "Moxlane.h"

#include "MoxlaneDlg.h"

CMoxlaneApp theApp;

namespace {
// The first instance holds this mutex for the life of its process.
HANDLE g_hInstanceMutex = nullptr;
}  // namespace

CMoxlaneApp::CMoxlaneApp() {
  HANDLE mutex = CreateMutexA(nullptr, FALSE, "DREXA_TESTTERM");
  if (mutex && GetLastError() == ERROR_ALREADY_EXISTS) {
    CloseHandle(mutex);
    ExitProcess(0);
  }
  g_hInstanceMutex = mutex;
}

BOOL CMoxlaneApp::InitInstance() {
  INITCOMMONCONTROLSEX controls{};
  controls.dwSize = sizeof controls;
  controls.dwICC = ICC_WIN95_CLASSES;
  InitCommonControlsEx(&controls);
  CWinAppEx::InitInstance();
  AfxEnableControlContainer();
  CMoxlaneDlg dlg;
  m_pMainWnd = &dlg;
  dlg.DoModal();
  m_pMainWnd = nullptr;
  return FALSE;
}

// The entry the MFC library gives every program: run the application object.
int main() { return theApp.Run(); }
