// Windows and their classes: creation, destruction, text, styles, geometry,
// focus, painting and input state.
#include "host/extras.h"
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <cwctype>
#include <map>
#include <unordered_map>

#include "annotated_mutex.h"
#include "window_state.h"

namespace host::win {

// Never destroyed: threads may still post while the process ends.
State& state() {
  static State* s = new State;
  return *s;
}

std::shared_ptr<Window> find(HWND h) {
  kova::MutexLock lk(state().mu);
  auto it = state().windows.find(reinterpret_cast<std::uintptr_t>(h));
  return it == state().windows.end() ? nullptr : it->second;
}

std::shared_ptr<Window> find_or_fail(HWND h) {
  auto w = find(h);
  if (!w) SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return w;
}

bool is_top_level(const Window& w) { return !(w.style & WS_CHILD) && w.parent != HWND_MESSAGE; }

namespace {

std::shared_ptr<WndClass> find_class(const std::wstring& name) {
  kova::MutexLock lk(state().mu);
  auto it = state().classes.find(lower(name));
  return it == state().classes.end() ? nullptr : it->second;
}

ATOM register_class(const std::wstring& name, WNDPROC proc, UINT style, HINSTANCE inst) {
  if (name.empty() || !proc) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  kova::MutexLock lk(state().mu);
  auto key = lower(name);
  if (state().classes.count(key)) {
    SetLastError(ERROR_CLASS_ALREADY_EXISTS);
    return 0;
  }
  state().classes[key] = std::make_shared<WndClass>(WndClass{name, proc, style, inst});
  return static_cast<ATOM>(0xC000 + state().classes.size());
}

}  // namespace

std::wstring lower(const std::wstring& s) {
  std::wstring r(s);
  for (auto& c : r) c = static_cast<wchar_t>(std::towlower(c));
  return r;
}

DWORD pid_of(HWND h) { return static_cast<DWORD>(reinterpret_cast<std::uintptr_t>(h) >> 32); }
bool is_remote(HWND h) {
  auto v = reinterpret_cast<std::uintptr_t>(h);
  return (v >> 32) != 0 && pid_of(h) != GetCurrentProcessId();
}

std::vector<HWND> local_find(const std::wstring* cls, const std::wstring* title) {
  std::vector<HWND> out;
  std::wstring lc = cls ? lower(*cls) : L"", lt = title ? lower(*title) : L"";
  kova::MutexLock lk(state().mu);
  for (HWND h : state().order) {
    auto it = state().windows.find(reinterpret_cast<std::uintptr_t>(h));
    if (it == state().windows.end()) continue;
    const Window& w = *it->second;
    if (w.destroying || !is_top_level(w)) continue;
    if (cls && lower(w.cls->name) != lc) continue;
    if (title && lower(w.title) != lt) continue;
    out.push_back(h);
  }
  return out;
}

LRESULT call_wndproc(HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  auto w = find(h);
  if (!w) return 0;
  WNDPROC proc;
  {
    kova::MutexLock lk(state().mu);
    proc = w->proc;
  }
  return proc ? proc(h, message, wparam, lparam) : 0;
}
}  // namespace host::win

using namespace host::win;

namespace {

// The top-level window that holds h (h itself for one), with area moved from
// h's client coordinates into the top-level's. Child rectangles are kept in
// their parent's client coordinates.
std::shared_ptr<Window> top_level_of(HWND h, RECT* area) REQUIRES(state().mu) {
  auto it = state().windows.find(reinterpret_cast<std::uintptr_t>(h));
  if (it == state().windows.end()) return nullptr;
  std::shared_ptr<Window> w = it->second;
  for (int depth = 0; (w->style & WS_CHILD) && w->parent && depth < 64; ++depth) {
    if (area) *area = RECT{area->left + w->rect.left, area->top + w->rect.top, area->right + w->rect.left,
                           area->bottom + w->rect.top};
    auto up = state().windows.find(reinterpret_cast<std::uintptr_t>(w->parent));
    if (up == state().windows.end()) return nullptr;
    w = up->second;
  }
  return w;
}

void drop_invalid(const Window& w) {
  kova::MutexLock lk(w.queue->m);
  w.queue->invalid.erase(w.h);
}

// ShowWindow's part on the desktop: the window appears (and is to be painted whole) or goes.
void shown_on_desktop(HWND h, bool visible, bool activate) {
  host::win::desktop().window_shown(h, visible, activate);
  if (visible) {
    InvalidateRect(h, nullptr, TRUE);
  } else if (auto w = find(h)) {
    drop_invalid(*w);
  }
}

}  // namespace

