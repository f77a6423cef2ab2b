// DuiLib controls: each keeps its name, text, state and every attribute it
// was given, and raises the notifications a user's action would. On a
// desktop the paint manager lays them out, draws them and feeds them input;
// headless they are never laid out or drawn.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "duilib/core.h"

#define UIFIND_ALL 0x00000000
#define UIFIND_VISIBLE 0x00000001
#define UIFIND_ENABLED 0x00000002
#define UIFIND_HITTEST 0x00000004
#define UIFIND_TOP_FIRST 0x00000008
#define UIFIND_ME_FIRST 0x80000000

#ifndef SB_LINEUP
#define SB_LINEUP 0
#define SB_LINEDOWN 1
#endif

#define UIFLAG_TABSTOP 0x00000001
#define UIFLAG_SETCURSOR 0x00000002
#define UIFLAG_WANTRETURN 0x00000004

#define UISTATE_FOCUSED 0x00000001
#define UISTATE_SELECTED 0x00000002
#define UISTATE_DISABLED 0x00000004
#define UISTATE_HOT 0x00000008
#define UISTATE_PUSHED 0x00000010
#define UISTATE_READONLY 0x00000020
#define UISTATE_CAPTURED 0x00000040

namespace host::display {
class Canvas;
}

namespace DuiLib {

class CControlUI;

enum EVENTTYPE_UI {
  UIEVENT__FIRST = 1,
  UIEVENT__KEYBEGIN,
  UIEVENT_KEYDOWN,
  UIEVENT_KEYUP,
  UIEVENT_CHAR,
  UIEVENT_SYSKEY,
  UIEVENT__KEYEND,
  UIEVENT__MOUSEBEGIN,
  UIEVENT_MOUSEMOVE,
  UIEVENT_MOUSELEAVE,
  UIEVENT_MOUSEENTER,
  UIEVENT_MOUSEHOVER,
  UIEVENT_BUTTONDOWN,
  UIEVENT_BUTTONUP,
  UIEVENT_RBUTTONDOWN,
  UIEVENT_DBLCLICK,
  UIEVENT_CONTEXTMENU,
  UIEVENT_SCROLLWHEEL,
  UIEVENT__MOUSEEND,
  UIEVENT_KILLFOCUS,
  UIEVENT_SETFOCUS,
  UIEVENT_WINDOWSIZE,
  UIEVENT_SETCURSOR,
  UIEVENT_TIMER,
  UIEVENT__LAST,
};

// What the paint manager hands a control: mouse positions are in client
// coordinates, chKey is the virtual key or character, wParam of a wheel
// event is SB_LINEUP (0) or SB_LINEDOWN (1).
struct TEventUI {
  int Type = 0;
  CControlUI* pSender = nullptr;
  DWORD dwTimestamp = 0;
  POINT ptMouse{0, 0};
  wchar_t chKey = 0;
  WORD wKeyState = 0;
  WPARAM wParam = 0;
  LPARAM lParam = 0;
};

using FINDCONTROLPROC = CControlUI* (*)(CControlUI*, LPVOID);

// "#FF0000FF" and "0xFF0000FF" both name ARGB colours.
DWORD ParseColor(LPCWSTR value);
// "l,t,r,b"
RECT ParseRect(LPCWSTR value);

class CControlUI {
 public:
  CControlUI();
  virtual ~CControlUI();
  CControlUI(const CControlUI&) = delete;
  CControlUI& operator=(const CControlUI&) = delete;

  virtual LPCWSTR GetClass() const { return L"ControlUI"; }
  virtual LPVOID GetInterface(LPCWSTR name);
  // The tag name in skin files ("Button", "Label" ...), used in dumps.
  virtual LPCWSTR GetTagName() const { return L"Control"; }

  virtual CDuiString GetName() const { return m_sName; }
  virtual void SetName(LPCWSTR name);
  virtual CDuiString GetText() const { return m_sText; }
  virtual void SetText(LPCWSTR text);
  CDuiString GetToolTip() const { return m_sToolTip; }
  void SetToolTip(LPCWSTR text) { m_sToolTip = text; }
  CDuiString GetUserData() const { return m_sUserData; }
  void SetUserData(LPCWSTR text) { m_sUserData = text; }
  UINT_PTR GetTag() const { return m_pTag; }
  void SetTag(UINT_PTR tag) { m_pTag = tag; }

