// What assistive technologies see of the drawn windows: each window's
// drawing area answers the accessibility toolkit (ATK, which the desktop's
// bridge carries to AT-SPI) with the controls of the owner thread's latest
// snapshot. The snapshot is a copy: no control tree crosses threads, and an
// action a screen reader asks for reaches the owner as the click it would be.
#pragma once

#include <gtk/gtk.h>

#include <vector>

#include "../src/backend.h"

namespace host::display::lib::a11y {

// The drawing area of h's desktop window, whose accessible shows h's
// controls. Display thread.
GtkWidget* make_area(HWND h);
// h's window is going: its controls read as gone. Display thread.
void forget(HWND h);
// h takes input or not (a modal dialog of its own is up): while it does not,
// its controls read as disabled and their actions do nothing, as clicks on
// it do nothing. Display thread.
void enable(HWND h, bool enabled);
// True once an assistive technology asked about a window of this program;
// from then on the owners publish their controls after they painted.
bool wanted();
// The owner's snapshot of h's controls (any thread).
void publish(HWND h, std::vector<AccessibleNode> nodes);

}  // namespace host::display::lib::a11y