ATOM RegisterClassW(const WNDCLASSW* c) {
  if (!c || !c->lpszClassName) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return register_class(c->lpszClassName, c->lpfnWndProc, c->style, c->hInstance);
}

ATOM RegisterClassExW(const WNDCLASSEXW* c) {
  if (!c || !c->lpszClassName || c->cbSize != sizeof(WNDCLASSEXW)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  return register_class(c->lpszClassName, c->lpfnWndProc, c->style, c->hInstance);
}

BOOL UnregisterClassW(LPCWSTR name, HINSTANCE) {
  if (!name) return FALSE;
  kova::MutexLock lk(state().mu);
  if (state().classes.erase(lower(name)) == 0) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  return TRUE;
}

BOOL GetClassInfoExW(HINSTANCE, LPCWSTR name, WNDCLASSEXW* out) {
  auto c = name ? find_class(name) : nullptr;
  if (!c || !out) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return FALSE;
  }
  std::memset(out, 0, sizeof(*out));
  out->cbSize = sizeof(*out);
  out->style = c->style;
  out->lpfnWndProc = c->proc;
  out->hInstance = c->instance;
  out->lpszClassName = name;
  return TRUE;
}

HWND CreateWindowExW(DWORD ex_style, LPCWSTR class_name, LPCWSTR title, DWORD style, int x, int y, int cx,
                     int cy, HWND parent, HMENU menu, HINSTANCE instance, LPVOID param) {
  auto cls = class_name ? find_class(class_name) : nullptr;
  if (!cls) {
    SetLastError(ERROR_CLASS_DOES_NOT_EXIST);
    return nullptr;
  }
  if (parent && parent != HWND_MESSAGE && !find(parent) && !is_remote(parent)) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return nullptr;
  }
  auto w = std::make_shared<Window>();
  w->cls = cls;
  w->title = title ? title : L"";
  w->proc = cls->proc;
  w->style = style;
  w->ex_style = ex_style;
  w->parent = parent;
  w->id = menu;
  w->instance = instance;
  auto coord = [](int v, int dflt) { return v == CW_USEDEFAULT ? dflt : v; };
  w->rect = RECT{coord(x, 0), coord(y, 0), coord(x, 0) + coord(cx, 0), coord(y, 0) + coord(cy, 0)};
  w->tid = GetCurrentThreadId();
  w->queue = my_queue();
  {
    kova::MutexLock lk(state().mu);
    auto v = (static_cast<std::uintptr_t>(GetCurrentProcessId()) << 32) |
             (static_cast<std::uintptr_t>(state().next_serial++) << 2);
    w->h = reinterpret_cast<HWND>(v);
    state().windows[v] = w;
    state().order.push_back(w->h);
  }
  HWND h = w->h;
  const bool top_level = is_top_level(*w);
  if (top_level) host::win::desktop().window_created(h, style, ex_style, w->rect, w->title);
  CREATESTRUCTW cs{param, instance, menu, parent, cy, cx, y, x, static_cast<LONG>(style), title, class_name,
                   ex_style};
  if (!call_wndproc(h, WM_NCCREATE, 0, reinterpret_cast<LPARAM>(&cs))) {
    DestroyWindow(h);
    return nullptr;
  }
  if (call_wndproc(h, WM_CREATE, 0, reinterpret_cast<LPARAM>(&cs)) == -1) {
    DestroyWindow(h);
    return nullptr;
  }
  if (!IsWindow(h)) return nullptr;
  if (style & WS_VISIBLE) {
    {
      kova::MutexLock lk(state().mu);  // other threads may already ask about the window
      w->visible = true;
    }
    if (top_level) shown_on_desktop(h, true, !(ex_style & WS_EX_NOACTIVATE));
  }
  if (top_level) ensure_listener();
  return h;
}

