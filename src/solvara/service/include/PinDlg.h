// The PIN entry before an operation uses a key's private key: verifies the
// user PIN of the current key binding's application at once.
#pragma once

#include <afxwin.h>

#define IDD_PIN_DIALOG 131
#define IDC_PIN_EDIT 1007

class CPinDlg : public CDialog {
 public:
  // DoModal's result when the key's user PIN is locked: no tries were left
  // when the entry was asked for (nothing is shown then), or a wrong PIN
  // used up the last one. The dialog never asks again on a locked key.
  static constexpr INT_PTR kLocked = IDABORT;
  // How long the entry waits for a person, the wrong-PIN box included; then
  // it ends as cancelled. The service's worker waits while the dialog is up,
  // and the main program's watchdog takes a service that does not answer
  // within 60 s for hung: the entry ends well before.
  static constexpr UINT kAnswerMs = 45000;

  explicit CPinDlg(CWnd* parent = nullptr);
  // The dialog resource, registered once per process.
  static void RegisterTemplate();
  INT_PTR DoModal() override;

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
  void OnTimer(UINT_PTR id);
  DECLARE_MESSAGE_MAP()
};
