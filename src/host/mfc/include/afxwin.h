// Headless MFC: the application object, windows wrapped by CWnd, modal
// dialogs built from a control table given in code, and message maps.
// Everything is TCHAR-neutral at the library boundary (wide inside), so ANSI
// and Unicode programs use the same library.
//
// A running modal dialog is a host::ui surface (kind Dialog, its caption as
// title). Targets of click/type: a control's id ("1007"), a button's caption
// ("确定", "保存(&S)" or "保存"), or the label before a field ("PIN码",
// "文件名"); "1008:0" clicks row 0 of list 1008 (or "1008:<first cell
// text>"), "1008:0:dbl" double-clicks it; "sys:16" chooses system-menu item
// 16. Actions reach the dialog in the order given, and only while it is shown
// and takes input; a dialog hidden and shown again is offered to the
// responder again.
#pragma once

#include <windows.h>

#include <algorithm>
#include <string>
#include <vector>

#include "afxstr.h"
#include "host/codepage.h"
#include "host/controls.h"

// <windows.h> maps these generic names to the W functions by macro in a
// Unicode program, which would rename CWnd's members of the same names (and
// so miss the library's definitions). Functions keep both spellings working.
#ifdef UNICODE
#undef MessageBox
#undef PostMessage
#undef SendMessage
#undef SetWindowText
#undef GetWindowText
#undef DefWindowProc
inline int MessageBox(HWND h, LPCWSTR text, LPCWSTR caption, UINT type) { return MessageBoxW(h, text, caption, type); }
inline BOOL PostMessage(HWND h, UINT m, WPARAM w, LPARAM l) { return PostMessageW(h, m, w, l); }
inline LRESULT SendMessage(HWND h, UINT m, WPARAM w, LPARAM l) { return SendMessageW(h, m, w, l); }
inline BOOL SetWindowText(HWND h, LPCWSTR s) { return SetWindowTextW(h, s); }
inline int GetWindowText(HWND h, LPWSTR buf, int n) { return GetWindowTextW(h, buf, n); }
inline LRESULT DefWindowProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }
#endif

#ifndef afx_msg
#define afx_msg
#endif
// Debug-build checks of MFC: compiled out, as in a release build; VERIFY
// still evaluates its expression.
#ifndef ASSERT
#define ASSERT(e) ((void)0)
#endif
#ifndef VERIFY
#define VERIFY(e) ((void)(e))
#endif
#ifndef ASSERT_VALID
#define ASSERT_VALID(p) ((void)0)
#endif
#ifndef TRACE
#define TRACE(...) ((void)0)
#endif

#define IDC_STATIC (-1)
#define WM_QUERYDRAGICON 0x0037
#define WM_ICONERASEBKGND 0x0027
#define SM_CXICON 11
#define SM_CYICON 12
#define SC_SIZE 0xF000
#define SC_MOVE 0xF010
#define SC_MINIMIZE 0xF020
#define SC_MAXIMIZE 0xF030
#define SC_CLOSE 0xF060
#define SC_RESTORE 0xF120
#define MF_STRING 0x0000
#define MF_BYCOMMAND 0x0000
#define MF_ENABLED 0x0000
#define MF_GRAYED 0x0001
#define MF_DISABLED 0x0002
#define MF_CHECKED 0x0008
#define MF_POPUP 0x0010
#define MF_BYPOSITION 0x0400
#define MF_SEPARATOR 0x0800

struct NMHDR {
  HWND hwndFrom;
  UINT_PTR idFrom;
  UINT code;
};
using LPNMHDR = NMHDR*;

namespace host::mfc {
// One control of a dialog: what a .rc line would say.
struct DialogItem {
  int id;
  std::wstring cls;  // L"Button", L"Static", L"Edit", L"SysListView32"
  std::wstring text;
  DWORD style = 0;
  // Position and size in dialog units, as the resource gives them.
  int x = 0, y = 0, cx = 0, cy = 0;
};
// A template with a size in dialog units is laid out as the resource says
// (the units converted with the dialog font's base units); one without is
// laid out as a form: labels beside their fields, texts, lists, and the push
// buttons in a row at the bottom right.
struct DialogTemplate {
  std::wstring caption;
  std::vector<DialogItem> items;
  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
  DWORD ex_style = 0;
  std::wstring class_name = L"#32770";
  int cx = 0, cy = 0;  // dialog units
  int font_size = 0;   // points; 0 is the desktop's dialog size
};
// The program's dialog resources, by id.
void register_template(UINT id, DialogTemplate t);
// A window's icons (WM_SETICON): big when `big`, else small; null when none.
HICON icon_of(HWND h, bool big);
}  // namespace host::mfc

