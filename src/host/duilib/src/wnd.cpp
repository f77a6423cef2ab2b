// Windows of the kit, the skin builder, the menu and their automation view.
#include "host/extras.h"
#include <tinyxml.h>

#include <algorithm>
#include <atomic>
#include <cwchar>
#include <fstream>
#include <sstream>

#include "UIlib.h"
#include "host/codepage.h"
#include "host/display.h"
#include "host/files.h"
#include "host/ui.h"

namespace DuiLib {

// The automation view of a kit window: its control tree.
class DuiSurface : public host::ui::Surface {
 public:
  DuiSurface(CWindowWnd* wnd, CPaintManagerUI* pm, host::ui::Kind kind)
      : wnd_(wnd), pm_(pm), h_(wnd->GetHWND()), kind_(kind), cls_(wnd->GetWindowClassName()) {}
  host::ui::Kind kind() const override { return kind_; }
  HWND hwnd() const override { return h_; }
  std::wstring class_name() const override { return cls_; }
  std::wstring title() const override {
    wchar_t buf[512];
    GetWindowTextW(h_, buf, 512);
    return buf;
  }
  std::vector<std::wstring> texts() const override {
    std::vector<std::wstring> out;
    on_thread([&] {
      if (pm_ && pm_->GetRoot()) collect(pm_->GetRoot(), &out);
    });
    return out;
  }
  std::wstring dump() const override {
    std::wstring out;
    on_thread([&] {
      out = host::ui::dump_line(0, host::ui::kind_name(kind_), cls_, title());
      if (pm_ && pm_->GetRoot()) dump_tree(pm_->GetRoot(), 1, &out);
    });
    return out;
  }
  // Only what is shown: layouts without a name or text of their own give
  // their controls without a line; a list gives its rows, numbered, each with
  // its cells and then its controls; a control whose name is shown more than
  // once is named with its row (name@row).
  std::wstring screen() const override {
    std::wstring out;
    on_thread([&] {
      if (!pm_ || !pm_->GetRoot()) return;
      std::map<std::wstring, int> names;
      walk(pm_->GetRoot(), [&](CControlUI* c) {
        if (shown(c) && !c->GetName().IsEmpty()) ++names[c->GetName().str()];
      });
      screen_tree(pm_->GetRoot(), 1, names, -1, pm_->GetFocus(), &out);
    });
    return out;
  }
  bool secret(const std::wstring& target) const override {
    bool hidden = false;
    on_thread([&] {
      CControlUI* c = find(target);
      auto* edit = c ? static_cast<CEditUI*>(c->GetInterface(L"Edit")) : nullptr;
      hidden = edit && edit->IsPasswordMode();
    });
    return hidden;
  }
  std::wstring refusal(const std::wstring& verb, const std::wstring& target) const override {
    std::wstring why = L"the window has closed";
    on_thread([&] { why = refusal_here(verb, target); });
    return why;
  }
  bool select(const std::wstring& list, const std::wstring& row) override {
    bool ok = false;
    on_thread([&] {
      CControlUI* r = row_of(list, row);
      ok = r && takes_input(r);
    });
    return ok && post([list, row](DuiSurface& s) {
             if (CControlUI* r = s.row_of(list, row); r && takes_input(r)) r->Activate();
           });
  }
  // A user's click, typing or close box is queued to the window's thread as
  // real input is, and runs from its loop: a click that opens a modal dialog
  // runs that dialog's loop there, never inside the caller. Whether the
  // control can take it is decided at once, so the caller learns of a miss;
  // the caller goes on once the window has taken it (handled it, or is
  // running the dialog it opened), as a person looks before the next click.
  bool click(const std::wstring& target) override {
    bool ok = false;
    on_thread([&] {
      CControlUI* c = find(target);
      ok = c && takes_input(c);
    });
    return ok && post([target](DuiSurface& s) {
      CControlUI* c = s.find(target);
      if (!c || !takes_input(c)) return;
      if (auto* menu = dynamic_cast<CMenuWnd*>(s.wnd_))
        menu->Choose(c->GetName());
      else
        c->Activate();
    });
  }
  bool type(const std::wstring& target, const std::wstring& text) override {
    bool ok = false;
    on_thread([&] { ok = typable(find(target)); });
    return ok && post([target, text](DuiSurface& s) {
      if (CControlUI* c = s.find(target); typable(c)) static_cast<CEditUI*>(c->GetInterface(L"Edit"))->TypeText(text.c_str());
    });
  }
  bool close() override {
    return post([](DuiSurface& s) {
      // The skin's own close box when it has one, else the frame's.
      CControlUI* c = s.pm_ ? s.pm_->FindControl(L"closebtn") : nullptr;
      if (c && c->IsVisible())
        c->Activate();
      else
        PostMessageW(s.h_, WM_CLOSE, 0, 0);
    });
  }
  bool is_open() const override { return alive_; }
  void set_kind(host::ui::Kind k) { kind_ = k; }
  void detach() {
    alive_ = false;
    wnd_ = nullptr;
    pm_ = nullptr;
  }

