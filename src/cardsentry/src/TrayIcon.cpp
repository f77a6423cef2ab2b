#include "TrayIcon.h"

#include <cwchar>

namespace {
std::wstring wide(LPCSTR text) {
  if (!text) return {};
  int n = MultiByteToWideChar(CP_ACP, 0, text, -1, nullptr, 0);
  if (n <= 0) return {};
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_ACP, 0, text, -1, &out[0], n);
  out.resize(static_cast<size_t>(n - 1));
  return out;
}
void copy_cut(wchar_t* to, size_t room, const std::wstring& from) {
  size_t n = std::min(from.size(), room - 1);
  std::wmemcpy(to, from.data(), n);
  to[n] = 0;
}
}  // namespace

BOOL CTrayIcon::Create(CWnd* wnd, UINT callback_message, LPCSTR tip, HICON icon, UINT id) {
  OSVERSIONINFOW version{};
  version.dwOSVersionInfoSize = sizeof version;
  if (!GetVersionExW(&version) || version.dwMajorVersion < 4) return FALSE;
  if (!wnd || !IsWindow(wnd->GetSafeHwnd())) return FALSE;
  m_wnd = wnd;
  m_nid = NOTIFYICONDATAW{};
  m_nid.cbSize = sizeof m_nid;
  m_nid.hWnd = wnd->GetSafeHwnd();
  m_nid.uID = id;
  m_nid.hIcon = icon;
  m_nid.uFlags = NIF_TIP | NIF_ICON | NIF_MESSAGE;
  m_nid.uCallbackMessage = callback_message;
  copy_cut(m_nid.szTip, 128, wide(tip));
  m_created = Shell_NotifyIconW(NIM_ADD, &m_nid) ? 1 : 0;
  m_hidden = 0;
  return m_created;
}

BOOL CTrayIcon::ShowBalloon(LPCSTR text, LPCSTR title, UINT timeout_ms, DWORD info_flags) {
  m_lastBalloon = text ? text : "";
  NOTIFYICONDATAW nid = m_nid;
  nid.uFlags = NIF_INFO;
  nid.uTimeout = timeout_ms;
  nid.dwInfoFlags = info_flags;
  copy_cut(nid.szInfo, 256, wide(text));
  copy_cut(nid.szInfoTitle, 64, wide(title));
  std::wmemcpy(m_nid.szInfo, nid.szInfo, 256);
  std::wmemcpy(m_nid.szInfoTitle, nid.szInfoTitle, 64);
  return Shell_NotifyIconW(NIM_MODIFY, &nid);
}

void CTrayIcon::Hide() {
  if (!m_created || m_hidden) return;
  Shell_NotifyIconW(NIM_DELETE, &m_nid);
  m_hidden = 1;
}

void CTrayIcon::Show() {
  if (!m_created || !m_hidden) return;
  m_nid.uFlags = NIF_TIP | NIF_ICON | NIF_MESSAGE;
  Shell_NotifyIconW(NIM_ADD, &m_nid);
  m_hidden = 0;
}

void CTrayIcon::Delete() {
  if (!m_created) return;
  if (!m_hidden) Shell_NotifyIconW(NIM_DELETE, &m_nid);
  m_created = 0;
}

LRESULT CTrayIcon::OnTrayNotification(WPARAM id, LPARAM event) {
  if (id != m_nid.uID || !m_wnd) return 0;
  // Menu 130: the first item of its pop-up, 管理工具, is the default.
  constexpr UINT kFirstItem = 32771;
  if (event == WM_RBUTTONUP) {
    // The pop-up at the cursor needs a screen; without one the window is
    // only brought forward.
    m_wnd->SetForegroundWindow();
  } else if (event == WM_LBUTTONDBLCLK) {
    m_wnd->SendMessage(WM_COMMAND, kFirstItem, 0);
  }
  return 0;
}
