// CWnd message dispatch, modal dialogs and their automation view.
#include "host/extras.h"
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "afxcmn.h"
#include "afxwin.h"
#include "host/dialog_view.h"
#include "host/files.h"
#include "host/ui.h"
#include "mfc_internal.h"

namespace {

std::recursive_mutex g_mu;  // a wrapper dropped under it locks it again in ~CWnd
std::map<HWND, CWnd*>& permanent() {
  static std::map<HWND, CWnd*> m;
  return m;
}
std::map<HWND, std::unique_ptr<CWnd>>& wrappers() {
  static std::map<HWND, std::unique_ptr<CWnd>> m;
  return m;
}
std::map<UINT, host::mfc::DialogTemplate>& templates() {
  static std::map<UINT, host::mfc::DialogTemplate> m;
  return m;
}
CWinApp* g_app = nullptr;

LRESULT CALLBACK plain_proc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcW(h, m, w, l); }

void ensure_class(const std::wstring& name) {
  WNDCLASSW wc{};
  WNDPROC own = host::mfc::detail::control_proc(name);
  wc.lpfnWndProc = own ? own : plain_proc;
  wc.lpszClassName = name.c_str();
  RegisterClassW(&wc);  // already there is as good
}

bool is_password(HWND h) { return (GetWindowLongPtrW(h, GWL_STYLE) & ES_PASSWORD) != 0; }

std::wstring class_of(HWND h) {
  wchar_t buf[64] = {};
  GetClassNameW(h, buf, 64);
  return buf;
}

// Menus and icons belong to their window; forget() drops them with it.
struct MenuItem {
  UINT flags;
  UINT_PTR id;
  std::wstring text;
};
struct WindowExtras {
  HICON big = nullptr, small = nullptr;
  std::unique_ptr<CMenu> system_menu;
};
std::map<HWND, WindowExtras>& extras() {
  static std::map<HWND, WindowExtras> m;
  return m;
}
std::map<HMENU, std::vector<MenuItem>>& menus() {
  static std::map<HMENU, std::vector<MenuItem>> m;
  return m;
}
std::uintptr_t g_next_menu = 0x10000;

// The automation surfaces of the modal dialogs now running.
std::map<HWND, std::weak_ptr<host::ui::Surface>>& dialog_surfaces() {
  static std::map<HWND, std::weak_ptr<host::ui::Surface>> m;
  return m;
}

// A dialog that comes back into view is new to the user: the responder
// looks at it again (a background dialog hidden at start is answered when
// a request shows it).
void offer_again(HWND h) {
  std::weak_ptr<host::ui::Surface> weak;
  {
    std::lock_guard<std::recursive_mutex> lk(g_mu);
    auto it = dialog_surfaces().find(h);
    if (it == dialog_surfaces().end()) return;
    weak = it->second;
  }
  host::post_to_window_thread(h, [weak] {
    auto r = host::ui::responder();
    if (auto sp = weak.lock(); sp && r && sp->is_open() && IsWindowVisible(sp->hwnd())) r->on_open(*sp);
  });
}

void forget(HWND h) {
  std::lock_guard<std::recursive_mutex> lk(g_mu);
  auto it = extras().find(h);
  if (it == extras().end()) return;
  if (it->second.system_menu) menus().erase(it->second.system_menu->m_hMenu);
  extras().erase(it);
}

std::vector<MenuItem>* items_of(HMENU m) {
  auto it = menus().find(m);
  return it == menus().end() ? nullptr : &it->second;
}

// The item a command id or a position names.
MenuItem* menu_item(HMENU m, UINT item, UINT flags, size_t* index = nullptr) {
  auto* items = items_of(m);
  if (!items) return nullptr;
  for (size_t i = 0; i < items->size(); ++i) {
    bool hit = (flags & MF_BYPOSITION) ? i == item : !((*items)[i].flags & MF_SEPARATOR) && (*items)[i].id == item;
    if (!hit) continue;
    if (index) *index = i;
    return &(*items)[i];
  }
  return nullptr;
}

// The system menu's items a user can choose.
std::vector<std::pair<UINT, std::wstring>> system_menu_of(HWND h) {
  std::vector<std::pair<UINT, std::wstring>> out;
  std::lock_guard<std::recursive_mutex> lk(g_mu);
  auto it = extras().find(h);
  if (it == extras().end() || !it->second.system_menu) return out;
  if (auto* items = items_of(it->second.system_menu->m_hMenu))
    for (auto& m : *items)
      if (!(m.flags & (MF_SEPARATOR | MF_GRAYED | MF_DISABLED))) out.emplace_back(static_cast<UINT>(m.id), m.text);
  return out;
}

}  // namespace