  virtual bool IsVisible() const { return m_bVisible && m_bInternVisible; }
  virtual void SetVisible(bool visible = true);
  virtual void SetInternVisible(bool visible = true) { m_bInternVisible = visible; }
  virtual bool IsEnabled() const { return m_bEnabled; }
  virtual void SetEnabled(bool enable = true) { m_bEnabled = enable; }
  virtual bool IsFocused() const { return m_bFocused; }
  virtual void SetFocus();
  virtual bool IsMouseEnabled() const { return m_bMouseEnabled; }
  virtual void SetMouseEnabled(bool enable = true) { m_bMouseEnabled = enable; }

  RECT GetPadding() const { return m_rcPadding; }
  void SetPadding(RECT rc);
  int GetFixedWidth() const { return m_cxyFixed.cx; }
  void SetFixedWidth(int cx);
  int GetFixedHeight() const { return m_cxyFixed.cy; }
  void SetFixedHeight(int cy);
  int GetMinWidth() const { return m_cxyMin.cx; }
  void SetMinWidth(int cx);
  int GetMaxWidth() const { return m_cxyMax.cx; }
  void SetMaxWidth(int cx);
  int GetMinHeight() const { return m_cxyMin.cy; }
  void SetMinHeight(int cy);
  int GetMaxHeight() const { return m_cxyMax.cy; }
  void SetMaxHeight(int cy);
  // A floating control is placed at its fixed position inside its parent
  // instead of by the parent's layout.
  bool IsFloat() const { return m_bFloat; }
  void SetFloat(bool yes = true);
  SIZE GetFixedXY() const { return m_cXY; }
  void SetFixedXY(SIZE xy);
  RECT GetPos() const { return m_rcItem; }
  // Places the control (client coordinates); containers place their items.
  virtual void SetPos(RECT rc);
  // The size the control asks for in a layout; 0 in a dimension: any.
  virtual SIZE EstimateSize(SIZE available);
  DWORD GetBkColor() const { return m_dwBackColor; }
  void SetBkColor(DWORD c);
  DWORD GetBkColor2() const { return m_dwBackColor2; }
  void SetBkColor2(DWORD c);
  CDuiString GetBkImage() const { return m_sBkImage; }
  void SetBkImage(LPCWSTR image);
  DWORD GetBorderColor() const { return m_dwBorderColor; }
  void SetBorderColor(DWORD c);
  DWORD GetFocusBorderColor() const { return m_dwFocusBorderColor; }
  void SetFocusBorderColor(DWORD c);
  int GetBorderSize() const { return m_nBorderSize; }
  void SetBorderSize(int n);
  SIZE GetBorderRound() const { return m_cxyBorderRound; }
  void SetBorderRound(SIZE cxy);
  CDuiString GetVirtualWnd() const;
  void SetVirtualWnd(LPCWSTR name) { m_sVirtualWnd = name; }

  // Every attribute set is kept as given; known ones also set their property.
  virtual void SetAttribute(LPCWSTR name, LPCWSTR value);
  CDuiString GetAttribute(LPCWSTR name) const;
  CControlUI* ApplyAttributeList(LPCWSTR list);

  CControlUI* GetParent() const { return m_pParent; }
  CPaintManagerUI* GetManager() const { return m_pManager; }
  virtual void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true);
  virtual CControlUI* FindControl(FINDCONTROLPROC proc, LPVOID data, UINT flags);
  virtual void Init();
  virtual void DoInit() {}
  // The layout is stale: the window lays itself out again before it next
  // paints or takes input, and repaints.
  void NeedUpdate();
  void NeedParentUpdate();
  // The control's area is repainted.
  void Invalidate();

  // Input and painting (the paint manager calls these on the window's thread).
  virtual UINT GetControlFlags() const { return 0; }
  virtual void DoEvent(TEventUI& event);
  void Event(TEventUI& event) { DoEvent(event); }
  // The deepest visible control at pt that takes the mouse.
  virtual CControlUI* HitTest(POINT pt);
  virtual void DoPaint(host::display::Canvas& canvas, const RECT& paint);
  virtual void PaintBkColor(host::display::Canvas& canvas);
  virtual void PaintBkImage(host::display::Canvas& canvas);
  virtual void PaintStatusImage(host::display::Canvas&) {}
  virtual void PaintText(host::display::Canvas&) {}
  virtual void PaintBorder(host::display::Canvas& canvas);
  // Draws an image string ("name.png" or "file='..' source='..' corner='..'
  // fade='..' dest='..'") over the control; false when it names no image
  // that can be read.
  bool DrawImage(host::display::Canvas& canvas, const CDuiString& image);
  bool IsHot() const { return (m_uButtonState & UISTATE_HOT) != 0; }
  bool IsPushed() const { return (m_uButtonState & UISTATE_PUSHED) != 0; }

