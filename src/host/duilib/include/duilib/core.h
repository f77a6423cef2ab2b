// DuiLib core: the string, notifications, message maps and the paint manager.
// The manager keeps the control tree, routes notifications and timers; on a
// desktop it also lays the tree out, paints it on WM_PAINT and turns mouse and
// keyboard messages into the controls' events. Headless it draws nothing.
#pragma once

#include <windows.h>

#include <algorithm>
#include <cstdarg>
#include <cwchar>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace host::display {
class Canvas;
class Image;
}  // namespace host::display

#define UILIB_API
#define DUI_MSGTYPE_CLICK L"click"
#define DUI_MSGTYPE_SELECTCHANGED L"selectchanged"
#define DUI_MSGTYPE_ITEMCLICK L"itemclick"
#define DUI_MSGTYPE_ITEMSELECT L"itemselect"
#define DUI_MSGTYPE_LINK L"link"
#define DUI_MSGTYPE_SETFOCUS L"setfocus"
#define DUI_MSGTYPE_KILLFOCUS L"killfocus"
#define DUI_MSGTYPE_WINDOWINIT L"windowinit"
#define DUI_MSGTYPE_TEXTCHANGED L"textchanged"
#define DUI_MSGTYPE_TIMER L"timer"
#define DUI_MSGTYPE_TABSELECT L"tabselect"
#define DUI_MSGTYPE_RETURN L"return"
#define DUI_MSGTYPE_MENU L"menu"

// The menu reports a chosen item to its owner window with this message;
// wParam is a heap CDuiString with the item's name, deleted by the receiver.
#define WM_MENUCLICK (WM_USER + 121)

namespace DuiLib {

class CControlUI;
class CPaintManagerUI;

class CDuiString {
 public:
  CDuiString() = default;
  CDuiString(const wchar_t* s) : s_(s ? s : L"") {}  // NOLINT: DuiLib strings convert implicitly
  CDuiString(const wchar_t* s, int len) : s_(s ? std::wstring(s, len < 0 ? wcslen(s) : size_t(len)) : L"") {}
  CDuiString(const std::wstring& s) : s_(s) {}  // NOLINT
  CDuiString(wchar_t c) : s_(1, c) {}           // NOLINT

  int GetLength() const { return static_cast<int>(s_.size()); }
  bool IsEmpty() const { return s_.empty(); }
  void Empty() { s_.clear(); }
  const wchar_t* GetData() const { return s_.c_str(); }
  operator const wchar_t*() const { return s_.c_str(); }  // NOLINT
  const std::wstring& str() const { return s_; }
  wchar_t GetAt(int i) const { return s_.at(static_cast<size_t>(i)); }
  void SetAt(int i, wchar_t c) { s_.at(static_cast<size_t>(i)) = c; }
  void Assign(const wchar_t* s, int len = -1) { *this = CDuiString(s, len); }
  void Append(const wchar_t* s) { s_ += s ? s : L""; }

  CDuiString& operator=(const wchar_t* s) {
    s_ = s ? s : L"";
    return *this;
  }
  CDuiString& operator+=(const CDuiString& o) {
    s_ += o.s_;
    return *this;
  }
  CDuiString& operator+=(const wchar_t* s) {
    s_ += s ? s : L"";
    return *this;
  }
  CDuiString& operator+=(wchar_t c) {
    s_ += c;
    return *this;
  }
  friend CDuiString operator+(const CDuiString& a, const CDuiString& b) { return CDuiString(a.s_ + b.s_); }
  friend CDuiString operator+(const CDuiString& a, const wchar_t* b) { return CDuiString(a.s_ + (b ? b : L"")); }
  friend CDuiString operator+(const wchar_t* a, const CDuiString& b) { return CDuiString((a ? a : L"") + b.s_); }
  bool operator==(const wchar_t* o) const { return s_ == (o ? o : L""); }
  bool operator!=(const wchar_t* o) const { return !(*this == o); }
  bool operator==(const CDuiString& o) const { return s_ == o.s_; }
  bool operator!=(const CDuiString& o) const { return s_ != o.s_; }
  bool operator<(const CDuiString& o) const { return s_ < o.s_; }

