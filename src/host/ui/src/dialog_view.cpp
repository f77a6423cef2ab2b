// The dialog manager and the standard controls on a display canvas.
#include "host/dialog_view.h"

#include <algorithm>
#include <cwctype>
#include <map>

#include "annotated_mutex.h"
#include "host/extras.h"

namespace host::ui {
namespace {

// ---- the state a program sets on a control ---------------------------------

struct ControlData {
  // Edits: the caret, the other end of the selection, the first pixel shown.
  int caret = 0, anchor = 0, scroll = 0;
  int limit = 30000;
  bool read_only = false;
  // Buttons.
  int check = BST_UNCHECKED;
  // Combo boxes.
  std::vector<std::wstring> items;
  int selected = -1;
  // Progress bars.
  int low = 0, high = 100, pos = 0, step = 10;
  size_t revision = 0;
};

struct Controls {
  kova::Mutex mu;
  std::map<HWND, ControlData> data GUARDED_BY(mu);
};
Controls& controls_state() {
  static Controls* c = new Controls;
  return *c;
}

// Runs f on the control's data under the lock; f must not call windows.
template <class F>
auto with_data(HWND h, F f) {
  Controls& c = controls_state();
  kova::MutexLock lk(c.mu);
  return f(c.data[h]);
}
ControlData data_copy(HWND h) {
  return with_data(h, [](ControlData& d) { return d; });
}

std::wstring lower(const std::wstring& s) {
  std::wstring out;
  for (wchar_t ch : s) out += static_cast<wchar_t>(std::towlower(ch));
  return out;
}
std::wstring class_of(HWND h) {
  wchar_t buf[64] = {};
  GetClassNameW(h, buf, 64);
  return lower(buf);
}
DWORD style_of(HWND h) { return static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE)); }
std::wstring text_of(HWND h) {
  int n = GetWindowTextLengthW(h);
  std::wstring s(static_cast<size_t>(n) + 1, L'\0');
  s.resize(static_cast<size_t>(GetWindowTextW(h, s.data(), n + 1)));
  return s;
}
RECT rect_of(HWND ctl) {
  RECT r{0, 0, 0, 0};
  GetWindowRect(ctl, &r);
  return r;
}
bool inside(const RECT& r, POINT p) { return p.x >= r.left && p.x < r.right && p.y >= r.top && p.y < r.bottom; }
RECT deflate(RECT r, int dx, int dy) { return RECT{r.left + dx, r.top + dy, r.right - dx, r.bottom - dy}; }
bool shift_down() { return GetKeyState(VK_SHIFT) < 0; }
LONG width(const RECT& r) { return r.right - r.left; }
LONG height(const RECT& r) { return r.bottom - r.top; }

void invalidate_window_of(HWND ctl) {
  HWND top = GetParent(ctl);
  if (top) InvalidateRect(top, nullptr, FALSE);
}

bool is_button(HWND h) { return class_of(h) == L"button"; }
DWORD button_type(HWND h) { return style_of(h) & BS_TYPEMASK; }
bool is_push_button(HWND h) {
  if (!is_button(h)) return false;
  DWORD t = button_type(h);
  return t == BS_PUSHBUTTON || t == BS_DEFPUSHBUTTON;
}
bool is_edit(HWND h) { return class_of(h) == L"edit"; }
void notify_parent(HWND ctl, WORD code) {
  HWND parent = GetParent(ctl);
  if (parent) SendMessageW(parent, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(ctl), code), reinterpret_cast<LPARAM>(ctl));
}

// ---- edits ---------------------------------------------------------------

std::wstring edit_shown(HWND h, const std::wstring& text) {
  if (style_of(h) & ES_PASSWORD) return std::wstring(text.size(), L'\u25CF');
  return text;
}
bool edit_writable(HWND h) { return IsWindowEnabled(h) && !(style_of(h) & ES_READONLY) && !data_copy(h).read_only; }
RECT edit_inner(const RECT& r) { return deflate(r, 3, 2); }

// Moves the caret (and with it the selection's end unless extending).
void edit_set_caret(HWND h, int caret, bool extend) {
  int n = GetWindowTextLengthW(h);
  caret = std::clamp(caret, 0, n);
  with_data(h, [&](ControlData& d) {
    d.caret = caret;
    if (!extend) d.anchor = caret;
    ++d.revision;
    return 0;
  });
  invalidate_window_of(h);
}

// Replaces the selection by `text` as typing would.
void edit_replace(HWND h, const std::wstring& typed) {
  std::wstring text = text_of(h);
  ControlData d = data_copy(h);
  int a = std::clamp(std::min(d.caret, d.anchor), 0, static_cast<int>(text.size()));
  int b = std::clamp(std::max(d.caret, d.anchor), 0, static_cast<int>(text.size()));
  std::wstring insert = typed;
  if (style_of(h) & ES_NUMBER)
    insert.erase(std::remove_if(insert.begin(), insert.end(), [](wchar_t c) { return c < L'0' || c > L'9'; }),
                 insert.end());
  size_t room = static_cast<size_t>(std::max(0, d.limit - static_cast<int>(text.size()) + (b - a)));
  bool truncated = insert.size() > room;
  if (truncated) insert.resize(room);
  if (insert.empty() && a == b) {
    if (truncated) notify_parent(h, EN_MAXTEXT);
    return;
  }
  text.replace(static_cast<size_t>(a), static_cast<size_t>(b - a), insert);
  SetWindowTextW(h, text.c_str());
  edit_set_caret(h, a + static_cast<int>(insert.size()), false);
  notify_parent(h, EN_CHANGE);
  if (truncated) notify_parent(h, EN_MAXTEXT);
}

void edit_char(HWND h, wchar_t ch) {
  if (ch == 0x01) {  // Ctrl+A
    with_data(h, [&](ControlData& d) {
      d.anchor = 0;
      return 0;
    });
    edit_set_caret(h, GetWindowTextLengthW(h), true);
    return;
  }
  if (!edit_writable(h)) return;
  if (ch == 0x08) {
    ControlData d = data_copy(h);
    if (d.caret == d.anchor) {
      if (d.caret == 0) return;
      edit_set_caret(h, d.caret - 1, true);
    }
    edit_replace(h, L"");
    return;
  }
  if (ch < 0x20 || ch == 0x7F) return;
  edit_replace(h, std::wstring(1, ch));
}

