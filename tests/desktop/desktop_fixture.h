// Windows drawn on a real X server: each test process starts an X server
// without a screen (Xvfb) on a free display number before anything of the
// host opens the display, and reads what it shows as the X tools a person
// would use show it (xwininfo, xprop, import), over a connection of the
// test's own; input goes through xdotool.
//
// Use DesktopTest as the fixture (or call kova_test::desktop::start() first
// in SetUp): it sets DISPLAY, NO_AT_BRIDGE=1 (no accessibility bus daemons
// that outlive the test) and GDK_BACKEND=x11, and unsets WAYLAND_DISPLAY. The
// server ends with the process. There is no window manager: windows keep the
// place their program gives them, and the keyboard goes to the window under
// the pointer (so type after move_pointer() or click(), never with
// `xdotool type --window`, which delivers nothing).
#pragma once

#include <gtest/gtest.h>
#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "kova_test/child.h"

namespace kova_test::desktop {

// Starts the server once per process; false (and why) when it cannot start.
// Call it from the test's main thread: the server ends when that thread does.
// With --window-manager=openbox among the program's arguments (or
// KOVA_TEST_WM=openbox) a window manager runs on the server too: it frames
// and places the windows it manages and keeps the keyboard's focus.
bool start(std::string* why = nullptr);
// "openbox" when the server has that window manager, else empty.
std::string window_manager();
// ":N" of the running server.
std::string display();
// The screen's size in pixels (1280 x 1024 unless KOVA_TEST_SCREEN="WxH" says otherwise).
SIZE screen();

// A top-level X window as xwininfo sees it (screen coordinates of its inside).
struct XWindow {
  unsigned long id = 0;
  int x = 0, y = 0, width = 0, height = 0;
  bool viewable = false;
};
// Waits for a viewable top-level window whose _NET_WM_NAME is title (UTF-8).
bool find_window(const std::string& title, XWindow* out, int timeout_ms = 60000);
// Fills geometry and map state of id; false when it is gone.
bool window_info(unsigned long id, XWindow* out);
// The top-level windows: the children of the root window and, under a
// window manager, the windows it manages (which it puts into frames).
std::vector<unsigned long> top_level_windows();
// The window manager's frame around id as _NET_FRAME_EXTENTS gives it
// (left, top, right, bottom); false when it set none.
bool frame_extents(unsigned long id, RECT* extents);
// The work area the window manager computed (_NET_WORKAREA of the first
// desktop); false without one.
bool net_work_area(RECT* area);
// The window that has the keyboard's focus.
unsigned long focused_window();
// A property's value as xprop prints it after " = " or ": " (empty when unset).
std::string property(unsigned long id, const std::string& name);
// A UTF-8 text property (_NET_WM_NAME), decoded whatever the locale.
std::string text_property(unsigned long id, const std::string& name);

// Input through the server. Coordinates are screen pixels.
bool move_pointer(int x, int y);
bool click(int x, int y, int button = 1, int repeat = 1);
// Types UTF-8 text (Chinese too) into the window under the pointer.
bool type_text(const std::string& text);
// Presses and releases keys by their X names: "Return", "Escape", "Tab", "ctrl+a".
bool key(const std::string& keys);

// The whole screen as a PNG file.
bool screenshot(const std::string& png_path);

// Decoded pixels of a PNG: 0xAARRGGBB, row by row.
struct Pixels {
  int width = 0, height = 0;
  std::vector<std::uint32_t> argb;
  std::uint32_t at(int x, int y) const { return argb[static_cast<size_t>(y) * width + x]; }
};
bool read_png(const std::string& path, Pixels* out);
// Writes a part of a PNG to another PNG file.
bool crop_png(const std::string& from, const RECT& region, const std::string& to);

// Compares `region` of the screenshot `shot` with the reference PNG
// (tests/desktop/references/<reference>, the region's size): a pixel differs
// when one of its channels is more than `tolerance` apart, and the region
// matches when at most `max_differing` of its pixels (a fraction) differ. On
// a mismatch the region as shot is written beside the screenshot. With
// KOVA_UPDATE_REFERENCES=1 the region is written as the new reference (a
// changed layout updates its reference on purpose).
::testing::AssertionResult region_matches(const std::string& shot, const RECT& region, const std::string& reference,
                                          int tolerance = 32, double max_differing = 0.02);

// One session bus of the test process's own (dbus-daemon), set in
// DBUS_SESSION_BUS_ADDRESS before anything of the host connects to a bus, so
// that neither the host nor the programs the test starts reach the person's
// own bus; empty when it cannot start. The daemon ends with the process.
std::string session_bus();

// trayer at an edge of the screen: a dock with a strut that a window manager
// takes out of the work area, or a plain window.
struct Panel {
  std::string edge = "top", align = "left";
  int width = 96, height = 32;
  bool dock = false;
};
std::unique_ptr<Child> start_panel(const Panel& p);
// trayer's XEmbed tray at the top left of the screen (no window manager
// moves it): its first icon is at about (kIconX, kIconY).
std::unique_ptr<Child> start_tray();
constexpr int kIconX = 12, kIconY = 14;
// A click on the tray's first icon. The pointer comes from elsewhere each
// time (a move to where it already is would wait for a motion that never comes).
bool click_icon(int button, int repeat = 1);
// The viewable top-level windows that are not among `known`.
std::vector<XWindow> new_windows(const std::vector<unsigned long>& known);
// Waits until the tray's first icon is drawn (more than a few pixels of its
// place differ from the tray's background); the last screenshot is in `shot`.
bool wait_tray_icon(const std::string& shot, int timeout_ms = 60000);
// A right click on the tray's first icon, and the window that opens under
// the pointer then (the program's menu); false when none opens.
bool open_tray_menu(XWindow* menu, int timeout_ms = 30000);

// The fixture: the server is up before the case starts.
class DesktopTest : public ::testing::Test {
 protected:
  void SetUp() override;
};

}  // namespace kova_test::desktop
