// The PIN entry before an operation uses a key's private key: verifies the
// user PIN of the current key binding's application at once.
#pragma once

#include <afxwin.h>

#define IDD_PIN_DIALOG 131
#define IDC_PIN_EDIT 1007

class CPinDlg : public CDialog {
 public:
  explicit CPinDlg(CWnd* parent = nullptr);
  // The dialog resource, registered once per process.
  static void RegisterTemplate();

 protected:
  BOOL OnInitDialog() override;
  void OnOK() override;
};