int edit_hit(HWND h, POINT pt, const RECT& r, const display::Font& font) {
  display::Canvas* m = measure();
  if (!m) return 0;
  std::vector<int> offsets = m->caret_offsets(edit_shown(h, text_of(h)), font);
  int x = pt.x - edit_inner(r).left + data_copy(h).scroll;
  int best = 0;
  for (size_t i = 0; i < offsets.size(); ++i)
    if (std::abs(offsets[i] - x) < std::abs(offsets[static_cast<size_t>(best)] - x)) best = static_cast<int>(i);
  return best;
}

class EditPainter : public ControlPainter {
 public:
  void paint(HWND h, display::Canvas& c, const RECT& r, const PaintState& s) override {
    bool writable = edit_writable(h);
    c.fill(r, writable ? colors::kWindow : colors::kFace);
    c.frame(r, s.focused && s.active ? colors::kAccent : colors::kEditBorder);
    RECT in = edit_inner(r);
    std::wstring shown = edit_shown(h, text_of(h));
    std::vector<int> offsets = c.caret_offsets(shown, s.font);
    if (offsets.empty()) offsets.push_back(0);
    ControlData d = data_copy(h);
    int n = static_cast<int>(offsets.size()) - 1;
    int caret = std::clamp(d.caret, 0, n), anchor = std::clamp(d.anchor, 0, n);
    // The caret stays in view: the text scrolls under it.
    int room = std::max<int>(1, width(in) - 1);
    int scroll = std::clamp(d.scroll, 0, std::max(0, offsets.back() - room));
    int cx = offsets[static_cast<size_t>(caret)];
    if (cx - scroll > room) scroll = cx - room;
    if (cx - scroll < 0) scroll = cx;
    if (scroll != d.scroll)
      with_data(h, [&](ControlData& e) {
        e.scroll = scroll;
        return 0;
      });
    c.push_clip(in);
    RECT line{in.left - scroll, in.top, in.left - scroll + offsets.back() + 2, in.bottom};
    DWORD color = IsWindowEnabled(h) ? colors::kText : colors::kGrayText;
    const UINT flags = DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_LEFT;
    c.text(line, shown, s.font, color, flags);
    if (s.focused && caret != anchor) {
      int a = offsets[static_cast<size_t>(std::min(caret, anchor))] - scroll;
      int b = offsets[static_cast<size_t>(std::max(caret, anchor))] - scroll;
      RECT sel{in.left + a, in.top + 1, in.left + b, in.bottom - 1};
      c.fill(sel, s.active ? colors::kSelection : 0xFFCCCCCC);
      c.push_clip(sel);
      c.text(line, shown, s.font, s.active ? colors::kSelectionText : colors::kText, flags);
      c.pop_clip();
    }
    if (s.focused && s.active) {
      int x = static_cast<int>(in.left) + cx - scroll;
      c.line(x, in.top + 2, x, in.bottom - 2, colors::kText, 1);
    }
    c.pop_clip();
  }
  void mouse(HWND h, UINT msg, POINT pt, const RECT& r, const display::Font& font) override {
    if (msg == WM_LBUTTONDBLCLK) {
      edit_set_caret(h, 0, false);
      edit_set_caret(h, GetWindowTextLengthW(h), true);
    } else if (msg == WM_LBUTTONDOWN) {
      edit_set_caret(h, edit_hit(h, pt, r, font), shift_down());
    } else if (msg == WM_MOUSEMOVE) {
      edit_set_caret(h, edit_hit(h, pt, r, font), true);
    }
  }
  bool key(HWND h, UINT vk, const RECT&, const display::Font&) override {
    ControlData d = data_copy(h);
    int n = GetWindowTextLengthW(h);
    bool extend = shift_down();
    switch (vk) {
      case VK_LEFT:
        edit_set_caret(h, !extend && d.caret != d.anchor ? std::min(d.caret, d.anchor) : d.caret - 1, extend);
        return true;
      case VK_RIGHT:
        edit_set_caret(h, !extend && d.caret != d.anchor ? std::max(d.caret, d.anchor) : d.caret + 1, extend);
        return true;
      case VK_HOME: edit_set_caret(h, 0, extend); return true;
      case VK_END: edit_set_caret(h, n, extend); return true;
      case VK_DELETE:
        if (!edit_writable(h)) return true;
        if (d.caret == d.anchor) {
          if (d.caret >= n) return true;
          edit_set_caret(h, d.caret + 1, true);
        }
        edit_replace(h, L"");
        return true;
      default: return false;
    }
  }
  size_t revision(HWND h) override { return data_copy(h).revision; }
};

// ---- buttons ---------------------------------------------------------------

void draw_check_mark(display::Canvas& c, const RECT& box, DWORD color) {
  int x = box.left, y = box.top, w = width(box);
  c.line(x + w * 2 / 10, y + w * 5 / 10, x + w * 4 / 10, y + w * 7 / 10, color, 2);
  c.line(x + w * 4 / 10, y + w * 7 / 10, x + w * 8 / 10, y + w * 3 / 10, color, 2);
}

