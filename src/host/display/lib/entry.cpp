// The one exported entry of kova-display.so.
#include "accessible.h"
#include "desktop.h"
#include "painting.h"

namespace host::display::lib {
namespace {

class LibBackend : public Backend {
 public:
  std::unique_ptr<Canvas> make_canvas(int width, int height, double scale) override {
    return lib::make_canvas(width, height, scale);
  }
  std::shared_ptr<Image> load_image(const std::string& path) override { return lib::load_image(path); }
  bool start_desktop(const HostCalls& calls) override { return lib::start_desktop(calls); }
  double scale() override { return desktop_scale(); }
  void window_created(HWND h, DWORD style, DWORD ex_style, const RECT& rect, const std::wstring& title,
                      HWND owner) override {
    lib::window_created(h, style, ex_style, rect, title, owner);
  }
  void window_shown(HWND h, bool visible, bool activate) override { lib::window_shown(h, visible, activate); }
  void window_moved(HWND h, const RECT& rect) override { lib::window_moved(h, rect); }
  void window_titled(HWND h, const std::wstring& title) override { lib::window_titled(h, title); }
  void window_enabled(HWND h, bool enabled) override { lib::window_enabled(h, enabled); }
  void window_destroyed(HWND h) override { lib::window_destroyed(h); }
  void window_focus(HWND h) override { lib::window_focus(h); }
  void window_menu(HWND h) override { lib::window_menu(h); }
  void window_self_drawn(HWND h) override { lib::window_self_drawn(h); }
  void window_alert(HWND h) override { lib::window_alert(h); }
  void window_restyled(HWND h, DWORD style, DWORD ex_style) override { lib::window_restyled(h, style, ex_style); }
  void present(HWND h, const Canvas& frame, const RECT* dirty) override { lib::present(h, frame, dirty); }
  void begin_move_drag(HWND h) override { lib::begin_move_drag(h); }
  void minimize(HWND h) override { lib::minimize(h); }
  void set_text_input(HWND h, bool wanted, const RECT& caret) override { lib::set_text_input(h, wanted, caret); }
  bool cursor_pos(POINT* pt) override { return lib::cursor_pos(pt); }
  bool work_area(RECT* rc) override { return lib::work_area(rc); }
  bool screen_size(SIZE* sz) override { return lib::screen_size(sz); }
  void tray_show(const TrayIconInfo& icon) override { lib::tray_show(icon); }
  void tray_remove(HWND h, UINT id) override { lib::tray_remove(h, id); }
  void tray_balloon(const Balloon& balloon) override { lib::tray_balloon(balloon); }
  bool accessibility_wanted() override { return a11y::wanted(); }
  void publish_accessible(HWND h, std::vector<AccessibleNode> nodes) override { a11y::publish(h, std::move(nodes)); }
};

}  // namespace
}  // namespace host::display::lib

extern "C" __attribute__((visibility("default"))) host::display::Backend* kova_display_backend(int version) {
  if (version != host::display::kBackendVersion) return nullptr;
  static host::display::lib::LibBackend* backend = new host::display::lib::LibBackend;
  return backend;
}
