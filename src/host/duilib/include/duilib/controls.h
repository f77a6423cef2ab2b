// DuiLib controls, headless: each keeps its name, text, state and every
// attribute it was given, and raises the notifications a user's action would.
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

namespace DuiLib {

class CControlUI;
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
  void SetPadding(RECT rc) { m_rcPadding = rc; }
  int GetFixedWidth() const { return m_cxyFixed.cx; }
  void SetFixedWidth(int cx) { m_cxyFixed.cx = cx; }
  int GetFixedHeight() const { return m_cxyFixed.cy; }
  void SetFixedHeight(int cy) { m_cxyFixed.cy = cy; }
  RECT GetPos() const { return m_rcItem; }
  void SetPos(RECT rc) { m_rcItem = rc; }
  DWORD GetBkColor() const { return m_dwBackColor; }
  void SetBkColor(DWORD c) { m_dwBackColor = c; }
  CDuiString GetBkImage() const { return m_sBkImage; }
  void SetBkImage(LPCWSTR image) { m_sBkImage = image; }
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
  void NeedUpdate() {}
  void NeedParentUpdate() {}
  void Invalidate() {}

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
  RECT m_rcPadding{0, 0, 0, 0};
  RECT m_rcItem{0, 0, 0, 0};
  SIZE m_cxyFixed{0, 0};
  DWORD m_dwBackColor = 0;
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

 protected:
  std::vector<CControlUI*> m_items;
  bool m_bAutoDestroy = true;
  RECT m_rcInset{0, 0, 0, 0};
  int m_iChildPadding = 0;
};

class CVerticalLayoutUI : public CContainerUI {
 public:
  LPCWSTR GetClass() const override { return L"VerticalLayoutUI"; }
  LPCWSTR GetTagName() const override { return L"VerticalLayout"; }
  LPVOID GetInterface(LPCWSTR name) override;
};

class CHorizontalLayoutUI : public CContainerUI {
 public:
  LPCWSTR GetClass() const override { return L"HorizontalLayoutUI"; }
  LPCWSTR GetTagName() const override { return L"HorizontalLayout"; }
  LPVOID GetInterface(LPCWSTR name) override;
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
  void SetAttribute(LPCWSTR name, LPCWSTR value) override;

 protected:
  DWORD m_dwTextColor = 0;
  DWORD m_dwDisabledTextColor = 0;
  UINT m_uTextStyle = DT_VCENTER | DT_SINGLELINE;
  int m_iFont = -1;
  bool m_bShowHtml = false;
  bool m_bEnableEffect = false;
};

// A text that may carry links; clicking it raises "link".
class CTextUI : public CLabelUI {
 public:
  LPCWSTR GetClass() const override { return L"TextUI"; }
  LPCWSTR GetTagName() const override { return L"Text"; }
  LPVOID GetInterface(LPCWSTR name) override;
  bool Activate() override;
};

class CButtonUI : public CLabelUI {
 public:
  CButtonUI() { m_uTextStyle = DT_SINGLELINE | DT_VCENTER | DT_CENTER; }
  LPCWSTR GetClass() const override { return L"ButtonUI"; }
  LPCWSTR GetTagName() const override { return L"Button"; }
  LPVOID GetInterface(LPCWSTR name) override;
  bool Activate() override;
  void SetNormalImage(LPCWSTR image) { m_sNormalImage = image; }
  CDuiString GetNormalImage() const { return m_sNormalImage; }
  void SetHotImage(LPCWSTR) {}
  void SetPushedImage(LPCWSTR) {}
  void SetAttribute(LPCWSTR name, LPCWSTR value) override;

 protected:
  CDuiString m_sNormalImage;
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

 protected:
  bool m_bSelected = false;
  CDuiString m_sGroupName;
};

class CCheckBoxUI : public COptionUI {
 public:
  LPCWSTR GetClass() const override { return L"CheckBoxUI"; }
  LPCWSTR GetTagName() const override { return L"CheckBox"; }
  LPVOID GetInterface(LPCWSTR name) override;
  void SetCheck(bool check, bool notify = true) { Selected(check, notify); }
  bool GetCheck() const { return IsSelected(); }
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
  void SetSel(long, long) {}
  void SetAttribute(LPCWSTR name, LPCWSTR value) override;
  std::wstring StateText() const override;

 private:
  bool m_bPasswordMode = false;
  wchar_t m_cPasswordChar = L'*';
  bool m_bReadOnly = false;
  bool m_bNumberOnly = false;
  UINT m_uMaxChar = 255;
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

 private:
  int m_nMin = 0, m_nMax = 100, m_nValue = 0;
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

 private:
  struct Loader;
  void load(const std::wstring& url);
  CDuiString m_sHomePage;
  bool m_bDelayCreate = true;
  Loader* m_loader;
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
};

class CListHeaderUI : public CHorizontalLayoutUI {
 public:
  LPCWSTR GetClass() const override { return L"ListHeaderUI"; }
  LPCWSTR GetTagName() const override { return L"ListHeader"; }
  LPVOID GetInterface(LPCWSTR name) override;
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
};

// A row of texts, one per column.
class CListLabelElementUI : public CListItemT<CLabelUI> {
 public:
  LPCWSTR GetClass() const override { return L"ListLabelElementUI"; }
  LPCWSTR GetTagName() const override { return L"ListLabelElement"; }
  LPVOID GetInterface(LPCWSTR name) override;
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
  void EnsureVisible(int) {}
  void SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init = true) override;
  CControlUI* FindControl(FINDCONTROLPROC proc, LPVOID data, UINT flags) override;

 private:
  void renumber();
  CListHeaderUI* m_pHeader = nullptr;
  int m_iCurSel = -1;
};

}  // namespace DuiLib