  // What a user's click does: a plain control does nothing.
  virtual bool Activate();
  // Readable state for automation dumps ("selected", "disabled" ...).
  virtual std::wstring StateText() const;

 protected:
  CPaintManagerUI* m_pManager = nullptr;
  CControlUI* m_pParent = nullptr;
  CDuiString m_sName, m_sText, m_sToolTip, m_sUserData, m_sVirtualWnd, m_sBkImage;
  UINT_PTR m_pTag = 0;
  bool m_bVisible = true;
  bool m_bInternVisible = true;
  bool m_bEnabled = true;
  bool m_bFocused = false;
  bool m_bMouseEnabled = true;
  bool m_bFloat = false;
  RECT m_rcPadding{0, 0, 0, 0};
  RECT m_rcItem{0, 0, 0, 0};
  SIZE m_cxyFixed{0, 0};
  SIZE m_cxyMin{0, 0};
  SIZE m_cxyMax{9999, 9999};
  SIZE m_cXY{0, 0};
  SIZE m_cxyBorderRound{0, 0};
  DWORD m_dwBackColor = 0;
  DWORD m_dwBackColor2 = 0;
  DWORD m_dwBorderColor = 0;
  DWORD m_dwFocusBorderColor = 0;
  int m_nBorderSize = 0;
  UINT m_uButtonState = 0;
  std::vector<std::pair<CDuiString, CDuiString>> m_attributes;
  friend class CPaintManagerUI;
};

class IContainerUI {
 public:
  virtual ~IContainerUI() = default;
  virtual CControlUI* GetItemAt(int index) const = 0;
  virtual int GetItemIndex(CControlUI* control) const = 0;
  virtual bool SetItemIndex(CControlUI* control, int index) = 0;
  virtual int GetCount() const = 0;
  virtual bool Add(CControlUI* control) = 0;
  virtual bool AddAt(CControlUI* control, int index) = 0;
  virtual bool Remove(CControlUI* control) = 0;
  virtual bool RemoveAt(int index) = 0;
  virtual void RemoveAll() = 0;
};

// A container owns its items and deletes them with itself.
class CContainerUI : public CControlUI, public IContainerUI {
 public:
  ~CContainerUI() override;
  LPCWSTR GetClass() const override { return L"ContainerUI"; }
  LPCWSTR GetTagName() const override { return L"Container"; }
  LPVOID GetInterface(LPCWSTR name) override;
  CControlUI* GetItemAt(int index) const override;
  int GetItemIndex(CControlUI* control) const override;
  bool SetItemIndex(CControlUI* control, int index) override;
  int GetCount() const override { return static_cast<int>(m_items.size()); }
  bool Add(CControlUI* control) override;
  bool AddAt(CControlUI* control, int index) override;
  bool Remove(CControlUI* control) override;
  bool RemoveAt(int index) override;
  void RemoveAll() override;
  void SetAutoDestroy(bool yes) { m_bAutoDestroy = yes; }
  RECT GetInset() const { return m_rcInset; }
  void SetInset(RECT rc) { m_rcInset = rc; }
  void SetChildPadding(int p) { m_iChildPadding = p; }
  int GetChildPadding() const { return m_iChildPadding; }
  void SetAttribute(LPCWSTR name, LPCWSTR value) override;
  void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
  CControlUI* FindControl(FINDCONTROLPROC proc, LPVOID data, UINT flags) override;
  void SetVisible(bool visible = true) override;
  void SetInternVisible(bool visible = true) override;
  void SetMouseChildEnabled(bool yes = true) { m_bMouseChildEnabled = yes; }
  bool IsMouseChildEnabled() const { return m_bMouseChildEnabled; }
  void SetPos(RECT rc) override;
  CControlUI* HitTest(POINT pt) override;
  void DoPaint(host::display::Canvas& canvas, const RECT& paint) override;

