// The controls of a kit window as a screen reader reads them: a snapshot
// of the tree as it was just painted, handed to the desktop. Layouts are not
// shown for themselves: what they hold is. A list shows its rows, and a row
// the controls in it.
#include "host/extras.h"

#include <cwctype>

#include "UIlib.h"
#include "host/display.h"
#include "host/duilib_snapshot.h"

namespace DuiLib {

namespace {
using host::display::AccessibleNode;
using host::display::AccessibleRole;

// The text a person reads: without the markup of an html label, and without
// the colon of a field's label.
std::wstring readable(const std::wstring& s) {
  std::wstring out;
  for (size_t i = 0; i < s.size(); ++i) {
    const wchar_t close = s[i] == L'<' ? L'>' : s[i] == L'{' ? L'}' : 0;
    if (close) {
      const size_t end = s.find(close, i + 1);
      if (end != std::wstring::npos && end - i <= 40) {
        i = end;
        continue;
      }
    }
    out += s[i];
  }
  while (!out.empty() && (out.back() == L':' || out.back() == L'\uFF1A' || out.back() == L' ')) out.pop_back();
  return out;
}

// A caption that is only a sign ("×", "≡") says less than the tooltip.
std::wstring name_of(CControlUI* c) {
  const std::wstring text = readable(c->GetText().str());
  bool words = false;
  for (wchar_t ch : text) words |= std::iswalnum(ch) || ch >= 0x3400;
  const std::wstring tip = c->GetToolTip().str();
  return words || tip.empty() ? text : tip;
}

// The label before an edit in its row names it, as a person reads the form.
std::wstring edit_name(CControlUI* edit) {
  CControlUI* parent = edit->GetParent();
  auto* box = parent ? static_cast<IContainerUI*>(parent->GetInterface(L"IContainer")) : nullptr;
  if (box) {
    for (int i = box->GetItemIndex(edit) - 1; i >= 0; --i) {
      CControlUI* c = box->GetItemAt(i);
      if (c->IsVisible() && c->GetInterface(L"Label") && !c->GetInterface(L"Button") && !c->GetInterface(L"Edit") &&
          !c->GetText().IsEmpty())
        return readable(c->GetText().str());
    }
  }
  return edit->GetToolTip().str();
}

// A row of controls reads as the texts of its labels.
std::wstring cells(CControlUI* c) {
  std::wstring out;
  if (auto* box = static_cast<IContainerUI*>(c->GetInterface(L"IContainer"))) {
    for (int i = 0; i < box->GetCount(); ++i) {
      CControlUI* k = box->GetItemAt(i);
      if (!k->IsVisible() || k->GetInterface(L"Button") || k->GetInterface(L"Edit")) continue;
      const std::wstring t = k->GetInterface(L"IContainer") ? cells(k) : readable(k->GetText().str());
      if (!t.empty()) out += (out.empty() ? L"" : L" ") + t;
    }
  }
  return out.empty() ? readable(c->GetText().str()) : out;
}

bool is_link(CControlUI* c) {
  return c->GetInterface(L"Text") && (!c->GetVirtualWnd().IsEmpty() || c->GetName().Find(L"link") == 0);
}

// The role a screen reader announces; false for what it is not told of
// (layouts, a list's header, a label without text).
bool role_of(CControlUI* c, AccessibleRole* role) {
  auto is = [c](const wchar_t* kind) { return c->GetInterface(kind) != nullptr; };
  if (is(L"MenuElement")) {
    *role = AccessibleRole::MenuItem;
  } else if (is(L"ListItem")) {
    *role = AccessibleRole::ListItem;
  } else if (is(L"List")) {
    *role = AccessibleRole::List;
  } else if (is(L"ListHeader")) {
    return false;
  } else if (auto* e = static_cast<CEditUI*>(c->GetInterface(L"Edit"))) {
    *role = e->IsPasswordMode() ? AccessibleRole::PasswordText : AccessibleRole::Text;
  } else if (auto* box = static_cast<CCheckBoxUI*>(c->GetInterface(L"CheckBox"))) {
    // Check boxes of a group are drawn round, one choice of several.
    *role = box->GetGroup().IsEmpty() ? AccessibleRole::CheckBox : AccessibleRole::RadioButton;
  } else if (auto* o = static_cast<COptionUI*>(c->GetInterface(L"Option"))) {
    // Options of a group that run across are a row of tabs; stacked, a choice.
    CControlUI* p = o->GetParent();
    if (o->GetGroup().IsEmpty())
      *role = AccessibleRole::ToggleButton;
    else if (p && p->GetInterface(L"HorizontalLayout"))
      *role = AccessibleRole::PageTab;
    else
      *role = AccessibleRole::RadioButton;
  } else if (is(L"Button")) {
    *role = AccessibleRole::PushButton;
  } else if (is(L"Text")) {
    // A text is read as what it says; one that a page answers clicks on
    // (the service page's 在线帮助 and its kin) is a link.
    if (!is_link(c)) {
      *role = AccessibleRole::Label;
      return !readable(c->GetText().str()).empty();
    }
    *role = AccessibleRole::Link;
  } else if (is(L"Progress")) {
    *role = AccessibleRole::ProgressBar;
  } else if (is(L"Label") && !is(L"IContainer")) {
    *role = AccessibleRole::Label;
    return !readable(c->GetText().str()).empty();
  } else {
    return false;
  }
  return true;
}

struct Builder {
  CPaintManagerUI& pm;
  bool window_enabled;
  bool window_focused;

