#include "TrayIcon.h"

#include <cwchar>
#include <string>

#include "CUser.h"

namespace {
// Menu 130: the pop-up "主菜单" with 管理工具 (32771), a separator and 关于
// (32772); its first item is the default, in bold as a menu shows it. Drawn
// as the kit's menus are, each item named by its command, the separator a
// line between them.
struct MenuItem {
  UINT command;  // 0: a separator
  const wchar_t* text;
};
constexpr MenuItem kTrayMenu[] = {{32771, L"管理工具"}, {0, nullptr}, {32772, L"关于"}};
constexpr wchar_t kItemPrefix[] = L"menu_";

std::wstring tray_menu_xml() {
  std::wstring xml = L"<Window><Font id=\"1\" size=\"12\" bold=\"true\" /><Menu>";
  for (const MenuItem& item : kTrayMenu) {
    if (!item.command) {
      xml += L"<Control height=\"1\" padding=\"8,4,8,4\" bkcolor=\"#FFD5DAE0\" />";
      continue;
    }
    xml += L"<MenuElement name=\"" + std::wstring(kItemPrefix) + std::to_wstring(item.command) + L"\" text=\"" +
           item.text + L"\"" + (&item == &kTrayMenu[0] ? L" font=\"1\"" : L"") + L" />";
  }
  return xml + L"</Menu></Window>";
}

// The program's texts are ANSI (GBK); a null text is the empty one.
std::wstring wide(LPCSTR text) { return CUser().AnsiToWide(text); }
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
  const UINT first_item = kTrayMenu[0].command;  // the default: 管理工具
  if (event == WM_RBUTTONUP) {
    m_wnd->SetForegroundWindow();
    POINT pt{0, 0};
    GetCursorPos(&pt);
    m_menuOwner.Init(m_wnd->GetSafeHwnd());
    auto* menu = new DuiLib::CMenuWnd;  // deletes itself when it closes
    menu->Init(nullptr, tray_menu_xml().c_str(), pt, &m_menuOwner);
    // The menu goes away when the icon's window is next active, as after TrackPopupMenu.
    ::PostMessageW(m_wnd->GetSafeHwnd(), WM_NULL, 0, 0);
  } else if (event == WM_LBUTTONDBLCLK) {
    m_wnd->SendMessage(WM_COMMAND, first_item, 0);
  }
  return 0;
}

LRESULT CTrayIcon::OnMenuClick(WPARAM item, LPARAM) {
  auto* name = reinterpret_cast<DuiLib::CDuiString*>(item);
  if (!name) return 0;
  std::wstring chosen = name->GetData();
  delete name;
  const std::wstring prefix = kItemPrefix;
  if (!m_wnd || chosen.compare(0, prefix.size(), prefix) != 0) return 0;
  const UINT command = static_cast<UINT>(std::wcstoul(chosen.c_str() + prefix.size(), nullptr, 10));
  for (const MenuItem& i : kTrayMenu)
    if (i.command && i.command == command) m_wnd->SendMessage(WM_COMMAND, command, 0);
  return 0;
}