  int Compare(const wchar_t* o) const { return s_.compare(o ? o : L""); }
  int CompareNoCase(const wchar_t* o) const;
  void MakeUpper();
  void MakeLower();
  CDuiString Left(int n) const { return s_.substr(0, static_cast<size_t>(std::max(0, n))); }
  CDuiString Mid(int pos, int n = -1) const;
  CDuiString Right(int n) const;
  int Find(wchar_t c, int start = 0) const;
  int Find(const wchar_t* sub, int start = 0) const;
  int ReverseFind(wchar_t c) const;
  int Replace(const wchar_t* from, const wchar_t* to);
  // Windows printf conventions: %s is a wide string, %S a narrow one.
  int Format(const wchar_t* fmt, ...);
  int SmallFormat(const wchar_t* fmt, ...);

 private:
  std::wstring s_;
};

// Formats with Windows wide printf conventions on this platform's vswprintf.
std::wstring format_windows(const wchar_t* fmt, va_list args);

struct TNotifyUI {
  CDuiString sType;
  CDuiString sVirtualWnd;
  CControlUI* pSender = nullptr;
  DWORD dwTimestamp = 0;
  POINT ptMouse{0, 0};
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

class INotifyUI {
 public:
  virtual ~INotifyUI() = default;
  virtual void Notify(TNotifyUI& msg) = 0;
};

class IMessageFilterUI {
 public:
  virtual ~IMessageFilterUI() = default;
  virtual LRESULT MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, bool& bHandled) = 0;
};

class IDialogBuilderCallback {
 public:
  virtual ~IDialogBuilderCallback() = default;
  virtual CControlUI* CreateControl(LPCWSTR pstrClass) = 0;
};

// Message maps: a static table per class, chained to the base class's table.
class CNotifyPump;
// An entry calls its handler through a thunk that knows the handler's class.
using DUI_PMSG = void (*)(CNotifyPump* pump, TNotifyUI& msg);
template <class T>
struct dui_member_class;
template <class C>
struct dui_member_class<void (C::*)(TNotifyUI&)> {
  using type = C;
};
template <auto MF>
void dui_thunk(CNotifyPump* pump, TNotifyUI& msg) {
  using C = typename dui_member_class<decltype(MF)>::type;
  (static_cast<C*>(pump)->*MF)(msg);
}
struct DUI_MSGMAP_ENTRY {
  const wchar_t* sMsgType;
  const wchar_t* sCtrlName;  // empty: any control
  DUI_PMSG pfn;
};
struct DUI_MSGMAP {
  const DUI_MSGMAP* (*pfnGetBaseMap)();
  const DUI_MSGMAP_ENTRY* lpEntries;
};

class CNotifyPump {
 public:
  virtual ~CNotifyPump() = default;
  bool AddVirtualWnd(CDuiString strName, CNotifyPump* pObject);
  bool RemoveVirtualWnd(CDuiString strName);
  // Routes msg to the virtual window named by msg.sVirtualWnd, else through
  // this object's message map; false when no entry took it.
  bool NotifyPump(TNotifyUI& msg);
  bool LoopDispatch(TNotifyUI& msg);
  static const DUI_MSGMAP* GetThisMessageMap() { return nullptr; }

 protected:
  static const DUI_MSGMAP* _GetBaseMessageMap() { return nullptr; }
  virtual const DUI_MSGMAP* GetMessageMap() const { return nullptr; }

