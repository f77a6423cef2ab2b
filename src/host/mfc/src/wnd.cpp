// CWnd message dispatch, modal dialogs and their automation view.
#include <algorithm>
#include <atomic>
#include <map>
#include <memory>
#include <mutex>

#include "afxwin.h"
#include "host/files.h"
#include "host/ui.h"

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
  wc.lpfnWndProc = plain_proc;
  wc.lpszClassName = name.c_str();
  RegisterClassW(&wc);  // already there is as good
}

bool is_password(HWND h) { return (GetWindowLongPtrW(h, GWL_STYLE) & ES_PASSWORD) != 0; }

std::wstring class_of(HWND h) {
  wchar_t buf[64] = {};
  GetClassNameW(h, buf, 64);
  return buf;
}

}  // namespace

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
  if (!was && cmd != SW_HIDE) ::SendMessageW(m_hWnd, WM_NCPAINT, 1, 0);
  return was;
}

BOOL CWnd::ModifyStyle(DWORD remove, DWORD add, UINT) {
  DWORD s = GetStyle();
  ::SetWindowLongPtrW(m_hWnd, GWL_STYLE, static_cast<LONG_PTR>((s & ~remove) | add));
  return (s & ~remove) | add ? TRUE : FALSE;
}

BOOL CWnd::ModifyStyleEx(DWORD remove, DWORD add, UINT) {
  DWORD s = GetExStyle();
  ::SetWindowLongPtrW(m_hWnd, GWL_EXSTYLE, static_cast<LONG_PTR>((s & ~remove) | add));
  return TRUE;
}

void CWnd::attach_proc() {
  {
    std::lock_guard<std::recursive_mutex> lk(g_mu);
    permanent()[m_hWnd] = this;
    wrappers().erase(m_hWnd);
  }
  ::SetWindowLongPtrW(m_hWnd, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&CWnd::StaticProc));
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
    std::lock_guard<std::recursive_mutex> lk(g_mu);
    permanent().erase(h);
    for (auto it = wrappers().begin(); it != wrappers().end();)
      it = IsWindow(it->first) && it->first != h ? std::next(it) : wrappers().erase(it);
  }
  return r;
}

LRESULT CWnd::Default() { return DefWindowProc(m_current.message, m_current.wParam, m_current.lParam); }

LRESULT CWnd::DefWindowProc(UINT message, WPARAM w, LPARAM l) { return ::DefWindowProcW(m_hWnd, message, w, l); }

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

