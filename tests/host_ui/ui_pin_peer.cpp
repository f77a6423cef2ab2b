// A PIN entry as the local service shows it: a dialog whose wrong PIN opens a
// box it owns, on a key of six tries (the right PIN is 12345678 and gives
// the tries back). Prints how it ended: "dialog=<code> wrong=<wrong PINs> tries=<left>".
//   ui_pin_peer [limit MS]   the entry counts down and closes by itself after MS, and says why
//   ui_pin_peer open URL     then opens URL, and asks one more question
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "afxdialogex.h"
#include "host/extras.h"
#include "host/ui.h"

namespace {
int g_limit_ms = 0;

BOOL close_owned_box(HWND h, LPARAM dialog) {
  if (GetParent(h) == reinterpret_cast<HWND>(dialog)) PostMessageW(h, WM_CLOSE, 0, 0);
  return TRUE;
}

class CEntry : public CDialog {
 public:
  CEntry()
      : CDialog(host::mfc::DialogTemplate{L"Solvara",
                                          {{-1, L"Static", L"PIN码：", 0},
                                           {1007, L"Edit", L"", ES_PASSWORD | ES_AUTOHSCROLL},
                                           {1009, L"Static", L"", 0},
                                           {1, L"Button", L"确定", BS_DEFPUSHBUTTON},
                                           {2, L"Button", L"取消", 0}}}) {}
  int tries = 6, wrong = 0;
  int left_ms_ = g_limit_ms;

 protected:
  DECLARE_MESSAGE_MAP()
  BOOL OnInitDialog() override {
    CDialog::OnInitDialog();
    if (g_limit_ms) {
      SetTimer(1, static_cast<UINT>(g_limit_ms));
      SetTimer(2, 600);  // the time left, shown as it runs out
    }
    return TRUE;
  }
  void OnTimer(UINT_PTR id) {
    if (id == 2) {
      left_ms_ -= 600;
      wchar_t text[64];
      std::swprintf(text, 64, L"%d 毫秒后自动取消本次请求", left_ms_);
      SetDlgItemText(1009, text);
      return;
    }
    KillTimer(1);
    KillTimer(2);
    host::ui::set_close_reason(m_hWnd, L"PIN 输入超时，请求已取消");
    EnumWindows(close_owned_box, reinterpret_cast<LPARAM>(m_hWnd));
    EndDialog(IDCANCEL);
  }
  void OnOK() override {
    CString pin;
    GetDlgItemText(1007, pin);
    if (pin == "12345678") {
      tries = 6;
      CDialog::OnOK();
      return;
    }
    ++wrong;
    if (--tries == 0) {
      EndDialog(3);
      return;
    }
    wchar_t message[128];
    std::swprintf(message, 128, L"PIN 码 错误，请重新输入,你有 %d 机会.", tries);
    ::MessageBoxW(m_hWnd, message, L"Solvara", MB_OK);
  }
};

BEGIN_MESSAGE_MAP(CEntry, CDialog)
ON_WM_TIMER()
END_MESSAGE_MAP()
}  // namespace

int main(int argc, char** argv) {
  if (argc == 3 && std::strcmp(argv[1], "limit") == 0) g_limit_ms = std::atoi(argv[2]);
  CEntry dlg;
  const INT_PTR r = dlg.DoModal();
  std::printf("dialog=%d wrong=%d tries=%d\n", static_cast<int>(r), dlg.wrong, dlg.tries);
  std::fflush(stdout);
  if (argc == 3 && std::strcmp(argv[1], "open") == 0)
    ShellExecuteW(nullptr, L"open", host::from_utf8(argv[2]).c_str(), nullptr, nullptr, SW_SHOWNORMAL);
  const int answer = MessageBoxW(nullptr, L"请求已取消。\n请重新发起请求。", L"Kova", MB_OKCANCEL);
  std::printf("box=%d\n", answer);
  return 0;
}
