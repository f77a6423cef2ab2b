// The seam between the display area (in the host library, loaded by every
// program) and the desktop library kova-display.so (cairo, pango, gdk-pixbuf
// and GTK), which the area opens with dlopen only when a canvas is made or a
// desktop is used, so that a headless program never maps the toolkit.
//
// Both sides are built from this header by the same compiler in the same
// build; kBackendVersion guards against a stale library beside the host.
#pragma once

#include "host/display.h"

namespace host::display {

constexpr int kBackendVersion = 6;

// What the desktop library calls in the host: the library does not link the
// host (the host depends on it for its build, not the other way round).
struct HostCalls {
  // PostMessageW.
  BOOL (*post)(HWND h, UINT message, WPARAM wparam, LPARAM lparam);
  // An area of h's client area became visible (exposure): invalidated so that
  // the owner paints it. Null rect: the whole client area.
  void (*exposed)(HWND h, const RECT* rect);
  // The desktop's window of h was moved or sized by the desktop (not by the
  // owner): the window record follows, WM_MOVE/WM_SIZE are posted by the
  // library.
  void (*placed)(HWND h, const RECT& screen_rect);
  // A key or mouse button went down or up (GetKeyState); virtual key 0 with
  // down false: every key is up (the window lost the keyboard).
  void (*key)(int virtual_key, bool down);
  // The desktop focused or unfocused h (GetForegroundWindow, GetFocus).
  void (*focused)(HWND h, bool focused);
  // Whether h's class takes double clicks (CS_DBLCLKS); otherwise a second
  // press is a second WM_LBUTTONDOWN, as on Windows.
  bool (*double_clicks)(HWND h);
  // A tray host (the StatusNotifierItem watcher or the XEmbed tray) came
  // back after it had gone: "TaskbarCreated" goes to the top-level windows.
  void (*tray_restarted)();
  // A screen reader set the text of the editable control `id` of h.
  void (*set_text)(HWND h, std::uintptr_t id, const std::wstring& text);
};

class Backend {
 public:
  virtual ~Backend() = default;

  // Painting, without a desktop.
  virtual std::unique_ptr<Canvas> make_canvas(int width, int height, double scale) = 0;
  virtual std::shared_ptr<Image> load_image(const std::string& linux_path) = 0;

  // Starts the display thread and the toolkit on it; false when the toolkit
  // cannot open the display (the program stays headless). Called once.
  virtual bool start_desktop(const HostCalls& calls) = 0;
  virtual double scale() = 0;

  virtual void window_created(HWND h, DWORD style, DWORD ex_style, const RECT& rect, const std::wstring& title,
                              HWND owner) = 0;
  virtual void window_shown(HWND h, bool visible, bool activate) = 0;
  virtual void window_moved(HWND h, const RECT& rect) = 0;
  virtual void window_titled(HWND h, const std::wstring& title) = 0;
  virtual void window_enabled(HWND h, bool enabled) = 0;
  virtual void window_destroyed(HWND h) = 0;
  virtual void window_focus(HWND h) = 0;
  virtual void window_menu(HWND h) = 0;
  virtual void window_self_drawn(HWND h) = 0;
  virtual void window_alert(HWND h) = 0;
  virtual void window_restyled(HWND h, DWORD style, DWORD ex_style) = 0;
  virtual void present(HWND h, const Canvas& frame, const RECT* dirty) = 0;
  virtual void begin_move_drag(HWND h) = 0;
  virtual void minimize(HWND h) = 0;
  virtual void set_text_input(HWND h, bool wanted, const RECT& caret) = 0;
  virtual bool cursor_pos(POINT* pt) = 0;
  virtual bool work_area(RECT* rc) = 0;
  virtual bool screen_size(SIZE* sz) = 0;

  // The shell's tray: an icon is added when it is new, else updated.
  virtual void tray_show(const TrayIconInfo& icon) = 0;
  virtual void tray_remove(HWND h, UINT id) = 0;
  virtual void tray_balloon(const Balloon& balloon) = 0;

  // Assistive technologies.
  virtual bool accessibility_wanted() = 0;
  virtual void publish_accessible(HWND h, std::vector<AccessibleNode> nodes) = 0;
};

// The one entry point of kova-display.so.
using BackendEntryFn = Backend* (*)(int version);
constexpr const char* kBackendEntry = "kova_display_backend";

}  // namespace host::display