namespace host::mfc::detail {
std::wstring plain_name(const std::wstring& text) {
  std::wstring t = text;
  if (size_t p = t.find(L"(&"); p != std::wstring::npos && t.find(L')', p) != std::wstring::npos)
    t.erase(p, t.find(L')', p) - p + 1);
  t.erase(std::remove(t.begin(), t.end(), L'&'), t.end());
  while (!t.empty() && (t.back() == L':' || t.back() == L'\uFF1A' || t.back() == L' ' || t.back() == L'.')) t.pop_back();
  return t;
}
}  // namespace host::mfc::detail

HICON host::mfc::icon_of(HWND h, bool big) {
  std::lock_guard<std::recursive_mutex> lk(g_mu);
  auto it = extras().find(h);
  if (it == extras().end()) return nullptr;
  return big ? it->second.big : it->second.small;
}

BOOL CMenu::AppendMenu(UINT flags, UINT_PTR id, const wchar_t* text) {
  std::lock_guard<std::recursive_mutex> lk(g_mu);
  auto* items = items_of(m_hMenu);
  if (!items) return FALSE;
  bool sep = (flags & MF_SEPARATOR) != 0;
  items->push_back(MenuItem{flags, sep ? 0 : id, text && !sep ? text : L""});
  return TRUE;
}

BOOL CMenu::RemoveMenu(UINT item, UINT flags) {
  std::lock_guard<std::recursive_mutex> lk(g_mu);
  size_t i = 0;
  if (!menu_item(m_hMenu, item, flags, &i)) return FALSE;
  items_of(m_hMenu)->erase(items_of(m_hMenu)->begin() + static_cast<std::ptrdiff_t>(i));
  return TRUE;
}

UINT CMenu::EnableMenuItem(UINT item, UINT flags) {
  std::lock_guard<std::recursive_mutex> lk(g_mu);
  MenuItem* it = menu_item(m_hMenu, item, flags);
  if (!it) return static_cast<UINT>(-1);
  UINT old = it->flags & (MF_GRAYED | MF_DISABLED);
  it->flags = (it->flags & ~static_cast<UINT>(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
  return old;
}

int CMenu::GetMenuItemCount() const {
  std::lock_guard<std::recursive_mutex> lk(g_mu);
  auto* items = items_of(m_hMenu);
  return items ? static_cast<int>(items->size()) : -1;
}

UINT CMenu::GetMenuItemID(int pos) const {
  std::lock_guard<std::recursive_mutex> lk(g_mu);
  auto* items = items_of(m_hMenu);
  if (!items || pos < 0 || pos >= static_cast<int>(items->size())) return static_cast<UINT>(-1);
  const MenuItem& m = (*items)[static_cast<size_t>(pos)];
  return (m.flags & MF_SEPARATOR) ? 0 : static_cast<UINT>(m.id);
}

std::wstring CMenu::menu_text(UINT item, UINT flags) const {
  std::lock_guard<std::recursive_mutex> lk(g_mu);
  MenuItem* it = menu_item(m_hMenu, item, flags);
  return it ? it->text : L"";
}

// A dialog frame's standard system menu: move and close.
CMenu* CWnd::GetSystemMenu(BOOL revert) const {
  if (!::IsWindow(m_hWnd)) return nullptr;
  std::lock_guard<std::recursive_mutex> lk(g_mu);
  auto& x = extras()[m_hWnd];
  bool fresh = !x.system_menu;
  if (fresh) {
    x.system_menu = std::make_unique<CMenu>();
    x.system_menu->m_hMenu = reinterpret_cast<HMENU>(g_next_menu++);
  }
  if (fresh || revert)
    menus()[x.system_menu->m_hMenu] = {{MF_STRING, SC_MOVE, L"移动(&M)"}, {MF_STRING, SC_CLOSE, L"关闭(&C)\tAlt+F4"}};
  return revert ? nullptr : x.system_menu.get();
}

HICON CWnd::SetIcon(HICON icon, BOOL big) {
  if (!::IsWindow(m_hWnd)) return nullptr;
  std::lock_guard<std::recursive_mutex> lk(g_mu);
  auto& x = extras()[m_hWnd];
  HICON& slot = big ? x.big : x.small;
  HICON old = slot;
  slot = icon;
  return old;
}

BOOL CWnd::UpdateData(BOOL save) {
  CDataExchange dx(this, save);
  DoDataExchange(&dx);
  return TRUE;
}

void host::mfc::register_template(UINT id, DialogTemplate t) {
  std::lock_guard<std::recursive_mutex> lk(g_mu);
  templates()[id] = std::move(t);
}

const AFX_MSGMAP* CCmdTarget::GetThisMessageMap() {
  static const AFX_MSGMAP_ENTRY none[] = {{0, 0, 0, nullptr}};
  static const AFX_MSGMAP map = {nullptr, none};
  return &map;
}

const CWnd CWnd::wndTop(HWND_TOP), CWnd::wndBottom(HWND_BOTTOM), CWnd::wndTopMost(HWND_TOPMOST),
    CWnd::wndNoTopMost(HWND_NOTOPMOST);

CWnd::~CWnd() {
  std::lock_guard<std::recursive_mutex> lk(g_mu);
  auto it = permanent().find(m_hWnd);
  if (it != permanent().end() && it->second == this) permanent().erase(it);
}

CWnd* CWnd::FromHandle(HWND h) {
  if (!h) return nullptr;
  std::lock_guard<std::recursive_mutex> lk(g_mu);
  if (auto it = permanent().find(h); it != permanent().end()) return it->second;
  auto& w = wrappers()[h];
  if (!w) w = std::make_unique<CWnd>(h);
  return w.get();
}

std::wstring CWnd::text_of(HWND h) {
  int n = GetWindowTextLengthW(h);
  std::wstring s(static_cast<size_t>(n) + 1, L'\0');
  s.resize(static_cast<size_t>(GetWindowTextW(h, s.data(), n + 1)));
  return s;
}

BOOL CWnd::ShowWindow(int cmd) {
  BOOL was = ::ShowWindow(m_hWnd, cmd);
  if (!was && cmd != SW_HIDE) {
    ::SendMessageW(m_hWnd, WM_NCPAINT, 1, 0);
    offer_again(m_hWnd);
  }
  return was;
}

// FALSE when the style was already so, as MFC answers.
BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT) {
  DWORD s = GetStyle(), n = (s & ~remove) | add;
  if (n == s) return FALSE;
  ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, static_cast<LONG_PTR>(n));
  return TRUE;
}

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT) {
  DWORD s = GetExStyle(), n = (s & ~remove) | add;
  if (n == s) return FALSE;
  ::SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, static_cast<LONG_PTR>(n));
  return TRUE;
}

