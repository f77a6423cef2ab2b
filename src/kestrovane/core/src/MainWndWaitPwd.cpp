// The change-password entry of the home page and the wait notice that the
// certificate check and the update flows show while they read the key.
#include "CertDialogs.h"
#include "KovaLogging.h"
#include "MainWnd.h"

namespace {
constexpr DWORD kDialogStyle = 0x96C80000;
constexpr DWORD kDialogExStyle = 0x100;
}  // namespace

void CMainWnd::OnChangePwd() {
  int key_type = 0;
  // A copy: the dialog below waits for the user, the page's worker must not.
  for (const auto& cert : m_certPage.CopyCertList())
    if (cert.nKeyType != 0) {
      key_type = cert.nKeyType;
      break;
    }
  if (key_type == 0) {
    ShowMessageBox(L"无法获取到KEY类型，暂时无法修改密码！", false);
    return;
  }
  auto* dlg = new CChangePwdDlg(L"change_password.xml", key_type, g_modules.sealKeeper, this);
  if (dlg->Create(m_hWnd, L"密码修改", kDialogStyle, kDialogExStyle)) dlg->ShowModal();
  delete dlg;
}

void CMainWnd::ShowWaitDialog() {
  if (m_pWaitDlg) return;
  auto* dlg = new CWaitFreshDlg(L"driverefresh.xml");
  m_pWaitDlg = dlg;
  // Its loop runs inside this message's handling; WM_KOVA_WAIT_CLOSE ends it.
  if (dlg->Create(m_hWnd, L"", kDialogStyle, kDialogExStyle)) dlg->ShowModal();
  if (m_pWaitDlg == dlg) m_pWaitDlg = nullptr;
  delete dlg;
}

void CMainWnd::CloseWaitDialog() {
  if (!m_pWaitDlg) return;
  m_pWaitDlg->Close(2);
  m_pWaitDlg = nullptr;
}
