// Shows what a program shows a person: a PIN dialog, then a question in a
// message box from a worker thread. Prints what the person chose.
#include <cstdio>
#include <thread>

#include "afxdialogex.h"
#include "host/extras.h"

namespace {
class CPinDlg : public CDialog {
 public:
  CPinDlg()
      : CDialog(host::mfc::DialogTemplate{L"Solvara",
                                          {{-1, L"Static", L"PIN码：", 0},
                                           {1007, L"Edit", L"", ES_PASSWORD | ES_AUTOHSCROLL},
                                           {1, L"Button", L"确定", BS_DEFPUSHBUTTON},
                                           {2, L"Button", L"取消", 0}}}) {}
  CString m_pin;

 protected:
  void OnOK() override {
    GetDlgItemText(1007, m_pin);
    CDialog::OnOK();
  }
};
}  // namespace

int main() {
  CPinDlg dlg;
  const INT_PTR r = dlg.DoModal();
  std::printf("dialog=%d pin=%s\n", static_cast<int>(r), host::utf8(CStringW(dlg.m_pin).GetString()).c_str());
  std::fflush(stdout);
  int answer = 0;
  std::thread worker([&] { answer = MessageBoxW(nullptr, L"继续吗？", L"Kova", MB_YESNO); });
  worker.join();
  std::printf("box=%d\n", answer);
  return 0;
}
