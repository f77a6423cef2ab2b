// Mouse and keyboard: the paint manager finds the control under the pointer,
// keeps the hot and pressed control, moves the focus (a press, Tab) and hands
// the controls their events. A press and a release on the same control is a
// click, and a click does what the automation's click does (Activate), so a
// person's mouse raises exactly the notifications a rules file's click does.
// The window takes input once it has been drawn: headless windows, which are
// never drawn, behave as before.
#include "host/extras.h"

#include <cwctype>

#include "UIlib.h"
#include "host/display.h"

namespace DuiLib {

namespace {

POINT point_of(LPARAM l) { return POINT{GET_X_LPARAM(l), GET_Y_LPARAM(l)}; }
bool contains(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }

WORD key_state() {
  WORD s = 0;
  if (GetKeyState(VK_SHIFT) < 0) s |= MK_SHIFT;
  if (GetKeyState(VK_CONTROL) < 0) s |= MK_CONTROL;
  return s;
}

bool shown(const CControlUI* c) {
  for (; c; c = c->GetParent())
    if (!c->IsVisible()) return false;
  return true;
}

CControlUI* row_of(CControlUI* c) {
  for (; c; c = c->GetParent())
    if (c->GetInterface(L"ListItem")) return c;
  return nullptr;
}

bool is_mouse_event(int type) { return type > UIEVENT__MOUSEBEGIN && type < UIEVENT__MOUSEEND; }

// Press and release on one control: true when the release completes a click.
bool track_click(CControlUI* c, UINT& state, const TEventUI& e) {
  switch (e.Type) {
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
      if (c->IsEnabled() && contains(c->GetPos(), e.ptMouse)) {
        state |= UISTATE_PUSHED | UISTATE_CAPTURED;
        c->Invalidate();
      }
      return false;
    case UIEVENT_MOUSEMOVE:
      if (state & UISTATE_CAPTURED) {
        const UINT was = state;
        if (contains(c->GetPos(), e.ptMouse))
          state |= UISTATE_PUSHED;
        else
          state &= ~static_cast<UINT>(UISTATE_PUSHED);
        if (was != state) c->Invalidate();
      }
      return false;
    case UIEVENT_BUTTONUP:
      if (state & UISTATE_CAPTURED) {
        state &= ~static_cast<UINT>(UISTATE_PUSHED | UISTATE_CAPTURED);
        c->Invalidate();
        return c->IsEnabled() && contains(c->GetPos(), e.ptMouse);
      }
      return false;
    default: return false;
  }
}

}  // namespace

// --- hit testing -----------------------------------------------------------------

CControlUI* CControlUI::HitTest(POINT pt) {
  if (!IsVisible() || !contains(m_rcItem, pt)) return nullptr;
  return IsMouseEnabled() ? this : nullptr;
}

CControlUI* CContainerUI::HitTest(POINT pt) {
  if (!IsVisible() || !contains(m_rcItem, pt)) return nullptr;
  if (m_bMouseChildEnabled) {
    const RECT in = inner_rect();
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it) {
      if (!(*it)->IsFloat() && !contains(in, pt)) continue;
      if (CControlUI* hit = (*it)->HitTest(pt)) return hit;
    }
  }
  return IsMouseEnabled() ? this : nullptr;
}

CControlUI* CListUI::HitTest(POINT pt) {
  if (!IsVisible() || !contains(m_rcItem, pt)) return nullptr;
  if (m_pHeader && m_pHeader->IsVisible() && contains(m_pHeader->GetPos(), pt)) {
    CControlUI* hit = m_pHeader->HitTest(pt);
    return hit ? hit : this;
  }
  if (contains(m_rcRows, pt)) {
    for (auto it = m_items.rbegin(); it != m_items.rend(); ++it)
      if (CControlUI* hit = (*it)->HitTest(pt)) return hit;
  }
  return IsMouseEnabled() ? this : nullptr;
}

CControlUI* CPaintManagerUI::FindControl(POINT pt) const { return m_pRoot ? m_pRoot->HitTest(pt) : nullptr; }

// --- events of the controls --------------------------------------------------------