BOOL DestroyWindow(HWND h) {
  auto w = find_or_fail(h);
  if (!w) return FALSE;
  if (w->tid != GetCurrentThreadId()) {
    BOOL r = FALSE;
    if (!host::call_on_window_thread(h, [&] { r = DestroyWindow(h); })) return FALSE;
    return r;
  }
  {
    kova::MutexLock lk(state().mu);
    if (w->destroying) return TRUE;
    w->destroying = true;
  }
  call_wndproc(h, WM_DESTROY, 0, 0);
  std::vector<HWND> kids;
  {
    kova::MutexLock lk(state().mu);
    for (auto& [k, v] : state().windows)
      if (v->parent == h) kids.push_back(v->h);
  }
  for (HWND k : kids) DestroyWindow(k);
  call_wndproc(h, WM_NCDESTROY, 0, 0);
  forget_window(h);
  if (is_top_level(*w)) host::win::desktop().window_destroyed(h);
  if (GetCapture() == h) ReleaseCapture();
  kova::MutexLock lk(state().mu);
  state().windows.erase(reinterpret_cast<std::uintptr_t>(h));
  auto& ord = state().order;
  ord.erase(std::remove(ord.begin(), ord.end(), h), ord.end());
  if (state().focus == h) state().focus = nullptr;
  if (state().foreground == h) state().foreground = nullptr;
  auto& q = *w->queue;
  kova::MutexLock qlk(q.m);
  q.invalid.erase(h);
  q.timers.erase(std::remove_if(q.timers.begin(), q.timers.end(), [&](const Timer& t) { return t.hwnd == h; }),
                 q.timers.end());
  return TRUE;
}

BOOL IsWindow(HWND h) {
  if (!h) return FALSE;
  if (is_remote(h)) return remote_is_window(h) ? TRUE : FALSE;
  auto w = find(h);
  return w && !w->destroying;
}

LRESULT DefWindowProcW(HWND h, UINT message, WPARAM, LPARAM lparam) {
  switch (message) {
    case WM_NCCREATE:
      return TRUE;
    case WM_CLOSE:
      DestroyWindow(h);
      return 0;
    case WM_SETTEXT: {
      auto w = find(h);
      if (!w) return FALSE;
      std::wstring title = lparam ? reinterpret_cast<LPCWSTR>(lparam) : L"";
      bool top;
      {
        kova::MutexLock lk(state().mu);
        w->title = title;
        top = is_top_level(*w);
      }
      if (top) host::win::desktop().window_titled(h, title);
      return TRUE;
    }
    case WM_PAINT: {
      // A window that does not paint is validated, or WM_PAINT would come back for ever.
      PAINTSTRUCT ps;
      BeginPaint(h, &ps);
      EndPaint(h, &ps);
      return 0;
    }
    case WM_GETTEXTLENGTH:
      return GetWindowTextLengthW(h);
    default:
      return 0;
  }
}

LRESULT CallWindowProcW(WNDPROC proc, HWND h, UINT message, WPARAM wparam, LPARAM lparam) {
  return proc ? proc(h, message, wparam, lparam) : 0;
}

int GetWindowTextW(HWND h, LPWSTR buffer, int max_units) {
  if (!buffer || max_units <= 0) return 0;
  buffer[0] = 0;
  auto w = find_or_fail(h);
  if (!w) return 0;
  kova::MutexLock lk(state().mu);
  int n = std::min<int>(static_cast<int>(w->title.size()), max_units - 1);
  std::wmemcpy(buffer, w->title.data(), n);
  buffer[n] = 0;
  return n;
}

int GetWindowTextLengthW(HWND h) {
  auto w = find_or_fail(h);
  if (!w) return 0;
  kova::MutexLock lk(state().mu);
  return static_cast<int>(w->title.size());
}