 private:
  std::map<CDuiString, CNotifyPump*> m_VirtualWndMap;
};

#define DUI_DECLARE_MESSAGE_MAP()                                     \
 private:                                                             \
  static const ::DuiLib::DUI_MSGMAP_ENTRY _messageEntries[];          \
                                                                      \
 protected:                                                           \
  static const ::DuiLib::DUI_MSGMAP messageMap;                       \
  static const ::DuiLib::DUI_MSGMAP* _GetBaseMessageMap();            \
  const ::DuiLib::DUI_MSGMAP* GetMessageMap() const override;         \
                                                                      \
 public:                                                              \
  static const ::DuiLib::DUI_MSGMAP* GetThisMessageMap() { return &messageMap; }

#define DUI_BEGIN_MESSAGE_MAP(theClass, baseClass)                                                   \
  const ::DuiLib::DUI_MSGMAP* theClass::_GetBaseMessageMap() { return baseClass::GetThisMessageMap(); } \
  const ::DuiLib::DUI_MSGMAP* theClass::GetMessageMap() const { return &theClass::messageMap; }        \
  const ::DuiLib::DUI_MSGMAP theClass::messageMap = {&theClass::_GetBaseMessageMap,                     \
                                                     &theClass::_messageEntries[0]};                  \
  const ::DuiLib::DUI_MSGMAP_ENTRY theClass::_messageEntries[] = {
#define DUI_ON_MSGTYPE(msgtype, memberFxn) {msgtype, L"", &::DuiLib::dui_thunk<&memberFxn>},
#define DUI_ON_MSGTYPE_CTRNAME(msgtype, ctrname, memberFxn) {msgtype, ctrname, &::DuiLib::dui_thunk<&memberFxn>},
#define DUI_ON_CLICK_CTRNAME(ctrname, memberFxn) DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_CLICK, ctrname, memberFxn)
#define DUI_ON_SELECTCHANGED_CTRNAME(ctrname, memberFxn) \
  DUI_ON_MSGTYPE_CTRNAME(DUI_MSGTYPE_SELECTCHANGED, ctrname, memberFxn)
#define DUI_END_MESSAGE_MAP() \
  {nullptr, nullptr, nullptr} \
  }                           \
  ;

enum UILIB_RESOURCETYPE {
  UILIB_FILE = 1,
  UILIB_ZIP,
  UILIB_RESOURCE,
  UILIB_ZIPRESOURCE,
};

// A DuiLib-style "string or resource id" argument.
struct STRINGorID {
  STRINGorID(LPCWSTR s) : m_lpstr(s) {}  // NOLINT
  STRINGorID(UINT id) : m_lpstr(MAKEINTRESOURCEW(id)) {}  // NOLINT
  LPCWSTR m_lpstr;
};

class CDuiTrayIcon {
 public:
  ~CDuiTrayIcon() { DeleteTrayIcon(); }
  void CreateTrayIcon(HWND hwnd, UINT icon_id, LPCWSTR tooltip = nullptr, UINT message = 0);
  void DeleteTrayIcon();
  bool SetTooltipText(LPCWSTR text);
  bool SetIcon(UINT icon_id);
  bool SetIcon(HICON icon) { return SetIcon(static_cast<UINT>(reinterpret_cast<std::uintptr_t>(icon))); }
  UINT GetIconId() const { return icon_; }
  bool IsVisible() const { return shown_; }

 private:
  bool update(DWORD what);
  HWND hwnd_ = nullptr;
  UINT icon_ = 0;
  UINT message_ = 0;
  std::wstring tip_;
  bool shown_ = false;
};

// A font of the skin's <Font> list.
struct TFontInfo {
  CDuiString sFontName;  // empty: the desktop's user-interface font
  int iSize = 12;
  bool bBold = false;
  bool bUnderline = false;
  bool bItalic = false;
};

// An image string taken apart, with its decoded image (null when the file
// cannot be read).
struct TDrawInfo {
  CDuiString sImageName;
  RECT rcSource{0, 0, 0, 0};
  RECT rcCorner{0, 0, 0, 0};
  RECT rcDest{0, 0, 0, 0};
  bool bSource = false, bCorner = false, bDest = false;
  BYTE uFade = 255;
  std::shared_ptr<host::display::Image> image;
};

class CPaintManagerUI {
 public:
  CPaintManagerUI();
  ~CPaintManagerUI();
  CPaintManagerUI(const CPaintManagerUI&) = delete;
  CPaintManagerUI& operator=(const CPaintManagerUI&) = delete;

