// CardSentry: the tray program of the CIDC token family. While it runs, the
// certificates of every present token of the family are registered for
// Windows and Internet Explorer (through the vendor's GP_COS_JIT.dll), and
// removed when the token is withdrawn; its tray menu starts the vendor's
// administration tool GP_ADM_JIT.exe. "-u" at the end of the command line
// closes the running copy. An ANSI program.
#pragma once

#include <afxwin.h>

#include "TrayIcon.h"

// The vendor's list of readers: `count` names of 260 bytes each.
struct HD_READER_LIST {
  char (*names)[260];
  int count;
};

class CardSentryApp : public CWinApp {
 public:
  BOOL InitInstance() override;

 private:
  HANDLE m_mutex = nullptr;  // "CardSentrySrvClass", owned until the process ends
};

class CardSentry : public CDialog {
 public:
  static constexpr UINT IDD = 102;
  static constexpr UINT kIconId = 128;
  static constexpr UINT kTrayMenuId = 130;
  static constexpr UINT kCmdAdminTool = 32771;
  static constexpr UINT kCmdAbout = 32772;
  static constexpr UINT kSysAbout = 16;
  static constexpr UINT kTrayMessage = WM_USER + 10;

  explicit CardSentry(CWnd* parent = nullptr);
  ~CardSentry() override;

  BOOL OnInitDialog() override;
  BOOL OnDeviceChange(UINT event, DWORD_PTR data);
  int PurgeProviderEntries(const char* provider);
  void ClearCaches();
  static int GetOsCode();
  void CloseIeWindows();
  // Frees the vendor libraries after undoing the notification registration.
  void ReleaseVendor();

  CTrayIcon& tray() { return m_tray; }
  // Whether the vendor's libraries are loaded with every function.
  static bool vendor_loaded();

 protected:
  afx_msg void OnSysCommand(UINT id, LPARAM l);
  afx_msg void OnPaint();
  afx_msg HCURSOR OnQueryDragIcon();
  afx_msg void OnAdminTool();
  afx_msg void OnAbout();
  afx_msg LRESULT OnTrayNotification(WPARAM w, LPARAM l);
  afx_msg LRESULT OnMenuClick(WPARAM w, LPARAM l);
  afx_msg LRESULT OnDeviceChangeMessage(WPARAM w, LPARAM l);
  afx_msg void OnDestroy();
  DECLARE_MESSAGE_MAP()

 private:
  bool LoadVendor();
  // Registers the certificates of every listed reader; the number listed.
  int RegisterPresentReaders();
  void Balloon(const char* text);

  CTrayIcon m_tray;
  HICON m_hIcon;
};

// Dialog template 102: captioned "CardSentry", the caption the running copy is found by.
void RegisterCardSentryTemplates();
