// DuiLib windows: the window wrapper, the skin builder, WindowImplBase with
// its modal loop, and the menu.
#pragma once

#include <map>
#include <memory>

#include "duilib/controls.h"

namespace DuiLib {

class DuiSurface;

class CWindowWnd {
 public:
  CWindowWnd() = default;
  virtual ~CWindowWnd();
  CWindowWnd(const CWindowWnd&) = delete;
  CWindowWnd& operator=(const CWindowWnd&) = delete;

  HWND GetHWND() const { return m_hWnd; }
  operator HWND() const { return m_hWnd; }  // NOLINT
  bool RegisterWindowClass();
  HWND Create(HWND parent, LPCWSTR name, DWORD style, DWORD ex_style, const RECT rc, HMENU menu = nullptr);
  HWND Create(HWND parent, LPCWSTR name, DWORD style, DWORD ex_style, int x = CW_USEDEFAULT,
              int y = CW_USEDEFAULT, int cx = CW_USEDEFAULT, int cy = CW_USEDEFAULT, HMENU menu = nullptr);
  HWND CreateDuiWindow(HWND parent, LPCWSTR name, DWORD style = 0, DWORD ex_style = 0);
  void ShowWindow(bool show = true, bool take_focus = true);
  // Runs a loop until the window is gone; the result is the code of the
  // Close that ended it.
  UINT ShowModal();
  // The same loop; with show false the window stays hidden (a tray program).
  UINT ShowModal(bool show);
  // Posts WM_CLOSE with the code in wParam.
  void Close(UINT ret = IDOK);
  void CenterWindow();
  void SetIcon(UINT res);
  UINT GetIcon() const { return m_uIcon; }
  void ResizeClient(int cx = -1, int cy = -1);
  LRESULT SendMessage(UINT msg, WPARAM w = 0, LPARAM l = 0);
  LRESULT PostMessage(UINT msg, WPARAM w = 0, LPARAM l = 0);
  bool IsModal() const { return m_bModal; }

 protected:
  virtual LPCWSTR GetWindowClassName() const = 0;
  virtual LPCWSTR GetSuperClassName() const { return nullptr; }
  virtual UINT GetClassStyle() const { return 0; }
  virtual LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l);
  virtual void OnFinalMessage(HWND) {}
  // The automation view of this window (a control tree when there is one).
  virtual std::shared_ptr<DuiSurface> MakeSurface();
  static LRESULT CALLBACK __WndProc(HWND h, UINT msg, WPARAM w, LPARAM l);

  HWND m_hWnd = nullptr;
  UINT m_uIcon = 0;
  bool m_bModal = false;
  // The code a modal loop saw its window closed with (WM_CLOSE's wParam).
  UINT m_uModalCode = 0;
  std::shared_ptr<DuiSurface> m_surface;
  friend class DuiSurface;
  // Shows the window in the automation.
  void publish();
};

class CDialogBuilder {
 public:
  // Reads the skin file `xml` (a path relative to the resource path, or the
  // XML text itself when it starts with '<') and builds its control tree.
  CControlUI* Create(STRINGorID xml, STRINGorID type = static_cast<UINT>(0), IDialogBuilderCallback* callback = nullptr,
                     CPaintManagerUI* manager = nullptr, CControlUI* parent = nullptr);
  // Builds the tree of XML text.
  CControlUI* CreateFromText(const std::wstring& text, IDialogBuilderCallback* callback, CPaintManagerUI* manager,
                             CControlUI* parent);
  // The control of a skin tag name ("Button", "VerticalLayout" ...), or null.
  static CControlUI* CreateControlByTag(LPCWSTR tag);
  // The Linux path of a skin file below the resource path, case folded as on Windows.
  static std::string ResolveSkinPath(const std::wstring& relative);
};

