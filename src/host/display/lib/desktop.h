// The desktop side of the library: the display thread that owns GTK, one
// GtkWindow per shown top-level HWND, input turned into window messages.
#pragma once

#include <functional>

#include "../src/backend.h"

namespace host::display::lib {

// Starts the display thread once; false when the toolkit cannot open the
// display. Every other call is a no-op until it succeeded.
bool start_desktop(const HostCalls& calls);
double desktop_scale();
void window_created(HWND h, DWORD style, DWORD ex_style, const RECT& rect, const std::wstring& title, HWND owner);
void window_shown(HWND h, bool visible, bool activate);
void window_moved(HWND h, const RECT& rect);
void window_titled(HWND h, const std::wstring& title);
void window_enabled(HWND h, bool enabled);
void window_destroyed(HWND h);
void window_focus(HWND h);
void window_menu(HWND h);
void window_self_drawn(HWND h);
void window_alert(HWND h);
void window_restyled(HWND h, DWORD style, DWORD ex_style);
void present(HWND h, const Canvas& frame, const RECT* dirty);
void begin_move_drag(HWND h);
void minimize(HWND h);
void set_text_input(HWND h, bool wanted, const RECT& caret);
bool cursor_pos(POINT* pt);
bool work_area(RECT* rc);
bool screen_size(SIZE* sz);

// The tray (tray.cpp), on the same display thread.
void tray_show(const TrayIconInfo& icon);
void tray_remove(HWND h, UINT id);
void tray_balloon(const Balloon& balloon);

// For tray.cpp: the display thread's task queue, the host's calls, and the
// point GetCursorPos answers after a click on a tray icon.
void run_on_display(std::function<void()> fn);
// The same, waiting until fn has run.
void run_on_display_wait(std::function<void()> fn);
const HostCalls& host_calls();
void set_click_point(int x, int y);

}  // namespace host::display::lib