  AccessibleNode node(CControlUI* c, AccessibleRole role) const {
    AccessibleNode n;
    n.id = reinterpret_cast<std::uintptr_t>(c);
    n.role = role;
    n.rect = c->GetPos();
    if (role == AccessibleRole::Text || role == AccessibleRole::PasswordText)
      n.name = edit_name(c);
    else if (auto* row = static_cast<CListTextElementUI*>(c->GetInterface(L"ListTextElement"))) {
      for (int i = 0; i < row->GetColumnCount(); ++i)
        if (*row->GetText(i)) n.name += (n.name.empty() ? L"" : L" ") + std::wstring(row->GetText(i));
    } else if (role == AccessibleRole::ListItem && c->GetInterface(L"IContainer")) {
      n.name = cells(c);
    } else {
      n.name = name_of(c);
    }
    if (!c->IsEnabled() || !window_enabled) n.states |= host::display::kAccDisabled;
    if (c->GetControlFlags() & UIFLAG_TABSTOP) n.states |= host::display::kAccFocusable;
    if (c == pm.GetFocus() && window_focused) n.states |= host::display::kAccFocused;
    if (auto* o = static_cast<COptionUI*>(c->GetInterface(L"Option")); o && o->IsSelected())
      n.states |= role == AccessibleRole::PageTab ? host::display::kAccSelected : host::display::kAccChecked;
    if (auto* item = static_cast<IListItemUI*>(c->GetInterface(L"ListItem")); item && item->IsSelected())
      n.states |= host::display::kAccSelected;
    if (auto* e = static_cast<CEditUI*>(c->GetInterface(L"Edit")); e && e->IsReadOnly())
      n.states |= host::display::kAccReadOnly;
    const bool takes_clicks =
        c->GetInterface(L"Button") || is_link(c) || c->GetInterface(L"ListItem") || c->GetInterface(L"MenuElement");
    if (takes_clicks) n.states |= host::display::kAccClickable;
    return n;
  }

  // The controls within c (c itself when it is one) go into out.
  void walk(CControlUI* c, std::vector<AccessibleNode>* out, const RECT* clip) const {
    if (!c->IsVisible()) return;
    const RECT r = c->GetPos();
    if (r.right <= r.left || r.bottom <= r.top) return;
    // A row scrolled out of its list is not on the screen.
    if (clip && (r.bottom <= clip->top || r.top >= clip->bottom)) return;
    AccessibleRole role{};
    std::vector<AccessibleNode>* into = out;
    if (role_of(c, &role)) {
      out->push_back(node(c, role));
      into = &out->back().children;
    }
    if (auto* list = static_cast<CListUI*>(c->GetInterface(L"List"))) {
      // The columns first, named by the header, as a table's are read.
      if (CListHeaderUI* header = list->GetHeader(); header && header->IsVisible()) {
        for (int i = 0; i < header->GetCount(); ++i) {
          CControlUI* column = header->GetItemAt(i);
          const std::wstring name = readable(column->GetText().str());
          const RECT cr = column->GetPos();
          if (!column->IsVisible() || name.empty() || cr.right <= cr.left) continue;
          AccessibleNode n;
          n.id = reinterpret_cast<std::uintptr_t>(column);
          n.role = AccessibleRole::ColumnHeader;
          n.name = name;
          n.rect = cr;
          into->push_back(std::move(n));
        }
      }
      const RECT rows = list->GetRowsRect();
      for (int i = 0; i < list->GetCount(); ++i) walk(list->GetItemAt(i), into, &rows);
      return;
    }
    if (auto* box = static_cast<IContainerUI*>(c->GetInterface(L"IContainer")))
      for (int i = 0; i < box->GetCount(); ++i) walk(box->GetItemAt(i), into, clip);
  }
};

}  // namespace

void CPaintManagerUI::publish_accessible() {
  if (!m_pRoot || !m_hWnd) return;
  host::display::publish_accessible(m_hWnd, host::duilib::accessible_nodes(*this));
  // What a screen reader types into an edit: on this window's thread, into
  // the edit of that id if the tree still holds it, as typing it would.
  host::display::set_accessible_text_handler(m_hWnd, [this](std::uintptr_t id, const std::wstring& text) {
    CEditUI* edit = nullptr;
    std::vector<CControlUI*> pending{m_pRoot};
    while (!pending.empty() && !edit) {
      CControlUI* c = pending.back();
      pending.pop_back();
      if (!c) continue;
      if (reinterpret_cast<std::uintptr_t>(c) == id) {
        edit = static_cast<CEditUI*>(c->GetInterface(L"Edit"));
        break;
      }
      if (auto* box = static_cast<IContainerUI*>(c->GetInterface(L"IContainer")))
        for (int i = 0; i < box->GetCount(); ++i) pending.push_back(box->GetItemAt(i));
    }
    if (!edit || !edit->IsVisible() || !edit->IsEnabled() || edit->IsReadOnly()) return;
    SetFocus(edit);
    edit->SetSelAll();
    edit->TypeText(text.c_str());
  });
}

}  // namespace DuiLib

namespace host::duilib {

std::vector<host::display::AccessibleNode> accessible_nodes(DuiLib::CPaintManagerUI& pm) {
  std::vector<host::display::AccessibleNode> nodes;
  if (!pm.GetRoot()) return nodes;
  const HWND h = pm.GetPaintWindow();
  DuiLib::Builder b{pm, !h || IsWindowEnabled(h) != FALSE, pm.IsWindowFocused()};
  b.walk(pm.GetRoot(), &nodes, nullptr);
  return nodes;
}

}  // namespace host::duilib