void CWnd::attach_proc() {
  {
    std::lock_guard<std::recursive_mutex> lk(g_mu);
    permanent()[m_hWnd] = this;
    wrappers().erase(m_hWnd);
  }
  auto old = reinterpret_cast<WNDPROC>(
      ::SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::StaticProc)));
  m_pfnSuper = old == &CWnd::StaticProc ? nullptr : old;
}

BOOL CWnd::SubclassWindow(HWND h) {
  if (!::IsWindow(h) || m_hWnd) return FALSE;
  {
    std::lock_guard<std::recursive_mutex> lk(g_mu);
    if (auto it = permanent().find(h); it != permanent().end() && it->second != this) return FALSE;
  }
  m_hWnd = h;
  attach_proc();
  return TRUE;
}

HWND CWnd::Detach() {
  HWND h = m_hWnd;
  if (!h) return nullptr;
  {
    std::lock_guard<std::recursive_mutex> lk(g_mu);
    auto it = permanent().find(h);
    if (it != permanent().end() && it->second == this) permanent().erase(it);
  }
  if (m_pfnSuper && ::IsWindow(h)) ::SetWindowLongPtrW(h, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(m_pfnSuper));
  m_pfnSuper = nullptr;
  m_hWnd = nullptr;
  return h;
}

LRESULT CALLBACK CWnd::StaticProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  CWnd* self = nullptr;
  {
    std::lock_guard<std::recursive_mutex> lk(g_mu);
    if (auto it = permanent().find(h); it != permanent().end()) self = it->second;
  }
  if (!self) return DefWindowProcW(h, m, w, l);
  MSG saved = self->m_current;
  self->m_current = MSG{h, m, w, l, 0, {}};
  LRESULT r = self->WindowProc(m, w, l);
  self->m_current = saved;
  if (m == WM_NCDESTROY) {
    forget(h);
    std::lock_guard<std::recursive_mutex> lk(g_mu);
    permanent().erase(h);
    // The object outlives its window (a member control, a dialog on the stack).
    if (self->m_hWnd == h) {
      self->m_hWnd = nullptr;
      self->m_pfnSuper = nullptr;
    }
    for (auto it = wrappers().begin(); it != wrappers().end();)
      it = IsWindow(it->first) && it->first != h ? std::next(it) : wrappers().erase(it);
  }
  return r;
}