void CControlUI::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_MOUSEENTER:
      m_uButtonState |= UISTATE_HOT;
      Invalidate();
      return;
    case UIEVENT_MOUSELEAVE:
      m_uButtonState &= ~static_cast<UINT>(UISTATE_HOT);
      Invalidate();
      return;
    case UIEVENT_SETFOCUS:
    case UIEVENT_KILLFOCUS: Invalidate(); return;
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_BUTTONUP:
    case UIEVENT_DBLCLICK:
    case UIEVENT_MOUSEMOVE:
    case UIEVENT_SCROLLWHEEL:
    case UIEVENT_CONTEXTMENU:
      // What a plain control does not take, its parent may (a label in a row).
      if (m_pParent) m_pParent->DoEvent(event);
      return;
    default: return;
  }
}

void CButtonUI::DoEvent(TEventUI& event) {
  if (is_mouse_event(event.Type) && !IsMouseEnabled()) {
    if (m_pParent) m_pParent->DoEvent(event);
    return;
  }
  switch (event.Type) {
    case UIEVENT_KEYDOWN:
      if (IsEnabled() && (event.chKey == VK_SPACE || event.chKey == VK_RETURN)) Activate();
      return;
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
    case UIEVENT_MOUSEMOVE: track_click(this, m_uButtonState, event); return;
    case UIEVENT_BUTTONUP:
      // Activate may run a dialog's loop and take this control away with it.
      if (track_click(this, m_uButtonState, event)) Activate();
      return;
    default: CLabelUI::DoEvent(event);
  }
}

void CTextUI::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
    case UIEVENT_MOUSEMOVE: track_click(this, m_uButtonState, event); return;
    case UIEVENT_BUTTONUP:
      if (track_click(this, m_uButtonState, event)) Activate();
      return;
    default: CLabelUI::DoEvent(event);
  }
}

template <class Base>
void CListItemT<Base>::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
    case UIEVENT_MOUSEMOVE: track_click(this, this->m_uButtonState, event); return;
    case UIEVENT_BUTTONUP:
      if (track_click(this, this->m_uButtonState, event)) Activate();
      return;
    case UIEVENT_KEYDOWN:
      if (m_pOwner && (event.chKey == VK_UP || event.chKey == VK_DOWN)) m_pOwner->DoEvent(event);
      return;
    default: Base::DoEvent(event);
  }
}

template void CListItemT<CHorizontalLayoutUI>::DoEvent(TEventUI&);
template void CListItemT<CLabelUI>::DoEvent(TEventUI&);

void CListUI::DoEvent(TEventUI& event) {
  const int step = 60;
  switch (event.Type) {
    case UIEVENT_SCROLLWHEEL:
      if (GetScrollRange() > 0) {
        SetScrollPos(m_nScrollY + (event.wParam == SB_LINEUP ? -step : step));
        return;
      }
      break;
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK: {
      if (GetScrollRange() <= 0 || !contains(scrollbar_rect(), event.ptMouse)) break;
      RECT thumb = thumb_rect();
      if (contains(thumb, event.ptMouse)) {
        m_bDragThumb = true;
        m_nDragFrom = event.ptMouse.y;
        m_nDragScroll = m_nScrollY;
        Invalidate();
      } else {
        const int page = std::max(step, static_cast<int>(m_rcRows.bottom - m_rcRows.top) - step / 2);
        SetScrollPos(m_nScrollY + (event.ptMouse.y < thumb.top ? -page : page));
      }
      return;
    }
    case UIEVENT_MOUSEMOVE:
      if (m_bDragThumb) {
        RECT thumb = thumb_rect();
        const int travel = (m_rcRows.bottom - m_rcRows.top) - (thumb.bottom - thumb.top);
        if (travel > 0)
          SetScrollPos(m_nDragScroll + static_cast<int>(static_cast<long long>(event.ptMouse.y - m_nDragFrom) *
                                                        GetScrollRange() / travel));
        return;
      }
      break;
    case UIEVENT_BUTTONUP:
      if (m_bDragThumb) {
        m_bDragThumb = false;
        Invalidate();
        return;
      }
      break;
    case UIEVENT_KEYDOWN: {
      int to = m_iCurSel;
      if (event.chKey == VK_UP) to = std::max(0, m_iCurSel - 1);
      if (event.chKey == VK_DOWN) to = std::min(GetCount() - 1, m_iCurSel + 1);
      if (to != m_iCurSel && to >= 0) {
        SelectItem(to);
        EnsureVisible(to);
      }
      return;
    }
    default: break;
  }
  CVerticalLayoutUI::DoEvent(event);
}