class CPoint : public POINT {
 public:
  CPoint() : POINT{0, 0} {}
  CPoint(int x, int y) : POINT{x, y} {}
};
class CRect : public RECT {
 public:
  CRect() : RECT{0, 0, 0, 0} {}
  CRect(int l, int t, int r, int b) : RECT{l, t, r, b} {}
  int Width() const { return right - left; }
  int Height() const { return bottom - top; }
  operator LPRECT() { return this; }
  operator LPCRECT() const { return this; }
};
// A device context is a token: the dialogs' own painting draws their
// controls, a program's drawing calls only keep their bookkeeping.
class CDC {
 public:
  HDC m_hDC = nullptr;
  HDC GetSafeHdc() const { return m_hDC; }
  BOOL DrawIcon(int, int, HICON icon) { return icon != nullptr; }
};
class CWnd;
// BeginPaint and EndPaint around a WM_PAINT handler, which validates the window.
class CPaintDC : public CDC {
 public:
  explicit CPaintDC(CWnd* wnd);
  ~CPaintDC();
  CPaintDC(const CPaintDC&) = delete;
  CPaintDC& operator=(const CPaintDC&) = delete;
  PAINTSTRUCT m_ps{};

 private:
  HWND m_hWnd = nullptr;
};

// A menu: the items a program appends (the system menu of a dialog, here).
class CMenu {
 public:
  HMENU m_hMenu = nullptr;
  HMENU GetSafeHmenu() const { return m_hMenu; }
  BOOL AppendMenu(UINT flags, UINT_PTR id = 0, const wchar_t* text = nullptr);
  BOOL AppendMenu(UINT flags, UINT_PTR id, const char* text) {
    return AppendMenu(flags, id, text ? host::detail::widen(text).c_str() : nullptr);
  }
  BOOL RemoveMenu(UINT item, UINT flags);
  UINT EnableMenuItem(UINT item, UINT flags);
  int GetMenuItemCount() const;
  UINT GetMenuItemID(int pos) const;
  template <class C = TCHAR>
  int GetMenuString(UINT item, CStringT<C>& out, UINT flags) const {
    out = menu_text(item, flags).c_str();
    return out.GetLength();
  }

 private:
  std::wstring menu_text(UINT item, UINT flags) const;
};

class CCmdTarget;
using AFX_HANDLER = LRESULT (*)(CCmdTarget* self, WPARAM w, LPARAM l, LRESULT* result);
struct AFX_MSGMAP_ENTRY {
  UINT message;
  UINT code;
  UINT id;
  AFX_HANDLER fn;
};
struct AFX_MSGMAP {
  const AFX_MSGMAP* (*base)();
  const AFX_MSGMAP_ENTRY* entries;
};

#define DECLARE_MESSAGE_MAP()                         \
 protected:                                           \
  static const AFX_MSGMAP* GetThisMessageMap();       \
  const AFX_MSGMAP* GetMessageMap() const override;

#define BEGIN_MESSAGE_MAP(theClass, baseClass)                                      \
  const AFX_MSGMAP* theClass::GetMessageMap() const { return GetThisMessageMap(); } \
  const AFX_MSGMAP* theClass::GetThisMessageMap() {                                 \
    typedef theClass ThisClass;                                                     \
    typedef baseClass TheBaseClass;                                                 \
    static const AFX_MSGMAP_ENTRY entries[] = {
#define END_MESSAGE_MAP()                                             \
  {0, 0, 0, nullptr}};                                                \
  static const AFX_MSGMAP map = {&TheBaseClass::GetThisMessageMap, entries}; \
  return &map;                                                        \
  }

#define AFX_SELF static_cast<ThisClass*>(t)
#define ON_COMMAND(id, fn) \
  {WM_COMMAND, BN_CLICKED, static_cast<UINT>(id), [](CCmdTarget* t, WPARAM, LPARAM, LRESULT*) -> LRESULT { (AFX_SELF->*(fn))(); return 0; }},
#define ON_BN_CLICKED(id, fn) ON_COMMAND(id, fn)
#define ON_MESSAGE(msg, fn) \
  {static_cast<UINT>(msg), 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM l, LRESULT*) -> LRESULT { return (AFX_SELF->*(fn))(w, l); }},