 protected:
  // The rectangle the items share: the control's less its inset.
  RECT inner_rect() const;
  // Places a floating item by its fixed position inside this control.
  void SetFloatPos(CControlUI* item);
  void paint_items(host::display::Canvas& canvas, const RECT& paint, const RECT& clip);
  std::vector<CControlUI*> m_items;
  bool m_bAutoDestroy = true;
  bool m_bMouseChildEnabled = true;
  RECT m_rcInset{0, 0, 0, 0};
  int m_iChildPadding = 0;
};

class CVerticalLayoutUI : public CContainerUI {
 public:
  LPCWSTR GetClass() const override { return L"VerticalLayoutUI"; }
  LPCWSTR GetTagName() const override { return L"VerticalLayout"; }
  LPVOID GetInterface(LPCWSTR name) override;
  void SetPos(RECT rc) override;
};

class CHorizontalLayoutUI : public CContainerUI {
 public:
  LPCWSTR GetClass() const override { return L"HorizontalLayoutUI"; }
  LPCWSTR GetTagName() const override { return L"HorizontalLayout"; }
  LPVOID GetInterface(LPCWSTR name) override;
  void SetPos(RECT rc) override;

 protected:
  // Lays items out left to right in rc; widths, when given, are the widths
  // each item takes (a list's columns), else the items share the width.
  void layout_row(RECT rc, const std::vector<int>* widths);
};

// Shows one item at a time.
class CTabLayoutUI : public CContainerUI {
 public:
  LPCWSTR GetClass() const override { return L"TabLayoutUI"; }
  LPCWSTR GetTagName() const override { return L"TabLayout"; }
  LPVOID GetInterface(LPCWSTR name) override;
  bool Add(CControlUI* control) override;
  bool AddAt(CControlUI* control, int index) override;
  bool Remove(CControlUI* control) override;
  void RemoveAll() override;
  int GetCurSel() const { return m_iCurSel; }
  bool SelectItem(int index);
  bool SelectItem(CControlUI* control);
  void SetAttribute(LPCWSTR name, LPCWSTR value) override;
  void SetPos(RECT rc) override;

 private:
  void show_only_current();
  int m_iCurSel = -1;
};

class CLabelUI : public CControlUI {
 public:
  LPCWSTR GetClass() const override { return L"LabelUI"; }
  LPCWSTR GetTagName() const override { return L"Label"; }
  LPVOID GetInterface(LPCWSTR name) override;
  DWORD GetTextColor() const { return m_dwTextColor; }
  void SetTextColor(DWORD c) { m_dwTextColor = c; }
  DWORD GetDisabledTextColor() const { return m_dwDisabledTextColor; }
  void SetDisabledTextColor(DWORD c) { m_dwDisabledTextColor = c; }
  UINT GetTextStyle() const { return m_uTextStyle; }
  void SetTextStyle(UINT style) { m_uTextStyle = style; }
  int GetFont() const { return m_iFont; }
  void SetFont(int f) { m_iFont = f; }
  bool IsShowHtml() const { return m_bShowHtml; }
  void SetShowHtml(bool yes = true) { m_bShowHtml = yes; }
  void SetEnabledEffect(bool yes) { m_bEnableEffect = yes; }
  bool GetEnabledEffect() const { return m_bEnableEffect; }
  RECT GetTextPadding() const { return m_rcTextPadding; }
  void SetTextPadding(RECT rc);
  void SetAttribute(LPCWSTR name, LPCWSTR value) override;
  SIZE EstimateSize(SIZE available) override;
  void PaintText(host::display::Canvas& canvas) override;

 protected:
  // The text as drawn: without markup when the label shows it as html.
  std::wstring shown_text() const;
  // Draws text in the control's rectangle less its text padding.
  void draw_text(host::display::Canvas& canvas, const std::wstring& text, DWORD color, UINT style) const;
  DWORD m_dwTextColor = 0;
  DWORD m_dwDisabledTextColor = 0;
  UINT m_uTextStyle = DT_VCENTER | DT_SINGLELINE;
  int m_iFont = -1;
  bool m_bShowHtml = false;
  bool m_bEnableEffect = false;
  RECT m_rcTextPadding{0, 0, 0, 0};
};

// A text that may carry links; clicking it raises "link".
class CTextUI : public CLabelUI {
 public:
  CTextUI() { m_uTextStyle = DT_WORDBREAK; }
  LPCWSTR GetClass() const override { return L"TextUI"; }
  LPCWSTR GetTagName() const override { return L"Text"; }
  LPVOID GetInterface(LPCWSTR name) override;
  bool Activate() override;
  UINT GetControlFlags() const override { return UIFLAG_SETCURSOR; }
  void DoEvent(TEventUI& event) override;
};

