// Until the desktop library is in place every program runs headless.
#include "host/display.h"

namespace host::display {

bool active() { return false; }
double scale() { return 1.0; }
std::shared_ptr<Image> load_image(const std::string&) { return nullptr; }
std::unique_ptr<Canvas> make_canvas(int, int, double) { return nullptr; }
void window_created(HWND, DWORD, DWORD, const RECT&, const std::wstring&) {}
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

}  // namespace host::display
