// The controls.
#include "host/extras.h"
#include <cwchar>
#include <cwctype>

#include "duilib/controls.h"

namespace DuiLib {

namespace {
bool is(LPCWSTR a, LPCWSTR b) { return a && b && std::wcscmp(a, b) == 0; }
bool truthy(LPCWSTR v) { return is(v, L"true"); }
int to_int(LPCWSTR v) { return v ? static_cast<int>(std::wcstol(v, nullptr, 10)) : 0; }
}  // namespace

DWORD ParseColor(LPCWSTR value) {
  if (!value) return 0;
  while (*value == L' ' || *value == L'#') ++value;
  if (value[0] == L'0' && (value[1] == L'x' || value[1] == L'X')) value += 2;
  return static_cast<DWORD>(std::wcstoul(value, nullptr, 16));
}

RECT ParseRect(LPCWSTR value) {
  RECT rc{0, 0, 0, 0};
  if (!value) return rc;
  wchar_t* end = nullptr;
  LONG* parts[] = {&rc.left, &rc.top, &rc.right, &rc.bottom};
  const wchar_t* p = value;
  for (LONG* part : parts) {
    *part = static_cast<LONG>(std::wcstol(p, &end, 10));
    if (!end || *end != L',') break;
    p = end + 1;
  }
  return rc;
}

// --- CControlUI ------------------------------------------------------------

CControlUI::CControlUI() = default;

CControlUI::~CControlUI() {
  if (!m_pManager) return;
  m_pManager->ReapObjects(this);
  if (m_pManager->m_pRoot == this) m_pManager->m_pRoot = nullptr;
}

LPVOID CControlUI::GetInterface(LPCWSTR name) {
  return is(name, L"Control") ? this : nullptr;
}

void CControlUI::SetText(LPCWSTR text) {
  if (m_sText == text) return;
  m_sText = text;
  Invalidate();
}

void CControlUI::SetName(LPCWSTR name) {
  if (m_sName == name) return;
  m_sName = name;
  if (m_pManager) m_pManager->RenameControl(this, name);
}

void CControlUI::SetVisible(bool visible) {
  if (m_bVisible == visible) return;
  m_bVisible = visible;
  NeedParentUpdate();
}

void CControlUI::NeedUpdate() {
  if (m_pManager) m_pManager->NeedUpdate();
}

// Any change of size or visibility lays the whole window out again: its
// trees are small, and it keeps every container's sharing right.
void CControlUI::NeedParentUpdate() { NeedUpdate(); }

void CControlUI::Invalidate() {
  if (m_pManager) m_pManager->Invalidate(m_rcItem);
}

void CControlUI::SetPadding(RECT rc) {
  m_rcPadding = rc;
  NeedParentUpdate();
}
void CControlUI::SetFixedWidth(int cx) {
  m_cxyFixed.cx = std::max(0, cx);
  NeedParentUpdate();
}
void CControlUI::SetFixedHeight(int cy) {
  m_cxyFixed.cy = std::max(0, cy);
  NeedParentUpdate();
}
void CControlUI::SetMinWidth(int cx) {
  m_cxyMin.cx = std::max(0, cx);
  NeedParentUpdate();
}
void CControlUI::SetMaxWidth(int cx) {
  m_cxyMax.cx = std::max(0, cx);
  NeedParentUpdate();
}
void CControlUI::SetMinHeight(int cy) {
  m_cxyMin.cy = std::max(0, cy);
  NeedParentUpdate();
}
void CControlUI::SetMaxHeight(int cy) {
  m_cxyMax.cy = std::max(0, cy);
  NeedParentUpdate();
}
void CControlUI::SetFloat(bool yes) {
  m_bFloat = yes;
  NeedParentUpdate();
}
void CControlUI::SetFixedXY(SIZE xy) {
  m_cXY = xy;
  NeedParentUpdate();
}
void CControlUI::SetBkColor(DWORD c) {
  m_dwBackColor = c;
  Invalidate();
}
void CControlUI::SetBkColor2(DWORD c) {
  m_dwBackColor2 = c;
  Invalidate();
}
void CControlUI::SetBkImage(LPCWSTR image) {
  m_sBkImage = image;
  Invalidate();
}
void CControlUI::SetBorderColor(DWORD c) {
  m_dwBorderColor = c;
  Invalidate();
}
void CControlUI::SetFocusBorderColor(DWORD c) {
  m_dwFocusBorderColor = c;
  Invalidate();
}
void CControlUI::SetBorderSize(int n) {
  m_nBorderSize = std::max(0, n);
  Invalidate();
}
void CControlUI::SetBorderRound(SIZE cxy) {
  m_cxyBorderRound = cxy;
  Invalidate();
}

void CControlUI::SetFocus() {
  if (m_pManager) m_pManager->SetFocus(this);
}

CDuiString CControlUI::GetVirtualWnd() const {
  if (!m_sVirtualWnd.IsEmpty()) return m_sVirtualWnd;
  return m_pParent ? m_pParent->GetVirtualWnd() : CDuiString();
}

void CControlUI::SetAttribute(LPCWSTR name, LPCWSTR value) {
  if (!name) return;
  value = value ? value : L"";
  bool kept = false;
  for (auto& a : m_attributes) {
    if (a.first == name) {
      a.second = value;
      kept = true;
    }
  }
  if (!kept) m_attributes.emplace_back(name, value);
  if (is(name, L"name")) SetName(value);
  else if (is(name, L"text")) SetText(value);
  else if (is(name, L"tooltip")) SetToolTip(value);
  else if (is(name, L"userdata")) SetUserData(value);
  else if (is(name, L"visible")) SetVisible(truthy(value));
  else if (is(name, L"enabled")) SetEnabled(truthy(value));
  else if (is(name, L"mouse")) SetMouseEnabled(truthy(value));
  else if (is(name, L"padding")) SetPadding(ParseRect(value));
  else if (is(name, L"width")) SetFixedWidth(to_int(value));
  else if (is(name, L"height")) SetFixedHeight(to_int(value));
  else if (is(name, L"pos")) {
    // A fixed position inside the parent (used when floating) and a fixed size.
    RECT rc = ParseRect(value);
    m_cXY = SIZE{rc.left, rc.top};
    if (rc.right > rc.left) m_cxyFixed.cx = rc.right - rc.left;
    if (rc.bottom > rc.top) m_cxyFixed.cy = rc.bottom - rc.top;
    m_rcItem = rc;
    NeedParentUpdate();
  }
  else if (is(name, L"float")) SetFloat(truthy(value));
  else if (is(name, L"minwidth")) SetMinWidth(to_int(value));
  else if (is(name, L"maxwidth")) SetMaxWidth(to_int(value));
  else if (is(name, L"minheight")) SetMinHeight(to_int(value));
  else if (is(name, L"maxheight")) SetMaxHeight(to_int(value));
  else if (is(name, L"bkcolor")) SetBkColor(ParseColor(value));
  else if (is(name, L"bkcolor2")) SetBkColor2(ParseColor(value));
  else if (is(name, L"bordercolor")) SetBorderColor(ParseColor(value));
  else if (is(name, L"focusbordercolor")) SetFocusBorderColor(ParseColor(value));
  else if (is(name, L"bordersize")) SetBorderSize(to_int(value));
  else if (is(name, L"borderround")) {
    RECT rc = ParseRect(value);
    SetBorderRound(SIZE{rc.left, rc.top});
  }
  else if (is(name, L"bkimage")) SetBkImage(value);
  else if (is(name, L"virtualwnd")) SetVirtualWnd(value);
}

CDuiString CControlUI::GetAttribute(LPCWSTR name) const {
  for (auto& a : m_attributes)
    if (a.first == name) return a.second;
  return CDuiString();
}

CControlUI* CControlUI::ApplyAttributeList(LPCWSTR list) {
  // name="value" name2="value2"
  std::wstring s(list ? list : L"");
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && std::iswspace(s[i])) ++i;
    size_t eq = s.find(L'=', i);
    if (eq == std::wstring::npos) break;
    std::wstring key = s.substr(i, eq - i);
    while (!key.empty() && std::iswspace(key.back())) key.pop_back();
    size_t q = s.find_first_of(L"\"'", eq);
    if (q == std::wstring::npos) break;
    size_t end = s.find(s[q], q + 1);
    if (end == std::wstring::npos) break;
    SetAttribute(key.c_str(), s.substr(q + 1, end - q - 1).c_str());
    i = end + 1;
  }
  return this;
}

void CControlUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  m_pManager = manager;
  m_pParent = parent;
  if (init && manager) Init();
}

CControlUI* CControlUI::FindControl(FINDCONTROLPROC proc, LPVOID data, UINT flags) {
  if ((flags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
  if ((flags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
  return proc(this, data);
}

void CControlUI::Init() { DoInit(); }

bool CControlUI::Activate() {
  for (const CControlUI* c = this; c; c = c->GetParent())
    if (!c->IsVisible()) return false;
  return IsEnabled();
}

std::wstring CControlUI::StateText() const {
  std::wstring s;
  if (!m_bVisible) s += L"hidden";
  if (!m_bEnabled) s += s.empty() ? L"disabled" : L",disabled";
  return s;
}

// --- containers --------------------------------------------------------------

CContainerUI::~CContainerUI() { RemoveAll(); }

LPVOID CContainerUI::GetInterface(LPCWSTR name) {
  if (is(name, L"IContainer")) return static_cast<IContainerUI*>(this);
  if (is(name, L"Container")) return this;
  return CControlUI::GetInterface(name);
}

CControlUI* CContainerUI::GetItemAt(int index) const {
  return index >= 0 && index < GetCount() ? m_items[static_cast<size_t>(index)] : nullptr;
}

int CContainerUI::GetItemIndex(CControlUI* control) const {
  for (size_t i = 0; i < m_items.size(); ++i)
    if (m_items[i] == control) return static_cast<int>(i);
  return -1;
}

bool CContainerUI::SetItemIndex(CControlUI* control, int index) {
  int at = GetItemIndex(control);
  if (at < 0 || index < 0 || index >= GetCount()) return false;
  m_items.erase(m_items.begin() + at);
  m_items.insert(m_items.begin() + index, control);
  return true;
}

bool CContainerUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

bool CContainerUI::AddAt(CControlUI* control, int index) {
  if (!control || index < 0 || index > GetCount()) return false;
  if (m_pManager) {
    m_pManager->InitControls(control, this);
  } else {
    control->SetManager(nullptr, this, false);
  }
  if (!IsVisible()) control->SetInternVisible(false);
  m_items.insert(m_items.begin() + index, control);
  // A control added after the window was laid out is laid out with the rest.
  if (IsVisible()) NeedUpdate();
  return true;
}

bool CContainerUI::Remove(CControlUI* control) { return RemoveAt(GetItemIndex(control)); }

bool CContainerUI::RemoveAt(int index) {
  CControlUI* c = GetItemAt(index);
  if (!c) return false;
  m_items.erase(m_items.begin() + index);
  if (m_bAutoDestroy) {
    delete c;
  } else if (m_pManager) {
    m_pManager->ReapObjects(c);
  }
  NeedUpdate();
  return true;
}

void CContainerUI::RemoveAll() {
  std::vector<CControlUI*> items;
  items.swap(m_items);
  for (CControlUI* c : items) {
    if (m_bAutoDestroy) {
      delete c;
    } else if (m_pManager) {
      m_pManager->ReapObjects(c);
    }
  }
  NeedUpdate();
}

void CContainerUI::SetAttribute(LPCWSTR name, LPCWSTR value) {
  if (is(name, L"inset")) SetInset(ParseRect(value));
  else if (is(name, L"childpadding")) SetChildPadding(to_int(value));
  else if (is(name, L"mousechild")) SetMouseChildEnabled(truthy(value));
  CControlUI::SetAttribute(name, value);
}

void CContainerUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  for (CControlUI* c : m_items) c->SetManager(manager, this, init);
  CControlUI::SetManager(manager, parent, init);
}

CControlUI* CContainerUI::FindControl(FINDCONTROLPROC proc, LPVOID data, UINT flags) {
  if ((flags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
  if ((flags & UIFIND_ENABLED) && !IsEnabled()) return nullptr;
  if (CControlUI* r = proc(this, data)) return r;
  for (CControlUI* c : std::vector<CControlUI*>(m_items))
    if (CControlUI* r = c->FindControl(proc, data, flags)) return r;
  return nullptr;
}

void CContainerUI::SetVisible(bool visible) {
  CControlUI::SetVisible(visible);
  for (CControlUI* c : m_items) c->SetInternVisible(IsVisible());
}

void CContainerUI::SetInternVisible(bool visible) {
  CControlUI::SetInternVisible(visible);
  for (CControlUI* c : m_items) c->SetInternVisible(IsVisible());
}

LPVOID CVerticalLayoutUI::GetInterface(LPCWSTR name) {
  return is(name, L"VerticalLayout") ? this : CContainerUI::GetInterface(name);
}

LPVOID CHorizontalLayoutUI::GetInterface(LPCWSTR name) {
  return is(name, L"HorizontalLayout") ? this : CContainerUI::GetInterface(name);
}

LPVOID CTabLayoutUI::GetInterface(LPCWSTR name) {
  return is(name, L"TabLayout") ? this : CContainerUI::GetInterface(name);
}

void CTabLayoutUI::show_only_current() {
  for (int i = 0; i < GetCount(); ++i) GetItemAt(i)->SetVisible(i == m_iCurSel);
}

bool CTabLayoutUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

bool CTabLayoutUI::AddAt(CControlUI* control, int index) {
  if (!CContainerUI::AddAt(control, index)) return false;
  if (m_iCurSel < 0) m_iCurSel = index;
  show_only_current();
  return true;
}

bool CTabLayoutUI::Remove(CControlUI* control) {
  int at = GetItemIndex(control);
  if (!CContainerUI::Remove(control)) return false;
  if (GetCount() == 0) m_iCurSel = -1;
  else if (at < m_iCurSel || m_iCurSel >= GetCount()) m_iCurSel = std::max(0, m_iCurSel - 1);
  show_only_current();
  return true;
}

void CTabLayoutUI::RemoveAll() {
  m_iCurSel = -1;
  CContainerUI::RemoveAll();
}

bool CTabLayoutUI::SelectItem(int index) {
  if (index < 0 || index >= GetCount()) return false;
  if (index == m_iCurSel) return true;
  int old = m_iCurSel;
  m_iCurSel = index;
  show_only_current();
  if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_TABSELECT, static_cast<WPARAM>(index), old);
  return true;
}

bool CTabLayoutUI::SelectItem(CControlUI* control) { return SelectItem(GetItemIndex(control)); }

void CTabLayoutUI::SetAttribute(LPCWSTR name, LPCWSTR value) {
  CContainerUI::SetAttribute(name, value);
  if (is(name, L"selectedid")) {
    m_iCurSel = to_int(value);
    show_only_current();
  }
}

// --- labels and buttons --------------------------------------------------------

LPVOID CLabelUI::GetInterface(LPCWSTR name) {
  return is(name, L"Label") ? this : CControlUI::GetInterface(name);
}

void CLabelUI::SetAttribute(LPCWSTR name, LPCWSTR value) {
  CControlUI::SetAttribute(name, value);
  if (is(name, L"textcolor")) {
    SetTextColor(ParseColor(value));
  } else if (is(name, L"disabledtextcolor")) {
    SetDisabledTextColor(ParseColor(value));
  } else if (is(name, L"align")) {
    std::wstring v(value ? value : L"");
    if (v.find(L"left") != std::wstring::npos) m_uTextStyle = (m_uTextStyle & ~(DT_CENTER | DT_RIGHT)) | DT_LEFT;
    if (v.find(L"center") != std::wstring::npos) m_uTextStyle = (m_uTextStyle & ~(DT_LEFT | DT_RIGHT)) | DT_CENTER;
    if (v.find(L"right") != std::wstring::npos) m_uTextStyle = (m_uTextStyle & ~(DT_LEFT | DT_CENTER)) | DT_RIGHT;
  } else if (is(name, L"valign")) {
    std::wstring v(value ? value : L"");
    m_uTextStyle &= ~static_cast<UINT>(DT_TOP | DT_VCENTER | DT_BOTTOM);
    m_uTextStyle |= v == L"top" ? DT_TOP : v == L"bottom" ? DT_BOTTOM : DT_VCENTER;
  } else if (is(name, L"font")) {
    SetFont(to_int(value));
  } else if (is(name, L"showhtml")) {
    SetShowHtml(truthy(value));
  } else if (is(name, L"endellipsis")) {
    m_uTextStyle = truthy(value) ? (m_uTextStyle | DT_END_ELLIPSIS) : (m_uTextStyle & ~DT_END_ELLIPSIS);
  } else if (is(name, L"wordbreak") || is(name, L"multiline")) {
    m_uTextStyle = truthy(value) ? ((m_uTextStyle | DT_WORDBREAK) & ~static_cast<UINT>(DT_SINGLELINE))
                                 : ((m_uTextStyle & ~static_cast<UINT>(DT_WORDBREAK)) | DT_SINGLELINE);
  } else if (is(name, L"textpadding")) {
    SetTextPadding(ParseRect(value));
  }
  Invalidate();
}

void CLabelUI::SetTextPadding(RECT rc) {
  m_rcTextPadding = rc;
  Invalidate();
}

LPVOID CTextUI::GetInterface(LPCWSTR name) { return is(name, L"Text") ? this : CLabelUI::GetInterface(name); }

bool CTextUI::Activate() {
  if (!CLabelUI::Activate()) return false;
  if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_LINK);
  return true;
}

LPVOID CButtonUI::GetInterface(LPCWSTR name) {
  return is(name, L"Button") ? this : CLabelUI::GetInterface(name);
}

bool CButtonUI::Activate() {
  if (!CLabelUI::Activate()) return false;
  if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_CLICK);
  return true;
}

void CButtonUI::SetNormalImage(LPCWSTR image) {
  m_sNormalImage = image;
  Invalidate();
}
void CButtonUI::SetHotImage(LPCWSTR image) {
  m_sHotImage = image;
  Invalidate();
}
void CButtonUI::SetPushedImage(LPCWSTR image) {
  m_sPushedImage = image;
  Invalidate();
}

void CButtonUI::SetAttribute(LPCWSTR name, LPCWSTR value) {
  CLabelUI::SetAttribute(name, value);
  if (is(name, L"normalimage")) SetNormalImage(value);
  else if (is(name, L"hotimage")) SetHotImage(value);
  else if (is(name, L"pushedimage")) SetPushedImage(value);
  else if (is(name, L"focusedimage")) m_sFocusedImage = value;
  else if (is(name, L"disabledimage")) m_sDisabledImage = value;
  else if (is(name, L"foreimage")) m_sForeImage = value;
  else if (is(name, L"hotforeimage")) m_sHotForeImage = value;
  else if (is(name, L"hotbkcolor")) m_dwHotBkColor = ParseColor(value);
  else if (is(name, L"pushedbkcolor")) m_dwPushedBkColor = ParseColor(value);
  else if (is(name, L"disabledbkcolor")) m_dwDisabledBkColor = ParseColor(value);
  else if (is(name, L"hottextcolor")) m_dwHotTextColor = ParseColor(value);
  else if (is(name, L"pushedtextcolor")) m_dwPushedTextColor = ParseColor(value);
  else if (is(name, L"focusedtextcolor")) m_dwFocusedTextColor = ParseColor(value);
}

COptionUI::~COptionUI() = default;

LPVOID COptionUI::GetInterface(LPCWSTR name) {
  return is(name, L"Option") ? this : CButtonUI::GetInterface(name);
}

namespace {
struct GroupVisit {
  COptionUI* self;
  CDuiString group;
  bool notify;
};
CControlUI* deselect_in_group(CControlUI* c, LPVOID data) {
  auto* g = static_cast<GroupVisit*>(data);
  auto* o = static_cast<COptionUI*>(c->GetInterface(L"Option"));
  if (o && o != g->self && o->GetGroup() == g->group && o->IsSelected()) o->Selected(false, g->notify);
  return nullptr;
}
}  // namespace

void COptionUI::Selected(bool selected, bool notify) {
  if (m_bSelected == selected) return;
  m_bSelected = selected;
  Invalidate();
  if (selected && !m_sGroupName.IsEmpty() && m_pManager && m_pManager->GetRoot()) {
    GroupVisit g{this, m_sGroupName, notify};
    m_pManager->GetRoot()->FindControl(deselect_in_group, &g, UIFIND_ALL);
  }
  if (notify && m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_SELECTCHANGED);
}

bool COptionUI::Activate() {
  if (!CButtonUI::Activate()) return false;
  Selected(m_sGroupName.IsEmpty() ? !m_bSelected : true);
  return true;
}

void COptionUI::SetAttribute(LPCWSTR name, LPCWSTR value) {
  CButtonUI::SetAttribute(name, value);
  if (is(name, L"group")) SetGroup(value);
  else if (is(name, L"selected")) m_bSelected = truthy(value);  // no notification while building
  else if (is(name, L"selectedimage")) m_sSelectedImage = value;
  else if (is(name, L"selectedhotimage")) m_sSelectedHotImage = value;
  else if (is(name, L"selectedpushedimage")) m_sSelectedPushedImage = value;
  else if (is(name, L"selectedbkcolor")) m_dwSelectedBkColor = ParseColor(value);
  else if (is(name, L"selectedtextcolor")) m_dwSelectedTextColor = ParseColor(value);
}

std::wstring COptionUI::StateText() const {
  std::wstring s = CButtonUI::StateText();
  if (m_bSelected) s += s.empty() ? L"selected" : L",selected";
  return s;
}

LPVOID CCheckBoxUI::GetInterface(LPCWSTR name) {
  return is(name, L"CheckBox") ? this : COptionUI::GetInterface(name);
}

LPVOID CEditUI::GetInterface(LPCWSTR name) { return is(name, L"Edit") ? this : CLabelUI::GetInterface(name); }

void CEditUI::SetText(LPCWSTR text) {
  std::wstring t(text ? text : L"");
  if (t.size() > m_uMaxChar) t.resize(m_uMaxChar);
  CLabelUI::SetText(t.c_str());
  m_nCaret = m_nAnchor = static_cast<long>(m_sText.GetLength());
}

void CEditUI::SetSel(long start, long end) {
  const long n = m_sText.GetLength();
  if (end < 0 || end > n) end = n;
  start = std::max(0L, std::min(start, n));
  m_nAnchor = start;
  m_nCaret = end;
  Invalidate();
}

void CEditUI::GetSel(long& start, long& end) const {
  start = std::min(m_nAnchor, m_nCaret);
  end = std::max(m_nAnchor, m_nCaret);
}

void CEditUI::TypeText(LPCWSTR text) {
  SetText(text);
  if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_TEXTCHANGED);
}

void CEditUI::SetAttribute(LPCWSTR name, LPCWSTR value) {
  if (is(name, L"maxchar")) SetMaxChar(static_cast<UINT>(to_int(value)));
  CLabelUI::SetAttribute(name, value);
  if (is(name, L"password")) SetPasswordMode(truthy(value));
  else if (is(name, L"readonly")) SetReadOnly(truthy(value));
  else if (is(name, L"numberonly")) SetNumberOnly(truthy(value));
  else if (is(name, L"passwordchar") && value && *value) SetPasswordChar(*value);
  else if (is(name, L"multiline")) m_bMultiLine = truthy(value);
}

std::wstring CEditUI::StateText() const {
  std::wstring s = CLabelUI::StateText();
  if (m_bPasswordMode) s += s.empty() ? L"password" : L",password";
  if (m_bReadOnly) s += s.empty() ? L"readonly" : L",readonly";
  return s;
}

LPVOID CProgressUI::GetInterface(LPCWSTR name) {
  return is(name, L"Progress") ? this : CLabelUI::GetInterface(name);
}

void CProgressUI::SetAttribute(LPCWSTR name, LPCWSTR value) {
  CLabelUI::SetAttribute(name, value);
  if (is(name, L"min")) SetMinValue(to_int(value));
  else if (is(name, L"max")) SetMaxValue(to_int(value));
  else if (is(name, L"value")) SetValue(to_int(value));
  else if (is(name, L"forecolor")) m_dwForeColor = ParseColor(value);
  else if (is(name, L"foreimage")) m_sForeImage = value;
}

std::wstring CProgressUI::StateText() const {
  std::wstring s = CLabelUI::StateText();
  return s + (s.empty() ? L"" : L",") + std::to_wstring(m_nValue) + L"/" + std::to_wstring(m_nMax);
}

LPVOID CGifAnimUI::GetInterface(LPCWSTR name) {
  return is(name, L"GifAnim") ? this : CControlUI::GetInterface(name);
}

void CGifAnimUI::SetAttribute(LPCWSTR name, LPCWSTR value) {
  CControlUI::SetAttribute(name, value);
  if (is(name, L"autoplay")) m_bPlaying = truthy(value);
}

std::wstring CGifAnimUI::StateText() const {
  std::wstring s = CControlUI::StateText();
  return m_bPlaying ? s + (s.empty() ? L"playing" : L",playing") : s;
}

// --- lists -----------------------------------------------------------------

LPVOID CListHeaderItemUI::GetInterface(LPCWSTR name) {
  return is(name, L"ListHeaderItem") ? this : CButtonUI::GetInterface(name);
}

LPVOID CListHeaderUI::GetInterface(LPCWSTR name) {
  return is(name, L"ListHeader") ? this : CHorizontalLayoutUI::GetInterface(name);
}

template <class Base>
LPVOID CListItemT<Base>::GetInterface(LPCWSTR name) {
  if (is(name, L"ListItem")) return static_cast<IListItemUI*>(this);
  return Base::GetInterface(name);
}

template <class Base>
bool CListItemT<Base>::Select(bool select) {
  if (m_bSelected == select) return true;
  if (select && m_pOwner) return m_pOwner->SelectItem(m_iIndex);
  m_bSelected = select;
  this->Invalidate();
  return true;
}

template <class Base>
bool CListItemT<Base>::Activate() {
  if (!Base::Activate()) return false;
  if (this->m_pManager) this->m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMCLICK);
  if (m_pOwner) m_pOwner->SelectItem(m_iIndex);
  return true;
}