class CButtonUI : public CLabelUI {
 public:
  CButtonUI() { m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_CENTER; }
  LPCWSTR GetClass() const override { return L"ButtonUI"; }
  LPCWSTR GetTagName() const override { return L"Button"; }
  LPVOID GetInterface(LPCWSTR name) override;
  bool Activate() override;
  void SetNormalImage(LPCWSTR image);
  CDuiString GetNormalImage() const { return m_sNormalImage; }
  void SetHotImage(LPCWSTR image);
  CDuiString GetHotImage() const { return m_sHotImage; }
  void SetPushedImage(LPCWSTR image);
  CDuiString GetPushedImage() const { return m_sPushedImage; }
  void SetFocusedImage(LPCWSTR image) { m_sFocusedImage = image; }
  void SetDisabledImage(LPCWSTR image) { m_sDisabledImage = image; }
  void SetHotBkColor(DWORD c) { m_dwHotBkColor = c; }
  void SetHotTextColor(DWORD c) { m_dwHotTextColor = c; }
  void SetPushedTextColor(DWORD c) { m_dwPushedTextColor = c; }
  void SetFocusedTextColor(DWORD c) { m_dwFocusedTextColor = c; }
  void SetAttribute(LPCWSTR name, LPCWSTR value) override;
  UINT GetControlFlags() const override { return UIFLAG_TABSTOP | UIFLAG_SETCURSOR; }
  void DoEvent(TEventUI& event) override;
  void PaintBkColor(host::display::Canvas& canvas) override;
  void PaintStatusImage(host::display::Canvas& canvas) override;
  void PaintText(host::display::Canvas& canvas) override;
  void PaintBorder(host::display::Canvas& canvas) override;

 protected:
  // The text colour for the current state.
  DWORD state_text_color() const;
  // True when the control has no image of its own that can be drawn and no
  // background colour: it then gets the kit's plain face.
  bool plain_face() const;
  CDuiString m_sNormalImage, m_sHotImage, m_sPushedImage, m_sFocusedImage, m_sDisabledImage;
  CDuiString m_sForeImage, m_sHotForeImage;
  DWORD m_dwHotBkColor = 0, m_dwPushedBkColor = 0, m_dwDisabledBkColor = 0;
  DWORD m_dwHotTextColor = 0, m_dwPushedTextColor = 0, m_dwFocusedTextColor = 0;
};

// A button with a selected state; options of one group exclude each other.
class COptionUI : public CButtonUI {
 public:
  ~COptionUI() override;
  LPCWSTR GetClass() const override { return L"OptionUI"; }
  LPCWSTR GetTagName() const override { return L"Option"; }
  LPVOID GetInterface(LPCWSTR name) override;
  bool Activate() override;
  bool IsSelected() const { return m_bSelected; }
  virtual void Selected(bool selected, bool notify = true);
  CDuiString GetGroup() const { return m_sGroupName; }
  void SetGroup(LPCWSTR group) { m_sGroupName = group; }
  void SetAttribute(LPCWSTR name, LPCWSTR value) override;
  std::wstring StateText() const override;
  void PaintBkColor(host::display::Canvas& canvas) override;
  void PaintStatusImage(host::display::Canvas& canvas) override;
  void PaintText(host::display::Canvas& canvas) override;

 protected:
  bool m_bSelected = false;
  CDuiString m_sGroupName;
  CDuiString m_sSelectedImage, m_sSelectedHotImage, m_sSelectedPushedImage;
  DWORD m_dwSelectedBkColor = 0, m_dwSelectedTextColor = 0;
};

class CCheckBoxUI : public COptionUI {
 public:
  LPCWSTR GetClass() const override { return L"CheckBoxUI"; }
  LPCWSTR GetTagName() const override { return L"CheckBox"; }
  LPVOID GetInterface(LPCWSTR name) override;
  void SetCheck(bool check, bool notify = true) { Selected(check, notify); }
  bool GetCheck() const { return IsSelected(); }
  void PaintBkColor(host::display::Canvas& canvas) override;
  void PaintStatusImage(host::display::Canvas& canvas) override;
  void PaintText(host::display::Canvas& canvas) override;
};