void CWebBrowserUI::DoEvent(TEventUI& event) {
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK:
      if (contains(m_rcLink, event.ptMouse)) m_uButtonState |= UISTATE_CAPTURED;
      return;
    case UIEVENT_BUTTONUP: {
      const bool pressed = (m_uButtonState & UISTATE_CAPTURED) != 0;
      m_uButtonState &= ~static_cast<UINT>(UISTATE_CAPTURED);
      if (!pressed || !contains(m_rcLink, event.ptMouse)) return;
      // The page opens in the desktop's browser.
      std::wstring url = GetUrl().str();
      if (url.empty()) url = m_sHomePage.str();
      if (!url.empty()) ShellExecuteW(nullptr, L"open", url.c_str(), nullptr, nullptr, SW_SHOWNORMAL);
      return;
    }
    default: CControlUI::DoEvent(event);
  }
}

// --- edits ---------------------------------------------------------------------------

long CEditUI::position_at(int x) {
  const RECT tr = text_rect();
  if (m_offsets.empty()) return m_sText.GetLength();
  const int rel = x - tr.left + m_nScrollX;
  long best = 0;
  for (size_t i = 1; i < m_offsets.size(); ++i)
    if (std::abs(m_offsets[i] - rel) < std::abs(m_offsets[static_cast<size_t>(best)] - rel))
      best = static_cast<long>(i);
  return std::min(best, static_cast<long>(m_sText.GetLength()));
}

void CEditUI::changed() {
  Invalidate();
  if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_TEXTCHANGED);
}

void CEditUI::erase_selection() {
  long s = 0, e = 0;
  GetSel(s, e);
  if (e <= s) return;
  std::wstring t = m_sText.str();
  t.erase(static_cast<size_t>(s), static_cast<size_t>(e - s));
  m_sText = t;
  m_nCaret = m_nAnchor = s;
}

bool CEditUI::insert(const std::wstring& s) {
  if (m_bReadOnly || !IsEnabled()) return false;
  std::wstring add;
  for (wchar_t c : s)
    if (!m_bNumberOnly || std::iswdigit(c)) add += c;
  long from = 0, to = 0;
  GetSel(from, to);
  const size_t remaining = m_uMaxChar - static_cast<size_t>(m_sText.GetLength() - (to - from));
  if (add.size() > remaining) add.resize(remaining);
  if (add.empty() && to == from) return false;
  erase_selection();
  std::wstring t = m_sText.str();
  t.insert(static_cast<size_t>(m_nCaret), add);
  m_sText = t;
  m_nCaret = m_nAnchor = m_nCaret + static_cast<long>(add.size());
  changed();
  return true;
}

void CEditUI::DoEvent(TEventUI& event) {
  const long n = m_sText.GetLength();
  m_nCaret = std::min(m_nCaret, n);
  m_nAnchor = std::min(m_nAnchor, n);
  const bool shift = (event.wKeyState & MK_SHIFT) != 0;
  switch (event.Type) {
    case UIEVENT_BUTTONDOWN:
    case UIEVENT_DBLCLICK: {
      if (!IsEnabled()) return;
      if (event.Type == UIEVENT_DBLCLICK) {
        SetSel(0, -1);
        return;
      }
      m_bSelecting = true;
      m_nCaret = position_at(event.ptMouse.x);
      if (!shift) m_nAnchor = m_nCaret;
      Invalidate();
      return;
    }
    case UIEVENT_MOUSEMOVE:
      if (m_bSelecting) {
        long at = position_at(event.ptMouse.x);
        if (at != m_nCaret) {
          m_nCaret = at;
          Invalidate();
        }
      }
      return;
    case UIEVENT_BUTTONUP: m_bSelecting = false; return;
    case UIEVENT_KILLFOCUS:
      m_bSelecting = false;
      Invalidate();
      return;
    case UIEVENT_SCROLLWHEEL:
      if (m_bMultiLine) {
        m_nScrollY = std::max(0, m_nScrollY + (event.wParam == SB_LINEUP ? -40 : 40));
        if (m_pManager) {
          if (host::display::Canvas* c = m_pManager->GetMeasureCanvas()) {
            RECT tr = text_rect();
            const TFontInfo& info = m_pManager->GetFontInfo(m_iFont);
            host::display::Font font;
            font.face = info.sFontName.str();
            font.size = info.iSize;
            font.bold = info.bBold;
            RECT need = c->text(RECT{tr.left, 0, tr.right, 0}, display_text(), font, 0xFF000000,
                                DT_CALCRECT | DT_WORDBREAK | DT_NOPREFIX);
            m_nScrollY = std::min(m_nScrollY, std::max(0, static_cast<int>(need.bottom - need.top) -
                                                              static_cast<int>(tr.bottom - tr.top)));
          }
        }
        Invalidate();
        return;
      }
      break;
    case UIEVENT_CHAR:
      if (event.chKey >= 0x20 && event.chKey != 0x7F) insert(std::wstring(1, event.chKey));
      return;
    case UIEVENT_KEYDOWN: {
      const bool ctrl = (event.wKeyState & MK_CONTROL) != 0;
      auto move = [&](long to) {
        m_nCaret = std::max(0L, std::min(n, to));
        if (!shift) m_nAnchor = m_nCaret;
        Invalidate();
      };
      long s = 0, e = 0;
      GetSel(s, e);
      switch (event.chKey) {
        case VK_LEFT: move(!shift && e > s ? s : m_nCaret - 1); return;
        case VK_RIGHT: move(!shift && e > s ? e : m_nCaret + 1); return;
        case VK_HOME: move(0); return;
        case VK_END: move(n); return;
        case VK_BACK:
          if (m_bReadOnly || !IsEnabled()) return;
          if (e > s) {
            erase_selection();
            changed();
          } else if (m_nCaret > 0) {
            m_nAnchor = m_nCaret - 1;
            erase_selection();
            changed();
          }
          return;
        case VK_DELETE:
          if (m_bReadOnly || !IsEnabled()) return;
          if (e > s) {
            erase_selection();
            changed();
          } else if (m_nCaret < n) {
            m_nAnchor = m_nCaret + 1;
            erase_selection();
            changed();
          }
          return;
        case VK_RETURN:
          if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_RETURN);
          return;
        default:
          if (ctrl && (event.chKey == 'A' || event.chKey == 'a')) SetSel(0, -1);
          return;
      }
    }
    default: CLabelUI::DoEvent(event);
  }
}

