#include "PinDlg.h"

#include <cstdio>
#include <mutex>

#include "UkeyInterfaces.h"

namespace {
constexpr UINT_PTR kAnswerTimer = 1;

// Ends the message boxes that `dialog` opened: each answers as its close box does.
BOOL close_owned_box(HWND h, LPARAM dialog) {
  wchar_t cls[16] = {0};
  if (GetParent(h) == reinterpret_cast<HWND>(dialog) && GetClassNameW(h, cls, 16) > 0 &&
      lstrcmpW(cls, L"#32770") == 0)
    PostMessageW(h, WM_CLOSE, 0, 0);
  return TRUE;
}
}  // namespace

BEGIN_MESSAGE_MAP(CPinDlg, CDialog)
ON_WM_TIMER()
END_MESSAGE_MAP()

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

INT_PTR CPinDlg::DoModal() {
  // A locked key takes no PIN: asking would only trap the person (and the
  // request) between the dialog and its refusal.
  if (g_readUKey && g_readUKey->UserPinLocked(g_readUKey->hApp, 0)) return kLocked;
  return CDialog::DoModal();
}

BOOL CPinDlg::OnInitDialog() {
  CDialog::OnInitDialog();
  SetWindowPos(&wndTopMost, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);
  GotoDlgCtrl(GetDlgItem(IDC_PIN_EDIT));
  SetTimer(kAnswerTimer, kAnswerMs);
  return FALSE;
}

void CPinDlg::OnTimer(UINT_PTR id) {
  if (id != kAnswerTimer) return CDialog::OnTimer(id);
  KillTimer(kAnswerTimer);
  // Nobody answered in time: a wrong-PIN box still up closes first, then the entry.
  EnumWindows(close_owned_box, reinterpret_cast<LPARAM>(m_hWnd));
  EndDialog(IDCANCEL);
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
  if (g_readUKey && g_readUKey->UserPinLocked(g_readUKey->hApp, rv)) {
    EndDialog(kLocked);
    return;
  }
  wchar_t message[128];
  std::swprintf(message, 128, L"PIN 码 错误，请重新输入,你有 %d 机会.", static_cast<int>(retries));
  // Owned by the dialog, so that the entry's time limit can close it.
  ::MessageBoxW(m_hWnd, message, L"Solvara", MB_OK);
}