class CEditUI : public CLabelUI {
 public:
  LPCWSTR GetClass() const override { return L"EditUI"; }
  LPCWSTR GetTagName() const override { return L"Edit"; }
  LPVOID GetInterface(LPCWSTR name) override;
  void SetText(LPCWSTR text) override;
  // What typing does: the text changes and "textchanged" is raised.
  void TypeText(LPCWSTR text);
  bool IsPasswordMode() const { return m_bPasswordMode; }
  void SetPasswordMode(bool yes) { m_bPasswordMode = yes; }
  void SetPasswordChar(wchar_t c) { m_cPasswordChar = c; }
  bool IsReadOnly() const { return m_bReadOnly; }
  void SetReadOnly(bool yes) { m_bReadOnly = yes; }
  bool IsNumberOnly() const { return m_bNumberOnly; }
  void SetNumberOnly(bool yes) { m_bNumberOnly = yes; }
  UINT GetMaxChar() const { return m_uMaxChar; }
  void SetMaxChar(UINT n) { m_uMaxChar = n; }
  bool IsMultiLine() const { return m_bMultiLine; }
  // Selects [start, end) in characters; end < 0 runs to the end.
  void SetSel(long start, long end);
  void SetSelAll() { SetSel(0, -1); }
  long GetCaret() const { return m_nCaret; }
  // The selected range, start <= end.
  void GetSel(long& start, long& end) const;
  void SetAttribute(LPCWSTR name, LPCWSTR value) override;
  std::wstring StateText() const override;
  UINT GetControlFlags() const override { return IsEnabled() ? UIFLAG_TABSTOP | UIFLAG_SETCURSOR : 0; }
  void DoEvent(TEventUI& event) override;
  void DoPaint(host::display::Canvas& canvas, const RECT& paint) override;
  // Where the caret is drawn, client coordinates (for the input method).
  RECT CaretRect() const { return m_rcCaret; }

 private:
  std::wstring display_text() const;
  RECT text_rect() const;
  // Replaces the selection with s (typing), keeping the limits.
  bool insert(const std::wstring& s);
  void erase_selection();
  void changed();
  long position_at(int x);
  bool m_bPasswordMode = false;
  wchar_t m_cPasswordChar = L'*';
  bool m_bReadOnly = false;
  bool m_bNumberOnly = false;
  bool m_bMultiLine = false;
  UINT m_uMaxChar = 255;
  long m_nCaret = 0;
  long m_nAnchor = 0;
  int m_nScrollX = 0;
  int m_nScrollY = 0;
  bool m_bSelecting = false;
  RECT m_rcCaret{0, 0, 0, 0};
  std::vector<int> m_offsets;  // caret offsets of the shown text, from the last paint
};

class CProgressUI : public CLabelUI {
 public:
  LPCWSTR GetClass() const override { return L"ProgressUI"; }
  LPCWSTR GetTagName() const override { return L"Progress"; }
  LPVOID GetInterface(LPCWSTR name) override;
  int GetValue() const { return m_nValue; }
  void SetValue(int v) { m_nValue = std::max(m_nMin, std::min(m_nMax, v)); }
  void SetMinValue(int v) { m_nMin = v; }
  void SetMaxValue(int v) { m_nMax = v; }
  int GetMinValue() const { return m_nMin; }
  int GetMaxValue() const { return m_nMax; }
  void SetAttribute(LPCWSTR name, LPCWSTR value) override;
  std::wstring StateText() const override;
  void PaintStatusImage(host::display::Canvas& canvas) override;

 private:
  int m_nMin = 0, m_nMax = 100, m_nValue = 0;
  DWORD m_dwForeColor = 0;
  CDuiString m_sForeImage;
};

// The animated image: the frames are not drawn; playing is a state.
class CGifAnimUI : public CControlUI {
 public:
  LPCWSTR GetClass() const override { return L"GifAnimUI"; }
  LPCWSTR GetTagName() const override { return L"GifAnim"; }
  LPVOID GetInterface(LPCWSTR name) override;
  void PlayGif() { m_bPlaying = true; }
  void PauseGif() { m_bPlaying = false; }
  void StopGif() { m_bPlaying = false; }
  bool IsPlaying() const { return m_bPlaying; }
  void SetAttribute(LPCWSTR name, LPCWSTR value) override;
  std::wstring StateText() const override;

 private:
  bool m_bPlaying = false;
};