template <class Base>
std::wstring CListItemT<Base>::StateText() const {
  std::wstring s = Base::StateText();
  return m_bSelected ? s + (s.empty() ? L"selected" : L",selected") : s;
}

template class CListItemT<CHorizontalLayoutUI>;
template class CListItemT<CLabelUI>;

LPVOID CListContainerElementUI::GetInterface(LPCWSTR name) {
  return is(name, L"ListContainerElement") ? this : CListItemT::GetInterface(name);
}

LPVOID CListLabelElementUI::GetInterface(LPCWSTR name) {
  return is(name, L"ListLabelElement") ? this : CListItemT::GetInterface(name);
}

LPVOID CListTextElementUI::GetInterface(LPCWSTR name) {
  return is(name, L"ListTextElement") ? this : CListLabelElementUI::GetInterface(name);
}

LPCWSTR CListTextElementUI::GetText(int column) const {
  if (column < 0 || column >= GetColumnCount()) return L"";
  return m_columns[static_cast<size_t>(column)].GetData();
}

void CListTextElementUI::SetText(int column, LPCWSTR text) {
  if (column < 0) return;
  if (column >= GetColumnCount()) m_columns.resize(static_cast<size_t>(column) + 1);
  m_columns[static_cast<size_t>(column)] = text;
}