  void Init(HWND hwnd, LPCWSTR name = nullptr);
  HWND GetPaintWindow() const { return m_hWnd; }
  bool AttachDialog(CControlUI* root);
  CControlUI* GetRoot() const { return m_pRoot; }
  // Registers control and its children under their names.
  bool InitControls(CControlUI* control, CControlUI* parent = nullptr);
  void ReapObjects(CControlUI* control);
  void RenameControl(CControlUI* control, LPCWSTR name);
  CControlUI* FindControl(LPCWSTR name) const;
  CControlUI* FindSubControlByName(CControlUI* parent, LPCWSTR name) const;
  bool AddNotifier(INotifyUI* notifier);
  bool RemoveNotifier(INotifyUI* notifier);
  void SendNotify(TNotifyUI& msg, bool async = false);
  void SendNotify(CControlUI* control, LPCWSTR type, WPARAM wParam = 0, LPARAM lParam = 0, bool async = false);
  bool AddMessageFilter(IMessageFilterUI* filter);
  bool RemoveMessageFilter(IMessageFilterUI* filter);
  bool AddPreMessageFilter(IMessageFilterUI* filter);
  bool RemovePreMessageFilter(IMessageFilterUI* filter);
  bool PreMessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);
  bool MessageHandler(UINT uMsg, WPARAM wParam, LPARAM lParam, LRESULT& lRes);
  bool SetTimer(CControlUI* control, UINT id, UINT elapse_ms);
  bool KillTimer(CControlUI* control, UINT id);
  void KillTimer(CControlUI* control);
  void SetFocus(CControlUI* control);
  CControlUI* GetFocus() const { return m_pFocus; }
  void AddDefaultAttributeList(LPCWSTR control_name, LPCWSTR attributes);
  LPCWSTR GetDefaultAttributeList(LPCWSTR control_name) const;
  void SetInitSize(int cx, int cy);
  SIZE GetInitSize() const { return m_szInitWindowSize; }
  // The part of the window that drags it: left and right are insets from the
  // client's edges, top and bottom are offsets from its top.
  void SetCaptionRect(RECT& rc) { m_rcCaption = rc; }
  RECT GetCaptionRect() const { return m_rcCaption; }
  void SetRoundCorner(int cx, int cy) { m_szRoundCorner = SIZE{cx, cy}; }
  SIZE GetRoundCorner() const { return m_szRoundCorner; }
  void SetSizeBox(RECT& rc) { m_rcSizeBox = rc; }
  RECT GetSizeBox() const { return m_rcSizeBox; }
  void SetMinInfo(int cx, int cy) { m_szMinWindow = SIZE{cx, cy}; }
  SIZE GetMinInfo() const { return m_szMinWindow; }
  void SetMaxInfo(int cx, int cy) { m_szMaxWindow = SIZE{cx, cy}; }
  SIZE GetMaxInfo() const { return m_szMaxWindow; }
  void SetTransparent(int) {}
  void SetBackgroundTransparent(bool) {}
  CDuiTrayIcon& GetTrayObject() { return m_tray; }

  // Fonts of the skin: font="n" names the font of id n (or the n-th one
  // defined when the skin gives no ids); an unknown font is the default one.
  void AddFont(int id, LPCWSTR face, int size, bool bold, bool underline, bool italic, bool is_default = false);
  const TFontInfo& GetFontInfo(int id) const;
  const TFontInfo& GetDefaultFontInfo() const { return m_defaultFont; }
  void SetDefaultFont(LPCWSTR face, int size, bool bold, bool underline, bool italic);
  DWORD GetDefaultFontColor() const { return m_dwDefaultFontColor; }
  void SetDefaultFontColor(DWORD c) { m_dwDefaultFontColor = c; }
  DWORD GetDefaultDisabledColor() const { return m_dwDefaultDisabledColor; }
  void SetDefaultDisabledColor(DWORD c) { m_dwDefaultDisabledColor = c; }
  DWORD GetDefaultLinkFontColor() const { return m_dwDefaultLinkFontColor; }
  void SetDefaultLinkFontColor(DWORD c) { m_dwDefaultLinkFontColor = c; }
  DWORD GetDefaultSelectedBkColor() const { return m_dwDefaultSelectedBkColor; }
  void SetDefaultSelectedBkColor(DWORD c) { m_dwDefaultSelectedBkColor = c; }
  // An image string of a skin, parsed and decoded once (cached by string).
  const TDrawInfo* GetDrawInfo(const CDuiString& image);

  // Layout and painting. The window lays its tree out again when it is
  // marked for it or its client area changed size, before painting and
  // before taking mouse input.
  void NeedUpdate();
  bool IsUpdateNeeded() const { return m_bUpdateNeeded; }
  void UpdateLayout();
  // The window's area (client coordinates) is repainted.
  void Invalidate(const RECT& rc);
  void Invalidate();
  // Paints the part `paint` of the window's tree into canvas, laid out for
  // the canvas's size.
  void Render(host::display::Canvas& canvas, const RECT& paint);
  // A canvas for measuring text outside painting (menus size themselves).
  host::display::Canvas* GetMeasureCanvas();
  // True when the window's tree is drawn: a desktop is shown.
  static bool IsDrawn();