// The web browser: records the page it was asked to show and loads it in
// the background as Internet Explorer would: a local file must exist, a web
// address must answer with status 200. A page that cannot be loaded is
// reported (GetNavigateError) and shown in the automation as "failed=".
class CWebBrowserUI : public CControlUI {
 public:
  CWebBrowserUI();
  ~CWebBrowserUI() override;
  LPCWSTR GetClass() const override { return L"WebBrowserUI"; }
  LPCWSTR GetTagName() const override { return L"WebBrowser"; }
  LPVOID GetInterface(LPCWSTR name) override;
  void Navigate2(LPCWSTR url);
  void NavigateUrl(LPCWSTR url) { Navigate2(url); }
  // Loads the current page again.
  void Refresh();
  void SetDelayCreate(bool delay = true) { m_bDelayCreate = delay; }
  bool IsDelayCreate() const { return m_bDelayCreate; }
  CDuiString GetUrl() const;
  std::vector<CDuiString> GetHistory() const;
  int GetRefreshCount() const;
  // -1 while the page loads, 0 when it was shown, else the failure: the HTTP
  // status, or INET_E_RESOURCE_NOT_FOUND (0x800C0005) when nothing answered.
  long GetNavigateError() const;
  // Waits up to `ms` for the current load; false when it still runs.
  bool WaitLoaded(DWORD ms) const;
  void SetHomePage(LPCWSTR url) { m_sHomePage = url; }
  CDuiString GetHomePage() const { return m_sHomePage; }
  void SetAttribute(LPCWSTR name, LPCWSTR value) override;
  std::wstring StateText() const override;
  // The page opens in the desktop's browser: a click on the control's link.
  UINT GetControlFlags() const override { return UIFLAG_SETCURSOR; }
  void DoEvent(TEventUI& event) override;
  void DoPaint(host::display::Canvas& canvas, const RECT& paint) override;
  // Where the link is drawn (client coordinates), from the last paint.
  RECT LinkRect() const { return m_rcLink; }

 private:
  struct Loader;
  void load(const std::wstring& url);
  CDuiString m_sHomePage;
  bool m_bDelayCreate = true;
  Loader* m_loader;
  RECT m_rcLink{0, 0, 0, 0};
};

class CListUI;

class IListItemUI {
 public:
  virtual ~IListItemUI() = default;
  virtual int GetIndex() const = 0;
  virtual void SetIndex(int index) = 0;
  virtual CListUI* GetOwner() = 0;
  virtual void SetOwner(CListUI* owner) = 0;
  virtual bool IsSelected() const = 0;
  virtual bool Select(bool select = true) = 0;
};

class CListHeaderItemUI : public CButtonUI {
 public:
  LPCWSTR GetClass() const override { return L"ListHeaderItemUI"; }
  LPCWSTR GetTagName() const override { return L"ListHeaderItem"; }
  LPVOID GetInterface(LPCWSTR name) override;
  UINT GetControlFlags() const override { return 0; }
  void PaintBkColor(host::display::Canvas& canvas) override;
  void PaintStatusImage(host::display::Canvas&) override {}
  void PaintText(host::display::Canvas& canvas) override;
  // A column given width="0" is a hidden separator, not a share of the width.
  bool IsSeparator() const;
};

class CListHeaderUI : public CHorizontalLayoutUI {
 public:
  LPCWSTR GetClass() const override { return L"ListHeaderUI"; }
  LPCWSTR GetTagName() const override { return L"ListHeader"; }
  LPVOID GetInterface(LPCWSTR name) override;
  void SetPos(RECT rc) override;
  SIZE EstimateSize(SIZE available) override;
  // The width of each header item after the last layout.
  std::vector<int> ColumnWidths() const;
};

// What every row of a list is: its index, its list and its selection. A
// selection goes through the list, which keeps one row selected; a click
// (Activate) tells "itemclick" and selects the row.
template <class Base>
class CListItemT : public Base, public IListItemUI {
 public:
  LPVOID GetInterface(LPCWSTR name) override;
  int GetIndex() const override { return m_iIndex; }
  void SetIndex(int index) override { m_iIndex = index; }
  CListUI* GetOwner() override { return m_pOwner; }
  void SetOwner(CListUI* owner) override { m_pOwner = owner; }
  bool IsSelected() const override { return m_bSelected; }
  bool Select(bool select = true) override;
  bool Activate() override;
  std::wstring StateText() const override;
  void DoEvent(TEventUI& event) override;
  void PaintBkColor(host::display::Canvas& canvas) override;