BOOL SetWindowTextW(HWND h, LPCWSTR text) {
  if (!find_or_fail(h)) return FALSE;
  return SendMessageW(h, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text ? text : L"")) ? TRUE : FALSE;
}

int GetClassNameW(HWND h, LPWSTR buffer, int max_units) {
  if (!buffer || max_units <= 0) return 0;
  auto w = find_or_fail(h);
  if (!w) return 0;
  int n = std::min<int>(static_cast<int>(w->cls->name.size()), max_units - 1);
  std::wmemcpy(buffer, w->cls->name.data(), n);
  buffer[n] = 0;
  return n;
}

LONG_PTR GetWindowLongPtrW(HWND h, int index) {
  auto w = find_or_fail(h);
  if (!w) return 0;
  kova::MutexLock lk(state().mu);
  switch (index) {
    case GWLP_WNDPROC: return reinterpret_cast<LONG_PTR>(w->proc);
    case GWLP_HINSTANCE: return reinterpret_cast<LONG_PTR>(w->instance);
    case GWL_STYLE: return static_cast<LONG_PTR>(w->style | (w->visible ? WS_VISIBLE : 0) |
                                                 (w->enabled ? 0 : WS_DISABLED));
    case GWL_EXSTYLE: return w->ex_style;
    case GWLP_USERDATA: return w->user_data;
    case GWLP_ID: return reinterpret_cast<LONG_PTR>(w->id);
    default: SetLastError(ERROR_INVALID_PARAMETER); return 0;
  }
}

namespace {
LONG_PTR set_window_long(Window* w, int index, LONG_PTR value) {
  kova::MutexLock lk(state().mu);
  LONG_PTR old = 0;
  switch (index) {
    case GWLP_WNDPROC:
      old = reinterpret_cast<LONG_PTR>(w->proc);
      w->proc = reinterpret_cast<WNDPROC>(value);
      break;
    case GWL_STYLE:
      old = w->style;
      w->style = static_cast<DWORD>(value);
      w->visible = (value & WS_VISIBLE) != 0;
      w->enabled = (value & WS_DISABLED) == 0;
      break;
    case GWL_EXSTYLE:
      old = w->ex_style;
      w->ex_style = static_cast<DWORD>(value);
      break;
    case GWLP_USERDATA:
      old = w->user_data;
      w->user_data = value;
      break;
    case GWLP_ID:
      old = reinterpret_cast<LONG_PTR>(w->id);
      w->id = reinterpret_cast<HMENU>(value);
      break;
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return 0;
  }
  return old;
}
}  // namespace

LONG_PTR SetWindowLongPtrW(HWND h, int index, LONG_PTR value) {
  auto w = find_or_fail(h);
  if (!w) return 0;
  LONG_PTR old = set_window_long(w.get(), index, value);
  // The desktop's frame and kind of window follow the styles.
  if (index == GWL_STYLE || index == GWL_EXSTYLE) {
    DWORD style, ex_style;
    bool top;
    {
      kova::MutexLock lk(state().mu);
      style = w->style;
      ex_style = w->ex_style;
      top = is_top_level(*w);
    }
    if (top) host::win::desktop().window_restyled(h, style, ex_style);
  }
  return old;
}

BOOL ShowWindow(HWND h, int cmd) {
  auto w = find_or_fail(h);
  if (!w) return FALSE;
  BOOL was;
  bool top;
  {
    kova::MutexLock lk(state().mu);
    was = w->visible;
    w->visible = cmd != SW_HIDE;
    top = is_top_level(*w);
  }
  if (top) {
    bool activate = cmd != SW_HIDE && cmd != SW_SHOWNOACTIVATE && cmd != SW_SHOWNA && cmd != SW_SHOWMINNOACTIVE &&
                    cmd != SW_MINIMIZE;
    shown_on_desktop(h, cmd != SW_HIDE, activate);
    if (cmd == SW_MINIMIZE || cmd == SW_SHOWMINIMIZED || cmd == SW_SHOWMINNOACTIVE) host::win::desktop().minimize(h);
  }
  return was;
}