class ButtonPainter : public ControlPainter {
 public:
  void paint(HWND h, display::Canvas& c, const RECT& r, const PaintState& s) override {
    bool enabled = IsWindowEnabled(h);
    std::wstring caption = shown_caption(text_of(h));
    DWORD type = button_type(h);
    DWORD text_color = enabled ? colors::kText : colors::kGrayText;
    if (type == BS_GROUPBOX) {
      SIZE t = c.text_size(caption, s.font);
      RECT frame{r.left, r.top + t.cy / 2, r.right, r.bottom};
      c.frame(frame, 0xFFDCDCDC);
      if (!caption.empty()) {
        RECT label{r.left + 6, r.top, r.left + 6 + t.cx + 4, r.top + t.cy};
        c.fill(label, colors::kFace);
        c.text(label, caption, s.font, text_color, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
      }
      return;
    }
    if (type == BS_PUSHBUTTON || type == BS_DEFPUSHBUTTON) {
      bool down = s.pressed && enabled;
      DWORD face = !enabled ? 0xFFCCCCCC : down ? colors::kPressedFace : s.hot ? colors::kHotFace : colors::kButtonFace;
      DWORD border = !enabled ? 0xFFBFBFBF : (down || s.hot || s.is_default) ? colors::kAccent : colors::kBorder;
      c.fill(r, face);
      c.frame(r, border, 1);
      // The default button's frame is doubled, as Windows marks it.
      if (s.is_default && enabled) c.frame(deflate(r, 1, 1), colors::kAccent, 1);
      c.text(deflate(r, 4, 1), caption, s.font, text_color, DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_END_ELLIPSIS);
      if (s.focused && s.active) c.focus_rect(deflate(r, 3, 3));
      return;
    }
    // Check boxes and radio buttons: the box, then the caption after it.
    const int box = 13;
    RECT b{r.left, r.top + (height(r) - box) / 2, r.left + box, r.top + (height(r) - box) / 2 + box};
    bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
    int check = data_copy(h).check;
    DWORD mark = enabled ? 0xFF333333 : colors::kGrayText;
    DWORD edge = s.pressed ? colors::kAccent : enabled ? 0xFF333333 : 0xFFBCBCBC;
    if (radio) {
      c.round_fill(b, box / 2, s.pressed ? colors::kPressedFace : colors::kWindow);
      c.frame(b, edge, 1, box / 2);
      if (check == BST_CHECKED) c.round_fill(deflate(b, 3, 3), (box - 6) / 2, mark);
    } else {
      c.fill(b, s.pressed ? colors::kPressedFace : colors::kWindow);
      c.frame(b, edge, 1);
      if (check == BST_CHECKED) draw_check_mark(c, b, mark);
      if (check == BST_INDETERMINATE) c.fill(deflate(b, 3, 3), mark);
    }
    RECT t{r.left + box + 5, r.top, r.right, r.bottom};
    c.text(t, caption, s.font, text_color, DT_SINGLELINE | DT_VCENTER | DT_END_ELLIPSIS);
    if (s.focused && s.active) {
      RECT need = c.text(t, caption, s.font, text_color, DT_SINGLELINE | DT_VCENTER | DT_CALCRECT);
      RECT f{t.left - 1, r.top + (height(r) - height(need)) / 2 - 1, std::min(t.left + width(need) + 2, r.right),
             r.top + (height(r) + height(need)) / 2 + 1};
      c.focus_rect(f);
    }
  }
  bool takes_focus(HWND h) override { return button_type(h) != BS_GROUPBOX; }
  size_t revision(HWND h) override { return data_copy(h).revision; }
};

// ---- statics, combo boxes, progress bars -----------------------------------

class StaticPainter : public ControlPainter {
 public:
  void paint(HWND h, display::Canvas& c, const RECT& r, const PaintState& s) override {
    DWORD style = style_of(h);
    std::wstring t = (style & SS_NOPREFIX) ? text_of(h) : shown_caption(text_of(h));
    UINT flags = DT_NOPREFIX;
    DWORD type = style & SS_TYPEMASK;
    if (type == SS_CENTER) flags |= DT_CENTER | DT_WORDBREAK;
    if (type == SS_RIGHT) flags |= DT_RIGHT | DT_WORDBREAK;
    if (type == SS_LEFT) flags |= DT_WORDBREAK;
    if (type == SS_LEFTNOWORDWRAP) flags |= DT_SINGLELINE;
    if (style & SS_CENTERIMAGE) flags = (flags & ~static_cast<UINT>(DT_WORDBREAK)) | DT_SINGLELINE | DT_VCENTER;
    c.text(r, t, s.font, IsWindowEnabled(h) ? colors::kText : colors::kGrayText, flags);
  }
  bool takes_focus(HWND) override { return false; }
};

void draw_chevron(display::Canvas& c, const RECT& r, DWORD color) {
  int cx = (r.left + r.right) / 2, cy = (r.top + r.bottom) / 2;
  c.line(cx - 4, cy - 2, cx, cy + 2, color, 1);
  c.line(cx, cy + 2, cx + 4, cy - 2, color, 1);
}

class ComboPainter : public ControlPainter {
 public:
  void paint(HWND h, display::Canvas& c, const RECT& r, const PaintState& s) override {
    bool enabled = IsWindowEnabled(h);
    bool list = (style_of(h) & 0x3) == CBS_DROPDOWNLIST;
    c.fill(r, list || !enabled ? colors::kButtonFace : colors::kWindow);
    c.frame(r, s.focused && s.active ? colors::kAccent : colors::kEditBorder);
    ControlData d = data_copy(h);
    std::wstring t = d.selected >= 0 && d.selected < static_cast<int>(d.items.size())
                         ? d.items[static_cast<size_t>(d.selected)]
                         : text_of(h);
    RECT arrow{r.right - 17, r.top + 1, r.right - 1, r.bottom - 1};
    RECT in{r.left + 4, r.top + 1, arrow.left - 2, r.bottom - 1};
    if (s.focused && s.active && list) {
      c.fill(deflate(in, -1, 2), colors::kSelection);
      c.text(in, t, s.font, colors::kSelectionText, DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    } else {
      c.text(in, t, s.font, enabled ? colors::kText : colors::kGrayText,
             DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX | DT_END_ELLIPSIS);
    }
    draw_chevron(c, arrow, enabled ? 0xFF606060 : colors::kGrayText);
  }
  // The arrow keys and the wheel step through the items.
  bool key(HWND h, UINT vk, const RECT&, const display::Font&) override {
    if (vk != VK_UP && vk != VK_DOWN) return false;
    step(h, vk == VK_UP ? -1 : 1);
    return true;
  }
  void wheel(HWND h, int delta, const RECT&, const display::Font&) override { step(h, delta > 0 ? -1 : 1); }
  size_t revision(HWND h) override { return data_copy(h).revision; }

 private:
  static void step(HWND h, int by) {
    bool changed = with_data(h, [&](ControlData& d) {
      if (d.items.empty()) return false;
      int next = std::clamp(d.selected + by, 0, static_cast<int>(d.items.size()) - 1);
      if (next == d.selected) return false;
      d.selected = next;
      ++d.revision;
      return true;
    });
    if (!changed) return;
    invalidate_window_of(h);
    notify_parent(h, CBN_SELCHANGE);
  }
};

class ProgressPainter : public ControlPainter {
 public:
  void paint(HWND h, display::Canvas& c, const RECT& r, const PaintState&) override {
    ControlData d = data_copy(h);
    c.fill(r, 0xFFE6E6E6);
    c.frame(r, 0xFFBCBCBC);
    int span = std::max(1, d.high - d.low);
    int done = std::clamp(d.pos - d.low, 0, span);
    RECT in = deflate(r, 1, 1);
    in.right = in.left + static_cast<LONG>(static_cast<long long>(width(in)) * done / span);
    if (in.right > in.left) c.fill(in, 0xFF06B025);
  }
  bool takes_focus(HWND) override { return false; }
  size_t revision(HWND h) override { return data_copy(h).revision; }
};

// ---- the painters by class -------------------------------------------------

struct Painters {
  kova::Mutex mu;
  std::map<std::wstring, std::shared_ptr<ControlPainter>> by_class GUARDED_BY(mu);
};
Painters& painters() {
  static Painters* p = [] {
    auto* q = new Painters;
    kova::MutexLock lk(q->mu);
    q->by_class[L"button"] = std::make_shared<ButtonPainter>();
    q->by_class[L"static"] = std::make_shared<StaticPainter>();
    q->by_class[L"edit"] = std::make_shared<EditPainter>();
    q->by_class[L"combobox"] = std::make_shared<ComboPainter>();
    q->by_class[L"msctls_progress32"] = std::make_shared<ProgressPainter>();
    return q;
  }();
  return *p;
}

// ---- the window procedures of the controls ---------------------------------

LRESULT common_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case WM_SETTEXT: {
      LRESULT r = DefWindowProcW(h, m, w, l);
      with_data(h, [](ControlData& d) {
        d.caret = d.anchor = d.scroll = 0;
        ++d.revision;
        return 0;
      });
      invalidate_window_of(h);
      return r;
    }
    case WM_KEYDOWN:
    case WM_KEYUP:
    case WM_CHAR:
    case WM_SETFOCUS:
      if (control_message(h, m, w, l)) return 0;
      break;
    case WM_NCDESTROY: {
      Controls& c = controls_state();
      kova::MutexLock lk(c.mu);
      c.data.erase(h);
      break;
    }
    default: break;
  }
  return DefWindowProcW(h, m, w, l);
}

