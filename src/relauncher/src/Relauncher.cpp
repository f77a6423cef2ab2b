#include "Relauncher.h"

#include <shellapi.h>

#include "Commfunc.h"
#include "KovaLogging.h"
#include "ProgramFolder.h"

#ifndef DS_MODALFRAME
#define DS_SETFONT 0x40L
#define DS_MODALFRAME 0x80L
#define DS_FIXEDSYS 0x0008L
#endif

namespace {
constexpr wchar_t kMainProgram[] = L"Kestrovane.exe";
constexpr int kChecks = 20;
constexpr DWORD kCheckPauseMs = 500;
}  // namespace

void RegisterRelauncherTemplates() {
  host::mfc::DialogTemplate t;
  t.style = WS_POPUP | WS_VISIBLE | DS_MODALFRAME | DS_SETFONT | DS_FIXEDSYS;
  t.ex_style = WS_EX_APPWINDOW;
  host::mfc::register_template(CRelauncherDlg::IDD, t);
}

BEGIN_MESSAGE_MAP(CRelauncherDlg, CDialogEx)
ON_WM_PAINT()
ON_WM_QUERYDRAGICON()
END_MESSAGE_MAP()

CRelauncherDlg::CRelauncherDlg(CWnd* parent)
    : CDialogEx(IDD, parent),
      m_hIcon(AfxGetApp() ? AfxGetApp()->LoadIcon(kIconId) : LoadIconW(nullptr, MAKEINTRESOURCEW(kIconId))) {}

BOOL CRelauncherDlg::OnInitDialog() {
  CDialogEx::OnInitDialog();
  SetIcon(m_hIcon, TRUE);
  SetIcon(m_hIcon, FALSE);
  if (m_parameter.CompareNoCase(L"Relauncher") == 0) RestartKestrovane();
  OnCancel();
  return TRUE;
}

void CRelauncherDlg::RestartKestrovane() {
  bool gone = false;
  for (int i = 0; i < kChecks; ++i) {
    if (g_Commfunc.GetProcessIdByName(kMainProgram) == 0) {
      gone = true;
      break;
    }
    Sleep(kCheckPauseMs);
  }
  if (!gone) {
    LOG(INFO) << "Kestrovane.exe still runs after the wait: ending it";
    // A main program that may still run is never joined by a second copy.
    if (!g_Commfunc.KillProcess(kMainProgram)) return;
  }
  // Started meanwhile by someone else (Warden on a key arrival): it stays the only one.
  if (g_Commfunc.IsProcessRunning(kMainProgram)) return;
  const std::wstring path = ProgramFolder() + kMainProgram;
  LOG(INFO) << "starting the main program again";
  g_Commfunc.StartProcess(path.c_str());
}

void CRelauncherDlg::OnPaint() {
  if (IsIconic()) {
    CPaintDC dc(this);
    CRect rect;
    GetClientRect(&rect);
    int x = (rect.Width() - GetSystemMetrics(SM_CXICON) + 1) / 2;
    int y = (rect.Height() - GetSystemMetrics(SM_CYICON) + 1) / 2;
    dc.DrawIcon(x, y, m_hIcon);
  } else {
    CDialogEx::OnPaint();
  }
}

HCURSOR CRelauncherDlg::OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(m_hIcon); }

BOOL CRelauncherApp::InitInstance() {
  // One interlocked step: a second Relauncher started meanwhile ends at once.
  if (host::InstanceCounter::of_program().Increment() > 1) return FALSE;
  INITCOMMONCONTROLSEX controls{sizeof controls, ICC_WIN95_CLASSES};
  InitCommonControlsEx(&controls);
  CWinApp::InitInstance();
  // Relative to the current folder, where the main program left it; a
  // missing file only means the library's default logging.
  kova::logging::ConfigureFromFile("..\\conf\\kova-logger.conf");
  CLOG(TRACE, "default") << "***** trace log  *****";
  RegisterRelauncherTemplates();
  CRelauncherDlg dlg;
  m_pMainWnd = &dlg;
  int count = 0;
  if (LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &count)) {
    if (count == 2) dlg.SetParameter(argv[1]);
    LocalFree(argv);
  }
  dlg.DoModal();
  m_pMainWnd = nullptr;
  return FALSE;
}