 private:
  // Runs fn on the window's thread while the window lives.
  void on_thread(const std::function<void()>& fn) const {
    if (!alive_) return;
    host::call_on_window_thread(h_, [&] {
      if (alive_ && wnd_) fn();
    });
  }
  // Queues fn to the window's thread, where it runs while the window lives,
  // and waits until the window has taken it.
  bool post(std::function<void(DuiSurface&)> fn) {
    if (!alive_) return false;
    std::weak_ptr<host::ui::Surface> weak = weak_from_this();
    if (!host::post_to_window_thread(h_, [weak, fn = std::move(fn)] {
          auto self = std::static_pointer_cast<DuiSurface>(weak.lock());
          if (self && self->alive_ && self->wnd_) fn(*self);
        }))
      return false;
    host::ui::settle(*this);
    return true;
  }
  static bool takes_input(CControlUI* c) { return shown(c) && c->IsEnabled(); }
  static bool typable(CControlUI* c) {
    auto* edit = c ? static_cast<CEditUI*>(c->GetInterface(L"Edit")) : nullptr;
    return edit && edit->IsEnabled() && !edit->IsReadOnly();
  }
  static bool shown(CControlUI* c) {
    for (; c; c = c->GetParent())
      if (!c->IsVisible()) return false;
    return true;
  }
  static std::wstring visible_text(CControlUI* c) {
    std::wstring t = c->GetText().str();
    auto* edit = static_cast<CEditUI*>(c->GetInterface(L"Edit"));
    if (edit && edit->IsPasswordMode()) t.assign(t.size(), L'*');  // what the screen shows
    return t;
  }
  static void each_child(CControlUI* c, const std::function<void(CControlUI*)>& fn) {
    if (auto* list = static_cast<CListUI*>(c->GetInterface(L"List")))
      if (list->GetHeader()) fn(list->GetHeader());
    if (auto* box = static_cast<IContainerUI*>(c->GetInterface(L"IContainer")))
      for (int i = 0; i < box->GetCount(); ++i) fn(box->GetItemAt(i));
  }
  static void collect(CControlUI* c, std::vector<std::wstring>* out) {
    if (!shown(c)) return;
    std::wstring t = visible_text(c);
    if (!t.empty()) out->push_back(t);
    if (auto* row = static_cast<CListTextElementUI*>(c->GetInterface(L"ListTextElement")))
      for (int i = 0; i < row->GetColumnCount(); ++i)
        if (*row->GetText(i)) out->push_back(row->GetText(i));
    each_child(c, [&](CControlUI* k) { collect(k, out); });
  }
  static void dump_tree(CControlUI* c, int depth, std::wstring* out) {
    std::wstring text = visible_text(c);
    if (auto* row = static_cast<CListTextElementUI*>(c->GetInterface(L"ListTextElement"))) {
      for (int i = 0; i < row->GetColumnCount(); ++i) text += (text.empty() ? L"" : L" | ") + std::wstring(row->GetText(i));
    }
    *out += host::ui::dump_line(depth, c->GetTagName(), c->GetName().str(), text, c->StateText());
    each_child(c, [&](CControlUI* k) { dump_tree(k, depth + 1, out); });
  }
  static void walk(CControlUI* c, const std::function<void(CControlUI*)>& fn) {
    fn(c);
    each_child(c, [&](CControlUI* k) { walk(k, fn); });
  }
  static bool is_list(CControlUI* c) { return c->GetInterface(L"List") != nullptr; }
  static bool interactive(CControlUI* c) {
    return c->GetInterface(L"Button") || c->GetInterface(L"Edit") || c->GetInterface(L"Text") ||
           c->GetInterface(L"MenuElement");
  }
  static bool is_number(const std::wstring& s) {
    return !s.empty() && s.size() < 9 && s.find_first_not_of(L"0123456789") == std::wstring::npos;
  }
  // The texts of a row that are not controls of their own.
  static std::wstring cells(CControlUI* row) {
    std::wstring out;
    auto add = [&](const std::wstring& t) {
      if (!t.empty()) out += (out.empty() ? L"" : L" | ") + t;
    };
    if (auto* r = static_cast<CListTextElementUI*>(row->GetInterface(L"ListTextElement"))) {
      for (int i = 0; i < r->GetColumnCount(); ++i) add(r->GetText(i));
      return out;
    }
    if (!row->GetInterface(L"IContainer")) return visible_text(row);
    walk(row, [&](CControlUI* c) {
      if (c != row && shown(c) && !interactive(c) && !c->GetInterface(L"IContainer")) add(visible_text(c));
    });
    return out.empty() ? visible_text(row) : out;  // a menu's item is a row with a text of its own
  }
  static void screen_tree(CControlUI* c, int depth, const std::map<std::wstring, int>& names, int row,
                          CControlUI* focus, std::wstring* out) {
    if (!c->IsVisible()) return;
    if (is_list(c)) {
      auto* list = static_cast<CListUI*>(c->GetInterface(L"List"));
      *out += host::ui::dump_line(depth, c->GetTagName(), c->GetName().str(), L"",
                                  std::to_wstring(list->GetCount()) + L" rows");
      if (CControlUI* h = list->GetHeader(); h && h->IsVisible()) {
        std::wstring cols;
        each_child(h, [&](CControlUI* k) {
          if (k->IsVisible() && !k->GetText().IsEmpty()) cols += (cols.empty() ? L"" : L" | ") + k->GetText().str();
        });
        if (!cols.empty()) *out += host::ui::dump_line(depth + 1, L"columns", L"", cols);
      }
      for (int i = 0; i < list->GetCount(); ++i) {
        CControlUI* r = list->GetItemAt(i);
        if (!r->IsVisible()) continue;
        const std::wstring name = r->GetName().str();
        std::wstring state = r->StateText();
        if (r == focus) state += state.empty() ? L"focus" : L",focus";
        *out += host::ui::dump_line(depth + 1, L"row " + std::to_wstring(i), name, cells(r), state);
        if (r->GetInterface(L"IContainer"))
          each_child(r, [&](CControlUI* k) { screen_tree(k, depth + 2, names, i, focus, out); });
      }
      return;
    }
    const std::wstring name = c->GetName().str(), text = visible_text(c);
    const bool line = interactive(c) ? !(name.empty() && text.empty()) : row < 0 && !text.empty();
    if (line) {
      auto it = names.find(name);
      const bool twice = it != names.end() && it->second > 1 && row >= 0;
      std::wstring state = c->StateText();
      if (c == focus) state += state.empty() ? L"focus" : L",focus";
      *out +=
          host::ui::dump_line(depth, c->GetTagName(), twice ? name + L"@" + std::to_wstring(row) : name, text, state);
    }
    each_child(c, [&](CControlUI* k) { screen_tree(k, line ? depth + 1 : depth, names, row, focus, out); });
  }
  // The row of a list: by number or by its first cell; the first list shown when none is named.
  CControlUI* row_of(const std::wstring& list_name, const std::wstring& row) const {
    if (!pm_ || !pm_->GetRoot()) return nullptr;
    CListUI* list = nullptr;
    if (!list_name.empty()) {
      CControlUI* c = find(list_name);
      list = c ? static_cast<CListUI*>(c->GetInterface(L"List")) : nullptr;
    } else {
      walk(pm_->GetRoot(), [&](CControlUI* c) {
        if (!list && is_list(c) && shown(c)) list = static_cast<CListUI*>(c->GetInterface(L"List"));
      });
    }
    if (!list) return nullptr;
    if (is_number(row)) return list->GetItemAt(std::stoi(row));
    for (int i = 0; i < list->GetCount(); ++i) {
      std::wstring first = cells(list->GetItemAt(i));
      if (first.substr(0, first.find(L" | ")) == row) return list->GetItemAt(i);
    }
    return nullptr;
  }
  // The control of that name in row `row` of a list shown.
  CControlUI* in_row(const std::wstring& name, int row) const {
    CControlUI* found = nullptr;
    walk(pm_->GetRoot(), [&](CControlUI* c) {
      if (found || !is_list(c) || !shown(c)) return;
      CControlUI* r = static_cast<CListUI*>(c->GetInterface(L"List"))->GetItemAt(row);
      if (!r) return;
      walk(r, [&](CControlUI* k) {
        if (!found && k->GetName().str() == name) found = k;
      });
    });
    return found;
  }
  std::wstring refusal_here(const std::wstring& verb, const std::wstring& target) const {
    if (!pm_ || !pm_->GetRoot()) return L"the window has closed";
    if (verb == L"select") {
      size_t sp = target.find(L' ');
      const std::wstring list = sp == std::wstring::npos ? L"" : target.substr(0, sp);
      const std::wstring row = sp == std::wstring::npos ? target : target.substr(sp + 1);
      if (!list.empty()) {
        CControlUI* c = find(list);
        if (!c || !is_list(c)) return L"no list \"" + list + L"\" here";
        if (!shown(c)) return L"list \"" + list + L"\" is hidden";
      }
      CControlUI* r = row_of(list, row);
      if (!r)
        return list.empty() && !row_of(L"", L"0") ? L"no list with rows is shown here"
                                                  : L"no row " + row + L" in the list";
      if (!shown(r)) return L"row " + row + L" is hidden";
      if (!r->IsEnabled()) return L"row " + row + L" is disabled";
      return L"";
    }
    CControlUI* c = find(target);
    if (!c) return L"no control \"" + target + L"\" here";
    if (!shown(c)) return L"\"" + target + L"\" is hidden (its page is not shown)";
    if (!c->IsEnabled()) return L"\"" + target + L"\" is disabled";
    if (verb == L"type" && !c->GetInterface(L"Edit")) return L"\"" + target + L"\" is not an edit";
    if (verb == L"type" && !typable(c)) return L"\"" + target + L"\" is read-only";
    return L"";
  }
  struct TextFind {
    const std::wstring* text;
  };
  CControlUI* find(const std::wstring& target) const {
    if (!pm_) return nullptr;
    if (size_t at = target.rfind(L'@'); at != std::wstring::npos && at > 0 && is_number(target.substr(at + 1)))
      if (pm_->GetRoot()) return in_row(target.substr(0, at), std::stoi(target.substr(at + 1)));
    // Of controls that share a name, the one shown is the one a person means.
    CControlUI* named = pm_->FindControl(target.c_str());
    if (named && !shown(named) && pm_->GetRoot())
      walk(pm_->GetRoot(), [&](CControlUI* c) {
        if (!shown(named) && shown(c) && c->GetName().str() == target) named = c;
      });
    if (named) return named;
    // A caption names a control too, as a user reads it.
    if (!pm_->GetRoot()) return nullptr;
    TextFind f{&target};
    return pm_->GetRoot()->FindControl(
        [](CControlUI* c, LPVOID d) -> CControlUI* {
          return shown(c) && c->GetText().str() == *static_cast<TextFind*>(d)->text ? c : nullptr;
        },
        &f, UIFIND_ALL);
  }