#define ON_NOTIFY(code, id, fn)                                                                   \
  {WM_NOTIFY, static_cast<UINT>(code), static_cast<UINT>(id),                                     \
   [](CCmdTarget* t, WPARAM, LPARAM l, LRESULT* r) -> LRESULT { (AFX_SELF->*(fn))(reinterpret_cast<NMHDR*>(l), r); return *r; }},
#define ON_WM_TIMER() \
  {WM_TIMER, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM, LRESULT*) -> LRESULT { AFX_SELF->OnTimer(static_cast<UINT_PTR>(w)); return 0; }},
#define ON_WM_CLOSE() {WM_CLOSE, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM, LRESULT*) -> LRESULT { AFX_SELF->OnClose(); return 0; }},
#define ON_WM_DESTROY() {WM_DESTROY, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM, LRESULT*) -> LRESULT { AFX_SELF->OnDestroy(); return 0; }},
#define ON_WM_PAINT() {WM_PAINT, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM, LRESULT*) -> LRESULT { AFX_SELF->OnPaint(); return 0; }},
#define ON_WM_NCPAINT() {WM_NCPAINT, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM, LRESULT*) -> LRESULT { AFX_SELF->OnNcPaint(); return 0; }},
#define ON_WM_QUERYDRAGICON() \
  {WM_QUERYDRAGICON, 0, 0, [](CCmdTarget* t, WPARAM, LPARAM, LRESULT*) -> LRESULT { return reinterpret_cast<LRESULT>(AFX_SELF->OnQueryDragIcon()); }},
#define ON_WM_SYSCOMMAND() \
  {WM_SYSCOMMAND, 0, 0, [](CCmdTarget* t, WPARAM w, LPARAM l, LRESULT*) -> LRESULT { AFX_SELF->OnSysCommand(static_cast<UINT>(w), l); return 0; }},

class CCmdTarget {
 public:
  virtual ~CCmdTarget() = default;

 protected:
  static const AFX_MSGMAP* GetThisMessageMap();
  virtual const AFX_MSGMAP* GetMessageMap() const { return GetThisMessageMap(); }
};

class CDataExchange {
 public:
  CDataExchange(CWnd* dlg, BOOL save) : m_bSaveAndValidate(save), m_pDlgWnd(dlg) {}
  BOOL m_bSaveAndValidate;
  CWnd* m_pDlgWnd;
};

class CWnd : public CCmdTarget {
 public:
  CWnd() = default;
  explicit CWnd(HWND h) : m_hWnd(h) {}
  ~CWnd() override;
  HWND m_hWnd = nullptr;

  static const CWnd wndTop, wndBottom, wndTopMost, wndNoTopMost;
  // The CWnd of a window: its own object, or a wrapper kept until it closes.
  static CWnd* FromHandle(HWND h);

  HWND GetSafeHwnd() const { return m_hWnd; }
  operator HWND() const { return GetSafeHwnd(); }
  CWnd* GetDlgItem(int id) const { return FromHandle(::GetDlgItem(m_hWnd, id)); }
  CWnd* GetParent() const { return FromHandle(::GetParent(m_hWnd)); }
  int GetDlgCtrlID() const { return ::GetDlgCtrlID(m_hWnd); }
  // Makes this object the window's CWnd; its messages come here first.
  BOOL SubclassWindow(HWND h);
  BOOL SubclassDlgItem(UINT id, CWnd* parent) {
    return parent && SubclassWindow(::GetDlgItem(parent->m_hWnd, static_cast<int>(id)));
  }
  HWND Detach();

