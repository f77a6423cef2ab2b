#include "desktop.h"

namespace host::display::lib {

bool start_desktop(const HostCalls&) { return false; }
double desktop_scale() { return 1.0; }
void window_created(HWND, DWORD, DWORD, const RECT&, const std::wstring&, HWND) {}
void window_shown(HWND, bool, bool) {}
void window_moved(HWND, const RECT&) {}
void window_titled(HWND, const std::wstring&) {}
void window_enabled(HWND, bool) {}
void window_destroyed(HWND) {}
void window_focus(HWND) {}
void present(HWND, const Canvas&, const RECT*) {}
void begin_move_drag(HWND) {}
void minimize(HWND) {}
void set_text_input(HWND, bool, const RECT&) {}
bool cursor_pos(POINT*) { return false; }
bool work_area(RECT*) { return false; }
bool screen_size(SIZE*) { return false; }

}  // namespace host::display::lib