  CWindowWnd* wnd_;
  CPaintManagerUI* pm_;
  HWND h_;
  host::ui::Kind kind_;
  std::wstring cls_;
  std::atomic<bool> alive_{true};
};

// --- CWindowWnd --------------------------------------------------------------

CWindowWnd::~CWindowWnd() {
  if (m_surface) {
    host::ui::closed(m_surface.get(), 0);
    m_surface->detach();
  }
}

bool CWindowWnd::RegisterWindowClass() {
  WNDCLASSW wc{};
  wc.style = GetClassStyle();
  wc.lpfnWndProc = &CWindowWnd::__WndProc;
  wc.hInstance = CPaintManagerUI::GetInstance();
  wc.lpszClassName = GetWindowClassName();
  return RegisterClassW(&wc) != 0 || GetLastError() == ERROR_CLASS_ALREADY_EXISTS;
}

HWND CWindowWnd::Create(HWND parent, LPCWSTR name, DWORD style, DWORD ex_style, const RECT rc, HMENU menu) {
  return Create(parent, name, style, ex_style, rc.left, rc.top, rc.right - rc.left, rc.bottom - rc.top, menu);
}

HWND CWindowWnd::Create(HWND parent, LPCWSTR name, DWORD style, DWORD ex_style, int x, int y, int cx, int cy,
                        HMENU menu) {
  if (!RegisterWindowClass()) return nullptr;
  HWND h = CreateWindowExW(ex_style, GetWindowClassName(), name, style, x, y, cx, cy, parent, menu,
                           CPaintManagerUI::GetInstance(), this);
  if (!h) return nullptr;
  // A window that is not run modally shows in the automation as a window,
  // from its own loop (ShowModal right after Create claims it first).
  host::post_to_window_thread(h, [h] {
    auto* self = reinterpret_cast<CWindowWnd*>(GetWindowLongPtrW(h, GWLP_USERDATA));
    if (self && !self->m_surface) self->publish();
  });
  return h;
}

HWND CWindowWnd::CreateDuiWindow(HWND parent, LPCWSTR name, DWORD style, DWORD ex_style) {
  return Create(parent, name, style, ex_style, 0, 0, 0, 0, nullptr);
}

std::shared_ptr<DuiSurface> CWindowWnd::MakeSurface() {
  return std::make_shared<DuiSurface>(this, nullptr, host::ui::Kind::Window);
}

void CWindowWnd::publish() {
  if (!m_hWnd) return;
  m_surface = MakeSurface();
  if (m_bModal) m_surface->set_kind(host::ui::Kind::Dialog);
  host::ui::opened(m_surface);
}

LRESULT CALLBACK CWindowWnd::__WndProc(HWND h, UINT msg, WPARAM w, LPARAM l) {
  CWindowWnd* self = nullptr;
  if (msg == WM_NCCREATE) {
    self = static_cast<CWindowWnd*>(reinterpret_cast<CREATESTRUCTW*>(l)->lpCreateParams);
    self->m_hWnd = h;
    SetWindowLongPtrW(h, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(self));
  } else {
    self = reinterpret_cast<CWindowWnd*>(GetWindowLongPtrW(h, GWLP_USERDATA));
  }
  if (!self) return DefWindowProcW(h, msg, w, l);
  if (msg == WM_NCDESTROY) {
    LRESULT r = self->HandleMessage(msg, w, l);
    SetWindowLongPtrW(h, GWLP_USERDATA, 0);
    self->m_hWnd = nullptr;
    if (self->m_surface) {
      // Recorded before the surface reads as closed, so that whoever sees it
      // closed finds its code; a modal window's is the code it was closed with.
      host::ui::closed(self->m_surface.get(), self->m_bModal ? static_cast<int>(self->m_uModalCode) : 0);
      self->m_surface->detach();
      self->m_surface.reset();
    }
    self->OnFinalMessage(h);  // may delete the object
    return r;
  }
  return self->HandleMessage(msg, w, l);
}

LRESULT CWindowWnd::HandleMessage(UINT msg, WPARAM w, LPARAM l) { return DefWindowProcW(m_hWnd, msg, w, l); }

void CWindowWnd::ShowWindow(bool show, bool take_focus) {
  if (!IsWindow(m_hWnd)) return;
  ::ShowWindow(m_hWnd, show ? (take_focus ? SW_SHOWNORMAL : SW_SHOWNOACTIVATE) : SW_HIDE);
}

UINT CWindowWnd::ShowModal() { return ShowModal(true); }

UINT CWindowWnd::ShowModal(bool show) {
  HWND h = m_hWnd;
  if (!IsWindow(h)) return static_cast<UINT>(-1);
  HWND parent = GetParent(h);
  m_bModal = true;
  ShowWindow(show, true);
  if (parent) EnableWindow(parent, FALSE);
  if (!m_surface) publish();
  std::shared_ptr<DuiSurface> surface = m_surface;
  UINT ret = 0;
  MSG msg;
  while (IsWindow(h)) {
    if (!GetMessageW(&msg, nullptr, 0, 0)) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (msg.message == WM_CLOSE && msg.hwnd == h) ret = m_uModalCode = static_cast<UINT>(msg.wParam);
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  // The window (and perhaps this object) is gone and its close recorded;
  // a loop ended by WM_QUIT records the end here.
  if (surface) host::ui::closed(surface.get(), static_cast<int>(ret));
  if (parent) {
    EnableWindow(parent, TRUE);
    SetFocus(parent);
  }
  return ret;
}

void CWindowWnd::Close(UINT ret) {
  if (!IsWindow(m_hWnd)) return;
  PostMessageW(m_hWnd, WM_CLOSE, ret, 0);
}

// Over the shown parent, else in the work area, and kept inside the work
// area either way: a window larger than it shows its top left (its caption
// and its close box) rather than hanging off the screen's top.
void CWindowWnd::CenterWindow() {
  RECT rc, work;
  if (!GetWindowRect(m_hWnd, &rc)) return;
  if (!SystemParametersInfoW(SPI_GETWORKAREA, 0, &work, 0))
    work = RECT{0, 0, GetSystemMetrics(SM_CXSCREEN), GetSystemMetrics(SM_CYSCREEN)};
  RECT area = work;
  HWND parent = GetParent(m_hWnd);
  if (parent && IsWindowVisible(parent)) GetWindowRect(parent, &area);
  const int cx = rc.right - rc.left, cy = rc.bottom - rc.top;
  int x = area.left + ((area.right - area.left) - cx) / 2, y = area.top + ((area.bottom - area.top) - cy) / 2;
  x = std::max<int>(work.left, std::min<int>(x, work.right - cx));
  y = std::max<int>(work.top, std::min<int>(y, work.bottom - cy));
  SetWindowPos(m_hWnd, nullptr, x, y, -1, -1, SWP_NOSIZE | SWP_NOZORDER | SWP_NOACTIVATE);
}

void CWindowWnd::SetIcon(UINT res) {
  m_uIcon = res;
  if (IsWindow(m_hWnd)) SendMessageW(m_hWnd, WM_SETICON, ICON_BIG, reinterpret_cast<LPARAM>(LoadIconW(nullptr, MAKEINTRESOURCEW(res))));
}

void CWindowWnd::ResizeClient(int cx, int cy) {
  RECT rc;
  if (!GetClientRect(m_hWnd, &rc)) return;
  SetWindowPos(m_hWnd, nullptr, 0, 0, cx < 0 ? rc.right : cx, cy < 0 ? rc.bottom : cy, SWP_NOMOVE | SWP_NOZORDER);
}

LRESULT CWindowWnd::SendMessage(UINT msg, WPARAM w, LPARAM l) { return SendMessageW(m_hWnd, msg, w, l); }
LRESULT CWindowWnd::PostMessage(UINT msg, WPARAM w, LPARAM l) { return PostMessageW(m_hWnd, msg, w, l); }

// --- CDialogBuilder -----------------------------------------------------------

CControlUI* CDialogBuilder::CreateControlByTag(LPCWSTR tag) {
  std::wstring t(tag ? tag : L"");
  if (t == L"Control") return new CControlUI;
  if (t == L"Container") return new CContainerUI;
  if (t == L"VerticalLayout") return new CVerticalLayoutUI;
  if (t == L"HorizontalLayout") return new CHorizontalLayoutUI;
  if (t == L"TabLayout") return new CTabLayoutUI;
  if (t == L"Label") return new CLabelUI;
  if (t == L"Text") return new CTextUI;
  if (t == L"Button") return new CButtonUI;
  if (t == L"Option") return new COptionUI;
  if (t == L"CheckBox") return new CCheckBoxUI;
  if (t == L"Edit" || t == L"RichEdit") return new CEditUI;
  if (t == L"Progress") return new CProgressUI;
  if (t == L"GifAnim") return new CGifAnimUI;
  if (t == L"WebBrowser") return new CWebBrowserUI;
  if (t == L"List") return new CListUI;
  if (t == L"ListHeader") return new CListHeaderUI;
  if (t == L"ListHeaderItem") return new CListHeaderItemUI;
  if (t == L"ListContainerElement") return new CListContainerElementUI;
  if (t == L"ListLabelElement") return new CListLabelElementUI;
  if (t == L"ListTextElement") return new CListTextElementUI;
  if (t == L"Menu") return new CMenuUI;
  if (t == L"MenuElement") return new CMenuElementUI;
  return nullptr;
}

std::string CDialogBuilder::ResolveSkinPath(const std::wstring& relative) {
  bool absolute = relative.size() > 1 && (relative[1] == L':' || relative[0] == L'\\' || relative[0] == L'/');
  return host::unix_path(absolute ? relative : CPaintManagerUI::GetResourcePath().str() + relative);
}

namespace {

CControlUI* build(TiXmlElement* e, IDialogBuilderCallback* cb, CPaintManagerUI* pm, CControlUI* parent);

void apply(CControlUI* c, TiXmlElement* e, CPaintManagerUI* pm) {
  if (pm)
    if (LPCWSTR defaults = pm->GetDefaultAttributeList(c->GetTagName())) c->ApplyAttributeList(defaults);
  for (TiXmlAttribute* a = e->FirstAttribute(); a; a = a->Next())
    c->SetAttribute(host::from_utf8(a->Name()).c_str(), host::from_utf8(a->Value()).c_str());
}

void build_children(TiXmlElement* e, CControlUI* c, IDialogBuilderCallback* cb, CPaintManagerUI* pm) {
  for (TiXmlElement* k = e->FirstChildElement(); k; k = k->NextSiblingElement()) build(k, cb, pm, c);
}

CControlUI* build(TiXmlElement* e, IDialogBuilderCallback* cb, CPaintManagerUI* pm, CControlUI* parent) {
  std::wstring tag = host::from_utf8(e->Value());
  if (tag == L"Include") {
    // <Include source="file.xml"/>: that file's tree, here.
    const char* src = e->Attribute("source");
    if (!src) return nullptr;
    CDialogBuilder sub;
    return sub.Create(host::from_utf8(src).c_str(), static_cast<UINT>(0), cb, pm, parent);
  }
  CControlUI* c = CDialogBuilder::CreateControlByTag(tag.c_str());
  if (!c && cb) c = cb->CreateControl(tag.c_str());
  if (!c) return nullptr;  // an unknown kind is left out with its children
  apply(c, e, pm);
  build_children(e, c, cb, pm);
  if (parent) {
    auto* box = static_cast<IContainerUI*>(parent->GetInterface(L"IContainer"));
    if (!box || !box->Add(c)) {
      delete c;
      return nullptr;
    }
  }
  return c;
}

bool xml_true(const char* v) { return v && std::string(v) == "true"; }

// <Window size="cx,cy" caption="l,t,r,b" sizebox=".." roundcorner="cx,cy" mininfo=".." maxinfo="..">
void apply_window_attributes(TiXmlElement* root, CPaintManagerUI* pm) {
  int a = 0, b = 0, c = 0, d = 0;
  if (const char* v = root->Attribute("size"); v && std::sscanf(v, "%d,%d", &a, &b) == 2) pm->SetInitSize(a, b);
  if (const char* v = root->Attribute("caption"); v && std::sscanf(v, "%d,%d,%d,%d", &a, &b, &c, &d) == 4) {
    RECT rc{a, b, c, d};
    pm->SetCaptionRect(rc);
  }
  if (const char* v = root->Attribute("sizebox"); v && std::sscanf(v, "%d,%d,%d,%d", &a, &b, &c, &d) == 4) {
    RECT rc{a, b, c, d};
    pm->SetSizeBox(rc);
  }
  if (const char* v = root->Attribute("roundcorner"); v && std::sscanf(v, "%d,%d", &a, &b) == 2) pm->SetRoundCorner(a, b);
  if (const char* v = root->Attribute("mininfo"); v && std::sscanf(v, "%d,%d", &a, &b) == 2) pm->SetMinInfo(a, b);
  if (const char* v = root->Attribute("maxinfo"); v && std::sscanf(v, "%d,%d", &a, &b) == 2) pm->SetMaxInfo(a, b);
  auto color = [&](const char* name, void (CPaintManagerUI::*set)(DWORD)) {
    if (const char* v = root->Attribute(name)) (pm->*set)(ParseColor(host::from_utf8(v).c_str()));
  };
  color("defaultfontcolor", &CPaintManagerUI::SetDefaultFontColor);
  color("disabledfontcolor", &CPaintManagerUI::SetDefaultDisabledColor);
  color("linkfontcolor", &CPaintManagerUI::SetDefaultLinkFontColor);
  color("selectedcolor", &CPaintManagerUI::SetDefaultSelectedBkColor);
}

// <Font id="1" name="face" size="14" bold="true" underline="false" italic="false" default="false"/>
void add_font(TiXmlElement* e, CPaintManagerUI* pm) {
  int id = -1, size = 12;
  e->QueryIntAttribute("id", &id);
  e->QueryIntAttribute("size", &size);
  const char* face = e->Attribute("name");
  std::wstring f = face ? host::from_utf8(face) : std::wstring();
  pm->AddFont(id, f.c_str(), size, xml_true(e->Attribute("bold")), xml_true(e->Attribute("underline")),
              xml_true(e->Attribute("italic")), xml_true(e->Attribute("default")));
}

}  // namespace

CControlUI* CDialogBuilder::CreateFromText(const std::wstring& text, IDialogBuilderCallback* cb,
                                           CPaintManagerUI* pm, CControlUI* parent) {
  TiXmlDocument doc;
  std::string bytes = host::utf8(text);
  doc.Parse(bytes.c_str(), nullptr, TIXML_ENCODING_UTF8);
  if (doc.Error()) return nullptr;
  TiXmlElement* root = doc.RootElement();
  if (!root) return nullptr;
  if (std::string(root->Value()) != "Window") return build(root, cb, pm, parent);
  if (pm) apply_window_attributes(root, pm);
  CControlUI* result = nullptr;
  for (TiXmlElement* k = root->FirstChildElement(); k; k = k->NextSiblingElement()) {
    std::string tag = k->Value();
    if (tag == "Default") {
      const char* n = k->Attribute("name");
      const char* v = k->Attribute("value");
      if (pm && n && v) pm->AddDefaultAttributeList(host::from_utf8(n).c_str(), host::from_utf8(v).c_str());
    } else if (tag == "Font") {
      if (pm) add_font(k, pm);
    } else if (tag == "Image" || tag == "Style") {
      continue;  // images are read where they are named
    } else if (!result) {
      result = build(k, cb, pm, parent);
    }
  }
  return result;
}

CControlUI* CDialogBuilder::Create(STRINGorID xml, STRINGorID, IDialogBuilderCallback* cb, CPaintManagerUI* pm,
                                   CControlUI* parent) {
  if (!xml.m_lpstr || IS_INTRESOURCE(xml.m_lpstr)) return nullptr;
  std::wstring x(xml.m_lpstr);
  if (!x.empty() && x[0] == L'<') return CreateFromText(x, cb, pm, parent);
  std::string path = ResolveSkinPath(x);
  if (path.empty()) return nullptr;
  std::ifstream in(path, std::ios::binary);
  if (!in) return nullptr;
  std::stringstream ss;
  ss << in.rdbuf();
  std::string bytes = ss.str();
  if (bytes.size() >= 3 && bytes.compare(0, 3, "\xEF\xBB\xBF") == 0) bytes.erase(0, 3);
  return CreateFromText(host::from_utf8(bytes), cb, pm, parent);
}

// --- WindowImplBase -------------------------------------------------------------

DUI_BEGIN_MESSAGE_MAP(WindowImplBase, CNotifyPump)
DUI_ON_MSGTYPE(DUI_MSGTYPE_CLICK, WindowImplBase::OnClick)
DUI_END_MESSAGE_MAP()

WindowImplBase::~WindowImplBase() = default;

void WindowImplBase::OnFinalMessage(HWND) {
  m_PaintManager.RemovePreMessageFilter(this);
  m_PaintManager.RemoveNotifier(this);
  m_PaintManager.ReapObjects(m_PaintManager.GetRoot());
}

void WindowImplBase::Notify(TNotifyUI& msg) { NotifyPump(msg); }

void WindowImplBase::OnClick(TNotifyUI& msg) {
  if (msg.pSender && msg.pSender->GetName() == L"closebtn") Close();
  else if (msg.pSender && msg.pSender->GetName() == L"minbtn") host::display::minimize(m_hWnd);
}

std::shared_ptr<DuiSurface> WindowImplBase::MakeSurface() {
  return std::make_shared<DuiSurface>(this, &m_PaintManager, host::ui::Kind::Window);
}

LRESULT WindowImplBase::MessageHandler(UINT, WPARAM, LPARAM, bool& handled) {
  handled = false;
  return 0;
}

LRESULT WindowImplBase::OnClose(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnDestroy(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = FALSE;
  return 0;
}

LRESULT WindowImplBase::OnCreate(UINT, WPARAM, LPARAM, BOOL& handled) {
  handled = TRUE;
  m_PaintManager.Init(m_hWnd);
  m_PaintManager.AddPreMessageFilter(this);
  CPaintManagerUI::SetResourcePath((CPaintManagerUI::GetInstancePath() + GetSkinFolder()).GetData());
  CDialogBuilder builder;
  CControlUI* root = builder.Create(GetSkinFile().GetData(), static_cast<UINT>(0), this, &m_PaintManager);
  if (!root) return -1;  // no skin, no window
  m_PaintManager.AttachDialog(root);
  m_PaintManager.AddNotifier(this);
  InitWindow();
  // Comes with the first paint on Windows: after creation, from the loop.
  m_PaintManager.SendNotify(root, DUI_MSGTYPE_WINDOWINIT, 0, 0, true);
  return 0;
}

LRESULT WindowImplBase::HandleMessage(UINT msg, WPARAM w, LPARAM l) {
  LRESULT res = 0;
  if (m_PaintManager.PreMessageHandler(msg, w, l, res)) return res;
  BOOL handled = TRUE;
  switch (msg) {
    case WM_CREATE: res = OnCreate(msg, w, l, handled); break;
    case WM_CLOSE: res = OnClose(msg, w, l, handled); break;
    case WM_DESTROY: res = OnDestroy(msg, w, l, handled); break;
    case WM_SIZE: res = OnSize(msg, w, l, handled); break;
    case WM_KEYDOWN: res = OnKeyDown(msg, w, l, handled); break;
    case WM_KILLFOCUS: res = OnKillFocus(msg, w, l, handled); break;
    case WM_SETFOCUS: res = OnSetFocus(msg, w, l, handled); break;
    default: handled = FALSE; break;
  }
  if (handled) return res;
  res = HandleCustomMessage(msg, w, l, handled);
  if (handled) return res;
  if (m_PaintManager.MessageHandler(msg, w, l, res)) return res;
  return CWindowWnd::HandleMessage(msg, w, l);
}

// --- menus -----------------------------------------------------------------

LPVOID CMenuElementUI::GetInterface(LPCWSTR name) {
  return name && std::wstring(name) == L"MenuElement" ? this : CListContainerElementUI::GetInterface(name);
}

bool CMenuElementUI::Activate() {
  if (!CControlUI::Activate()) return false;
  if (m_pManager) m_pManager->SendNotify(this, DUI_MSGTYPE_ITEMCLICK);
  return true;
}

void CMenuElementUI::SetHot(bool hot) {
  if (IsHot() == hot) return;
  if (hot)
    m_uButtonState |= UISTATE_HOT;
  else
    m_uButtonState &= ~static_cast<UINT>(UISTATE_HOT);
  Invalidate();
}

void CMenuElementUI::SetAttribute(LPCWSTR name, LPCWSTR value) {
  CListContainerElementUI::SetAttribute(name, value);
  if (name && std::wstring(name) == L"checked") m_bChecked = value && std::wstring(value) == L"true";
  if (name && std::wstring(name) == L"font") m_iFont = value ? static_cast<int>(std::wcstol(value, nullptr, 10)) : -1;
}

std::wstring CMenuElementUI::StateText() const {
  std::wstring s = CListContainerElementUI::StateText();
  return m_bChecked ? s + (s.empty() ? L"checked" : L",checked") : s;
}

LPVOID CMenuUI::GetInterface(LPCWSTR name) {
  return name && std::wstring(name) == L"Menu" ? this : CListUI::GetInterface(name);
}

CMenuWnd::CMenuWnd() = default;
CMenuWnd::~CMenuWnd() = default;

void CMenuWnd::Init(CMenuElementUI*, STRINGorID xml, POINT point, CPaintManagerUI* main_manager,
                    std::map<CDuiString, bool>* check_info, DWORD alignment) {
  m_main = main_manager;
  m_checks = check_info;
  m_xml = xml.m_lpstr && !IS_INTRESOURCE(xml.m_lpstr) ? xml.m_lpstr : L"";
  m_point = point;
  m_alignment = alignment;
  HWND owner = main_manager ? main_manager->GetPaintWindow() : nullptr;
  // A menu whose skin cannot be read is destroyed at once and deletes itself.
  if (!Create(owner, L"", WS_POPUP | WS_VISIBLE, WS_EX_TOOLWINDOW | WS_EX_TOPMOST, point.x, point.y, 0, 0)) return;
  publish();
}

LRESULT CMenuWnd::HandleMessage(UINT msg, WPARAM w, LPARAM l) {
  if (msg == WM_CREATE) {
    m_pm.Init(m_hWnd);
    CDialogBuilder builder;
    CControlUI* root = builder.Create(m_xml.GetData(), static_cast<UINT>(0), this, &m_pm);
    if (!root) return -1;
    m_pm.AttachDialog(root);
    m_pm.AddNotifier(this);
    if (m_checks) {
      for (auto& [name, checked] : *m_checks) {
        CControlUI* c = m_pm.FindControl(name);
        if (auto* e = c ? static_cast<CMenuElementUI*>(c->GetInterface(L"MenuElement")) : nullptr) e->SetChecked(checked);
      }
    }
    if (CPaintManagerUI::IsDrawn()) {
      host::display::window_menu(m_hWnd);
      fit_to_items(root);
    }
    return 0;
  }
  // On a desktop the menu holds the pointer and the keyboard while it is
  // shown, as TrackPopupMenu's does, and is never activated: it goes away,
  // choosing nothing, on a press outside it, on Esc, and when its hold is
  // taken from it. It does not wait for a deactivation, which a desktop
  // without a window manager never brings on a click elsewhere, and which
  // focus moving between the owner, the tray and the menu brought at once.
  if (CPaintManagerUI::IsDrawn()) {
    bool outside = false;
    if (msg == WM_LBUTTONDOWN || msg == WM_RBUTTONDOWN || msg == WM_MBUTTONDOWN) {
      RECT rc{};
      GetClientRect(m_hWnd, &rc);
      const POINT p{GET_X_LPARAM(l), GET_Y_LPARAM(l)};
      outside = p.x < rc.left || p.y < rc.top || p.x >= rc.right || p.y >= rc.bottom;
    }
    if (outside || msg == WM_CANCELMODE || (msg == WM_KEYDOWN && w == VK_ESCAPE)) {
      Close();
      return 0;
    }
  }
  if (msg == WM_KEYDOWN && on_key(w)) return 0;
  LRESULT res = 0;
  if (m_pm.MessageHandler(msg, w, l, res)) return res;
  return CWindowWnd::HandleMessage(msg, w, l);
}

void CMenuWnd::fit_to_items(CControlUI* root) {
  // The kit's plain look when the menu skin gives none.
  if (!root->GetBkColor()) root->SetBkColor(0xFFFFFFFF);
  if (root->GetAttribute(L"itemlinecolor").IsEmpty()) root->SetAttribute(L"itemlinecolor", L"#00000000");
  if (!root->GetBorderColor()) {
    root->SetBorderColor(0xFFC5CBD3);
    root->SetBorderSize(1);
  }
  if (auto* box = static_cast<CContainerUI*>(root->GetInterface(L"Container"))) {
    RECT inset = box->GetInset();
    if (!inset.left && !inset.top && !inset.right && !inset.bottom) box->SetInset(RECT{1, 3, 1, 3});
  }
  host::display::Canvas* measure = m_pm.GetMeasureCanvas();
  int width = 120, height = 0;
  auto* list = static_cast<CContainerUI*>(root->GetInterface(L"Container"));
  for (int i = 0; list && i < list->GetCount(); ++i) {
    CControlUI* item = list->GetItemAt(i);
    if (!item->IsVisible()) continue;
    SIZE sz = item->EstimateSize(SIZE{0, 0});
    height += sz.cy + item->GetPadding().top + item->GetPadding().bottom;
    auto* label = static_cast<CLabelUI*>(item->GetInterface(L"Label"));
    auto* element = static_cast<CMenuElementUI*>(item->GetInterface(L"MenuElement"));
    int font = label ? label->GetFont() : element ? element->GetFont() : -1;
    if (measure) {
      const TFontInfo& f = m_pm.GetFontInfo(font);
      host::display::Font df;
      df.face = f.sFontName.str();
      df.size = f.iSize;
      df.bold = f.bBold;
      width = std::max(width, static_cast<int>(measure->text_size(item->GetText().str(), df).cx) + 64);
    }
  }
  if (list) {
    RECT inset = list->GetInset();
    height += inset.top + inset.bottom;
    width += inset.left + inset.right;
  }
  // The menu opens at the point, within the work area: a panel at the
  // screen's edge (where a tray icon's menu is opened) stays uncovered.
  int x = m_point.x, y = m_point.y;
  if (m_alignment & eMenuAlignment_Right) x -= width;
  if (m_alignment & eMenuAlignment_Bottom) y -= height;
  RECT area{0, 0, 0, 0};
  SIZE screen{0, 0};
  if (!host::display::work_area(&area) && host::display::screen_size(&screen)) area = RECT{0, 0, screen.cx, screen.cy};
  if (area.right > area.left) {
    x = std::max(static_cast<int>(area.left), std::min(x, static_cast<int>(area.right) - width));
    y = std::max(static_cast<int>(area.top), std::min(y, static_cast<int>(area.bottom) - height));
  }
  SetWindowPos(m_hWnd, nullptr, x, y, width, height, SWP_NOZORDER | SWP_NOACTIVATE);
}

bool CMenuWnd::on_key(WPARAM vk) {
  if (vk != VK_UP && vk != VK_DOWN && vk != VK_RETURN) return false;
  std::vector<CMenuElementUI*> items;
  int hot = -1;
  std::vector<CControlUI*> pending{m_pm.GetRoot()};
  // The items in the order they are drawn, those of a sub-menu left out.
  while (!pending.empty()) {
    CControlUI* c = pending.back();
    pending.pop_back();
    if (!c || !c->IsVisible()) continue;
    if (auto* e = static_cast<CMenuElementUI*>(c->GetInterface(L"MenuElement"))) {
      if (!e->IsEnabled()) continue;
      if (e->IsHot()) hot = static_cast<int>(items.size());
      items.push_back(e);
      continue;
    }
    if (auto* box = static_cast<IContainerUI*>(c->GetInterface(L"IContainer")))
      for (int i = box->GetCount(); i-- > 0;) pending.push_back(box->GetItemAt(i));
  }
  if (items.empty()) return true;
  if (vk == VK_RETURN) {
    if (hot >= 0) Choose(items[static_cast<size_t>(hot)]->GetName());
    return true;
  }
  const int n = static_cast<int>(items.size());
  const int next = hot < 0 ? (vk == VK_DOWN ? 0 : n - 1) : (hot + (vk == VK_DOWN ? 1 : n - 1)) % n;
  for (int i = 0; i < n; ++i) items[static_cast<size_t>(i)]->SetHot(i == next);
  return true;
}

bool CMenuWnd::Choose(const CDuiString& name) {
  CControlUI* c = m_pm.FindControl(name);
  auto* e = c ? static_cast<CMenuElementUI*>(c->GetInterface(L"MenuElement")) : nullptr;
  if (!e || !e->IsEnabled()) return false;
  for (int i = 0; i < e->GetCount(); ++i)
    if (e->GetItemAt(i)->GetInterface(L"MenuElement")) return false;  // opens a sub-menu, chooses nothing
  HWND owner = m_main ? m_main->GetPaintWindow() : nullptr;
  if (IsWindow(owner)) {
    auto* text = new CDuiString(name);
    if (!PostMessageW(owner, WM_MENUCLICK, reinterpret_cast<WPARAM>(text), e->IsChecked() ? 1 : 0)) delete text;
  }
  Close();
  return true;
}

void CMenuWnd::Notify(TNotifyUI& msg) {
  if (msg.sType == DUI_MSGTYPE_ITEMCLICK && msg.pSender) Choose(msg.pSender->GetName());
}

void CMenuWnd::OnFinalMessage(HWND) { delete this; }

std::shared_ptr<DuiSurface> CMenuWnd::MakeSurface() {
  return std::make_shared<DuiSurface>(this, &m_pm, host::ui::Kind::Menu);
}

}  // namespace DuiLib
