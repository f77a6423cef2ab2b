// Pictures of DuiLib windows without a desktop, for tests and benchmarks:
// the window's tree as it stands, laid out and painted into a canvas. A
// window that has been painted once also takes mouse and keyboard messages
// as a drawn window does, so tests can post input to it.
//
// Not part of <windows.h>: for the host areas and their tests.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "UIlib.h"
#include "host/display.h"

namespace host::duilib {

// Paints pm's tree at its window's client size (or `size` when given) and
// the given scale. Call it on the window's thread. Null when the painting
// library cannot be loaded.
std::unique_ptr<host::display::Canvas> snapshot(DuiLib::CPaintManagerUI& pm, SIZE size = SIZE{0, 0},
                                                double scale = 1.0);
// The same for a kit window by its handle, from any thread: it runs on the
// window's thread. Null when h is no kit window.
std::unique_ptr<host::display::Canvas> snapshot(HWND h, double scale = 1.0);
// What a screen reader is told of pm's tree as it was last laid out: the
// snapshot a drawn window hands the desktop after it painted. Call it on
// the window's thread.
std::vector<host::display::AccessibleNode> accessible_nodes(DuiLib::CPaintManagerUI& pm);
// The paint manager of a kit window (WindowImplBase or menu), or null; use it
// on the window's thread only.
DuiLib::CPaintManagerUI* paint_manager(HWND h);

}  // namespace host::duilib