BOOL IsWindowVisible(HWND h) {
  auto w = find(h);
  if (!w) return FALSE;
  kova::MutexLock lk(state().mu);
  return w->visible;
}

BOOL EnableWindow(HWND h, BOOL enable) {
  auto w = find_or_fail(h);
  if (!w) return FALSE;
  BOOL was_disabled;
  bool top;
  {
    kova::MutexLock lk(state().mu);
    was_disabled = !w->enabled;
    w->enabled = enable != FALSE;
    top = is_top_level(*w);
  }
  // A modal dialog disables its owner: the desktop then keeps input from it.
  if (top && was_disabled == (enable != FALSE)) host::win::desktop().window_enabled(h, enable != FALSE);
  return was_disabled;
}

BOOL IsWindowEnabled(HWND h) {
  auto w = find(h);
  if (!w) return FALSE;
  kova::MutexLock lk(state().mu);
  return w->enabled;
}

HWND GetParent(HWND h) {
  auto w = find_or_fail(h);
  return w && w->parent != HWND_MESSAGE ? w->parent : nullptr;
}

HWND GetDlgItem(HWND dialog, int id) {
  kova::MutexLock lk(state().mu);
  for (HWND h : state().order) {
    auto& w = state().windows[reinterpret_cast<std::uintptr_t>(h)];
    if (w && w->parent == dialog && reinterpret_cast<std::intptr_t>(w->id) == id) return h;
  }
  SetLastError(ERROR_INVALID_WINDOW_HANDLE);
  return nullptr;
}

int GetDlgCtrlID(HWND h) { return static_cast<int>(GetWindowLongPtrW(h, GWLP_ID)); }

namespace {
void place_window(Window* w, HWND after, int x, int y, int cx, int cy, UINT flags) REQUIRES(state().mu) {
  if (!(flags & SWP_NOMOVE)) {
    LONG width = w->rect.right - w->rect.left, height = w->rect.bottom - w->rect.top;
    w->rect = RECT{x, y, x + width, y + height};
  }
  if (!(flags & SWP_NOSIZE)) {
    w->rect.right = w->rect.left + cx;
    w->rect.bottom = w->rect.top + cy;
  }
  if (!(flags & SWP_NOZORDER)) {
    if (after == HWND_TOPMOST) w->ex_style |= WS_EX_TOPMOST;
    if (after == HWND_NOTOPMOST) w->ex_style &= ~static_cast<DWORD>(WS_EX_TOPMOST);
  }
  if (flags & SWP_SHOWWINDOW) w->visible = true;
  if (flags & SWP_HIDEWINDOW) w->visible = false;
}
}  // namespace

BOOL SetWindowPos(HWND h, HWND after, int x, int y, int cx, int cy, UINT flags) {
  auto w = find_or_fail(h);
  if (!w) return FALSE;
  RECT before, after_rect;
  bool top, visible_before, visible_after;
  {
    kova::MutexLock lk(state().mu);
    before = w->rect;
    visible_before = w->visible;
    place_window(w.get(), after, x, y, cx, cy, flags);
    after_rect = w->rect;
    visible_after = w->visible;
    top = is_top_level(*w);
  }
  if (!top) return TRUE;
  if (std::memcmp(&before, &after_rect, sizeof before) != 0) {
    host::win::desktop().window_moved(h, after_rect);
    if (before.right - before.left != after_rect.right - after_rect.left ||
        before.bottom - before.top != after_rect.bottom - after_rect.top)
      InvalidateRect(h, nullptr, TRUE);
  }
  if (visible_after != visible_before) shown_on_desktop(h, visible_after, !(flags & SWP_NOACTIVATE));
  return TRUE;
}

BOOL MoveWindow(HWND h, int x, int y, int cx, int cy, BOOL) {
  return SetWindowPos(h, nullptr, x, y, cx, cy, SWP_NOZORDER);
}

