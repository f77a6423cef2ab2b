// The string, message maps, the paint manager and the tray icon.
#include "host/extras.h"
#include <cwctype>

#include "duilib/controls.h"
#include "host/display.h"
#include "host/files.h"

namespace DuiLib {

int CDuiString::CompareNoCase(const wchar_t* o) const {
  std::wstring a(s_), b(o ? o : L"");
  for (auto& c : a) c = static_cast<wchar_t>(std::towlower(c));
  for (auto& c : b) c = static_cast<wchar_t>(std::towlower(c));
  return a.compare(b);
}

void CDuiString::MakeUpper() {
  for (auto& c : s_) c = static_cast<wchar_t>(std::towupper(c));
}

void CDuiString::MakeLower() {
  for (auto& c : s_) c = static_cast<wchar_t>(std::towlower(c));
}

CDuiString CDuiString::Mid(int pos, int n) const {
  if (pos < 0) pos = 0;
  if (static_cast<size_t>(pos) >= s_.size()) return L"";
  return s_.substr(static_cast<size_t>(pos), n < 0 ? std::wstring::npos : static_cast<size_t>(n));
}

CDuiString CDuiString::Right(int n) const {
  if (n <= 0) return L"";
  size_t k = std::min(s_.size(), static_cast<size_t>(n));
  return s_.substr(s_.size() - k);
}

int CDuiString::Find(wchar_t c, int start) const {
  if (start < 0 || static_cast<size_t>(start) > s_.size()) return -1;
  auto p = s_.find(c, static_cast<size_t>(start));
  return p == std::wstring::npos ? -1 : static_cast<int>(p);
}

int CDuiString::Find(const wchar_t* sub, int start) const {
  if (!sub || start < 0 || static_cast<size_t>(start) > s_.size()) return -1;
  auto p = s_.find(sub, static_cast<size_t>(start));
  return p == std::wstring::npos ? -1 : static_cast<int>(p);
}

int CDuiString::ReverseFind(wchar_t c) const {
  auto p = s_.rfind(c);
  return p == std::wstring::npos ? -1 : static_cast<int>(p);
}

int CDuiString::Replace(const wchar_t* from, const wchar_t* to) {
  if (!from || !*from) return 0;
  std::wstring f(from), t(to ? to : L"");
  int n = 0;
  for (size_t p = s_.find(f); p != std::wstring::npos; p = s_.find(f, p + t.size())) {
    s_.replace(p, f.size(), t);
    ++n;
  }
  return n;
}

std::wstring format_windows(const wchar_t* fmt, va_list args) {
  // Windows' wide printf reads %s and %c as wide and %S and %C as narrow;
  // this platform's reads them the other way round unless told with 'l'/'h'.
  std::wstring f;
  for (const wchar_t* p = fmt; p && *p; ++p) {
    f += *p;
    if (*p != L'%') continue;
    if (p[1] == L'%') {
      f += *++p;
      continue;
    }
    bool sized = false;
    while (*++p) {
      wchar_t c = *p;
      if (c == L'l' || c == L'h' || c == L'L' || c == L'z' || c == L'j' || c == L't') sized = true;
      if (c == L'I' && p[1] == L'6' && p[2] == L'4') {
        f += L"ll";
        p += 2;
        continue;
      }
      if (std::wcschr(L"diouxXeEfgGaAcCsSpn", c)) {
        if (c == L's' || c == L'c') {
          if (!sized) f += L'l';
          f += c;
        } else if (c == L'S' || c == L'C') {
          f += static_cast<wchar_t>(c == L'S' ? L's' : L'c');
        } else {
          f += c;
        }
        break;
      }
      f += c;
    }
    if (!*p) break;
  }
  std::vector<wchar_t> buf(256);
  for (;;) {
    va_list copy;
    va_copy(copy, args);
    int n = std::vswprintf(buf.data(), buf.size(), f.c_str(), copy);
    va_end(copy);
    if (n >= 0) return std::wstring(buf.data(), static_cast<size_t>(n));
    if (buf.size() > (1u << 20)) return L"";
    buf.resize(buf.size() * 4);
  }
}

int CDuiString::Format(const wchar_t* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  s_ = format_windows(fmt, args);
  va_end(args);
  return GetLength();
}

int CDuiString::SmallFormat(const wchar_t* fmt, ...) {
  va_list args;
  va_start(args, fmt);
  s_ = format_windows(fmt, args);
  va_end(args);
  return GetLength();
}

bool CNotifyPump::AddVirtualWnd(CDuiString name, CNotifyPump* object) {
  if (m_VirtualWndMap.count(name)) return false;
  m_VirtualWndMap[name] = object;
  return true;
}

bool CNotifyPump::RemoveVirtualWnd(CDuiString name) { return m_VirtualWndMap.erase(name) != 0; }

bool CNotifyPump::LoopDispatch(TNotifyUI& msg) {
  CDuiString sender = msg.pSender ? msg.pSender->GetName() : CDuiString();
  for (const DUI_MSGMAP* map = GetMessageMap(); map; map = map->pfnGetBaseMap ? map->pfnGetBaseMap() : nullptr) {
    for (const DUI_MSGMAP_ENTRY* e = map->lpEntries; e && e->sMsgType; ++e) {
      if (msg.sType != e->sMsgType) continue;
      if (e->sCtrlName && *e->sCtrlName && sender != e->sCtrlName) continue;
      e->pfn(this, msg);
      return true;
    }
  }
  return false;
}

bool CNotifyPump::NotifyPump(TNotifyUI& msg) {
  if (!msg.sVirtualWnd.IsEmpty()) {
    auto it = m_VirtualWndMap.find(msg.sVirtualWnd);
    if (it != m_VirtualWndMap.end()) return it->second->LoopDispatch(msg);
  }
  return LoopDispatch(msg);
}

// --- paint manager ---------------------------------------------------------

namespace {
HINSTANCE g_instance = nullptr;
CDuiString& resource_path() {
  static CDuiString* p = new CDuiString;
  return *p;
}
}  // namespace

CPaintManagerUI::CPaintManagerUI() = default;

CPaintManagerUI::~CPaintManagerUI() {
  KillTimer(nullptr);
  m_tray.DeleteTrayIcon();
  delete m_pRoot;
}

void CPaintManagerUI::Init(HWND hwnd, LPCWSTR) {
  m_hWnd = hwnd;
  // The skin draws the window's caption and border.
  if (hwnd) host::display::window_self_drawn(hwnd);
}

namespace {
// The first text a caption shows (a label's, not a button's).
std::wstring caption_text(CControlUI* c, const RECT& caption) {
  if (!c->IsVisible()) return L"";
  const RECT r = c->GetPos();
  if (r.bottom <= caption.top || r.top >= caption.bottom || r.right <= caption.left || r.left >= caption.right)
    return L"";
  if (c->GetInterface(L"Label") && !c->GetInterface(L"Button") && !c->GetText().IsEmpty()) return c->GetText().str();
  if (auto* box = static_cast<CContainerUI*>(c->GetInterface(L"Container")))
    for (int i = 0; i < box->GetCount(); ++i) {
      std::wstring t = caption_text(box->GetItemAt(i), caption);
      if (!t.empty()) return t;
    }
  return L"";
}
}  // namespace

void CPaintManagerUI::update_desktop_title() {
  // A skinned box or pop-up is made without a text of its own; on the desktop
  // it is named by what its caption reads.
  if (!m_pRoot || GetWindowTextLengthW(m_hWnd) > 0) return;
  RECT client{0, 0, 0, 0};
  GetClientRect(m_hWnd, &client);
  const RECT caption{client.left + m_rcCaption.left, client.top + m_rcCaption.top, client.right - m_rcCaption.right,
                     client.top + m_rcCaption.bottom};
  std::wstring title = caption_text(m_pRoot, caption);
  if (title == m_sDesktopTitle) return;
  m_sDesktopTitle = title;
  host::display::window_titled(m_hWnd, title);
}

bool CPaintManagerUI::AttachDialog(CControlUI* root) {
  if (!root) return false;
  if (m_pRoot && m_pRoot != root) delete m_pRoot;
  m_names.clear();
  m_pRoot = root;
  return InitControls(root, nullptr);
}

namespace {
CControlUI* register_name(CControlUI* c, LPVOID data) {
  auto* names = static_cast<std::multimap<CDuiString, CControlUI*>*>(data);
  if (!c->GetName().IsEmpty()) {
    bool known = false;
    auto range = names->equal_range(c->GetName());
    for (auto it = range.first; it != range.second; ++it) known |= it->second == c;
    if (!known) names->emplace(c->GetName(), c);
  }
  return nullptr;
}
CControlUI* forget_name(CControlUI* c, LPVOID data) {
  auto* names = static_cast<std::multimap<CDuiString, CControlUI*>*>(data);
  for (auto it = names->begin(); it != names->end();) it = it->second == c ? names->erase(it) : std::next(it);
  return nullptr;
}
}  // namespace

bool CPaintManagerUI::InitControls(CControlUI* control, CControlUI* parent) {
  if (!control) return false;
  control->SetManager(this, parent ? parent : control->GetParent(), true);
  control->FindControl(register_name, &m_names, UIFIND_ALL);
  return true;
}

void CPaintManagerUI::ReapObjects(CControlUI* control) {
  if (!control) return;
  control->FindControl(forget_name, &m_names, UIFIND_ALL);
  // Whatever input state points into the subtree goes with it.
  auto within = [control](CControlUI* c) {
    for (; c; c = c->GetParent())
      if (c == control) return true;
    return false;
  };
  if (within(m_pFocus)) m_pFocus = nullptr;
  if (within(m_pEventHover)) m_pEventHover = nullptr;
  if (within(m_pEventClick)) m_pEventClick = nullptr;
  KillTimer(control);
  NeedUpdate();
}

void CPaintManagerUI::RenameControl(CControlUI* control, LPCWSTR name) {
  for (auto it = m_names.begin(); it != m_names.end();) it = it->second == control ? m_names.erase(it) : std::next(it);
  if (name && *name) m_names.emplace(name, control);
}

CControlUI* CPaintManagerUI::FindControl(LPCWSTR name) const {
  if (!name) return nullptr;
  // The first control registered under a name is the one found.
  auto it = m_names.lower_bound(name);
  return it == m_names.end() || it->first != name ? nullptr : it->second;
}

namespace {
struct SubFind {
  const wchar_t* name;
  CControlUI* self;
};
CControlUI* match_name(CControlUI* c, LPVOID data) {
  auto* f = static_cast<SubFind*>(data);
  return c != f->self && c->GetName() == f->name ? c : nullptr;
}
}  // namespace

CControlUI* CPaintManagerUI::FindSubControlByName(CControlUI* parent, LPCWSTR name) const {
  if (!parent || !name) return nullptr;
  SubFind f{name, nullptr};
  return parent->FindControl(match_name, &f, UIFIND_ALL);
}

bool CPaintManagerUI::AddNotifier(INotifyUI* n) {
  if (std::find(m_notifiers.begin(), m_notifiers.end(), n) != m_notifiers.end()) return false;
  m_notifiers.push_back(n);
  return true;
}

bool CPaintManagerUI::RemoveNotifier(INotifyUI* n) {
  auto it = std::find(m_notifiers.begin(), m_notifiers.end(), n);
  if (it == m_notifiers.end()) return false;
  m_notifiers.erase(it);
  return true;
}

void CPaintManagerUI::SendNotify(TNotifyUI& msg, bool async) {
  msg.dwTimestamp = GetTickCount();
  if (msg.pSender && msg.sVirtualWnd.IsEmpty()) msg.sVirtualWnd = msg.pSender->GetVirtualWnd();
  if (async && m_hWnd) {
    TNotifyUI copy = msg;
    HWND h = m_hWnd;
    host::post_to_window_thread(h, [this, copy, h]() mutable {
      if (IsWindow(h)) SendNotify(copy, false);
    });
    return;
  }
  auto notifiers = m_notifiers;  // a handler may remove itself
  for (INotifyUI* n : notifiers) n->Notify(msg);
}

void CPaintManagerUI::SendNotify(CControlUI* control, LPCWSTR type, WPARAM w, LPARAM l, bool async) {
  TNotifyUI msg;
  msg.pSender = control;
  msg.ptMouse = m_ptLastMouse;  // where the click that brought it was
  msg.sType = type;
  msg.wParam = w;
  msg.lParam = l;
  SendNotify(msg, async);
}

bool CPaintManagerUI::AddMessageFilter(IMessageFilterUI* f) {
  if (std::find(m_filters.begin(), m_filters.end(), f) != m_filters.end()) return false;
  m_filters.push_back(f);
  return true;
}

bool CPaintManagerUI::RemoveMessageFilter(IMessageFilterUI* f) {
  auto it = std::find(m_filters.begin(), m_filters.end(), f);
  if (it == m_filters.end()) return false;
  m_filters.erase(it);
  return true;
}

bool CPaintManagerUI::AddPreMessageFilter(IMessageFilterUI* f) {
  if (std::find(m_preFilters.begin(), m_preFilters.end(), f) != m_preFilters.end()) return false;
  m_preFilters.push_back(f);
  return true;
}

bool CPaintManagerUI::RemovePreMessageFilter(IMessageFilterUI* f) {
  auto it = std::find(m_preFilters.begin(), m_preFilters.end(), f);
  if (it == m_preFilters.end()) return false;
  m_preFilters.erase(it);
  return true;
}

bool CPaintManagerUI::PreMessageHandler(UINT msg, WPARAM w, LPARAM l, LRESULT& res) {
  for (auto* f : std::vector<IMessageFilterUI*>(m_preFilters)) {
    bool handled = false;
    LRESULT r = f->MessageHandler(msg, w, l, handled);
    if (handled) {
      res = r;
      return true;
    }
  }
  return false;
}

bool CPaintManagerUI::MessageHandler(UINT msg, WPARAM w, LPARAM l, LRESULT& res) {
  for (auto* f : std::vector<IMessageFilterUI*>(m_filters)) {
    bool handled = false;
    LRESULT r = f->MessageHandler(msg, w, l, handled);
    if (handled) {
      res = r;
      return true;
    }
  }
  if (handle_input(msg, w, l, res)) return true;
  if (msg == WM_TIMER) {
    for (auto& t : m_timers) {
      if (t.local_id == w) {
        SendNotify(t.control, DUI_MSGTYPE_TIMER, t.id, 0);
        res = 0;
        return true;
      }
    }
  }
  return false;
}

bool CPaintManagerUI::SetTimer(CControlUI* control, UINT id, UINT elapse) {
  if (!m_hWnd || !control) return false;
  for (auto& t : m_timers) {
    if (t.control == control && t.id == id) return ::SetTimer(m_hWnd, t.local_id, elapse, nullptr) != 0;
  }
  TimerInfo t{control, id, m_nextTimer++};
  if (!::SetTimer(m_hWnd, t.local_id, elapse, nullptr)) return false;
  m_timers.push_back(t);
  return true;
}

bool CPaintManagerUI::KillTimer(CControlUI* control, UINT id) {
  for (auto it = m_timers.begin(); it != m_timers.end(); ++it) {
    if (it->control == control && it->id == id) {
      if (m_hWnd) ::KillTimer(m_hWnd, it->local_id);
      m_timers.erase(it);
      return true;
    }
  }
  return false;
}

void CPaintManagerUI::KillTimer(CControlUI* control) {
  for (auto it = m_timers.begin(); it != m_timers.end();) {
    if (control == nullptr || it->control == control) {
      if (m_hWnd && IsWindow(m_hWnd)) ::KillTimer(m_hWnd, it->local_id);
      it = m_timers.erase(it);
    } else {
      ++it;
    }
  }
}

void CPaintManagerUI::SetFocus(CControlUI* control) {
  if (control == m_pFocus) return;
  CControlUI* old = m_pFocus;
  m_pFocus = control;
  TEventUI e;
  e.dwTimestamp = GetTickCount();
  if (old) {
    old->m_bFocused = false;
    e.Type = UIEVENT_KILLFOCUS;
    e.pSender = old;
    old->Event(e);
    SendNotify(old, DUI_MSGTYPE_KILLFOCUS);
  }
  if (control && control == m_pFocus) {
    control->m_bFocused = true;
    e.Type = UIEVENT_SETFOCUS;
    e.pSender = control;
    control->Event(e);
    SendNotify(control, DUI_MSGTYPE_SETFOCUS);
  }
  update_text_input();
}

void CPaintManagerUI::AddDefaultAttributeList(LPCWSTR name, LPCWSTR attributes) {
  if (name && attributes) m_defaults[name] = attributes;
}

LPCWSTR CPaintManagerUI::GetDefaultAttributeList(LPCWSTR name) const {
  auto it = m_defaults.find(name ? name : L"");
  return it == m_defaults.end() ? nullptr : it->second.GetData();
}

void CPaintManagerUI::SetInitSize(int cx, int cy) {
  m_szInitWindowSize = SIZE{cx, cy};
  if (m_hWnd) SetWindowPos(m_hWnd, nullptr, 0, 0, cx, cy, SWP_NOZORDER | SWP_NOMOVE);
}

void CPaintManagerUI::SetInstance(HINSTANCE instance) { g_instance = instance; }
HINSTANCE CPaintManagerUI::GetInstance() { return g_instance; }

CDuiString CPaintManagerUI::GetInstancePath() { return CDuiString(host::program_dir() + L"\\"); }

void CPaintManagerUI::SetResourcePath(LPCWSTR path) {
  CDuiString p(path);
  if (!p.IsEmpty() && p.GetAt(p.GetLength() - 1) != L'\\' && p.GetAt(p.GetLength() - 1) != L'/') p += L"\\";
  resource_path() = p;
}

const CDuiString& CPaintManagerUI::GetResourcePath() { return resource_path(); }

void CPaintManagerUI::MessageLoop() {
  MSG msg;
  while (GetMessageW(&msg, nullptr, 0, 0)) {
    TranslateMessage(&msg);
    DispatchMessageW(&msg);
  }
  PostQuitMessage(static_cast<int>(msg.wParam));
}

// --- tray ------------------------------------------------------------------

bool CDuiTrayIcon::update(DWORD what) {
  NOTIFYICONDATAW d{};
  d.cbSize = sizeof(d);
  d.hWnd = hwnd_;
  d.uID = 1;
  d.uFlags = NIF_ICON | NIF_TIP | (message_ ? NIF_MESSAGE : 0);
  d.uCallbackMessage = message_;
  d.hIcon = LoadIconW(nullptr, MAKEINTRESOURCEW(icon_));
  wcsncpy(d.szTip, tip_.c_str(), 127);
  return Shell_NotifyIconW(what, &d) != FALSE;
}

void CDuiTrayIcon::CreateTrayIcon(HWND hwnd, UINT icon_id, LPCWSTR tooltip, UINT message) {
  if (shown_) DeleteTrayIcon();
  hwnd_ = hwnd;
  icon_ = icon_id;
  tip_ = tooltip ? tooltip : L"";
  message_ = message;
  shown_ = update(NIM_ADD);
}

void CDuiTrayIcon::DeleteTrayIcon() {
  if (shown_ && IsWindow(hwnd_)) update(NIM_DELETE);
  shown_ = false;
}

bool CDuiTrayIcon::SetTooltipText(LPCWSTR text) {
  tip_ = text ? text : L"";
  return shown_ && update(NIM_MODIFY);
}

bool CDuiTrayIcon::SetIcon(UINT icon_id) {
  icon_ = icon_id;
  return shown_ && update(NIM_MODIFY);
}

}  // namespace DuiLib