LRESULT CWnd::Default() { return DefWindowProc(m_current.message, m_current.wParam, m_current.lParam); }

LRESULT CWnd::DefWindowProc(UINT message, WPARAM w, LPARAM l) {
  // The system menu's close item is the close box.
  if (message == WM_SYSCOMMAND && (w & 0xFFF0) == SC_CLOSE) return ::SendMessageW(m_hWnd, WM_CLOSE, 0, 0);
  if (message == WM_QUERYDRAGICON) return reinterpret_cast<LRESULT>(GetIcon(TRUE));
  if (m_pfnSuper) return ::CallWindowProcW(m_pfnSuper, m_hWnd, message, w, l);
  return ::DefWindowProcW(m_hWnd, message, w, l);
}

BOOL CWnd::OnCommand(WPARAM, LPARAM) { return FALSE; }

LRESULT CWnd::WindowProc(UINT message, WPARAM w, LPARAM l) {
  UINT code = 0, id = 0;
  if (message == WM_COMMAND) {
    code = HIWORD(w);
    id = LOWORD(w);
  } else if (message == WM_NOTIFY) {
    auto* hdr = reinterpret_cast<NMHDR*>(l);
    code = hdr->code;
    id = static_cast<UINT>(hdr->idFrom);
  }
  for (const AFX_MSGMAP* map = GetMessageMap(); map; map = map->base ? map->base() : nullptr) {
    for (const AFX_MSGMAP_ENTRY* e = map->entries; e->fn; ++e) {
      if (e->message != message) continue;
      if ((message == WM_COMMAND || message == WM_NOTIFY) && (e->code != code || e->id != id)) continue;
      LRESULT result = 0;
      LRESULT r = e->fn(this, w, l, &result);
      return r;
    }
  }
  if (message == WM_COMMAND && OnCommand(w, l)) return 0;
  return DefWindowProc(message, w, l);
}

// --- dialogs -----------------------------------------------------------------

