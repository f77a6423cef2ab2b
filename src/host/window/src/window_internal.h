// Seams between the files of the window area.
#pragma once

#include "host/extras.h"
#include <memory>
#include <string>
#include <vector>

#include "host/window.h"
#include "host/window_extras.h"

namespace host::win {
// A window handle is the owning process id in the upper 32 bits and a
// per-process serial below, so that a handle names its process anywhere.
DWORD pid_of(HWND h);
bool is_remote(HWND h);

// Top-level windows of this process matching class and title (null = any).
std::vector<HWND> local_find(const std::wstring* cls, const std::wstring* title);
// Calls the window procedure on this thread with a held reference.
LRESULT call_wndproc(HWND h, UINT message, WPARAM wparam, LPARAM lparam);
// Answers messages sent to this thread (used while this thread waits).
void drain_sent_current();
// Delivers message to hwnd on its thread without waiting, keeping payload
// alive until the procedure returned (lParam points into it).
bool send_notify_with_payload(HWND hwnd, UINT message, WPARAM wparam, LPARAM lparam,
                              std::shared_ptr<void> payload);

// Cross-process side (remote.cpp).
void ensure_listener();
BOOL remote_post(HWND h, UINT message, WPARAM wparam, LPARAM lparam);
LRESULT remote_send(HWND h, UINT message, WPARAM wparam, LPARAM lparam, UINT timeout_ms, bool* ok);
bool remote_is_window(HWND h);
HWND remote_find(const std::wstring* cls, const std::wstring* title);

// Clean-up of per-window registrations (device.cpp).
void forget_window(HWND h);

std::wstring lower(const std::wstring& s);

// The desktop that top-level windows and tray icons are reported to
// (desktop.cpp): the registered one, else the headless one.
Desktop& desktop();
}  // namespace host::win