// --- the window's input --------------------------------------------------------------

bool CPaintManagerUI::in_caption(POINT pt, CControlUI* hit) const {
  RECT client{0, 0, 0, 0};
  GetClientRect(m_hWnd, &client);
  RECT caption{client.left + m_rcCaption.left, client.top + m_rcCaption.top, client.right - m_rcCaption.right,
               client.top + m_rcCaption.bottom};
  if (!contains(caption, pt)) return false;
  // Controls that take clicks keep them; labels and layouts drag the window.
  for (CControlUI* c = hit; c; c = c->GetParent()) {
    for (const wchar_t* kind : {L"Button", L"Edit", L"Text", L"ListItem", L"WebBrowser", L"List"})
      if (c->GetInterface(kind)) return false;
  }
  return true;
}

void CPaintManagerUI::set_hot(CControlUI* control, POINT pt) {
  if (control == m_pEventHover) return;
  TEventUI e;
  e.ptMouse = pt;
  e.dwTimestamp = GetTickCount();
  e.wKeyState = key_state();
  if (CControlUI* old = m_pEventHover) {
    m_pEventHover = nullptr;
    e.Type = UIEVENT_MOUSELEAVE;
    e.pSender = old;
    old->Event(e);
    if (CControlUI* row = row_of(old)) row->Invalidate();  // a row shows the pointer over any of its cells
  }
  m_pEventHover = control;
  if (control) {
    e.Type = UIEVENT_MOUSEENTER;
    e.pSender = control;
    control->Event(e);
    if (CControlUI* row = row_of(control)) row->Invalidate();
  }
}

void CPaintManagerUI::update_text_input() {
  if (!m_hWnd || !IsDrawn()) return;
  auto* edit = m_pFocus ? static_cast<CEditUI*>(m_pFocus->GetInterface(L"Edit")) : nullptr;
  if (edit && edit->IsEnabled() && !edit->IsReadOnly() && shown(edit))
    host::display::set_text_input(m_hWnd, true, edit->CaretRect());
  else
    host::display::set_text_input(m_hWnd, false, RECT{0, 0, 0, 0});
}

bool CPaintManagerUI::SetNextTabControl(bool forward) {
  if (!m_pRoot) return false;
  std::vector<CControlUI*> stops;
  m_pRoot->FindControl(
      [](CControlUI* c, LPVOID data) -> CControlUI* {
        if (c->IsEnabled() && (c->GetControlFlags() & UIFLAG_TABSTOP) && shown(c))
          static_cast<std::vector<CControlUI*>*>(data)->push_back(c);
        return nullptr;
      },
      &stops, UIFIND_VISIBLE);
  if (stops.empty()) return false;
  auto it = std::find(stops.begin(), stops.end(), m_pFocus);
  size_t at = 0;
  if (it == stops.end())
    at = forward ? 0 : stops.size() - 1;
  else if (forward)
    at = (static_cast<size_t>(it - stops.begin()) + 1) % stops.size();
  else
    at = (static_cast<size_t>(it - stops.begin()) + stops.size() - 1) % stops.size();
  CControlUI* next = stops[at];
  SetFocus(next);
  if (auto* edit = static_cast<CEditUI*>(next->GetInterface(L"Edit"))) edit->SetSelAll();
  return true;
}

