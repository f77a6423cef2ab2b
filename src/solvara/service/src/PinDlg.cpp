#include "PinDlg.h"

#include <cstdio>
#include <mutex>

#include "UkeyInterfaces.h"

void CPinDlg::RegisterTemplate() {
  static std::once_flag once;
  std::call_once(once, [] {
    host::mfc::DialogTemplate t{L"Solvara",
                                {{-1, L"Static", L"PIN码：", 0, 27, 33, 28, 8},
                                 {IDC_PIN_EDIT, L"Edit", L"", ES_PASSWORD | ES_AUTOHSCROLL, 62, 32, 87, 14},
                                 {IDOK, L"Button", L"确定", BS_DEFPUSHBUTTON, 42, 67, 50, 14},
                                 {IDCANCEL, L"Button", L"取消", 0, 96, 67, 50, 14}}};
    t.style = WS_POPUP | WS_CAPTION | WS_SYSMENU;  // shown by DoModal
    t.cx = 187;
    t.cy = 101;
    t.font_size = 8;
    host::mfc::register_template(IDD_PIN_DIALOG, std::move(t));
  });
}

CPinDlg::CPinDlg(CWnd* parent) : CDialog((RegisterTemplate(), IDD_PIN_DIALOG), parent) {}

BOOL CPinDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowPos(&wndTopMost, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  GotoDlgCtrl(GetDlgItem(IDC_PIN_EDIT));
  return FALSE;
}

void CPinDlg::OnOK() {
  SetWindowPos(&wndNoTopMost, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  CString text;
  GetDlgItemText(IDC_PIN_EDIT, text);
  if (text.IsEmpty()) return;
  std::string pin(static_cast<LPCSTR>(text), text.GetLength());
  // Wipe the dialog's copy at once; the key keeps the verified state.
  for (int i = 0; i < text.GetLength(); ++i) text.SetAt(i, '\0');
  ULONG retries = 0;
  ULONG rv = SAR_FAIL;
  if (g_readUKey && g_readUKey->m_PSKF_VerifyPIN) rv = g_readUKey->VerifyPin(g_readUKey->hApp, pin, &retries);
  std::fill(pin.begin(), pin.end(), '\0');
  if (rv == 0) {
    SetDlgItemText(IDC_PIN_EDIT, "");
    EndDialog(IDOK);
    return;
  }
  wchar_t message[128];
  std::swprintf(message, 128, L"PIN 码 错误，请重新输入,你有 %d 机会.", static_cast<int>(retries));
  AfxMessageBox(message);
}