BOOL GetWindowRect(HWND h, LPRECT rect) {
  auto w = find_or_fail(h);
  if (!w || !rect) return FALSE;
  kova::MutexLock lk(state().mu);
  *rect = w->rect;
  return TRUE;
}

BOOL GetClientRect(HWND h, LPRECT rect) {
  RECT r;
  if (!rect || !GetWindowRect(h, &r)) return FALSE;
  *rect = RECT{0, 0, r.right - r.left, r.bottom - r.top};
  return TRUE;
}

BOOL SetForegroundWindow(HWND h) {
  if (!find_or_fail(h)) return FALSE;
  {
    kova::MutexLock lk(state().mu);
    state().foreground = h;
  }
  host::win::desktop().window_focus(h);
  return TRUE;
}

HWND GetForegroundWindow() {
  kova::MutexLock lk(state().mu);
  return state().foreground;
}

HWND SetFocus(HWND h) {
  kova::MutexLock lk(state().mu);
  HWND old = state().focus;
  state().focus = h;
  return old;
}

HWND GetFocus() {
  kova::MutexLock lk(state().mu);
  return state().focus;
}

HWND SetActiveWindow(HWND h) {
  HWND old = SetFocus(h);
  if (h && find(h)) host::win::desktop().window_focus(h);
  return old;
}

BOOL UpdateWindow(HWND h) { return IsWindow(h); }

namespace {
bool empty_rect(const RECT& r) { return r.right <= r.left || r.bottom <= r.top; }
RECT intersect(const RECT& a, const RECT& b) {
  RECT r{std::max(a.left, b.left), std::max(a.top, b.top), std::min(a.right, b.right), std::min(a.bottom, b.bottom)};
  return empty_rect(r) ? RECT{0, 0, 0, 0} : r;
}
RECT unite(const RECT& a, const RECT& b) {
  if (empty_rect(a)) return b;
  if (empty_rect(b)) return a;
  return RECT{std::min(a.left, b.left), std::min(a.top, b.top), std::max(a.right, b.right),
              std::max(a.bottom, b.bottom)};
}
// a less b where that leaves a rectangle; a itself where it would not.
RECT subtract(const RECT& a, const RECT& b) {
  RECT i = intersect(a, b);
  if (empty_rect(i)) return a;
  if (i.left == a.left && i.right == a.right) {
    if (i.top == a.top) return i.bottom == a.bottom ? RECT{0, 0, 0, 0} : RECT{a.left, i.bottom, a.right, a.bottom};
    if (i.bottom == a.bottom) return RECT{a.left, a.top, a.right, i.top};
  }
  if (i.top == a.top && i.bottom == a.bottom) {
    if (i.left == a.left) return RECT{i.right, a.top, a.right, a.bottom};
    if (i.right == a.right) return RECT{a.left, a.top, i.left, a.bottom};
  }
  return a;
}

// The top-level window of h and the part of it that `part` (h's client
// coordinates, null: all of h) covers, clipped to the top-level's client area.
std::shared_ptr<Window> painted_part(HWND h, const RECT* part, RECT* area) {
  kova::MutexLock lk(state().mu);
  auto it = state().windows.find(reinterpret_cast<std::uintptr_t>(h));
  if (it == state().windows.end()) return nullptr;
  const RECT& own = it->second->rect;
  *area = part ? *part : RECT{0, 0, own.right - own.left, own.bottom - own.top};
  auto top = top_level_of(h, area);
  if (!top || !top->visible || !is_top_level(*top)) return nullptr;
  *area = intersect(*area, RECT{0, 0, top->rect.right - top->rect.left, top->rect.bottom - top->rect.top});
  return top;
}
}  // namespace

// Headless no part of a window is ever invalid: there is nothing to paint.
// On a desktop the invalid part of a child belongs to its top-level window,
// whose owner paints the whole tree.
BOOL InvalidateRect(HWND h, const RECT* part, BOOL erase) {
  if (h == nullptr) return TRUE;
  if (!host::win::desktop().running()) return IsWindow(h);
  if (is_remote(h)) return IsWindow(h);
  if (!find_or_fail(h)) return FALSE;
  RECT area;
  auto top = painted_part(h, part, &area);
  if (!top || empty_rect(area)) return TRUE;
  auto& q = *top->queue;
  kova::MutexLock lk(q.m);
  auto& inv = q.invalid[top->h];
  inv.rect = unite(inv.rect, area);
  inv.erase = inv.erase || erase;
  q.cv.notify_all();
  return TRUE;
}