namespace {
// A shown, enabled control of that name that takes a click.
CControlUI* usable_button(const CPaintManagerUI& pm, const wchar_t* name) {
  CControlUI* c = pm.FindControl(name);
  return c && c->GetInterface(L"Button") && c->IsEnabled() && shown(c) ? c : nullptr;
}
bool is_push_button(CControlUI* c) { return c && c->GetInterface(L"Button") && !c->GetInterface(L"Option"); }
}  // namespace

CControlUI* CPaintManagerUI::GetDefaultButton() const { return usable_button(*this, L"okbtn"); }

CControlUI* CPaintManagerUI::GetCancelButton() const {
  if (CControlUI* c = usable_button(*this, L"btnCancle")) return c;
  // The main window's close box hides it to the tray: Esc is no way to do that.
  const bool dialog = FindControl(L"okbtn") || (m_hWnd && GetParent(m_hWnd));
  return dialog ? usable_button(*this, L"closebtn") : nullptr;
}

void CPaintManagerUI::set_focus_cues(bool on) {
  if (on == m_bFocusCues) return;
  m_bFocusCues = on;
  if (m_pFocus) m_pFocus->Invalidate();
}

void CPaintManagerUI::choose_first_focus() {
  if (m_bFocusChosen || !m_pRoot) return;
  m_bFocusChosen = true;
  if (m_pFocus) return;
  CControlUI* edit = m_pRoot->FindControl(
      [](CControlUI* c, LPVOID) -> CControlUI* {
        auto* e = static_cast<CEditUI*>(c->GetInterface(L"Edit"));
        return e && e->IsEnabled() && !e->IsReadOnly() && shown(e) ? e : nullptr;
      },
      nullptr, UIFIND_VISIBLE);
  CControlUI* first = edit ? edit : GetDefaultButton();
  if (!first) return;
  m_bFocusCues = true;
  SetFocus(first);
}