  void SetWindowText(const wchar_t* s) { ::SetWindowTextW(m_hWnd, s); }
  void SetWindowText(const char* s) { ::SetWindowTextW(m_hWnd, host::detail::widen(s ? s : "").c_str()); }
  template <class C>
  void GetWindowText(CStringT<C>& out) const { out = text_of(m_hWnd).c_str(); }
  int GetWindowText(wchar_t* buf, int max) const { return ::GetWindowTextW(m_hWnd, buf, max); }
  int GetWindowText(char* buf, int max) const { return copy_out(text_of(m_hWnd), buf, max); }
  int GetWindowTextLength() const { return ::GetWindowTextLengthW(m_hWnd); }
  void SetDlgItemText(int id, const wchar_t* s) { ::SetWindowTextW(::GetDlgItem(m_hWnd, id), s); }
  void SetDlgItemText(int id, const char* s) { SetDlgItemText(id, host::detail::widen(s ? s : "").c_str()); }
  template <class C>
  int GetDlgItemText(int id, CStringT<C>& out) const {
    out = text_of(::GetDlgItem(m_hWnd, id)).c_str();
    return out.GetLength();
  }
  int GetDlgItemText(int id, wchar_t* buf, int max) const { return ::GetWindowTextW(::GetDlgItem(m_hWnd, id), buf, max); }
  int GetDlgItemText(int id, char* buf, int max) const { return copy_out(text_of(::GetDlgItem(m_hWnd, id)), buf, max); }
  BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
  BOOL IsIconic() const { return (GetStyle() & WS_MINIMIZE) != 0; }
  // A dialog that comes back into view repaints its frame (WM_NCPAINT).
  BOOL ShowWindow(int cmd);
  BOOL ModifyStyle(DWORD remove, DWORD add, UINT flags = 0);
  BOOL ModifyStyleEx(DWORD remove, DWORD add, UINT flags = 0);
  DWORD GetStyle() const { return static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_STYLE)); }
  DWORD GetExStyle() const { return static_cast<DWORD>(::GetWindowLongPtrW(m_hWnd, GWL_EXSTYLE)); }
  BOOL SetWindowPos(const CWnd* after, int x, int y, int cx, int cy, UINT flags) {
    return ::SetWindowPos(m_hWnd, after ? after->m_hWnd : nullptr, x, y, cx, cy, flags);
  }
  UINT_PTR SetTimer(UINT_PTR id, UINT ms, TIMERPROC proc = nullptr) { return ::SetTimer(m_hWnd, id, ms, proc); }
  BOOL KillTimer(UINT_PTR id) { return ::KillTimer(m_hWnd, id); }
  BOOL PostMessage(UINT m, WPARAM w = 0, LPARAM l = 0) { return ::PostMessageW(m_hWnd, m, w, l); }
  LRESULT SendMessage(UINT m, WPARAM w = 0, LPARAM l = 0) { return ::SendMessageW(m_hWnd, m, w, l); }
  CWnd* SetFocus() { return FromHandle(::SetFocus(m_hWnd)); }
  static CWnd* GetFocus() { return FromHandle(::GetFocus()); }
  BOOL SetForegroundWindow() { return ::SetForegroundWindow(m_hWnd); }
  void GetClientRect(LPRECT r) const { ::GetClientRect(m_hWnd, r); }
  void GetWindowRect(LPRECT r) const { ::GetWindowRect(m_hWnd, r); }
  // On a desktop the window moves to the middle of its owner (or the screen).
  void CenterWindow(CWnd* alternate = nullptr);
  void Invalidate(BOOL = TRUE) { ::InvalidateRect(m_hWnd, nullptr, TRUE); }
  void UpdateWindow() { ::UpdateWindow(m_hWnd); }
  void SetRedraw(BOOL = TRUE) {}
  // The window's system menu; revert=TRUE puts back the standard one and gives null.
  CMenu* GetSystemMenu(BOOL revert) const;
  HICON SetIcon(HICON icon, BOOL big);
  HICON GetIcon(BOOL big) const { return host::mfc::icon_of(m_hWnd, big != FALSE); }
  // TRUE: controls to members; FALSE: members to controls (DoDataExchange).
  BOOL UpdateData(BOOL save = TRUE);
  virtual void DoDataExchange(CDataExchange*) {}
  BOOL DestroyWindow() { return ::DestroyWindow(m_hWnd); }
  int MessageBox(const wchar_t* text, const wchar_t* caption = nullptr, UINT type = MB_OK) {
    return ::MessageBoxW(m_hWnd, text, caption, type);
  }
  int MessageBox(const char* text, const char* caption = nullptr, UINT type = MB_OK) {
    return ::MessageBoxA(m_hWnd, text, caption, type);
  }

  virtual LRESULT WindowProc(UINT message, WPARAM w, LPARAM l);
  virtual LRESULT DefWindowProc(UINT message, WPARAM w, LPARAM l);
  virtual BOOL OnCommand(WPARAM w, LPARAM l);

  // Default handlers: what the window would do without the handler.
  void OnTimer(UINT_PTR) { Default(); }
  void OnClose() { Default(); }
  void OnDestroy() { Default(); }
  void OnPaint() { Default(); }
  void OnNcPaint() { Default(); }
  HCURSOR OnQueryDragIcon() { return reinterpret_cast<HCURSOR>(Default()); }
  void OnSysCommand(UINT, LPARAM) { Default(); }

 protected:
  LRESULT Default();
  static std::wstring text_of(HWND h);
  static int copy_out(const std::wstring& w, char* buf, int max) {
    if (!buf || max <= 0) return 0;
    std::string a = host::detail::narrow(w);
    int n = std::min<int>(static_cast<int>(a.size()), max - 1);
    a.copy(buf, static_cast<size_t>(n));
    buf[n] = 0;
    return n;
  }
  void attach_proc();
  static LRESULT CALLBACK StaticProc(HWND h, UINT m, WPARAM w, LPARAM l);

 private:
  MSG m_current{};
  WNDPROC m_pfnSuper = nullptr;  // the window's own procedure before this object took it
};

