// CardSentry's tray icon: shown while a token of the family is present,
// with balloons for what happened to its certificates.
#pragma once

#include <afxwin.h>

#include <string>

#include "UIlib.h"

class CTrayIcon : public CCmdTarget {
 public:
  CTrayIcon() = default;
  ~CTrayIcon() override { Delete(); }
  CTrayIcon(const CTrayIcon&) = delete;
  CTrayIcon& operator=(const CTrayIcon&) = delete;

  // Fails (and stays not created) before Windows 4 and without a window.
  BOOL Create(CWnd* wnd, UINT callback_message, LPCSTR tip, HICON icon, UINT id);
  // Text and title are cut to 255 and 63 characters.
  BOOL ShowBalloon(LPCSTR text, LPCSTR title, UINT timeout_ms, DWORD info_flags);
  void Hide();
  void Show();
  void Delete();
  LRESULT OnTrayNotification(WPARAM id, LPARAM event);
  // A menu item chosen (WM_MENUCLICK, wParam the item's name, which it frees):
  // its command goes to the window as WM_COMMAND.
  LRESULT OnMenuClick(WPARAM item, LPARAM checked);

  bool created() const { return m_created != 0; }
  bool hidden() const { return m_hidden != 0; }
  // The text of the last balloon (ANSI), for whoever watches the tray.
  const std::string& last_balloon() const { return m_lastBalloon; }

 private:
  int m_created = 0;
  int m_hidden = 0;
  // The shell's record; texts in it are kept wide, as the shell keeps them.
  NOTIFYICONDATAW m_nid{};
  CWnd* m_wnd = nullptr;
  std::string m_lastBalloon;
  // The menu's owner: its chosen items come back to the icon's window.
  DuiLib::CPaintManagerUI m_menuOwner;
};