  // Input: the control under a client point, and the keyboard's way round.
  CControlUI* FindControl(POINT pt) const;
  bool SetNextTabControl(bool forward = true);
  CControlUI* GetHotControl() const { return m_pEventHover; }
  // The keyboard of a dialog, by the names the suite's skins give its
  // buttons: Return presses the default button ("okbtn") unless a push
  // button has the focus, Esc the cancel button ("btnCancle") when it is
  // shown, else the close box ("closebtn") of a window that is a dialog
  // (one with a default button, or owned by another window). Null: none.
  CControlUI* GetDefaultButton() const;
  CControlUI* GetCancelButton() const;
  // True while the focus is marked on the screen: the keyboard was used in
  // the window (or it chose its first focus itself) since the last press of
  // the mouse, and the window has the keyboard.
  bool IsFocusMarked() const { return m_bFocusCues && m_bWindowFocused; }
  // True while the window has the keyboard (between WM_SETFOCUS and WM_KILLFOCUS).
  bool IsWindowFocused() const { return m_bWindowFocused; }

  // Where skins are read: the program folder, and the skin folder below it.
  static void SetInstance(HINSTANCE instance);
  static HINSTANCE GetInstance();
  static CDuiString GetInstancePath();
  static void SetResourcePath(LPCWSTR path);
  static const CDuiString& GetResourcePath();
  static void SetResourceZip(LPCWSTR) {}
  static void MessageLoop();
  static bool TranslateMessage(const LPMSG) { return false; }
  static void Term() {}

 private:
  struct TimerInfo {
    CControlUI* control;
    UINT id;
    UINT_PTR local_id;
  };
  bool handle_input(UINT msg, WPARAM w, LPARAM l, LRESULT& res);
  void layout_to(SIZE size);
  void paint_window();
  void set_hot(CControlUI* control, POINT pt);
  bool in_caption(POINT pt, CControlUI* hit) const;
  // The desktop's title of a window without a text of its own.
  void update_desktop_title();
  void update_text_input();
  // A window that opens on a desktop takes its first focus once, unless its
  // program gave one: the first edit, else the default button.
  void choose_first_focus();
  void set_focus_cues(bool on);
  // What screen readers see of the tree, handed to the desktop after a paint.
  void publish_accessible();
  HWND m_hWnd = nullptr;
  CControlUI* m_pRoot = nullptr;
  CControlUI* m_pFocus = nullptr;
  CControlUI* m_pEventHover = nullptr;
  CControlUI* m_pEventClick = nullptr;
  POINT m_ptLastMouse{-1, -1};
  std::wstring m_sDesktopTitle;
  bool m_bUpdateNeeded = true;
  bool m_bLayingOut = false;
  bool m_bRendered = false;  // drawn once: from then on it takes mouse and keyboard
  bool m_bFocusChosen = false;
  bool m_bFocusCues = false;
  bool m_bWindowFocused = false;
  std::shared_ptr<int> m_lifetime = std::make_shared<int>(0);
  SIZE m_szLaidOut{-1, -1};
  RECT m_rcCaption{0, 0, 0, 0};
  RECT m_rcSizeBox{0, 0, 0, 0};
  SIZE m_szRoundCorner{0, 0};
  SIZE m_szMinWindow{0, 0};
  SIZE m_szMaxWindow{0, 0};
  std::vector<std::pair<int, TFontInfo>> m_fonts;
  TFontInfo m_defaultFont;
  DWORD m_dwDefaultFontColor = 0xFF000000;
  DWORD m_dwDefaultDisabledColor = 0xFFA7A6AA;
  DWORD m_dwDefaultLinkFontColor = 0xFF0000FF;
  DWORD m_dwDefaultSelectedBkColor = 0xFFBAE4FF;
  std::map<std::wstring, std::shared_ptr<TDrawInfo>> m_images;
  std::unique_ptr<host::display::Canvas> m_canvas;
  std::unique_ptr<host::display::Canvas> m_measure;
  std::multimap<CDuiString, CControlUI*> m_names;
  std::vector<INotifyUI*> m_notifiers;
  std::vector<IMessageFilterUI*> m_filters;
  std::vector<IMessageFilterUI*> m_preFilters;
  std::vector<TimerInfo> m_timers;
  UINT_PTR m_nextTimer = 0x1000;
  std::map<CDuiString, CDuiString> m_defaults;
  SIZE m_szInitWindowSize{0, 0};
  CDuiTrayIcon m_tray;
  friend class CControlUI;
};

}  // namespace DuiLib
