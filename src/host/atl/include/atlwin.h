// ATL windows and dialogs: CWindow over a window handle, and modal dialogs
// built from a dialog resource (registered with host::mfc::register_template)
// whose messages go through the class's message map.
//
// As in ATL, a dialog does only what its map says: IDOK, IDCANCEL and the
// close box (which arrives as IDCANCEL) end it only through a handler that
// calls EndDialog. An ActiveX-hosting dialog (CAxDialogImpl) hosts no control
// here; its template's ordinary controls work as in CDialogImpl.
#pragma once

#include <windows.h>

// The notification and control codes of the message maps.
#include "afxcmn.h"

class CDialog;

class CWindow {
 public:
  CWindow(HWND h = nullptr) : m_hWnd(h) {}  // NOLINT: ATL converts implicitly
  HWND m_hWnd;

  operator HWND() const { return m_hWnd; }  // NOLINT
  void Attach(HWND h) { m_hWnd = h; }
  HWND Detach() {
    HWND h = m_hWnd;
    m_hWnd = nullptr;
    return h;
  }
  BOOL IsWindow() const { return ::IsWindow(m_hWnd); }
  HWND GetDlgItem(int id) const { return ::GetDlgItem(m_hWnd, id); }
  BOOL SetWindowText(LPCWSTR text) { return ::SetWindowTextW(m_hWnd, text); }
  BOOL SetDlgItemText(int id, LPCWSTR text) { return ::SetWindowTextW(::GetDlgItem(m_hWnd, id), text); }
  BOOL EnableWindow(BOOL enable = TRUE) { return ::EnableWindow(m_hWnd, enable); }
  BOOL IsWindowEnabled() const { return ::IsWindowEnabled(m_hWnd); }
  BOOL ShowWindow(int cmd) { return ::ShowWindow(m_hWnd, cmd); }
  LRESULT SendMessage(UINT m, WPARAM w = 0, LPARAM l = 0) { return ::SendMessageW(m_hWnd, m, w, l); }
  BOOL PostMessage(UINT m, WPARAM w = 0, LPARAM l = 0) { return ::PostMessageW(m_hWnd, m, w, l); }
  // No pixels: a window is centred wherever it is.
  BOOL CenterWindow(HWND = nullptr) { return ::IsWindow(m_hWnd); }
  int MessageBox(LPCWSTR text, LPCWSTR caption = L"", UINT type = MB_OK) {
    return ::MessageBoxW(m_hWnd, text, caption, type);
  }
};

namespace host::atl {
// The side of a dialog class that the modal machinery calls.
class DialogMap {
 public:
  virtual ~DialogMap() = default;
  // TRUE when the map handled the message; its result in `result`.
  virtual BOOL ProcessWindowMessage(HWND h, UINT msg, WPARAM w, LPARAM l, LRESULT& result, DWORD map_id) = 0;

 protected:
  CDialog* running_ = nullptr;
  friend INT_PTR run_modal(UINT, HWND, DialogMap*, HWND*);
  friend BOOL end_dialog(DialogMap*, int);
};
// Runs the dialog of template `idd` modally; `hwnd` follows the window's
// life. The value given to EndDialog, -1 when it could not be shown.
INT_PTR run_modal(UINT idd, HWND owner, DialogMap* map, HWND* hwnd);
BOOL end_dialog(DialogMap* map, int result);
}  // namespace host::atl

template <class T, class TBase = CWindow>
class CDialogImpl : public TBase, public host::atl::DialogMap {
 public:
  INT_PTR DoModal(HWND owner = nullptr, LPARAM = 0) { return host::atl::run_modal(T::IDD, owner, this, &this->m_hWnd); }
  BOOL EndDialog(int result) { return host::atl::end_dialog(this, result); }
};

template <class T, class TBase = CWindow>
class CAxDialogImpl : public CDialogImpl<T, TBase> {};

#define BEGIN_MSG_MAP(theClass)                                                                              \
 public:                                                                                                     \
  BOOL ProcessWindowMessage(HWND hWnd, UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lResult,           \
                            DWORD dwMsgMapID = 0) override {                                                 \
    BOOL bHandled = TRUE;                                                                                    \
    (void)hWnd;                                                                                              \
    (void)uMsg;                                                                                              \
    (void)wParam;                                                                                            \
    (void)lParam;                                                                                            \
    (void)lResult;                                                                                           \
    (void)bHandled;                                                                                          \
    if (dwMsgMapID != 0) return FALSE;

#define MESSAGE_HANDLER(msg, func)                      \
  if (uMsg == static_cast<UINT>(msg)) {                 \
    bHandled = TRUE;                                    \
    lResult = func(uMsg, wParam, lParam, bHandled);     \
    if (bHandled) return TRUE;                          \
  }

#define COMMAND_HANDLER(id, code, func)                                                                   \
  if (uMsg == WM_COMMAND && LOWORD(wParam) == static_cast<WORD>(id) && HIWORD(wParam) == static_cast<WORD>(code)) { \
    bHandled = TRUE;                                                                                      \
    lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled);             \
    if (bHandled) return TRUE;                                                                            \
  }

#define COMMAND_ID_HANDLER(id, func)                                                          \
  if (uMsg == WM_COMMAND && LOWORD(wParam) == static_cast<WORD>(id)) {                        \
    bHandled = TRUE;                                                                          \
    lResult = func(HIWORD(wParam), LOWORD(wParam), reinterpret_cast<HWND>(lParam), bHandled); \
    if (bHandled) return TRUE;                                                                \
  }

#define NOTIFY_HANDLER(id, cd, func)                                                       \
  if (uMsg == WM_NOTIFY && reinterpret_cast<NMHDR*>(lParam)->idFrom == static_cast<UINT_PTR>(id) && \
      reinterpret_cast<NMHDR*>(lParam)->code == static_cast<UINT>(cd)) {                   \
    bHandled = TRUE;                                                                       \
    lResult = func(static_cast<int>(wParam), reinterpret_cast<NMHDR*>(lParam), bHandled);  \
    if (bHandled) return TRUE;                                                             \
  }

#define END_MSG_MAP() \
  return FALSE;       \
  }