class WindowImplBase : public CWindowWnd,
                       public CNotifyPump,
                       public INotifyUI,
                       public IMessageFilterUI,
                       public IDialogBuilderCallback {
 public:
  WindowImplBase() = default;
  ~WindowImplBase() override;
  virtual void InitWindow() {}
  void OnFinalMessage(HWND hwnd) override;
  void Notify(TNotifyUI& msg) override;
  DUI_DECLARE_MESSAGE_MAP()
  virtual void OnClick(TNotifyUI& msg);
  CPaintManagerUI* GetPaintManager() { return &m_PaintManager; }

 protected:
  virtual CDuiString GetSkinFolder() = 0;
  virtual CDuiString GetSkinFile() = 0;
  LPCWSTR GetWindowClassName() const override = 0;
  virtual UILIB_RESOURCETYPE GetResourceType() const { return UILIB_FILE; }
  virtual CDuiString GetZIPFileName() const { return L""; }
  virtual LPCWSTR GetResourceID() const { return L""; }
  CControlUI* CreateControl(LPCWSTR) override { return nullptr; }
  LRESULT MessageHandler(UINT msg, WPARAM w, LPARAM l, bool& handled) override;
  virtual LRESULT OnClose(UINT msg, WPARAM w, LPARAM l, BOOL& handled);
  virtual LRESULT OnDestroy(UINT msg, WPARAM w, LPARAM l, BOOL& handled);
  virtual LRESULT OnSize(UINT, WPARAM, LPARAM, BOOL& handled) {
    handled = FALSE;
    return 0;
  }
  virtual LRESULT OnCreate(UINT msg, WPARAM w, LPARAM l, BOOL& handled);
  virtual LRESULT OnKeyDown(UINT, WPARAM, LPARAM, BOOL& handled) {
    handled = FALSE;
    return 0;
  }
  virtual LRESULT OnKillFocus(UINT, WPARAM, LPARAM, BOOL& handled) {
    handled = FALSE;
    return 0;
  }
  virtual LRESULT OnSetFocus(UINT, WPARAM, LPARAM, BOOL& handled) {
    handled = FALSE;
    return 0;
  }
  virtual LRESULT OnTimer(UINT, WPARAM, LPARAM, BOOL& handled) {
    handled = FALSE;
    return 0;
  }
  LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l) override;
  virtual LRESULT HandleCustomMessage(UINT, WPARAM, LPARAM, BOOL& handled) {
    handled = FALSE;
    return 0;
  }
  virtual LONG GetStyle() { return static_cast<LONG>(WS_POPUP | WS_CLIPSIBLINGS | WS_CLIPCHILDREN); }
  std::shared_ptr<DuiSurface> MakeSurface() override;

  CPaintManagerUI m_PaintManager;
};

enum MenuAlignment {
  eMenuAlignment_Left = 1 << 1,
  eMenuAlignment_Top = 1 << 2,
  eMenuAlignment_Right = 1 << 3,
  eMenuAlignment_Bottom = 1 << 4,
};

class CMenuElementUI : public CListContainerElementUI {
 public:
  LPCWSTR GetClass() const override { return L"MenuElementUI"; }
  LPCWSTR GetTagName() const override { return L"MenuElement"; }
  LPVOID GetInterface(LPCWSTR name) override;
  bool Activate() override;
  bool IsChecked() const { return m_bChecked; }
  void SetChecked(bool yes) { m_bChecked = yes; }
  // The highlight the keyboard moves, drawn as the pointer's is.
  void SetHot(bool hot);
  // The item's font of the menu's fonts ("font"), -1 for the default one.
  int GetFont() const { return m_iFont; }
  void SetAttribute(LPCWSTR name, LPCWSTR value) override;
  std::wstring StateText() const override;
  SIZE EstimateSize(SIZE available) override;
  // An item is one line: its sub-menu's items are not drawn inside it.
  CControlUI* HitTest(POINT pt) override;
  void DoPaint(host::display::Canvas& canvas, const RECT& paint) override;

 private:
  bool m_bChecked = false;
  int m_iFont = -1;
};

class CMenuUI : public CListUI {
 public:
  LPCWSTR GetClass() const override { return L"MenuUI"; }
  LPCWSTR GetTagName() const override { return L"Menu"; }
  LPVOID GetInterface(LPCWSTR name) override;
};

// A menu from a menu skin file. It deletes itself when it closes; a chosen
// item reaches the main paint manager's window as WM_MENUCLICK.
class CMenuWnd : public CWindowWnd, public INotifyUI, public IDialogBuilderCallback {
 public:
  CMenuWnd();
  ~CMenuWnd() override;
  void Init(CMenuElementUI* owner, STRINGorID xml, POINT point, CPaintManagerUI* main_manager,
            std::map<CDuiString, bool>* check_info = nullptr,
            DWORD alignment = eMenuAlignment_Left | eMenuAlignment_Top);
  void Notify(TNotifyUI& msg) override;
  CControlUI* CreateControl(LPCWSTR) override { return nullptr; }
  CPaintManagerUI* GetPaintManager() { return &m_pm; }
  // Picks an item by name, as a click on it does.
  bool Choose(const CDuiString& name);
  POINT GetPoint() const { return m_point; }
  DWORD GetAlignment() const { return m_alignment; }

 protected:
  LPCWSTR GetWindowClassName() const override { return L"MenuWnd"; }
  LRESULT HandleMessage(UINT msg, WPARAM w, LPARAM l) override;
  void OnFinalMessage(HWND) override;
  std::shared_ptr<DuiSurface> MakeSurface() override;

 private:
  // Sizes the drawn menu to its items and places it at its point.
  void fit_to_items(CControlUI* root);
  // Up and Down move the highlight over the items that can be chosen,
  // Return chooses the highlighted one; false for another key.
  bool on_key(WPARAM vk);
  CPaintManagerUI m_pm;
  CPaintManagerUI* m_main = nullptr;
  std::map<CDuiString, bool>* m_checks = nullptr;
  CDuiString m_xml;
  POINT m_point{0, 0};
  DWORD m_alignment = 0;
};

}  // namespace DuiLib