CListUI::CListUI() = default;

CListUI::~CListUI() {
  RemoveAll();
  delete m_pHeader;
}

LPVOID CListUI::GetInterface(LPCWSTR name) { return is(name, L"List") ? this : CVerticalLayoutUI::GetInterface(name); }

void CListUI::renumber() {
  for (int i = 0; i < GetCount(); ++i) {
    if (auto* li = static_cast<IListItemUI*>(GetItemAt(i)->GetInterface(L"ListItem"))) li->SetIndex(i);
  }
}

bool CListUI::Add(CControlUI* control) { return AddAt(control, GetCount()); }

bool CListUI::AddAt(CControlUI* control, int index) {
  if (!control) return false;
  if (auto* header = static_cast<CListHeaderUI*>(control->GetInterface(L"ListHeader"))) {
    delete m_pHeader;
    m_pHeader = header;
    if (m_pManager) m_pManager->InitControls(header, this);
    else header->SetManager(nullptr, this, false);
    return true;
  }
  if (!CVerticalLayoutUI::AddAt(control, index)) return false;
  if (auto* li = static_cast<IListItemUI*>(control->GetInterface(L"ListItem"))) li->SetOwner(this);
  if (m_iCurSel >= index) ++m_iCurSel;
  renumber();
  return true;
}