class DialogSurface : public host::ui::Surface {
 public:
  DialogSurface(CDialog* d) : d_(d), h_(d->m_hWnd), cls_(d->m_template.class_name) {}
  host::ui::Kind kind() const override { return host::ui::Kind::Dialog; }
  HWND hwnd() const override { return h_; }
  std::wstring class_name() const override { return cls_; }
  std::wstring title() const override {
    std::wstring t;
    on_thread([&] { t = CWnd::FromHandle(h_) ? text(h_) : L""; });
    return t;
  }
  std::vector<std::wstring> texts() const override {
    std::vector<std::wstring> out;
    on_thread([&] {
      for (auto& [id, h] : controls())
        if (IsWindowVisible(h) && !text(h).empty()) out.push_back(shown_text(h));
    });
    return out;
  }
  std::wstring dump() const override {
    std::wstring out;
    on_thread([&] {
      out = host::ui::dump_line(0, L"dialog", cls_, text(h_));
      for (auto& [id, h] : controls()) {
        std::wstring state = IsWindowVisible(h) ? L"" : L"hidden";
        if (!IsWindowEnabled(h)) state += state.empty() ? L"disabled" : L" disabled";
        out += host::ui::dump_line(1, class_of(h), std::to_wstring(id), shown_text(h), state);
      }
    });
    return out;
  }
  bool click(const std::wstring& target) override {
    bool ok = false;
    on_thread([&] {
      HWND c = find(target);
      if (!c || !IsWindowVisible(c) || !IsWindowEnabled(c) || class_of(c) != L"Button") return;
      ok = PostMessageW(h_, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(c), BN_CLICKED), reinterpret_cast<LPARAM>(c)) != 0;
    });
    return ok;
  }
  bool type(const std::wstring& target, const std::wstring& t) override {
    bool ok = false;
    on_thread([&] {
      HWND c = find(target);
      if (!c || !IsWindowEnabled(c) || class_of(c) != L"Edit") return;
      ok = SetWindowTextW(c, t.c_str()) != 0;
    });
    return ok;
  }
  bool close() override { return alive_ && PostMessageW(h_, WM_CLOSE, 0, 0) != 0; }
  bool is_open() const override { return alive_; }
  void detach() { alive_ = false; }

 private:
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
  std::vector<std::pair<int, HWND>> controls() const {
    std::vector<std::pair<int, HWND>> out;
    for (auto& it : d_->m_template.items)
      for (HWND c = GetDlgItem(h_, it.id); c; c = nullptr)
        if (std::find(out.begin(), out.end(), std::make_pair(it.id, c)) == out.end()) out.emplace_back(it.id, c);
    return out;
  }
  HWND find(const std::wstring& target) const {
    for (auto& [id, h] : controls())
      if (std::to_wstring(id) == target) return h;
    for (auto& [id, h] : controls())
      if (IsWindowVisible(h) && text(h) == target && !is_password(h)) return h;
    return nullptr;
  }
  void on_thread(const std::function<void()>& fn) const {
    if (!alive_) return;
    host::call_on_window_thread(h_, [&] {
      if (alive_) fn();
    });
  }
  CDialog* d_;
  HWND h_;
  std::wstring cls_;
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
  return CWnd::WindowProc(message, w, l);
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM w, LPARAM l) {
  // A dialog's close box is its Cancel button; it never destroys itself.
  if (message == WM_CLOSE) return ::SendMessageW(m_hWnd, WM_COMMAND, MAKEWPARAM(IDCANCEL, BN_CLICKED), 0);
  if (message == WM_NCPAINT || message == WM_PAINT) return 0;
  return CWnd::DefWindowProc(message, w, l);
}

INT_PTR CDialog::DoModal() {
  ensure_class(m_template.class_name);
  HWND owner = m_pParentWnd ? m_pParentWnd->m_hWnd : nullptr;
  m_hWnd = CreateWindowExW(m_template.ex_style, m_template.class_name.c_str(), m_template.caption.c_str(),
                           m_template.style & ~static_cast<DWORD>(WS_VISIBLE), 0, 0, 0, 0, owner, nullptr,
                           nullptr, nullptr);
  if (!m_hWnd) return -1;
  m_ended = false;
  m_result = 0;
  attach_proc();
  for (auto& it : m_template.items) {
    ensure_class(it.cls);
    CreateWindowExW(0, it.cls.c_str(), it.text.c_str(), WS_CHILD | WS_VISIBLE | it.style, 0, 0, 0, 0, m_hWnd,
                    reinterpret_cast<HMENU>(static_cast<INT_PTR>(it.id)), nullptr, nullptr);
  }
  if (m_template.style & WS_VISIBLE) ::ShowWindow(m_hWnd, SW_SHOW);
  ::SendMessageW(m_hWnd, WM_INITDIALOG, 0, 0);
  // A window shown at creation gets its frame painted twice: activation and first paint.
  if (!m_ended && ::IsWindowVisible(m_hWnd))
    for (int i = 0; i < 2; ++i) ::PostMessageW(m_hWnd, WM_NCPAINT, 1, 0);
  auto surface = std::make_shared<DialogSurface>(this);
  host::ui::opened(surface);
  bool ended = host::run_loop_until([&] { return m_ended; });
  int result = ended ? m_result : -1;
  host::ui::closed(surface.get(), result);
  surface->detach();
  ::DestroyWindow(m_hWnd);
  m_hWnd = nullptr;
  return result;
}

// --- the application ---------------------------------------------------------

CWinApp::CWinApp(LPCTSTR name) {
  if (name) m_appName = CStringW(name).GetString();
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
