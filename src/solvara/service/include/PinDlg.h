// The PIN entry before an operation uses a key's private key: verifies the
// user PIN of the current key binding's application at once.
#pragma once

#include <afxwin.h>

#include <string>

#define IDD_PIN_DIALOG 131
#define IDC_PIN_EDIT 1007
// Who asks for the key, under the prompt.
#define IDC_PIN_REQUESTER 1008
// The time left, in the entry's last seconds.
#define IDC_PIN_TIME_LEFT 1009

class CPinDlg : public CDialog {
 public:
  // DoModal's result when the key's user PIN is locked: no tries were left
  // when the entry was asked for (the person is told so in a box), or a
  // wrong PIN used up the last one. The dialog never asks on a locked key.
  static constexpr INT_PTR kLocked = IDABORT;
  // How long the entry waits for a person after the last key they typed or
  // the last wrong PIN; then it ends as cancelled. The service's worker
  // waits while the dialog is up, and the main program's watchdog takes a
  // service that does not answer within 60 s for hung: the entry ends well
  // before, unless someone is typing.
  static constexpr UINT kAnswerMs = 45000;
  // The time left is shown from here on.
  static constexpr UINT kShowTimeLeftMs = 15000;

  // `origin`: the Origin of the page whose request needs the key; empty for
  // a request without one (a program on this machine).
  explicit CPinDlg(CWnd* parent = nullptr, std::string origin = std::string());
  // The dialog resource, registered once per process.
  static void RegisterTemplate();
  INT_PTR DoModal() override;
  // The line that names who asks.
  static std::wstring RequesterLine(const std::string& origin);

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  BOOL OnCommand(WPARAM w, LPARAM l) override;
  void OnTimer(UINT_PTR id);
  DECLARE_MESSAGE_MAP()

 private:
  // The time limit starts again from now.
  void RestartLimit();
  void ShowTimeLeft();
  bool KeyLocked(ULONG verify_result) const;

  std::string m_origin;
  DWORD m_deadline = 0;
};
