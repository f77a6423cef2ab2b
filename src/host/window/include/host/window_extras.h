// The window area's own helpers: the cross-process allow-list, running code on a window's thread, loops that end on a condition, tray icons.
// Not part of <windows.h>: for the host areas, tests and tools (<host/extras.h>).
#pragma once

#include <string>
#include <vector>

#include "host/window.h"

namespace host {
// What may cross to another process: the one allow-list of messages.
enum class CrossKind {
  None,      // stays in its process (its parameters may be pointers)
  Scalar,    // wParam and lParam are numbers and are sent as they are
  CopyData,  // WM_COPYDATA: the bytes of the COPYDATASTRUCT are copied
};
CrossKind cross_process_kind(UINT message);

// Runs fn on the thread that owns hwnd (at once when that is this thread) and
// waits until it ran. False when hwnd is not a live window of this process.
bool call_on_window_thread(HWND hwnd, const std::function<void()>& fn);
// Queues fn to run on hwnd's thread from its message loop; does not wait.
bool post_to_window_thread(HWND hwnd, std::function<void()> fn);

// Runs this thread's message loop until done() is true after a dispatched
// message (checked first, too). Returns false when WM_QUIT arrived first;
// the quit is then posted again so that the enclosing loop ends as well.
bool run_loop_until(const std::function<bool()>& done);

// Tray icons currently shown by this process (for tests and automation).
struct TrayIcon {
  HWND hwnd;
  UINT id;
  UINT callback_message;
  UINT icon;  // resource id of the icon
  std::wstring tip;
};
std::vector<TrayIcon> tray_icons();

// The desktop's side of the window records (called by the display area from
// the display thread): the desktop placed h at rect (screen coordinates;
// the record follows it, without messages); a key or mouse button changed
// (GetKeyState; key 0 going up: all keys up); the desktop gave h the
// keyboard focus or took it away; whether h's class takes double clicks.
void desktop_window_placed(HWND h, const RECT& rect);
void desktop_key(int virtual_key, bool down);
void desktop_focused(HWND h, bool focused);
bool desktop_double_clicks(HWND h);

// A shell tray icon and a balloon of one, as the desktop shows them.
struct TrayIconInfo {
  HWND hwnd = nullptr;
  UINT id = 0;
  UINT callback_message = 0;  // 0: clicks are not reported
  std::wstring tip;
  std::string icon_path;  // a PNG or ICO; empty: a plain drawn icon
};
struct Balloon {
  HWND hwnd = nullptr;
  UINT id = 0;
  UINT callback_message = 0;
  std::wstring title;
  std::wstring text;
  DWORD info_flags = 0;  // NIIF_NONE, NIIF_INFO, NIIF_WARNING, NIIF_ERROR
  UINT timeout_ms = 0;
};

// The desktop as the window records see it: what they tell it of top-level
// windows (no WS_CHILD, not message-only; rectangles in screen coordinates)
// and of tray icons, and what they ask of it. The display area implements it
// and registers itself when the host library starts; with none registered a
// run is headless: nothing is shown, running() is false, the questions
// answer false and tray_show() false.
class Desktop {
 public:
  virtual bool running() = 0;
  virtual void window_created(HWND h, DWORD style, DWORD ex_style, const RECT& rect, const std::wstring& title) = 0;
  virtual void window_shown(HWND h, bool visible, bool activate) = 0;
  virtual void window_moved(HWND h, const RECT& rect) = 0;
  virtual void window_titled(HWND h, const std::wstring& title) = 0;
  virtual void window_enabled(HWND h, bool enabled) = 0;
  virtual void window_destroyed(HWND h) = 0;
  virtual void window_focus(HWND h) = 0;
  virtual void window_alert(HWND h) = 0;
  virtual void window_restyled(HWND h, DWORD style, DWORD ex_style) = 0;
  virtual void minimize(HWND h) = 0;
  virtual bool cursor_pos(POINT* pt) = 0;
  virtual bool work_area(RECT* rc) = 0;
  virtual bool screen_size(SIZE* sz) = 0;
  virtual bool tray_show(const TrayIconInfo& icon) = 0;
  virtual void tray_remove(HWND h, UINT id) = 0;
  virtual bool tray_balloon(const Balloon& balloon) = 0;

 protected:
  ~Desktop() = default;
};
// Registers the desktop (it must outlive its registration); null goes back
// to headless. Returns the one registered before.
Desktop* set_desktop(Desktop* desktop);
}  // namespace host