void auto_check(HWND h) {
  DWORD type = button_type(h);
  if (type == BS_AUTOCHECKBOX || type == BS_AUTO3STATE) {
    int next = with_data(h, [&](ControlData& d) {
      return type == BS_AUTO3STATE ? (d.check + 1) % 3 : d.check == BST_CHECKED ? BST_UNCHECKED : BST_CHECKED;
    });
    SendMessageW(h, BM_SETCHECK, static_cast<WPARAM>(next), 0);
  } else if (type == BS_AUTORADIOBUTTON) {
    // One radio button of the window's automatic ones is checked.
    HWND parent = GetParent(h);
    for (HWND c = FindWindowExW(parent, nullptr, nullptr, nullptr); c; c = FindWindowExW(parent, c, nullptr, nullptr))
      if (c != h && is_button(c) && button_type(c) == BS_AUTORADIOBUTTON)
        SendMessageW(c, BM_SETCHECK, BST_UNCHECKED, 0);
    SendMessageW(h, BM_SETCHECK, BST_CHECKED, 0);
  }
}

LRESULT CALLBACK button_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case BM_GETCHECK: return with_data(h, [](ControlData& d) { return d.check; });
    case BM_SETCHECK:
      with_data(h, [&](ControlData& d) {
        d.check = static_cast<int>(w);
        ++d.revision;
        return 0;
      });
      invalidate_window_of(h);
      return 0;
    case BM_GETSTATE: return with_data(h, [](ControlData& d) { return d.check; });
    case BM_CLICK:
      if (!IsWindowEnabled(h)) return 0;
      auto_check(h);
      notify_parent(h, BN_CLICKED);
      return 0;
    default: return common_proc(h, m, w, l);
  }
}

LRESULT CALLBACK edit_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  switch (m) {
    case EM_LIMITTEXT:
      with_data(h, [&](ControlData& d) {
        d.limit = w == 0 ? 0x7FFFFFFE : static_cast<int>(std::min<WPARAM>(w, 0x7FFFFFFE));
        return 0;
      });
      return 0;
    case EM_GETLIMITTEXT: return with_data(h, [](ControlData& d) { return d.limit; });
    case EM_SETREADONLY:
      with_data(h, [&](ControlData& d) {
        d.read_only = w != 0;
        ++d.revision;
        return 0;
      });
      invalidate_window_of(h);
      return TRUE;
    case EM_GETSEL: {
      ControlData d = data_copy(h);
      DWORD a = static_cast<DWORD>(std::min(d.caret, d.anchor)), b = static_cast<DWORD>(std::max(d.caret, d.anchor));
      if (w) *reinterpret_cast<DWORD*>(w) = a;
      if (l) *reinterpret_cast<DWORD*>(l) = b;
      return static_cast<LRESULT>(MAKELONG(a, b));
    }
    case EM_SETSEL: {
      int n = GetWindowTextLengthW(h);
      int a = static_cast<int>(w), b = static_cast<int>(l);
      if (a < 0) {
        b = a = with_data(h, [](ControlData& d) { return d.caret; });
      }
      if (b < 0 || b > n) b = n;
      with_data(h, [&](ControlData& d) {
        d.anchor = std::clamp(a, 0, n);
        d.caret = std::clamp(b, 0, n);
        ++d.revision;
        return 0;
      });
      invalidate_window_of(h);
      return 0;
    }
    case EM_REPLACESEL: edit_replace(h, l ? reinterpret_cast<LPCWSTR>(l) : L""); return 0;
    default: return common_proc(h, m, w, l);
  }
}

LRESULT CALLBACK combo_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  auto changed = [h] { invalidate_window_of(h); };
  switch (m) {
    case CB_ADDSTRING:
    case CB_INSERTSTRING: {
      std::wstring s = l ? reinterpret_cast<LPCWSTR>(l) : L"";
      LRESULT r = with_data(h, [&](ControlData& d) {
        size_t at = m == CB_ADDSTRING || static_cast<int>(w) < 0 ? d.items.size() : std::min<size_t>(w, d.items.size());
        d.items.insert(d.items.begin() + static_cast<std::ptrdiff_t>(at), s);
        ++d.revision;
        return static_cast<LRESULT>(at);
      });
      changed();
      return r;
    }
    case CB_DELETESTRING: {
      LRESULT r = with_data(h, [&](ControlData& d) -> LRESULT {
        if (w >= d.items.size()) return CB_ERR;
        d.items.erase(d.items.begin() + static_cast<std::ptrdiff_t>(w));
        if (d.selected >= static_cast<int>(d.items.size())) d.selected = -1;
        ++d.revision;
        return static_cast<LRESULT>(d.items.size());
      });
      changed();
      return r;
    }
    case CB_RESETCONTENT:
      with_data(h, [](ControlData& d) {
        d.items.clear();
        d.selected = -1;
        ++d.revision;
        return 0;
      });
      changed();
      return 0;
    case CB_GETCOUNT: return with_data(h, [](ControlData& d) { return static_cast<LRESULT>(d.items.size()); });
    case CB_GETCURSEL: return with_data(h, [](ControlData& d) { return static_cast<LRESULT>(d.selected); });
    case CB_SETCURSEL: {
      LRESULT r = with_data(h, [&](ControlData& d) -> LRESULT {
        int i = static_cast<int>(w);
        d.selected = i >= 0 && i < static_cast<int>(d.items.size()) ? i : -1;
        ++d.revision;
        return d.selected < 0 ? CB_ERR : d.selected;
      });
      changed();
      return r;
    }
    case CB_GETLBTEXTLEN:
      return with_data(h, [&](ControlData& d) -> LRESULT {
        return w < d.items.size() ? static_cast<LRESULT>(d.items[w].size()) : CB_ERR;
      });
    case CB_GETLBTEXT:
      return with_data(h, [&](ControlData& d) -> LRESULT {
        if (w >= d.items.size() || !l) return CB_ERR;
        const std::wstring& s = d.items[w];
        std::copy(s.begin(), s.end(), reinterpret_cast<wchar_t*>(l));
        reinterpret_cast<wchar_t*>(l)[s.size()] = 0;
        return static_cast<LRESULT>(s.size());
      });
    default: return common_proc(h, m, w, l);
  }
}