HDC BeginPaint(HWND h, LPPAINTSTRUCT ps) {
  if (!ps || !GetClientRect(h, &ps->rcPaint)) return nullptr;
  ps->hdc = reinterpret_cast<HDC>(h);
  ps->fErase = FALSE;
  ps->fRestore = FALSE;
  ps->fIncUpdate = FALSE;
  if (!host::win::desktop().running()) return ps->hdc;
  ps->rcPaint = RECT{0, 0, 0, 0};
  auto w = find(h);
  if (!w) return ps->hdc;
  kova::MutexLock lk(w->queue->m);
  auto it = w->queue->invalid.find(h);
  if (it != w->queue->invalid.end()) {
    ps->rcPaint = it->second.rect;
    ps->fErase = it->second.erase;
    w->queue->invalid.erase(it);
  }
  return ps->hdc;
}

BOOL EndPaint(HWND h, const PAINTSTRUCT*) { return IsWindow(h); }

BOOL GetUpdateRect(HWND h, LPRECT rect, BOOL) {
  if (rect) *rect = RECT{0, 0, 0, 0};
  auto w = host::win::desktop().running() ? find(h) : nullptr;
  if (!w) return FALSE;
  kova::MutexLock lk(w->queue->m);
  auto it = w->queue->invalid.find(h);
  if (it == w->queue->invalid.end()) return FALSE;
  if (rect) *rect = it->second.rect;
  return TRUE;
}

BOOL ValidateRect(HWND h, const RECT* part) {
  if (h == nullptr) return TRUE;
  if (!host::win::desktop().running() || is_remote(h)) return IsWindow(h);
  if (!find_or_fail(h)) return FALSE;
  RECT area;
  auto top = painted_part(h, part, &area);
  if (!top) return TRUE;
  auto& q = *top->queue;
  kova::MutexLock lk(q.m);
  auto it = q.invalid.find(top->h);
  if (it == q.invalid.end()) return TRUE;
  it->second.rect = part ? subtract(it->second.rect, area) : RECT{0, 0, 0, 0};
  if (empty_rect(it->second.rect)) q.invalid.erase(it);
  return TRUE;
}

namespace {
thread_local HWND t_capture = nullptr;
}
HWND SetCapture(HWND h) {
  HWND old = t_capture;
  t_capture = h;
  return old;
}
BOOL ReleaseCapture() {
  t_capture = nullptr;
  return TRUE;
}
HWND GetCapture() { return t_capture; }

namespace {
// What the desktop's input said of each key: bit 0 down, bit 1 toggled.
std::atomic<unsigned char> g_keys[256];
}

SHORT GetKeyState(int vk) {
  if (vk < 0 || vk > 255) return 0;
  unsigned char k = g_keys[vk].load(std::memory_order_relaxed);
  return static_cast<SHORT>(((k & 1) ? 0x8000 : 0) | ((k & 2) ? 1 : 0));
}

BOOL GetCursorPos(LPPOINT p) {
  if (!p) return FALSE;
  if (!host::win::desktop().cursor_pos(p)) *p = POINT{0, 0};
  return TRUE;
}

BOOL ClientToScreen(HWND h, LPPOINT p) {
  RECT r;
  if (!p || !GetWindowRect(h, &r)) return FALSE;
  p->x += r.left;
  p->y += r.top;
  return TRUE;
}

BOOL ScreenToClient(HWND h, LPPOINT p) {
  RECT r;
  if (!p || !GetWindowRect(h, &r)) return FALSE;
  p->x -= r.left;
  p->y -= r.top;
  return TRUE;
}

