// The window area's own helpers: the cross-process allow-list, running code on a window's thread, loops that end on a condition, tray icons.
// Not part of <windows.h>: for the host areas, tests and tools (<host/extras.h>).
#pragma once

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
}  // namespace host