LRESULT CALLBACK progress_proc(HWND h, UINT m, WPARAM w, LPARAM l) {
  auto update = [h](auto f) {
    LRESULT r = with_data(h, [&](ControlData& d) {
      LRESULT old = d.pos;
      f(d);
      d.pos = std::clamp(d.pos, d.low, std::max(d.low, d.high));
      ++d.revision;
      return old;
    });
    invalidate_window_of(h);
    return r;
  };
  switch (m) {
    case PBM_SETRANGE:
      return update([&](ControlData& d) {
        d.low = LOWORD(l);
        d.high = HIWORD(l);
      });
    case PBM_SETRANGE32:
      return update([&](ControlData& d) {
        d.low = static_cast<int>(w);
        d.high = static_cast<int>(l);
      });
    case PBM_SETPOS: return update([&](ControlData& d) { d.pos = static_cast<int>(w); });
    case PBM_DELTAPOS: return update([&](ControlData& d) { d.pos += static_cast<int>(w); });
    case PBM_SETSTEP: return update([&](ControlData& d) { d.step = static_cast<int>(w); });
    case PBM_STEPIT: return update([&](ControlData& d) { d.pos += d.step; });
    case PBM_GETPOS: return with_data(h, [](ControlData& d) { return static_cast<LRESULT>(d.pos); });
    default: return common_proc(h, m, w, l);
  }
}

// ---- the views of the windows ----------------------------------------------

struct Views {
  kova::Mutex mu;
  struct Entry {
    std::function<std::shared_ptr<DialogView>()> builder;
    std::shared_ptr<DialogView> view;
  };
  std::map<HWND, Entry> by_window GUARDED_BY(mu);
};
Views& views() {
  static Views* v = new Views;
  return *v;
}

// MulDiv: a * b / c rounded to the nearest.
int mul_div(int a, int b, int c) {
  long long n = static_cast<long long>(a) * b;
  return static_cast<int>(n >= 0 ? (n + c / 2) / c : (n - c / 2) / c);
}

size_t mix(size_t seed, size_t v) { return seed ^ (v + 0x9e3779b97f4a7c15ULL + (seed << 6) + (seed >> 2)); }

}  // namespace

// ---- layout helpers ----------------------------------------------------------

display::Font dialog_font(int points) {
  display::Font f;
  f.size = mul_div(points > 0 ? points : 9, 96, 72);
  return f;
}

display::Canvas* measure() {
  thread_local std::unique_ptr<display::Canvas> canvas = display::make_canvas(1, 1, 1.0);
  return canvas.get();
}

SIZE base_units(const display::Font& font) {
  display::Canvas* m = measure();
  if (!m) return SIZE{6, 13};
  SIZE letters = m->text_size(L"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz", font);
  SIZE line = m->text_size(L"Ag", font);
  return SIZE{std::max<LONG>(1, (letters.cx / 26 + 1) / 2), std::max<LONG>(1, line.cy)};
}

RECT dlu_to_pixels(int x, int y, int cx, int cy, SIZE u) {
  int left = mul_div(x, u.cx, 4), top = mul_div(y, u.cy, 8);
  return RECT{left, top, left + mul_div(cx, u.cx, 4), top + mul_div(cy, u.cy, 8)};
}

std::wstring shown_caption(const std::wstring& text) {
  std::wstring out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == L'&') {
      if (i + 1 < text.size() && text[i + 1] == L'&') {
        out += L'&';
        ++i;
      }
      continue;
    }
    out += text[i];
  }
  return out;
}

void register_painter(const std::wstring& class_name, std::shared_ptr<ControlPainter> painter) {
  Painters& p = painters();
  kova::MutexLock lk(p.mu);
  p.by_class[lower(class_name)] = std::move(painter);
}

WNDPROC control_proc(const std::wstring& class_name) {
  std::wstring c = lower(class_name);
  if (c == L"button") return &button_proc;
  if (c == L"edit") return &edit_proc;
  if (c == L"static") return &common_proc;
  if (c == L"combobox") return &combo_proc;
  if (c == L"msctls_progress32") return &progress_proc;
  return nullptr;
}

RECT centred_rect(HWND owner, SIZE client) {
  RECT area{0, 0, 0, 0}, work{0, 0, 0, 0};
  const bool desktop = display::work_area(&work);
  if (owner && IsWindow(owner) && IsWindowVisible(owner)) GetWindowRect(owner, &area);
  if (width(area) <= 0 || height(area) <= 0) area = desktop ? work : RECT{0, 0, client.cx, client.cy};
  int x = std::max<int>(area.left, area.left + (width(area) - client.cx) / 2);
  int y = std::max<int>(area.top, area.top + (height(area) - client.cy) / 2);
  // An owner near the screen's edge leaves its dialog inside the work area
  // all the same, the top left shown first.
  if (desktop) {
    x = std::max<int>(work.left, std::min<int>(x, work.right - client.cx));
    y = std::max<int>(work.top, std::min<int>(y, work.bottom - client.cy));
  }
  return RECT{x, y, x + client.cx, y + client.cy};
}

// ---- the view ----------------------------------------------------------------

DialogView::DialogView(HWND top, ViewOptions options) : top_(top), options_(std::move(options)) {}

DialogView::~DialogView() {
  if (text_input_) display::set_text_input(top_, false, RECT{0, 0, 0, 0});
}