bool CListUI::Remove(CControlUI* control) { return RemoveAt(GetItemIndex(control)); }

bool CListUI::RemoveAt(int index) {
  if (!CVerticalLayoutUI::RemoveAt(index)) return false;
  if (index == m_iCurSel) m_iCurSel = -1;
  else if (index < m_iCurSel) --m_iCurSel;
  renumber();
  return true;
}

void CListUI::RemoveAll() {
  m_iCurSel = -1;
  CVerticalLayoutUI::RemoveAll();
}

bool CListUI::SelectItem(int index, bool) {
  if (index == m_iCurSel) return true;
  int old = m_iCurSel;
  if (CControlUI* c = GetItemAt(old)) {
    if (auto* li = static_cast<IListItemUI*>(c->GetInterface(L"ListItem"))) {
      m_iCurSel = -1;
      li->Select(false);
    }
  }
  m_iCurSel = -1;
  CControlUI* c = GetItemAt(index);
  if (!c) return false;
  auto* li = static_cast<IListItemUI*>(c->GetInterface(L"ListItem"));
  if (!li) return false;
  m_iCurSel = index;
  // Mark the row itself without coming back here.
  if (auto* e = static_cast<CListContainerElementUI*>(c->GetInterface(L"ListContainerElement"))) {
    e->SetOwner(nullptr);
    e->Select(true);
    e->SetOwner(this);
  } else if (auto* l = static_cast<CListLabelElementUI*>(c->GetInterface(L"ListLabelElement"))) {
    l->SetOwner(nullptr);
    l->Select(true);
    l->SetOwner(this);
  }
  if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMSELECT, static_cast<WPARAM>(index), old);
  return true;
}

