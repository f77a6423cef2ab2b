// Headless MFC: the application object, windows wrapped by CWnd, modal
// dialogs built from a control table given in code, and message maps.
// Everything is TCHAR-neutral at the library boundary (wide inside), so ANSI
// and Unicode programs use the same library.
#pragma once

#include <windows.h>

#include <string>
#include <vector>

#include "afxstr.h"
#include "host/codepage.h"

#define BN_CLICKED 0
#define ES_PASSWORD 0x0020L
#define ES_AUTOHSCROLL 0x0080L
#define BS_PUSHBUTTON 0x0000L
#define BS_DEFPUSHBUTTON 0x0001L
#define IDC_STATIC (-1)
#define WM_QUERYDRAGICON 0x0037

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
};
struct DialogTemplate {
  std::wstring caption;
  std::vector<DialogItem> items;
  DWORD style = WS_POPUP | WS_CAPTION | WS_SYSMENU | WS_VISIBLE;
  DWORD ex_style = 0;
  std::wstring class_name = L"#32770";
};
// The program's dialog resources, by id.
void register_template(UINT id, DialogTemplate t);
}  // namespace host::mfc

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

  void SetWindowText(const wchar_t* s) { ::SetWindowTextW(m_hWnd, s); }
  void SetWindowText(const char* s) { ::SetWindowTextW(m_hWnd, host::to_wide(s ? s : "").c_str()); }
  template <class C>
  void GetWindowText(CStringT<C>& out) const { out = text_of(m_hWnd).c_str(); }
  int GetWindowTextLength() const { return ::GetWindowTextLengthW(m_hWnd); }
  void SetDlgItemText(int id, const wchar_t* s) { ::SetWindowTextW(::GetDlgItem(m_hWnd, id), s); }
  void SetDlgItemText(int id, const char* s) { SetDlgItemText(id, host::to_wide(s ? s : "").c_str()); }
  template <class C>
  int GetDlgItemText(int id, CStringT<C>& out) const {
    out = text_of(::GetDlgItem(m_hWnd, id)).c_str();
    return out.GetLength();
  }
  BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  BOOL IsWindowVisible() const { return ::IsWindowVisible(m_hWnd); }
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
  void attach_proc();
  static LRESULT CALLBACK StaticProc(HWND h, UINT m, WPARAM w, LPARAM l);

 private:
  MSG m_current{};
};

class CDialog : public CWnd {
 public:
  explicit CDialog(UINT idd, CWnd* parent = nullptr);
  explicit CDialog(host::mfc::DialogTemplate t, CWnd* parent = nullptr);
  // Runs the dialog on this thread's nested loop; IDOK/IDCANCEL/EndDialog's
  // value, -1 when it could not be shown or the program is quitting.
  virtual INT_PTR DoModal();
  virtual BOOL OnInitDialog() { return TRUE; }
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
  explicit CWinApp(LPCTSTR name = nullptr);
  ~CWinApp() override;
  virtual BOOL InitInstance() { return TRUE; }
  virtual int ExitInstance() { return 0; }
  // InitInstance, then ExitInstance: the life of an MFC program.
  int Run();
  CWnd* m_pMainWnd = nullptr;
  DWORD m_dwRestartManagerSupportFlags = 0;
  std::wstring m_appName;
  void SetRegistryKey(LPCTSTR) {}
};
#define AFX_RESTART_MANAGER_SUPPORT_RESTART 0x0001

CWinApp* AfxGetApp();
inline BOOL AfxEnableControlContainer() { return TRUE; }
// The caption is the program's name, as MFC gives it.
int AfxMessageBoxW(const wchar_t* text, UINT type = MB_OK);
inline int AfxMessageBox(const wchar_t* text, UINT type = MB_OK, UINT = 0) { return AfxMessageBoxW(text, type); }
inline int AfxMessageBox(const char* text, UINT type = MB_OK, UINT = 0) {
  return AfxMessageBoxW(host::to_wide(text ? text : "").c_str(), type);
}

struct INITCOMMONCONTROLSEX {
  DWORD dwSize;
  DWORD dwICC;
};
#define ICC_WIN95_CLASSES 0x000000FF
inline BOOL InitCommonControlsEx(const INITCOMMONCONTROLSEX*) { return TRUE; }