// What the automation sees of a modal dialog. Reading never waits for the
// dialog's thread (the window table answers from any thread), so a surface
// read while the dialog ends cannot hang; a user's actions are queued to the
// dialog's thread in the order they were made, as real input is.
class DialogSurface : public host::ui::Surface {
 public:
  explicit DialogSurface(const CDialog* d) : h_(d->m_hWnd), cls_(d->m_template.class_name) {
    for (auto& it : d->m_template.items) items_.push_back({it.id, it.cls, it.text});
  }
  host::ui::Kind kind() const override { return host::ui::Kind::Dialog; }
  HWND hwnd() const override { return h_; }
  std::wstring class_name() const override { return cls_; }
  // A hidden dialog keeps its title (found as FindWindow finds it) but
  // shows the user nothing and takes no input; its dump still tells what it holds.
  std::wstring title() const override { return alive_ ? text(h_) : L""; }
  std::vector<std::wstring> texts() const override {
    std::vector<std::wstring> out;
    if (!shown()) return out;
    for (auto& [id, h] : controls()) {
      if (!IsWindowVisible(h)) continue;
      host::mfc::ListView lv;
      if (host::mfc::list_view_of(h, &lv)) {
        for (auto& c : lv.columns)
          if (!c.empty()) out.push_back(c);
        for (auto& r : lv.rows) out.push_back(row_text(r));
      } else if (!text(h).empty()) {
        out.push_back(shown_text(h));
      }
    }
    return out;
  }
  std::wstring dump() const override {
    if (!alive_) return L"";
    std::wstring state;
    auto add = [&](bool on, const wchar_t* word) {
      if (on) state += (state.empty() ? L"" : L" ") + std::wstring(word);
    };
    DWORD ex = static_cast<DWORD>(GetWindowLongPtrW(h_, GWL_EXSTYLE));
    add(!IsWindowVisible(h_), L"hidden");
    add(ex & WS_EX_TOPMOST, L"topmost");
    add(ex & WS_EX_TOOLWINDOW, L"toolwindow");
    std::wstring out = host::ui::dump_line(0, L"dialog", cls_, text(h_), state);
    for (auto& [id, h] : controls()) {
      state.clear();
      add(!IsWindowVisible(h), L"hidden");
      add(!IsWindowEnabled(h), L"disabled");
      host::mfc::ListView lv;
      bool list = host::mfc::list_view_of(h, &lv);
      out += host::ui::dump_line(1, class_of(h), std::to_wstring(id), list ? L"" : shown_text(h), state);
      if (!list) continue;
      for (size_t c = 0; c < lv.columns.size(); ++c)
        out += host::ui::dump_line(2, L"column", std::to_wstring(c), lv.columns[c]);
      for (size_t r = 0; r < lv.rows.size(); ++r)
        out += host::ui::dump_line(2, L"row", std::to_wstring(r), row_text(lv.rows[r]), lv.selected[r] ? L"selected" : L"");
    }
    for (auto& [sid, stext] : system_menu_of(h_))
      out += host::ui::dump_line(1, L"sysmenu", L"sys:" + std::to_wstring(sid), stext);
    return out;
  }
  // What the person sees: the controls shown, a list's rows numbered.
  std::wstring screen() const override {
    if (!shown()) return alive_ ? L"  (the dialog is hidden)\n" : L"";
    std::wstring out;
    for (auto& [id, h] : controls()) {
      if (!IsWindowVisible(h)) continue;
      host::mfc::ListView lv;
      bool list = host::mfc::list_view_of(h, &lv);
      out += host::ui::dump_line(1, class_of(h), std::to_wstring(id), list ? L"" : shown_text(h),
                                 IsWindowEnabled(h) ? L"" : L"disabled");
      if (!list) continue;
      if (!lv.columns.empty()) out += host::ui::dump_line(2, L"columns", L"", row_text(lv.columns));
      for (size_t r = 0; r < lv.rows.size(); ++r)
        out += host::ui::dump_line(2, L"row", std::to_wstring(id) + L":" + std::to_wstring(r), row_text(lv.rows[r]),
                                   lv.selected[r] ? L"selected" : L"");
    }
    for (auto& [sid, stext] : system_menu_of(h_))
      out += host::ui::dump_line(1, L"sysmenu", L"sys:" + std::to_wstring(sid), stext);
    return out;
  }
  bool select(const std::wstring& list, const std::wstring& row) override {
    if (!list.empty()) return click(list + L":" + row);
    for (auto& [id, h] : controls()) {
      host::mfc::ListView lv;
      if (IsWindowVisible(h) && host::mfc::list_view_of(h, &lv)) return click(std::to_wstring(id) + L":" + row);
    }
    return false;
  }
  bool visible() const override { return shown(); }
  std::wstring refusal(const std::wstring& verb, const std::wstring& target) const override {
    if (!alive_) return L"the dialog has closed";
    if (!IsWindowVisible(h_)) return L"the dialog is hidden";
    if (verb == L"select") {
      size_t sp = target.find(L' ');
      if (sp != std::wstring::npos) return refusal(L"click", target.substr(0, sp) + L":" + target.substr(sp + 1));
      for (auto& [id, h] : controls()) {
        host::mfc::ListView lv;
        if (IsWindowVisible(h) && host::mfc::list_view_of(h, &lv))
          return refusal(L"click", std::to_wstring(id) + L":" + target);
      }
      return L"no list is shown here";
    }
    std::wstring name = target;
    if (verb == L"click" && target.rfind(L"sys:", 0) == 0) return L"the system menu has no item " + target;
    if (size_t colon = target.find(L':'); verb == L"click" && colon != std::wstring::npos)
      name = target.substr(0, colon);
    HWND c = find(name);
    if (!c) return L"no control \"" + name + L"\" here";
    if (!IsWindowVisible(c)) return L"\"" + name + L"\" is hidden";
    if (!IsWindowEnabled(c)) return L"\"" + name + L"\" is disabled";
    if (name != target) return L"list \"" + name + L"\" has no row " + target.substr(name.size() + 1);
    if (verb == L"type" && class_of(c) != L"Edit") return L"\"" + name + L"\" is not an edit";
    if (verb == L"click" && class_of(c) != L"Button") return L"\"" + name + L"\" is not a button";
    return L"";
  }
  // Targets: a control's id, caption or label; "<list id>:<row>" (the row's
  // number or first text) clicks a row, "<list id>:<row>:dbl" double-clicks
  // it; "sys:<id>" chooses an item of the system menu.
  bool click(const std::wstring& target) override {
    if (!shown()) return false;
    if (target.rfind(L"sys:", 0) == 0) {
      for (auto& [sid, stext] : system_menu_of(h_))
        if (target == L"sys:" + std::to_wstring(sid)) return PostMessageW(h_, WM_SYSCOMMAND, sid, 0) != 0;
      return false;
    }
    if (size_t colon = target.find(L':'); colon != std::wstring::npos) {
      HWND list = find(target.substr(0, colon));
      std::wstring row = target.substr(colon + 1);
      bool dbl = false;
      if (row.size() > 4 && row.compare(row.size() - 4, 4, L":dbl") == 0) {
        dbl = true;
        row.resize(row.size() - 4);
      }
      int r = list ? row_index(list, row) : -1;
      if (r < 0 || !IsWindowVisible(list) || !IsWindowEnabled(list)) return false;
      return host::mfc::list_user_click(list, r, dbl);
    }
    HWND c = find(target);
    if (!c || !IsWindowVisible(c) || !IsWindowEnabled(c) || class_of(c) != L"Button") return false;
    // Input reaches a window only while it takes input: a click made while
    // a box or dialog of its own is up in front of it is lost, as on Windows.
    HWND dlg = h_;
    return host::post_to_window_thread(c, [dlg, c] {
      if (IsWindowEnabled(dlg) && IsWindowVisible(c) && IsWindowEnabled(c))
        SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(c), BN_CLICKED), reinterpret_cast<LPARAM>(c));
    });
  }
  bool type(const std::wstring& target, const std::wstring& t) override {
    if (!shown()) return false;
    HWND c = find(target);
    if (!c || !IsWindowVisible(c) || !IsWindowEnabled(c) || class_of(c) != L"Edit") return false;
    HWND dlg = h_;
    return host::post_to_window_thread(c, [c, dlg, t] {
      if (!IsWindow(c)) return;
      SetWindowTextW(c, t.c_str());
      SendMessageW(dlg, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(c), EN_CHANGE), reinterpret_cast<LPARAM>(c));
    });
  }
  bool close() override { return alive_ && PostMessageW(h_, WM_CLOSE, 0, 0) != 0; }
  bool is_open() const override { return alive_; }
  void detach() { alive_ = false; }

 private:
  bool shown() const { return alive_ && IsWindowVisible(h_); }
  struct Item {
    int id;
    std::wstring cls, text;
  };
  static std::wstring text(HWND h) {
    int n = GetWindowTextLengthW(h);
    std::wstring s(static_cast<size_t>(n) + 1, L'\0');
    s.resize(static_cast<size_t>(GetWindowTextW(h, s.data(), n + 1)));
    return s;
  }
  // What the screen shows: a password edit shows one star a character.
  static std::wstring shown_text(HWND h) {
    std::wstring t = text(h);
    if (class_of(h) == L"Edit" && is_password(h)) t.assign(t.size(), L'*');
    return t;
  }
  static std::wstring row_text(const std::vector<std::wstring>& cells) {
    std::wstring t;
    for (size_t i = 0; i < cells.size(); ++i) t += (i ? L" | " : L"") + cells[i];
    return t;
  }
  static int row_index(HWND list, const std::wstring& row) {
    host::mfc::ListView lv;
    if (!host::mfc::list_view_of(list, &lv) || row.empty()) return -1;
    if (row.size() < 9 && row.find_first_not_of(L"0123456789") == std::wstring::npos) {
      int r = std::stoi(row);
      return r < static_cast<int>(lv.rows.size()) ? r : -1;
    }
    for (size_t r = 0; r < lv.rows.size(); ++r)
      if (!lv.rows[r].empty() && lv.rows[r][0] == row) return static_cast<int>(r);
    return -1;
  }
  // The child windows in creation order (labels may share an id); the
  // windows it owns (a box, a nested dialog) are not its controls.
  std::vector<std::pair<int, HWND>> controls() const {
    std::vector<std::pair<int, HWND>> out;
    for (HWND c = FindWindowExW(h_, nullptr, nullptr, nullptr); c; c = FindWindowExW(h_, c, nullptr, nullptr))
      if (GetWindowLongPtrW(c, GWL_STYLE) & WS_CHILD) out.emplace_back(GetDlgCtrlID(c), c);
    return out;
  }
  // By id, then by caption, then by the label before it in the template (the
  // first control after the label that is not a label itself), as a user
  // names a field; a password edit is never found by its text.
  HWND find(const std::wstring& target) const {
    for (auto& [id, h] : controls())
      if (std::to_wstring(id) == target) return h;
    auto shown = [](HWND h) { return IsWindowVisible(h) && !is_password(h); };
    for (auto& [id, h] : controls())
      if (shown(h) && text(h) == target) return h;
    std::wstring name = host::mfc::detail::plain_name(target);
    if (name.empty()) return nullptr;
    for (auto& [id, h] : controls())
      if (shown(h) && class_of(h) == L"Button" && host::mfc::detail::plain_name(text(h)) == name) return h;
    for (size_t i = 0; i + 1 < items_.size(); ++i) {
      if (items_[i].cls != L"Static") continue;
      HWND label = items_[i].id == IDC_STATIC ? nullptr : GetDlgItem(h_, items_[i].id);
      if (host::mfc::detail::plain_name(label ? text(label) : items_[i].text) != name) continue;
      for (size_t j = i + 1; j < items_.size(); ++j)
        if (items_[j].cls != L"Static") return GetDlgItem(h_, items_[j].id);
    }
    return nullptr;
  }
  HWND h_;
  std::wstring cls_;
  std::vector<Item> items_;
  std::atomic<bool> alive_{true};
};