void CListUI::SetManager(CPaintManagerUI* manager, CControlUI* parent, bool init) {
  if (m_pHeader) m_pHeader->SetManager(manager, this, init);
  CVerticalLayoutUI::SetManager(manager, parent, init);
}

void CListUI::SetAttribute(LPCWSTR name, LPCWSTR value) {
  CVerticalLayoutUI::SetAttribute(name, value);
  if (is(name, L"itembkcolor")) m_dwItemBkColor = ParseColor(value);
  else if (is(name, L"itemaltbk")) m_bAltBk = truthy(value);
  else if (is(name, L"itemselectedbkcolor")) m_dwItemSelectedBkColor = ParseColor(value);
  else if (is(name, L"itemhotbkcolor")) m_dwItemHotBkColor = ParseColor(value);
  else if (is(name, L"itemtextcolor")) m_dwItemTextColor = ParseColor(value);
  else if (is(name, L"itemselectedtextcolor")) m_dwItemSelectedTextColor = ParseColor(value);
  else if (is(name, L"itemhottextcolor")) m_dwItemHotTextColor = ParseColor(value);
  else if (is(name, L"itemlinecolor")) m_dwItemLineColor = ParseColor(value);
  else if (is(name, L"vscrollbar")) m_bScrollbar = truthy(value);
}

DWORD CListUI::ItemBkColor(int index, bool selected, bool hot) const {
  if (selected && m_dwItemSelectedBkColor) return m_dwItemSelectedBkColor;
  if (hot && m_dwItemHotBkColor) return m_dwItemHotBkColor;
  if (m_bAltBk && index % 2 == 1) return m_dwItemAltBkColor;
  return m_dwItemBkColor;
}

DWORD CListUI::ItemTextColor(bool selected, bool hot) const {
  if (selected && m_dwItemSelectedTextColor) return m_dwItemSelectedTextColor;
  if (hot && m_dwItemHotTextColor) return m_dwItemHotTextColor;
  return m_dwItemTextColor;
}

CControlUI* CListUI::FindControl(FINDCONTROLPROC proc, LPVOID data, UINT flags) {
  if ((flags & UIFIND_VISIBLE) && !IsVisible()) return nullptr;
  if (CControlUI* r = proc(this, data)) return r;
  if (m_pHeader)
    if (CControlUI* r = m_pHeader->FindControl(proc, data, flags)) return r;
  for (CControlUI* c : std::vector<CControlUI*>(m_items))
    if (CControlUI* r = c->FindControl(proc, data, flags)) return r;
  return nullptr;
}

}  // namespace DuiLib