 protected:
  int m_iIndex = -1;
  CListUI* m_pOwner = nullptr;
  bool m_bSelected = false;
};

// A row that holds other controls.
class CListContainerElementUI : public CListItemT<CHorizontalLayoutUI> {
 public:
  LPCWSTR GetClass() const override { return L"ListContainerElementUI"; }
  LPCWSTR GetTagName() const override { return L"ListContainerElement"; }
  LPVOID GetInterface(LPCWSTR name) override;
  SIZE EstimateSize(SIZE available) override;
  void SetPos(RECT rc) override;
};

// A row of texts, one per column.
class CListLabelElementUI : public CListItemT<CLabelUI> {
 public:
  LPCWSTR GetClass() const override { return L"ListLabelElementUI"; }
  LPCWSTR GetTagName() const override { return L"ListLabelElement"; }
  LPVOID GetInterface(LPCWSTR name) override;
  SIZE EstimateSize(SIZE available) override;
  void PaintText(host::display::Canvas& canvas) override;
};

class CListTextElementUI : public CListLabelElementUI {
 public:
  LPCWSTR GetClass() const override { return L"ListTextElementUI"; }
  LPCWSTR GetTagName() const override { return L"ListTextElement"; }
  LPVOID GetInterface(LPCWSTR name) override;
  LPCWSTR GetText(int column) const;
  void SetText(int column, LPCWSTR text);
  using CListLabelElementUI::GetText;
  using CListLabelElementUI::SetText;
  int GetColumnCount() const { return static_cast<int>(m_columns.size()); }
  void PaintText(host::display::Canvas& canvas) override;

 private:
  std::vector<CDuiString> m_columns;
};

// The list: an optional header and rows (list elements or any control).
class CListUI : public CVerticalLayoutUI {
 public:
  CListUI();
  ~CListUI() override;
  LPCWSTR GetClass() const override { return L"ListUI"; }
  LPCWSTR GetTagName() const override { return L"List"; }
  LPVOID GetInterface(LPCWSTR name) override;
  CListHeaderUI* GetHeader() const { return m_pHeader; }
  bool Add(CControlUI* control) override;
  bool AddAt(CControlUI* control, int index) override;
  bool Remove(CControlUI* control) override;
  bool RemoveAt(int index) override;
  void RemoveAll() override;
  int GetCurSel() const { return m_iCurSel; }
  bool SelectItem(int index, bool take_focus = false);
  // Scrolls so that the row is in view.
  void EnsureVisible(int index);
  void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
  CControlUI* FindControl(FINDCONTROLPROC proc, LPVOID data, UINT flags) override;
  void SetAttribute(LPCWSTR name, LPCWSTR value) override;
  void SetPos(RECT rc) override;
  CControlUI* HitTest(POINT pt) override;
  void DoEvent(TEventUI& event) override;
  void DoPaint(host::display::Canvas& canvas, const RECT& paint) override;
  int GetScrollPos() const { return m_nScrollY; }
  int GetScrollRange() const { return std::max(0, m_nContentHeight - (m_rcRows.bottom - m_rcRows.top)); }
  void SetScrollPos(int y);
  // Where the rows are shown (client coordinates), below the header.
  RECT GetRowsRect() const { return m_rcRows; }
  // Row colours: the row state's background and text colours (0: none).
  DWORD ItemBkColor(int index, bool selected, bool hot) const;
  DWORD ItemTextColor(bool selected, bool hot) const;
  std::vector<int> ColumnWidths() const;

 private:
  void renumber();
  RECT scrollbar_rect() const;
  RECT thumb_rect() const;
  CListHeaderUI* m_pHeader = nullptr;
  int m_iCurSel = -1;
  int m_nScrollY = 0;
  int m_nContentHeight = 0;
  RECT m_rcRows{0, 0, 0, 0};
  bool m_bDragThumb = false;
  int m_nDragFrom = 0, m_nDragScroll = 0;
  DWORD m_dwItemBkColor = 0, m_dwItemAltBkColor = 0xFFF8F9FB, m_dwItemSelectedBkColor = 0xFFDDEBF8,
        m_dwItemHotBkColor = 0xFFEEF5FC, m_dwItemTextColor = 0, m_dwItemSelectedTextColor = 0,
        m_dwItemHotTextColor = 0, m_dwItemLineColor = 0xFFE6E9EE;
  bool m_bAltBk = false;
  bool m_bScrollbar = true;
};

}  // namespace DuiLib