bool CPaintManagerUI::handle_input(UINT msg, WPARAM w, LPARAM l, LRESULT& res) {
  if (msg == WM_PAINT) {
    if (!IsDrawn()) return false;
    paint_window();
    res = 0;
    return true;
  }
  if (msg == WM_SIZE) {
    NeedUpdate();
    return false;
  }
  // Input means something only on a window a person has seen. The
  // keyboard may come before the first frame (a person types as soon as the
  // window is up): on a desktop it is taken at once.
  const bool keyboard =
      msg == WM_KEYDOWN || msg == WM_CHAR || msg == WM_IME_CHAR || msg == WM_SETFOCUS || msg == WM_KILLFOCUS;
  if (!m_pRoot || !(m_bRendered || (keyboard && IsDrawn()))) return false;
  // A handler may close the window and take this manager with it.
  std::weak_ptr<int> alive = m_lifetime;
  TEventUI e;
  e.dwTimestamp = GetTickCount();
  e.wKeyState = key_state();
  switch (msg) {
    case WM_MOUSEMOVE: {
      const POINT pt = point_of(l);
      m_ptLastMouse = pt;
      UpdateLayout();
      if (CControlUI* c = m_pEventClick) {
        e.Type = UIEVENT_MOUSEMOVE;
        e.pSender = c;
        e.ptMouse = pt;
        c->Event(e);
        return false;
      }
      set_hot(FindControl(pt), pt);
      return false;
    }
    case WM_MOUSELEAVE:
      if (!m_pEventClick) set_hot(nullptr, m_ptLastMouse);
      return false;
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK: {
      const POINT pt = point_of(l);
      m_ptLastMouse = pt;
      UpdateLayout();
      CControlUI* c = FindControl(pt);
      set_focus_cues(false);
      if (in_caption(pt, c)) {
        host::display::begin_move_drag(m_hWnd);
        return true;
      }
      if (!c) return false;
      set_hot(c, pt);
      if (c->IsEnabled()) {
        SetFocus(c);
        if (alive.expired()) return true;
      }
      m_pEventClick = c;
      SetCapture(m_hWnd);
      e.Type = msg == WM_LBUTTONDOWN ? UIEVENT_BUTTONDOWN : UIEVENT_DBLCLICK;
      e.pSender = c;
      e.ptMouse = pt;
      c->Event(e);
      return false;
    }
    case WM_LBUTTONUP: {
      const POINT pt = point_of(l);
      m_ptLastMouse = pt;
      CControlUI* c = m_pEventClick;
      m_pEventClick = nullptr;
      if (GetCapture() == m_hWnd) ReleaseCapture();
      if (!c) return false;
      e.Type = UIEVENT_BUTTONUP;
      e.pSender = c;
      e.ptMouse = pt;
      c->Event(e);  // a click: its handler may run a dialog, close the window, remove the control
      if (alive.expired() || !IsWindow(m_hWnd)) return true;
      UpdateLayout();
      set_hot(FindControl(pt), pt);
      return false;
    }
    case WM_CAPTURECHANGED:
      if (CControlUI* c = m_pEventClick; c && reinterpret_cast<HWND>(l) != m_hWnd) {
        // The press was taken away: it ends without a click.
        m_pEventClick = nullptr;
        e.Type = UIEVENT_BUTTONUP;
        e.pSender = c;
        e.ptMouse = POINT{-100000, -100000};
        c->Event(e);
      }
      return false;
    case WM_MOUSEWHEEL: {
      POINT pt = point_of(l);
      ScreenToClient(m_hWnd, &pt);
      UpdateLayout();
      CControlUI* c = FindControl(pt);
      if (!c) return false;
      e.Type = UIEVENT_SCROLLWHEEL;
      e.pSender = c;
      e.ptMouse = pt;
      e.wParam = GET_WHEEL_DELTA_WPARAM(w) > 0 ? SB_LINEUP : SB_LINEDOWN;
      e.lParam = GET_WHEEL_DELTA_WPARAM(w);
      c->Event(e);
      return false;
    }
    case WM_KEYDOWN: {
      choose_first_focus();
      set_focus_cues(true);
      if (w == VK_TAB) {
        SetNextTabControl(GetKeyState(VK_SHIFT) >= 0);
        return true;
      }
      CControlUI* c = m_pFocus && shown(m_pFocus) ? m_pFocus : nullptr;
      if (w == VK_ESCAPE) {
        if (CControlUI* cancel = GetCancelButton()) {
          cancel->Activate();  // the window may be gone after it
          return true;
        }
      }
      CControlUI* def = w == VK_RETURN && !is_push_button(c) ? GetDefaultButton() : nullptr;
      if (def) {
        // An edit still hears its Return; an option or a list takes it as the dialog's.
        auto* edit = c ? static_cast<CEditUI*>(c->GetInterface(L"Edit")) : nullptr;
        if (edit && edit->IsMultiLine()) def = nullptr;
        if (!edit) c = nullptr;
      }
      if (c) {
        e.Type = UIEVENT_KEYDOWN;
        e.pSender = c;
        e.chKey = static_cast<wchar_t>(w);
        e.wParam = w;
        e.lParam = l;
        c->Event(e);
      }
      if (def && !alive.expired() && IsWindow(m_hWnd) && def == GetDefaultButton()) {
        def->Activate();
        return true;
      }
      return false;
    }
    case WM_CHAR:
    case WM_IME_CHAR: {
      CControlUI* c = m_pFocus;
      if (!c || !shown(c)) return false;
      e.Type = UIEVENT_CHAR;
      e.pSender = c;
      e.chKey = static_cast<wchar_t>(w);
      e.wParam = w;
      e.lParam = l;
      c->Event(e);
      return true;
    }
    case WM_SETFOCUS:
      m_bWindowFocused = true;
      choose_first_focus();
      if (m_pFocus) m_pFocus->Invalidate();
      update_text_input();
      return false;
    case WM_KILLFOCUS:
      m_bWindowFocused = false;
      if (m_pFocus) m_pFocus->Invalidate();
      if (IsDrawn()) host::display::set_text_input(m_hWnd, false, RECT{0, 0, 0, 0});
      return false;
    default: return false;
  }
}

}  // namespace DuiLib

namespace DuiLib {

CControlUI* CMenuElementUI::HitTest(POINT pt) {
  if (!IsVisible() || !contains(m_rcItem, pt)) return nullptr;
  return this;
}

}  // namespace DuiLib