inline void DDX_Control(CDataExchange* dx, int id, CWnd& ctl) {
  if (!ctl.m_hWnd && dx && dx->m_pDlgWnd) ctl.SubclassWindow(::GetDlgItem(dx->m_pDlgWnd->m_hWnd, id));
}
template <class C>
void DDX_Text(CDataExchange* dx, int id, CStringT<C>& value) {
  if (!dx || !dx->m_pDlgWnd) return;
  if (dx->m_bSaveAndValidate) {
    dx->m_pDlgWnd->GetDlgItemText(id, value);
  } else {
    dx->m_pDlgWnd->SetDlgItemText(id, value.GetString());
  }
}

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT idd, CWnd* parent = nullptr);
  explicit CDialog(host::mfc::DialogTemplate t, CWnd* parent = nullptr);
  // Runs the dialog on this thread's nested loop; IDOK/IDCANCEL/EndDialog's
  // value, -1 when it could not be shown or the program is quitting.
  virtual INT_PTR DoModal();
  virtual BOOL OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
  }
  void EndDialog(int result);
  LRESULT WindowProc(UINT message, WPARAM w, LPARAM l) override;
  LRESULT DefWindowProc(UINT message, WPARAM w, LPARAM l) override;
  BOOL OnCommand(WPARAM w, LPARAM l) override;
  void GotoDlgCtrl(CWnd* ctl) { if (ctl) ::SetFocus(ctl->m_hWnd); }

 protected:
  virtual void OnOK() { EndDialog(IDOK); }
  virtual void OnCancel() { EndDialog(IDCANCEL); }
  host::mfc::DialogTemplate m_template;
  CWnd* m_pParentWnd;

 private:
  bool m_ended = false;
  int m_result = 0;
  friend class DialogSurface;
};

class CWinApp : public CCmdTarget {
 public:
  explicit CWinApp(const wchar_t* name = nullptr);
  explicit CWinApp(const char* name) : CWinApp(name ? host::detail::widen(name).c_str() : nullptr) {}
  ~CWinApp() override;
  virtual BOOL InitInstance() { return TRUE; }
  virtual int ExitInstance() { return 0; }
  // InitInstance, then ExitInstance: the life of an MFC program.
  int Run();
  CWnd* m_pMainWnd = nullptr;
  DWORD m_dwRestartManagerSupportFlags = 0;
  std::wstring m_appName;
  void SetRegistryKey(LPCTSTR) {}
  // No pixels: an icon is its resource id, never null for a real id.
  HICON LoadIcon(UINT id) const { return LoadIconW(nullptr, MAKEINTRESOURCEW(id)); }
  HICON LoadIcon(const wchar_t* name) const { return LoadIconW(nullptr, name); }
  HICON LoadStandardIcon(const wchar_t* name) const { return LoadIconW(nullptr, name); }
};
#define AFX_RESTART_MANAGER_SUPPORT_RESTART 0x0001

CWinApp* AfxGetApp();
inline CWnd* AfxGetMainWnd() { return AfxGetApp() ? AfxGetApp()->m_pMainWnd : nullptr; }
inline HINSTANCE AfxGetInstanceHandle() { return nullptr; }
inline HINSTANCE AfxGetResourceHandle() { return nullptr; }
inline BOOL AfxEnableControlContainer() { return TRUE; }
// The caption is the program's name, as MFC gives it.
int AfxMessageBoxW(const wchar_t* text, UINT type = MB_OK);
inline int AfxMessageBox(const wchar_t* text, UINT type = MB_OK, UINT = 0) { return AfxMessageBoxW(text, type); }
inline int AfxMessageBox(const char* text, UINT type = MB_OK, UINT = 0) {
  return AfxMessageBoxW(host::detail::widen(text ? text : "").c_str(), type);
}

struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
#define ICC_LISTVIEW_CLASSES 0x00000001
#define ICC_WIN95_CLASSES 0x000000FF
inline BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX*) { return TRUE; }