std::vector<HWND> DialogView::controls() const {
  std::vector<HWND> out;
  for (HWND c = FindWindowExW(top_, nullptr, nullptr, nullptr); c; c = FindWindowExW(top_, c, nullptr, nullptr))
    if (style_of(c) & WS_CHILD) out.push_back(c);
  return out;
}

std::shared_ptr<ControlPainter> DialogView::painter_of(HWND ctl) const {
  Painters& p = painters();
  kova::MutexLock lk(p.mu);
  auto it = p.by_class.find(class_of(ctl));
  return it == p.by_class.end() ? nullptr : it->second;
}

bool DialogView::takes_focus(HWND ctl) const {
  if (!IsWindowVisible(ctl) || !IsWindowEnabled(ctl)) return false;
  auto p = painter_of(ctl);
  return p && p->takes_focus(ctl);
}

HWND DialogView::focus() const {
  HWND f = GetFocus();
  if (f && GetParent(f) == top_) return f;
  return focus_ && IsWindow(focus_) ? focus_ : nullptr;
}

void DialogView::set_focus(HWND ctl, bool select_all) {
  focus_ = ctl;
  if (ctl) SetFocus(ctl);
  if (ctl && select_all && is_edit(ctl)) {
    with_data(ctl, [&](ControlData& d) {
      d.anchor = 0;
      return 0;
    });
    edit_set_caret(ctl, GetWindowTextLengthW(ctl), true);
  }
  invalidate();
  update_text_input();
}

void DialogView::initial_focus() {
  HWND f = GetFocus();
  if (f && GetParent(f) == top_ && takes_focus(f)) {
    set_focus(f);
    return;
  }
  for (HWND c : controls())
    if (takes_focus(c)) {
      set_focus(c, true);
      return;
    }
}

HWND DialogView::default_button() const {
  HWND f = focus();
  if (f && is_push_button(f) && IsWindowVisible(f)) return f;
  for (HWND c : controls())
    if (is_button(c) && button_type(c) == BS_DEFPUSHBUTTON && IsWindowVisible(c)) return c;
  return nullptr;
}

HWND DialogView::control_at(POINT pt) const {
  for (HWND c : controls()) {
    if (!IsWindowVisible(c) || !inside(rect_of(c), pt)) continue;
    std::wstring cls = class_of(c);
    // Statics and group boxes let clicks through to what lies under them.
    if (cls == L"static" || (cls == L"button" && button_type(c) == BS_GROUPBOX)) continue;
    return c;
  }
  return nullptr;
}

void DialogView::invalidate() { InvalidateRect(top_, nullptr, FALSE); }

void DialogView::press(HWND b) {
  if (!b || !IsWindowEnabled(b) || !IsWindowEnabled(top_)) return;
  auto_check(b);
  // Posted, as the automation's click is: the handler runs from the loop.
  PostMessageW(top_, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(b), BN_CLICKED), reinterpret_cast<LPARAM>(b));
}

void DialogView::move_focus(bool forward) {
  std::vector<HWND> order;
  for (HWND c : controls())
    if (takes_focus(c)) order.push_back(c);
  if (order.empty()) return;
  auto it = std::find(order.begin(), order.end(), focus());
  size_t i = it == order.end() ? (forward ? order.size() - 1 : 0) : static_cast<size_t>(it - order.begin());
  size_t next = forward ? (i + 1) % order.size() : (i + order.size() - 1) % order.size();
  set_focus(order[next], true);
}

bool DialogView::key_down(UINT vk) {
  HWND f = focus();
  switch (vk) {
    case VK_TAB: move_focus(!shift_down()); return true;
    case VK_RETURN: {
      HWND b = default_button();
      if (b) {
        press(b);
      } else if (!GetDlgItem(top_, IDOK) && IsWindowEnabled(top_)) {
        PostMessageW(top_, WM_COMMAND, MAKEWPARAM(IDOK, BN_CLICKED), 0);
      }
      return true;
    }
    case VK_ESCAPE: {
      HWND cancel = GetDlgItem(top_, IDCANCEL);
      if (cancel && !IsWindowEnabled(cancel)) return true;
      if (IsWindowEnabled(top_))
        PostMessageW(top_, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), reinterpret_cast<LPARAM>(cancel));
      return true;
    }
    case VK_SPACE:
      if (f && is_button(f) && IsWindowEnabled(f)) {
        space_down_ = true;
        pressed_ = f;
        pressed_inside_ = true;
        invalidate();
        return true;
      }
      break;
    default: break;
  }
  if (!f) return false;
  auto p = painter_of(f);
  bool used = p && p->key(f, vk, rect_of(f), options_.font);
  if (used) update_text_input();
  return used;
}

