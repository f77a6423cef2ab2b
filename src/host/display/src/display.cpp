// The display area in the host library: finds and opens the desktop library
// on first use and forwards to it. A headless program (no DISPLAY, or
// KOVA_UI=headless) never opens it unless it makes a canvas.
#include "host/display.h"

#include <dlfcn.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "annotated_mutex.h"
#include "backend.h"
#include "host/window_extras.h"

namespace host::display {
namespace {

// Beside the host library (build/lib, or the installed program's library
// folder); KOVA_DISPLAY_LIB names another file.
std::string library_path() {
  if (const char* p = std::getenv("KOVA_DISPLAY_LIB"); p && *p) return p;
  Dl_info info{};
  if (!dladdr(reinterpret_cast<void*>(&library_path), &info) || !info.dli_fname) return "kova-display.so";
  std::string self = info.dli_fname;
  auto slash = self.rfind('/');
  return (slash == std::string::npos ? std::string(".") : self.substr(0, slash)) + "/kova-display.so";
}

Backend* library() {
  static std::once_flag once;
  static Backend* backend = nullptr;
  std::call_once(once, [] {
    // Never closed: its threads and the toolkit's caches live as long as the process.
    void* so = dlopen(library_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!so) return;
    auto entry = reinterpret_cast<BackendEntryFn>(dlsym(so, kBackendEntry));
    if (entry) backend = entry(kBackendVersion);
  });
  return backend;
}

void exposed(HWND h, const RECT* r) { InvalidateRect(h, r, FALSE); }

BOOL CALLBACK post_taskbar_created(HWND h, LPARAM message) {
  PostMessageW(h, static_cast<UINT>(message), 0, 0);
  return TRUE;
}

// As the shell does when it starts again: every top-level window hears it
// and adds its icons anew.
void tray_restarted() {
  static const UINT message = RegisterWindowMessageW(L"TaskbarCreated");
  if (message) EnumWindows(&post_taskbar_created, static_cast<LPARAM>(message));
}

// The owners' handlers of text a screen reader gives their controls.
struct TextHandlers {
  kova::Mutex mu;
  std::map<HWND, AccessibleTextHandler> by_window GUARDED_BY(mu);
};
TextHandlers& text_handlers() {
  static auto* t = new TextHandlers;
  return *t;
}

// On h's thread, where its handler is looked up: one for a window that went
// meanwhile is gone with it.
void set_text(HWND h, std::uintptr_t id, const std::wstring& text) {
  host::post_to_window_thread(h, [h, id, text] {
    AccessibleTextHandler handler;
    {
      TextHandlers& t = text_handlers();
      kova::MutexLock lock(t.mu);
      if (auto it = t.by_window.find(h); it != t.by_window.end()) handler = it->second;
    }
    if (handler) {
      handler(id, text);
      return;
    }
    // A child window of h only, whatever number the id is.
    HWND child = reinterpret_cast<HWND>(id);
    if (!IsWindow(child) || GetParent(child) != h) return;
    SetWindowTextW(child, text.c_str());
    InvalidateRect(h, nullptr, FALSE);
  });
}

Backend* desktop() {
  static std::once_flag once;
  static Backend* on = nullptr;
  std::call_once(once, [] {
    if (!wanted()) return;
    Backend* b = library();
    HostCalls calls{&PostMessageW,
                    &exposed,
                    &host::desktop_window_placed,
                    &host::desktop_key,
                    &host::desktop_focused,
                    &host::desktop_double_clicks,
                    &tray_restarted,
                    &set_text};
    if (b && b->start_desktop(calls)) on = b;
  });
  return on;
}

// Top-level windows made before the desktop started: they reach it, as they
// are by then, when it starts.
struct Pending {
  kova::Mutex mu;
  std::vector<HWND> windows GUARDED_BY(mu);
  std::vector<HWND> self_drawn GUARDED_BY(mu);  // among them, the skinned ones
  std::vector<HWND> alerts GUARDED_BY(mu);      // and the message boxes
};
Pending& pending() {
  static Pending* p = new Pending;
  return *p;
}
std::atomic<bool> g_running{false};

Backend* start() {
  Backend* b = desktop();
  if (!b || g_running.load(std::memory_order_acquire)) return b;
  Pending& p = pending();
  kova::MutexLock lock(p.mu);
  if (g_running.load(std::memory_order_relaxed)) return b;
  for (HWND h : p.windows) {
    if (!IsWindow(h)) continue;
    RECT r{};
    GetWindowRect(h, &r);
    std::wstring title(static_cast<size_t>(GetWindowTextLengthW(h)) + 1, L'\0');
    title.resize(static_cast<size_t>(GetWindowTextW(h, title.data(), static_cast<int>(title.size()))));
    b->window_created(h, static_cast<DWORD>(GetWindowLongPtrW(h, GWL_STYLE)),
                      static_cast<DWORD>(GetWindowLongPtrW(h, GWL_EXSTYLE)), r, title, GetParent(h));
    if (!IsWindowEnabled(h)) b->window_enabled(h, false);
    if (std::find(p.self_drawn.begin(), p.self_drawn.end(), h) != p.self_drawn.end()) b->window_self_drawn(h);
    if (std::find(p.alerts.begin(), p.alerts.end(), h) != p.alerts.end()) b->window_alert(h);
  }
  p.windows.clear();
  p.self_drawn.clear();
  p.alerts.clear();
  g_running.store(true, std::memory_order_release);
  return b;
}

// The desktop when it is in use, without starting it.
Backend* in_use() { return g_running.load(std::memory_order_acquire) ? desktop() : nullptr; }

// The same for a change of what start() hands over of a window made before
// the desktop started (its place, title, styles, state): either the desktop
// is told, or start(), which may be running on another thread, reads it then.
Backend* in_use_or_pending() {
  if (g_running.load(std::memory_order_acquire)) return desktop();
  Pending& p = pending();
  kova::MutexLock lock(p.mu);
  return g_running.load(std::memory_order_relaxed) ? desktop() : nullptr;
}

// A window made visible shows as soon as its creation is over: the toolkit
// starts meanwhile, on a thread of its own, beside what the window does in
// WM_CREATE. A program whose windows stay hidden still never opens it.
void start_soon() {
  static std::once_flag once;
  std::call_once(once, [] { std::thread([] { start(); }).detach(); });
}

}  // namespace

bool active() { return start() != nullptr; }
bool wanted() {
  const char* ui = std::getenv("KOVA_UI");
  if (ui && std::strcmp(ui, "headless") == 0) return false;
  const char* x = std::getenv("DISPLAY");
  const char* wl = std::getenv("WAYLAND_DISPLAY");
  return (x && *x) || (wl && *wl);
}

bool running() { return in_use() != nullptr; }

double scale() {
  Backend* b = start();
  return b ? b->scale() : 1.0;
}

std::shared_ptr<Image> load_image(const std::string& linux_path) {
  Backend* b = library();
  return b ? b->load_image(linux_path) : nullptr;
}

std::unique_ptr<Canvas> make_canvas(int width, int height, double scale_wanted) {
  Backend* b = library();
  if (!b) return nullptr;
  return b->make_canvas(width, height, scale_wanted > 0 ? scale_wanted : scale());
}

void window_created(HWND h, DWORD style, DWORD ex_style, const RECT& rect, const std::wstring& title) {
  if (!wanted()) return;
  {
    Pending& p = pending();
    kova::MutexLock lock(p.mu);
    if (!g_running.load(std::memory_order_relaxed)) {
      p.windows.push_back(h);
      if (style & WS_VISIBLE) start_soon();
      return;
    }
  }
  if (Backend* b = in_use()) b->window_created(h, style, ex_style, rect, title, GetParent(h));
}
void window_shown(HWND h, bool visible, bool activate) {
  Backend* b = visible ? start() : in_use();
  if (b) b->window_shown(h, visible, activate);
}
void window_moved(HWND h, const RECT& rect) {
  if (Backend* b = in_use_or_pending()) b->window_moved(h, rect);
}
void window_titled(HWND h, const std::wstring& title) {
  if (Backend* b = in_use_or_pending()) b->window_titled(h, title);
}
void window_enabled(HWND h, bool enabled) {
  if (Backend* b = in_use_or_pending()) b->window_enabled(h, enabled);
}
void window_destroyed(HWND h) {
  {
    TextHandlers& t = text_handlers();
    kova::MutexLock lock(t.mu);
    t.by_window.erase(h);
  }
  if (Backend* b = in_use()) {
    b->window_destroyed(h);
    return;
  }
  Pending& p = pending();
  kova::MutexLock lock(p.mu);
  p.windows.erase(std::remove(p.windows.begin(), p.windows.end(), h), p.windows.end());
  p.self_drawn.erase(std::remove(p.self_drawn.begin(), p.self_drawn.end(), h), p.self_drawn.end());
  p.alerts.erase(std::remove(p.alerts.begin(), p.alerts.end(), h), p.alerts.end());
}
void window_focus(HWND h) {
  if (Backend* b = in_use()) b->window_focus(h);
}
void window_menu(HWND h) {
  if (Backend* b = in_use()) b->window_menu(h);
}
void window_self_drawn(HWND h) {
  if (!wanted()) return;
  {
    Pending& p = pending();
    kova::MutexLock lock(p.mu);
    if (!g_running.load(std::memory_order_relaxed)) {
      p.self_drawn.push_back(h);
      return;
    }
  }
  if (Backend* b = in_use()) b->window_self_drawn(h);
}
void window_alert(HWND h) {
  if (!wanted()) return;
  {
    Pending& p = pending();
    kova::MutexLock lock(p.mu);
    if (!g_running.load(std::memory_order_relaxed)) {
      p.alerts.push_back(h);
      return;
    }
  }
  if (Backend* b = in_use()) b->window_alert(h);
}
void window_restyled(HWND h, DWORD style, DWORD ex_style) {
  if (Backend* b = in_use_or_pending()) b->window_restyled(h, style, ex_style);
}
void present(HWND h, const Canvas& frame, const RECT* dirty) {
  if (Backend* b = in_use()) b->present(h, frame, dirty);
}
void begin_move_drag(HWND h) {
  if (Backend* b = in_use()) b->begin_move_drag(h);
}
void minimize(HWND h) {
  if (Backend* b = in_use()) b->minimize(h);
}
void set_text_input(HWND h, bool wanted, const RECT& caret) {
  if (Backend* b = in_use()) b->set_text_input(h, wanted, caret);
}
bool cursor_pos(POINT* pt) {
  Backend* b = start();
  return b && b->cursor_pos(pt);
}
bool work_area(RECT* rc) {
  Backend* b = start();
  return b && b->work_area(rc);
}
bool screen_size(SIZE* sz) {
  Backend* b = start();
  return b && b->screen_size(sz);
}

bool tray_show(const TrayIconInfo& icon) {
  Backend* b = start();
  if (b) b->tray_show(icon);
  return b != nullptr;
}
void tray_remove(HWND h, UINT id) {
  if (Backend* b = in_use()) b->tray_remove(h, id);
}
bool tray_balloon(const Balloon& balloon) {
  Backend* b = start();
  if (b) b->tray_balloon(balloon);
  return b != nullptr;
}

bool accessibility_wanted() {
  Backend* b = in_use();
  return b && b->accessibility_wanted();
}
void publish_accessible(HWND h, std::vector<AccessibleNode> nodes) {
  if (Backend* b = in_use()) b->publish_accessible(h, std::move(nodes));
}
void set_accessible_text_handler(HWND h, AccessibleTextHandler handler) {
  TextHandlers& t = text_handlers();
  kova::MutexLock lock(t.mu);
  if (handler)
    t.by_window[h] = std::move(handler);
  else
    t.by_window.erase(h);
}

namespace {
// What the window records tell the desktop and ask of it, answered by the
// functions above. It registers itself as the host library starts, so the
// window area needs nothing of this one.
class DisplayDesktop final : public host::Desktop {
 public:
  bool running() override { return display::running(); }
  void window_created(HWND h, DWORD style, DWORD ex_style, const RECT& rect, const std::wstring& title) override {
    display::window_created(h, style, ex_style, rect, title);
  }
  void window_shown(HWND h, bool visible, bool activate) override { display::window_shown(h, visible, activate); }
  void window_moved(HWND h, const RECT& rect) override { display::window_moved(h, rect); }
  void window_titled(HWND h, const std::wstring& title) override { display::window_titled(h, title); }
  void window_enabled(HWND h, bool enabled) override { display::window_enabled(h, enabled); }
  void window_destroyed(HWND h) override { display::window_destroyed(h); }
  void window_focus(HWND h) override { display::window_focus(h); }
  void window_alert(HWND h) override { display::window_alert(h); }
  void window_restyled(HWND h, DWORD style, DWORD ex_style) override { display::window_restyled(h, style, ex_style); }
  void minimize(HWND h) override { display::minimize(h); }
  bool cursor_pos(POINT* pt) override { return display::cursor_pos(pt); }
  bool work_area(RECT* rc) override { return display::work_area(rc); }
  bool screen_size(SIZE* sz) override { return display::screen_size(sz); }
  bool tray_show(const TrayIconInfo& icon) override { return display::tray_show(icon); }
  void tray_remove(HWND h, UINT id) override { display::tray_remove(h, id); }
  bool tray_balloon(const Balloon& balloon) override { return display::tray_balloon(balloon); }
};
DisplayDesktop g_desktop;
[[maybe_unused]] const bool g_desktop_registered = (host::set_desktop(&g_desktop), true);
}  // namespace

}  // namespace host::display