CDialog::CDialog(UINT idd, CWnd* parent) : m_pParentWnd(parent) {
  std::lock_guard<std::recursive_mutex> lk(g_mu);
  if (auto it = templates().find(idd); it != templates().end()) m_template = it->second;
}

CDialog::CDialog(host::mfc::DialogTemplate t, CWnd* parent) : m_template(std::move(t)), m_pParentWnd(parent) {}

void CDialog::EndDialog(int result) {
  m_result = result;
  m_ended = true;
  if (m_hWnd) ::PostMessageW(m_hWnd, WM_NULL, 0, 0);  // wakes the modal loop
}

BOOL CDialog::OnCommand(WPARAM w, LPARAM) {
  if (HIWORD(w) != BN_CLICKED) return FALSE;
  if (LOWORD(w) == IDOK) {
    OnOK();
    return TRUE;
  }
  if (LOWORD(w) == IDCANCEL) {
    OnCancel();
    return TRUE;
  }
  return FALSE;
}

LRESULT CDialog::WindowProc(UINT message, WPARAM w, LPARAM l) {
  if (message == WM_INITDIALOG) return OnInitDialog();
  HWND h = m_hWnd;
  LRESULT r = CWnd::WindowProc(message, w, l);
  // What the handler changed in the controls is drawn anew.
  if (message != WM_PAINT && h)
    if (auto v = host::ui::view_of(h, false)) v->check_changes();
  return r;
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM w, LPARAM l) {
  // A dialog's close box is its Cancel button; it never destroys itself.
  if (message == WM_CLOSE) return ::SendMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  if (message == WM_NCPAINT) return 0;
  // Painting and input belong to the dialog's view on a desktop.
  if (host::ui::view_message(m_hWnd, message, w, l)) return 0;
  return CWnd::DefWindowProc(message, w, l);
}

