// The desktop the window records report to: the display area's once it has
// registered, and until then (or in a host without one) a headless one.
#include <atomic>

#include "host/window_extras.h"
#include "window_internal.h"

namespace host {
namespace {
class Headless final : public Desktop {
 public:
  bool running() override { return false; }
  void window_created(HWND, DWORD, DWORD, const RECT&, const std::wstring&) override {}
  void window_shown(HWND, bool, bool) override {}
  void window_moved(HWND, const RECT&) override {}
  void window_titled(HWND, const std::wstring&) override {}
  void window_enabled(HWND, bool) override {}
  void window_destroyed(HWND) override {}
  void window_focus(HWND) override {}
  void window_alert(HWND) override {}
  void window_restyled(HWND, DWORD, DWORD) override {}
  void minimize(HWND) override {}
  bool cursor_pos(POINT*) override { return false; }
  bool work_area(RECT*) override { return false; }
  bool screen_size(SIZE*) override { return false; }
  bool tray_show(const TrayIconInfo&) override { return false; }
  void tray_remove(HWND, UINT) override {}
  bool tray_balloon(const Balloon&) override { return false; }
};

// Both are constant-initialized, so a window made while the host library's
// other objects start finds them ready.
Headless g_headless;
std::atomic<Desktop*> g_desktop{nullptr};
}  // namespace

Desktop* set_desktop(Desktop* desktop) { return g_desktop.exchange(desktop, std::memory_order_acq_rel); }

namespace win {
Desktop& desktop() {
  Desktop* d = g_desktop.load(std::memory_order_acquire);
  return d ? *d : g_headless;
}
}  // namespace win
}  // namespace host
