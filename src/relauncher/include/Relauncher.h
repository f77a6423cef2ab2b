// Relauncher: restarts the main program. Kestrovane.exe starts it with
// " Relauncher" and ends; Relauncher waits up to 20 x 500 ms for it to go,
// ends it by force when it is still there, and starts it again from
// Relauncher's own folder, hidden and without arguments. Any other command
// line does nothing.
#pragma once

#include <afxdialogex.h>

class CRelauncherApp : public CWinApp {
 public:
  BOOL InitInstance() override;
};

class CRelauncherDlg : public CDialogEx {
 public:
  static constexpr UINT IDD = 102;
  static constexpr UINT kIconId = 128;

  explicit CRelauncherDlg(CWnd* parent = nullptr);
  BOOL OnInitDialog() override;
  void SetParameter(const CStringW& parameter) { m_parameter = parameter; }
  // The wait, the kill and the start.
  void RestartKestrovane();

 protected:
  afx_msg void OnPaint();
  afx_msg HCURSOR OnQueryDragIcon();
  DECLARE_MESSAGE_MAP()

 private:
  CStringW m_parameter;
  HICON m_hIcon;
};

// Dialog template 102: a frameless, empty pop-up that closes before it paints.
void RegisterRelauncherTemplates();
