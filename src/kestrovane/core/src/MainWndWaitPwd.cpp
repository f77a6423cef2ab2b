// The change-password entry of the home page and the wait notice that the
// certificate check and the update flows show while they read the key.
#include "CertDialogs.h"
#include "DialogStyle.h"
#include "KovaLogging.h"
#include "MainWnd.h"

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
  CChangePwdDlg dlg(L"change_password.xml", key_type, g_modules.sealKeeper, this);
  if (dlg.Create(m_hWnd, L"密码修改", kova::kDialogStyle, kova::kDialogExStyle)) dlg.ShowModal();
}

void CMainWnd::ShowWaitDialog() {
  if (m_pWaitDlg) return;
  CWaitFreshDlg dlg(L"driverefresh.xml");
  m_pWaitDlg = &dlg;
  // Its loop runs inside this message's handling; WM_KOVA_WAIT_CLOSE ends it.
  if (dlg.Create(m_hWnd, L"", kova::kDialogStyle, kova::kDialogExStyle)) dlg.ShowModal();
  if (m_pWaitDlg == &dlg) m_pWaitDlg = nullptr;
}

void CMainWnd::CloseWaitDialog() {
  if (!m_pWaitDlg) return;
  m_pWaitDlg->Close(2);
  m_pWaitDlg = nullptr;
}