void DialogView::mouse(UINT msg, WPARAM, LPARAM l) {
  POINT pt{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
  if (msg == WM_MOUSEMOVE) {
    if (pressed_ && !space_down_) {
      bool in = inside(rect_of(pressed_), pt);
      if (in != pressed_inside_) {
        pressed_inside_ = in;
        invalidate();
      }
      return;
    }
    if (mouse_target_) {
      if (auto p = painter_of(mouse_target_)) p->mouse(mouse_target_, msg, pt, rect_of(mouse_target_), options_.font);
      return;
    }
    HWND at = control_at(pt);
    HWND hot = at && is_button(at) && IsWindowEnabled(at) ? at : nullptr;
    if (hot != hot_) {
      hot_ = hot;
      invalidate();
    }
    return;
  }
  if (msg == WM_LBUTTONDOWN || msg == WM_LBUTTONDBLCLK) {
    HWND c = control_at(pt);
    if (!c || !IsWindowEnabled(c) || !IsWindowEnabled(top_)) return;
    if (takes_focus(c) && c != focus()) set_focus(c);
    SetCapture(top_);
    if (is_button(c)) {
      pressed_ = c;
      pressed_inside_ = true;
      space_down_ = false;
      invalidate();
      return;
    }
    mouse_target_ = c;
    if (auto p = painter_of(c)) p->mouse(c, msg, pt, rect_of(c), options_.font);
    update_text_input();
    return;
  }
  if (msg == WM_LBUTTONUP) {
    if (GetCapture() == top_) ReleaseCapture();
    if (pressed_ && !space_down_) {
      HWND b = pressed_;
      bool in = pressed_inside_ && inside(rect_of(b), pt);
      pressed_ = nullptr;
      invalidate();
      if (in) press(b);
      return;
    }
    if (mouse_target_) {
      HWND c = mouse_target_;
      mouse_target_ = nullptr;
      if (auto p = painter_of(c)) p->mouse(c, msg, pt, rect_of(c), options_.font);
    }
  }
}

bool DialogView::handle(HWND target, UINT msg, WPARAM w, LPARAM l) {
  switch (msg) {
    case WM_MOUSEMOVE:
    case WM_LBUTTONDOWN:
    case WM_LBUTTONDBLCLK:
    case WM_LBUTTONUP:
      if (target != top_) return false;
      mouse(msg, w, l);
      return true;
    case WM_MOUSELEAVE:
      if (hot_) {
        hot_ = nullptr;
        invalidate();
      }
      return true;
    case WM_CAPTURECHANGED:
      if (pressed_ && !space_down_) {
        pressed_ = nullptr;
        invalidate();
      }
      mouse_target_ = nullptr;
      return true;
    case WM_MOUSEWHEEL: {
      POINT pt{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
      ScreenToClient(top_, &pt);
      HWND c = control_at(pt);
      if (!c) c = focus();
      if (c && IsWindowEnabled(c))
        if (auto p = painter_of(c)) p->wheel(c, GET_WHEEL_DELTA_WPARAM(w), rect_of(c), options_.font);
      return true;
    }
    case WM_KEYDOWN:
    case WM_SYSKEYDOWN:
      if (msg == WM_SYSKEYDOWN) return false;
      return key_down(static_cast<UINT>(w));
    case WM_KEYUP:
      if (w == VK_SPACE && space_down_) {
        HWND b = pressed_;
        space_down_ = false;
        pressed_ = nullptr;
        invalidate();
        if (b && b == focus()) press(b);
        return true;
      }
      return false;
    case WM_CHAR: {
      HWND f = focus();
      if (f && is_edit(f) && IsWindowEnabled(top_)) {
        edit_char(f, static_cast<wchar_t>(w));
        update_text_input();
      }
      return true;
    }
    case WM_SETFOCUS:
      if (target != top_) {
        if (focus_ != target) {
          focus_ = target;
          invalidate();
          update_text_input();
        }
        return false;  // the control's own handling goes on
      }
      active_ = true;
      if (focus_ && IsWindow(focus_)) SetFocus(focus_);
      invalidate();
      update_text_input();
      return true;
    case WM_ACTIVATE:
      active_ = LOWORD(w) != WA_INACTIVE;
      invalidate();
      update_text_input();
      return true;
    default: return false;
  }
}

void DialogView::update_text_input() {
  HWND f = focus();
  bool wanted = active_ && f && is_edit(f) && edit_writable(f) && IsWindowVisible(top_);
  RECT caret{0, 0, 0, 0};
  if (wanted) {
    RECT r = rect_of(f), in = edit_inner(r);
    ControlData d = data_copy(f);
    int x = 0;
    if (display::Canvas* m = measure()) {
      std::vector<int> offs = m->caret_offsets(edit_shown(f, text_of(f)), options_.font);
      if (!offs.empty()) x = offs[static_cast<size_t>(std::clamp(d.caret, 0, static_cast<int>(offs.size()) - 1))];
    }
    int cx = static_cast<int>(in.left) + x - d.scroll;
    caret = RECT{cx, in.top, cx + 1, in.bottom};
  }
  bool same = wanted == text_input_ && caret.left == text_input_caret_.left && caret.top == text_input_caret_.top &&
              caret.bottom == text_input_caret_.bottom;
  if (same) return;
  if (!wanted && !text_input_) return;
  text_input_ = wanted;
  text_input_caret_ = caret;
  display::set_text_input(top_, wanted, caret);
}

size_t DialogView::signature() const {
  size_t s = mix(0, reinterpret_cast<size_t>(focus()));
  s = mix(s, active_ ? 1 : 2);
  s = mix(s, static_cast<size_t>(IsWindowEnabled(top_)));
  for (HWND c : controls()) {
    RECT r = rect_of(c);
    s = mix(s, reinterpret_cast<size_t>(c));
    s = mix(s, style_of(c));
    s = mix(s, static_cast<size_t>(r.left) * 131 + static_cast<size_t>(r.top) * 7 + static_cast<size_t>(r.right) * 3 +
                   static_cast<size_t>(r.bottom));
    s = mix(s, std::hash<std::wstring>()(text_of(c)));
    if (auto p = painter_of(c)) s = mix(s, p->revision(c));
  }
  return s;
}

void DialogView::check_changes() {
  if (signature() != painted_) invalidate();
}

void DialogView::paint(display::Canvas& c) {
  painted_ = signature();
  RECT all{0, 0, c.width(), c.height()};
  c.fill(all, colors::kFace);
  if (options_.footer_top >= 0) {
    c.fill(RECT{0, 0, c.width(), options_.footer_top}, colors::kWindow);
    c.line(0, options_.footer_top, c.width(), options_.footer_top, 0xFFDFDFDF, 1);
  }
  if (options_.icon) draw_box_icon(c, options_.icon_rect, options_.icon);
  HWND f = focus();
  HWND def = default_button();
  for (HWND ctl : controls()) {
    if (!IsWindowVisible(ctl)) continue;
    auto p = painter_of(ctl);
    if (!p) continue;
    RECT r = rect_of(ctl);
    if (width(r) <= 0 || height(r) <= 0) continue;
    bool pressed = ctl == pressed_ && pressed_inside_;
    PaintState st{options_.font, ctl == f, active_, ctl == def && is_push_button(ctl), pressed, ctl == hot_};
    c.push_clip(r);
    p->paint(ctl, c, r, st);
    c.pop_clip();
  }
}

std::vector<display::AccessibleNode> DialogView::accessible_nodes() const {
  std::vector<display::AccessibleNode> out;
  const HWND f = active_ ? focus() : nullptr;
  std::wstring label;  // the last static's text names the field after it
  for (HWND c : controls()) {
    if (!IsWindowVisible(c)) continue;
    const std::wstring cls = class_of(c);
    std::wstring text = shown_caption(text_of(c));
    while (!text.empty() && (text.back() == L':' || text.back() == L'\uFF1A' || text.back() == L' ')) text.pop_back();
    display::AccessibleNode n;
    n.id = reinterpret_cast<std::uintptr_t>(c);
    n.rect = rect_of(c);
    n.name = text;
    if (!IsWindowEnabled(c) || !IsWindowEnabled(top_)) n.states |= display::kAccDisabled;
    if (c == f) n.states |= display::kAccFocused;
    if (takes_focus(c)) n.states |= display::kAccFocusable;
    if (cls == L"static") {
      label = text;
      if (text.empty()) continue;
      n.role = display::AccessibleRole::Label;
    } else if (cls == L"button") {
      const DWORD type = button_type(c);
      if (type == BS_GROUPBOX) {
        if (text.empty()) continue;
        n.role = display::AccessibleRole::Label;
      } else if (is_push_button(c)) {
        n.role = display::AccessibleRole::PushButton;
      } else {
        const bool radio = type == BS_RADIOBUTTON || type == BS_AUTORADIOBUTTON;
        n.role = radio ? display::AccessibleRole::RadioButton : display::AccessibleRole::CheckBox;
        if (data_copy(c).check == BST_CHECKED) n.states |= display::kAccChecked;
      }
      if (type != BS_GROUPBOX) n.states |= display::kAccClickable;
    } else if (cls == L"edit") {
      // Named by its label; what a password edit holds is never told.
      n.role = (style_of(c) & ES_PASSWORD) ? display::AccessibleRole::PasswordText : display::AccessibleRole::Text;
      n.name = label;
      if (!edit_writable(c)) n.states |= display::kAccReadOnly;
    } else if (cls == L"msctls_progress32") {
      n.role = display::AccessibleRole::ProgressBar;
    } else {
      n.role = display::AccessibleRole::List;
      n.name = label;
    }
    if (cls != L"static") label.clear();
    out.push_back(std::move(n));
  }
  return out;
}

// ---- the registry of views -----------------------------------------------------

void set_view_builder(HWND top, std::function<std::shared_ptr<DialogView>()> builder) {
  kova::MutexLock lk(views().mu);
  views().by_window[top].builder = std::move(builder);
}

std::shared_ptr<DialogView> view_of(HWND top, bool build) {
  std::function<std::shared_ptr<DialogView>()> builder;
  {
    kova::MutexLock lk(views().mu);
    auto it = views().by_window.find(top);
    if (it == views().by_window.end()) return nullptr;
    if (it->second.view || !build || !it->second.builder) return it->second.view;
    builder = std::move(it->second.builder);
    it->second.builder = nullptr;
  }
  std::shared_ptr<DialogView> v = builder();
  kova::MutexLock lk(views().mu);
  auto it = views().by_window.find(top);
  if (it == views().by_window.end()) return nullptr;  // the window went meanwhile
  it->second.view = v;
  return v;
}

void drop_view(HWND top) {
  Views::Entry gone;
  {
    kova::MutexLock lk(views().mu);
    auto it = views().by_window.find(top);
    if (it == views().by_window.end()) return;
    gone = std::move(it->second);
    views().by_window.erase(it);
  }
}

namespace {
void paint_window(HWND h, DialogView* v) {
  PAINTSTRUCT ps{};
  BeginPaint(h, &ps);
  RECT rc{0, 0, 0, 0};
  if (v && GetClientRect(h, &rc) && rc.right > 0 && rc.bottom > 0) {
    if (auto canvas = display::make_canvas(rc.right, rc.bottom)) {
      v->paint(*canvas);
      display::present(h, *canvas, nullptr);
      if (display::accessibility_wanted()) display::publish_accessible(h, v->accessible_nodes());
    }
  }
  EndPaint(h, &ps);
}
}  // namespace

bool view_message(HWND h, UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_PAINT) {
    auto v = view_of(h, false);
    paint_window(h, v.get());
    return true;
  }
  auto v = view_of(h, false);
  return v && v->handle(h, msg, w, l);
}

bool control_message(HWND ctl, UINT msg, WPARAM w, LPARAM l) {
  HWND top = GetParent(ctl);
  auto v = top ? view_of(top, false) : nullptr;
  return v && v->handle(ctl, msg, w, l);
}

std::unique_ptr<display::Canvas> snapshot(HWND top, double scale) {
  std::unique_ptr<display::Canvas> out;
  host::call_on_window_thread(top, [&] {
    auto v = view_of(top, true);
    RECT rc{0, 0, 0, 0};
    if (!v || !GetClientRect(top, &rc) || rc.right <= 0 || rc.bottom <= 0) return;
    out = display::make_canvas(rc.right, rc.bottom, scale);
    if (out) v->paint(*out);
  });
  return out;
}

// ---- the icons of message boxes ------------------------------------------------

void draw_box_icon(display::Canvas& c, const RECT& r, UINT icon) {
  int w = width(r), h = height(r);
  if (w <= 0 || h <= 0) return;
  int cx = (r.left + r.right) / 2;
  switch (icon & 0xF0) {
    case MB_ICONERROR: {
      c.round_fill(r, w / 2, 0xFFE81123);
      int d = w * 3 / 10;
      int cy = (r.top + r.bottom) / 2;
      c.line(cx - d, cy - d, cx + d, cy + d, colors::kWindow, std::max(2, w / 10));
      c.line(cx - d, cy + d, cx + d, cy - d, colors::kWindow, std::max(2, w / 10));
      break;
    }
    case MB_ICONWARNING: {
      // A triangle, one row at a time, with an exclamation mark.
      for (int y = 0; y < h; ++y) {
        int half = (y * w / 2) / h;
        c.fill(RECT{cx - half, r.top + y, cx + half + 1, r.top + y + 1}, 0xFFFFB900);
      }
      int bar = std::max(2, w / 10);
      c.fill(RECT{cx - bar / 2, r.top + h * 3 / 10, cx - bar / 2 + bar, r.top + h * 7 / 10}, 0xFF000000);
      c.fill(RECT{cx - bar / 2, r.top + h * 78 / 100, cx - bar / 2 + bar, r.top + h * 78 / 100 + bar}, 0xFF000000);
      break;
    }
    case MB_ICONINFORMATION: {
      c.round_fill(r, w / 2, colors::kAccent);
      int bar = std::max(2, w / 8);
      c.fill(RECT{cx - bar / 2, r.top + h * 2 / 10, cx - bar / 2 + bar, r.top + h * 2 / 10 + bar}, colors::kWindow);
      c.fill(RECT{cx - bar / 2, r.top + h * 4 / 10, cx - bar / 2 + bar, r.top + h * 8 / 10}, colors::kWindow);
      break;
    }
    case MB_ICONQUESTION: {
      c.round_fill(r, w / 2, colors::kAccent);
      display::Font f;
      f.size = h * 7 / 10;
      f.bold = true;
      c.text(r, L"?", f, colors::kWindow, DT_SINGLELINE | DT_CENTER | DT_VCENTER | DT_NOPREFIX);
      break;
    }
    default: break;
  }
}

}  // namespace host::ui