// Headless a fixed virtual screen; centring and menu placement only need its size.
int GetSystemMetrics(int index) {
  SIZE screen{1920, 1080};
  if (index == SM_CXSCREEN || index == SM_CYSCREEN) host::win::desktop().screen_size(&screen);
  switch (index) {
    case SM_CXSCREEN: return screen.cx;
    case SM_CYSCREEN: return screen.cy;
    default: return 0;
  }
}

BOOL SystemParametersInfoW(UINT action, UINT, PVOID value, UINT) {
  if (action != SPI_GETWORKAREA || !value) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // Headless: the virtual screen less a task bar along its bottom.
  auto* area = static_cast<RECT*>(value);
  if (!host::win::desktop().work_area(area)) *area = RECT{0, 0, 1920, 1040};
  return TRUE;
}

DWORD GetWindowThreadProcessId(HWND h, LPDWORD process_id) {
  if (is_remote(h)) {
    if (!remote_is_window(h)) {
      SetLastError(ERROR_INVALID_WINDOW_HANDLE);
      return 0;
    }
    if (process_id) *process_id = pid_of(h);
    return 0;
  }
  auto w = find_or_fail(h);
  if (!w) return 0;
  if (process_id) *process_id = GetCurrentProcessId();
  return w->tid;
}

HWND FindWindowW(LPCWSTR class_name, LPCWSTR title) {
  std::wstring c = class_name ? class_name : L"", t = title ? title : L"";
  const std::wstring* pc = class_name ? &c : nullptr;
  const std::wstring* pt = title ? &t : nullptr;
  auto local = local_find(pc, pt);
  if (!local.empty()) return local.front();
  return remote_find(pc, pt);
}

HWND FindWindowExW(HWND parent, HWND after, LPCWSTR class_name, LPCWSTR title) {
  if (parent == nullptr && after == nullptr) return FindWindowW(class_name, title);
  std::wstring lc = class_name ? lower(class_name) : L"", lt = title ? lower(title) : L"";
  kova::MutexLock lk(state().mu);
  bool passed = after == nullptr;
  for (HWND h : state().order) {
    auto& w = state().windows[reinterpret_cast<std::uintptr_t>(h)];
    if (!w || w->destroying) continue;
    bool kid = parent ? w->parent == parent : !(w->style & WS_CHILD) && w->parent != HWND_MESSAGE;
    if (!kid) continue;
    if (!passed) {
      passed = h == after;
      continue;
    }
    if (class_name && lower(w->cls->name) != lc) continue;
    if (title && lower(w->title) != lt) continue;
    return h;
  }
  return nullptr;
}

BOOL EnumWindows(WNDENUMPROC proc, LPARAM param) {
  if (!proc) return FALSE;
  for (HWND h : local_find(nullptr, nullptr))
    if (!proc(h, param)) break;
  return TRUE;
}
namespace host {

void desktop_window_placed(HWND h, const RECT& rect) {
  auto w = find(h);
  if (!w) return;
  kova::MutexLock lk(state().mu);
  w->rect = rect;
}

void desktop_key(int vk, bool down) {
  if (vk == 0 && !down) {
    for (auto& k : g_keys) k.fetch_and(static_cast<unsigned char>(~1u), std::memory_order_relaxed);
    return;
  }
  if (vk <= 0 || vk > 255) return;
  if (!down) {
    g_keys[vk].fetch_and(static_cast<unsigned char>(~1u), std::memory_order_relaxed);
    return;
  }
  // A press of a key that was up toggles it (Caps Lock's light).
  unsigned char k = g_keys[vk].load(std::memory_order_relaxed);
  if (!(k & 1)) g_keys[vk].store(static_cast<unsigned char>((k ^ 2) | 1), std::memory_order_relaxed);
}

bool desktop_double_clicks(HWND h) {
  auto w = find(h);
  return w && (w->cls->style & CS_DBLCLKS);
}

void desktop_focused(HWND h, bool focused) {
  kova::MutexLock lk(state().mu);
  if (focused) {
    state().foreground = h;
  } else if (state().foreground == h) {
    state().foreground = nullptr;
  }
}

}  // namespace host