CPaintDC::CPaintDC(CWnd* wnd) : m_hWnd(wnd ? wnd->m_hWnd : nullptr) { m_hDC = ::BeginPaint(m_hWnd, &m_ps); }
CPaintDC::~CPaintDC() {
  if (m_hWnd) ::EndPaint(m_hWnd, &m_ps);
}

void CWnd::CenterWindow(CWnd* alternate) {
  // Headless, a window has no place worth keeping apart from where it is.
  if (!host::display::active() || !::IsWindow(m_hWnd)) return;
  RECT r{0, 0, 0, 0};
  ::GetWindowRect(m_hWnd, &r);
  HWND over = alternate ? alternate->m_hWnd : ::GetParent(m_hWnd);
  RECT at = host::ui::centred_rect(over, SIZE{r.right - r.left, r.bottom - r.top});
  ::SetWindowPos(m_hWnd, nullptr, at.left, at.top, 0, 0, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

INT_PTR CDialog::DoModal() {
  ensure_class(m_template.class_name);
  host::mfc::detail::register_list_painter();
  HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  // On a desktop the dialog is laid out before it is created, as Windows
  // creates a dialog from its resource; headless, windows have no size.
  const bool desktop = host::display::active();
  host::mfc::detail::DialogLayout layout;
  RECT at{0, 0, 0, 0};
  if (desktop) {
    layout = host::mfc::detail::layout_dialog(m_template);
    at = host::ui::centred_rect(owner, layout.client);
  }
  HWND h = CreateWindowExW(m_template.ex_style, m_template.class_name.c_str(), m_template.caption.c_str(),
                           m_template.style & ~static_cast<DWORD>(WS_VISIBLE), at.left, at.top, at.right - at.left,
                           at.bottom - at.top, owner, nullptr, nullptr, nullptr);
  if (!h) return -1;
  // The owner takes no input while its modal dialog is up.
  bool enable_owner = owner && ::IsWindowEnabled(owner);
  if (enable_owner) ::EnableWindow(owner, FALSE);
  m_hWnd = h;
  m_ended = false;
  m_result = 0;
  attach_proc();
  std::vector<HWND> children;
  for (size_t i = 0; i < m_template.items.size(); ++i) {
    const auto& it = m_template.items[i];
    RECT r = desktop ? layout.items[i] : RECT{0, 0, 0, 0};
    ensure_class(it.cls);
    children.push_back(CreateWindowExW(0, it.cls.c_str(), it.text.c_str(), WS_CHILD | WS_VISIBLE | it.style, r.left,
                                       r.top, r.right - r.left, r.bottom - r.top, h,
                                       reinterpret_cast<HMENU>(static_cast<INT_PTR>(it.id)), nullptr, nullptr));
  }
  // The view: built now on a desktop, or when a test asks to see the dialog
  // (which lays the headless windows out then).
  host::ui::set_view_builder(h, [h, desktop, children, t = m_template, font = layout.font]() {
    if (desktop) return std::make_shared<host::ui::DialogView>(h, host::ui::ViewOptions{font});
    auto lay = host::mfc::detail::layout_dialog(t);
    ::SetWindowPos(h, nullptr, 0, 0, lay.client.cx, lay.client.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
    for (size_t i = 0; i < children.size() && i < lay.items.size(); ++i) {
      const RECT& r = lay.items[i];
      if (::IsWindow(children[i])) ::MoveWindow(children[i], r.left, r.top, r.right - r.left, r.bottom - r.top, FALSE);
    }
    auto v = std::make_shared<host::ui::DialogView>(h, host::ui::ViewOptions{lay.font});
    v->initial_focus();
    return v;
  });
  auto view = desktop ? host::ui::view_of(h, true) : nullptr;
  BOOL default_focus = static_cast<BOOL>(::SendMessageW(h, WM_INITDIALOG, 0, 0));
  if (view && ::IsWindow(h)) {
    if (default_focus) ::SetFocus(nullptr);
    view->initial_focus();
  }
  // A modal dialog comes into view once initialised (whether or not its
  // template says visible), and its frame is painted twice: activation and
  // first paint.
  if (!m_ended) {
    if (!::IsWindowVisible(h)) ::ShowWindow(h, SW_SHOW);
    for (int i = 0; i < 2; ++i) ::PostMessageW(h, WM_NCPAINT, 1, 0);
    if (view) ::InvalidateRect(h, nullptr, FALSE);
  }
  auto surface = std::make_shared<DialogSurface>(this);
  {
    std::lock_guard<std::recursive_mutex> lk(g_mu);
    dialog_surfaces()[h] = surface;
  }
  host::ui::opened(surface);
  bool ended = host::run_loop_until([&] { return m_ended; });
  int result = ended ? m_result : -1;
  surface->detach();
  {
    std::lock_guard<std::recursive_mutex> lk(g_mu);
    dialog_surfaces().erase(h);
  }
  host::ui::closed(surface.get(), result);
  if (enable_owner) ::EnableWindow(owner, TRUE);
  host::ui::drop_view(h);
  ::DestroyWindow(h);
  m_hWnd = nullptr;
  return result;
}

// --- the application ---------------------------------------------------------

CWinApp::CWinApp(const wchar_t* name) {
  if (name) m_appName = name;
  g_app = this;
}

CWinApp::~CWinApp() {
  if (g_app == this) g_app = nullptr;
}

int CWinApp::Run() {
  InitInstance();
  return ExitInstance();
}

CWinApp* AfxGetApp() { return g_app; }

int AfxMessageBoxW(const wchar_t* text, UINT type) {
  std::wstring caption = g_app ? g_app->m_appName : L"";
  if (caption.empty()) {
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, path, MAX_PATH);
    std::wstring p = path;
    size_t slash = p.find_last_of(L"\\/");
    caption = slash == std::wstring::npos ? p : p.substr(slash + 1);
    if (size_t dot = caption.rfind(L'.'); dot != std::wstring::npos) caption.resize(dot);
  }
  HWND owner = g_app && g_app->m_pMainWnd ? g_app->m_pMainWnd->m_hWnd : nullptr;
  return MessageBoxW(owner, text, caption.c_str(), type);
}
